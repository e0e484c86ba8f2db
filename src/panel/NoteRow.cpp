/*
 * Builds one note row left to right: a fixed-width box with the note symbol at its right edge, the
 * note as wrapped italic plain text taking the spare width, and pencil and trash at the top of the
 * end. The buttons start hidden and show only while hovered; enter and leave drive setHovered,
 * which also repaints the yellow wash stronger (0.07 against 0.03). The buttons only forward their
 * clicks as editRequested and deleteRequested, and the note is kept by value for note().
 */
#include "panel/NoteRow.h"

#include "panel/PanelStyle.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;

NoteRow::NoteRow(const UserNote& note, QWidget* parent)
    : QWidget(parent)
    , m_note(note)
{
    setObjectName(QStringLiteral("noteRow"));
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 16, 6);
    layout->setSpacing(12);

    auto* iconColumn = new QVBoxLayout;
    // The 3 px top margin lowers the symbol toward the first line of text.
    iconColumn->setContentsMargins(0, 3, 0, 0);
    auto* icon = PanelStyle::symbolLabel(QStringLiteral("note.text"), 12, ColorToken::tertiary);
    auto* iconBox = new QWidget(this);
    iconBox->setFixedWidth(PanelStyle::leadingColumnWidth);
    auto* iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch before the icon pushes the symbol to the right edge of the fixed-width box.
    iconLayout->addStretch(1);
    iconLayout->addWidget(icon);
    iconColumn->addWidget(iconBox);
    // The stretch below keeps the symbol at the top when the text wraps to several lines.
    iconColumn->addStretch(1);
    layout->addLayout(iconColumn);

    auto* text = new QLabel(note.text, this);
    text->setObjectName(QStringLiteral("noteText"));
    // Plain text, so a note containing markup characters is shown as typed rather than read as
    // rich text.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    QFont font = ui::TextStyles::font(ui::TextStyle::callout);
    font.setItalic(true);
    text->setFont(font);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, KitColors::color(ColorToken::primary, 0.8));
    text->setPalette(palette);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Stretch 1 gives the text all room the symbol and buttons leave; AlignTop keeps it level with
    // the symbol.
    layout->addWidget(text, 1, Qt::AlignTop);

    m_edit = PanelStyle::borderlessButton(QStringLiteral("pencil"), QString(), ColorToken::secondary, 1.0, 12);
    m_edit->setObjectName(QStringLiteral("noteEdit"));
    m_delete = PanelStyle::borderlessButton(QStringLiteral("trash"), QString(), ColorToken::red, 0.75, 12);
    m_delete->setObjectName(QStringLiteral("noteDelete"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    buttons->addWidget(m_edit);
    buttons->addWidget(m_delete);
    layout->addLayout(buttons);
    layout->setAlignment(buttons, Qt::AlignTop);
    // The buttons keep their room so that the text does not reflow on hover.
    for (QToolButton* button : {m_edit, m_delete}) {
        QSizePolicy policy = button->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        button->setSizePolicy(policy);
        // Hidden until the first enter event, while still holding their room in the layout.
        button->hide();
    }
    connect(m_edit, &QToolButton::clicked, this, &NoteRow::editRequested);
    connect(m_delete, &QToolButton::clicked, this, &NoteRow::deleteRequested);
}

void NoteRow::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    // Both buttons follow the hover state together.
    m_edit->setVisible(hovered);
    m_delete->setVisible(hovered);
    update();
}

void NoteRow::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void NoteRow::leaveEvent(QEvent* event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void NoteRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The whole row is filled, so the wash sits behind the symbol, the text and the buttons.
    painter.fillRect(rect(), KitColors::color(ColorToken::yellow, m_hovered ? 0.07 : 0.03));
}

} // namespace vellumark
