/*
 * Builds the margin note form from top to bottom: the phrase line, a note field of 48 to 96 px, an
 * optional side picker on its own row, and cancel and confirm buttons at the right. Both fields'
 * textChanged keep the confirm button enabled only while canCommit holds. The button and
 * Ctrl+Return, caught by the event filter on both fields, go through commit, which checks again
 * because the key path ignores the button's state. The side lives in m_side, set by the
 * constructor, the picker or setSide.
 */
#include "panel/MarginNoteEditor.h"

#include "panel/PanelStyle.h"
#include "panel/TranscriptGrouping.h"
#include "library/LocalizationManager.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace vellumark {

using ui::ColorToken;

MarginNoteEditor::MarginNoteEditor(const QString& initialAnchor, const QString& initialNote,
                                   MarginNote::Side initialSide, const QString& submitKey, bool showSidePicker,
                                   QWidget* parent)
    : QWidget(parent)
    , m_side(initialSide)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(6);

    auto* anchorSection = new QVBoxLayout;
    anchorSection->setSpacing(3);
    anchorSection->addWidget(PanelStyle::localizedLabel(QStringLiteral("transcript.annotation.phrase"),
                                                        ui::TextStyle::caption2, ColorToken::tertiary));
    m_anchor = new QLineEdit(initialAnchor, this);
    m_anchor->setObjectName(QStringLiteral("marginNoteAnchor"));
    followLanguage(m_anchor, [anchor = m_anchor] {
        anchor->setPlaceholderText(localized(QStringLiteral("transcript.margin.note.phrase.placeholder")));
    });
    ui::TextStyles::apply(m_anchor, ui::TextStyle::callout);
    anchorSection->addWidget(m_anchor);
    layout->addLayout(anchorSection);

    auto* noteSection = new QVBoxLayout;
    noteSection->setSpacing(3);
    noteSection->addWidget(PanelStyle::localizedLabel(QStringLiteral("transcript.annotation.note"),
                                                      ui::TextStyle::caption2, ColorToken::tertiary));
    m_note = new QPlainTextEdit(initialNote, this);
    m_note->setObjectName(QStringLiteral("marginNoteText"));
    // Tab moves focus to the next control instead of typing a tab into the note.
    m_note->setTabChangesFocus(true);
    ui::TextStyles::apply(m_note, ui::TextStyle::callout);
    m_note->setMinimumHeight(48);
    m_note->setMaximumHeight(96);
    noteSection->addWidget(m_note);
    layout->addLayout(noteSection);

    // The side picker has a row of its own: beside the two buttons it left
    // them no room in a popover's width.
    if (showSidePicker) {
        m_sidePicker = new ui::SegmentedControl(this);
        m_sidePicker->setObjectName(QStringLiteral("marginNoteSide"));
        m_sidePicker->addSegment(localized(QStringLiteral("transcript.margin.side.left")), QStringLiteral("arrow.left"));
        m_sidePicker->addSegment(localized(QStringLiteral("transcript.margin.side.right")), QStringLiteral("arrow.right"));
        followLanguage(m_sidePicker, [picker = m_sidePicker] {
            picker->setSegmentText(0, localized(QStringLiteral("transcript.margin.side.left")));
            picker->setSegmentText(1, localized(QStringLiteral("transcript.margin.side.right")));
        });
        // Index 0 is left and 1 is right here, in the change handler below and in setSide.
        m_sidePicker->setCurrentIndex(initialSide == MarginNote::Side::left ? 0 : 1);
        // Connected after the initial index is set; m_side already holds initialSide from the
        // initializer list.
        connect(m_sidePicker, &ui::SegmentedControl::currentIndexChanged, this,
                [this](int index) { m_side = index == 0 ? MarginNote::Side::left : MarginNote::Side::right; });
        auto* sideRow = new QHBoxLayout;
        sideRow->addWidget(m_sidePicker);
        sideRow->addStretch(1);
        layout->addLayout(sideRow);
    }
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    bottom->addStretch(1);
    m_cancel = PanelStyle::plainButton(QString(), this);
    m_cancel->setObjectName(QStringLiteral("marginNoteCancel"));
    PanelStyle::localizeText(m_cancel, QStringLiteral("transcript.note.cancel"));
    m_submit = PanelStyle::prominentButton(QString(), this);
    m_submit->setObjectName(QStringLiteral("marginNoteSubmit"));
    PanelStyle::localizeText(m_submit, submitKey);
    bottom->addWidget(m_cancel);
    bottom->addWidget(m_submit);
    layout->addLayout(bottom);

    connect(m_cancel, &QPushButton::clicked, this, &MarginNoteEditor::cancelled);
    connect(m_submit, &QPushButton::clicked, this, &MarginNoteEditor::commit);
    // Filtering both fields lets Ctrl+Return confirm from either.
    m_anchor->installEventFilter(this);
    m_note->installEventFilter(this);
    connect(m_anchor, &QLineEdit::textChanged, this, &MarginNoteEditor::updateEnabled);
    connect(m_note, &QPlainTextEdit::textChanged, this, &MarginNoteEditor::updateEnabled);
    // The fields got their initial texts before textChanged was connected, so the button's state
    // is set once by hand.
    updateEnabled();

    // Runs once after 50 ms and not at all if the editor is gone by then; an empty phrase gets the
    // cursor first, otherwise the note, so editing a note with a phrase starts in its text.
    QTimer::singleShot(50, this, [this] {
        if (m_anchor->text().isEmpty())
            m_anchor->setFocus();
        else
            m_note->setFocus();
    });
}

bool MarginNoteEditor::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+Return confirms from any field; plain Return stays a new line.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Key_Enter is the keypad key; either one counts, but only with Control held.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            commit();
            // The key press is consumed even when commit refuses blank fields, so Ctrl+Return
            // never reaches the field itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool MarginNoteEditor::canCommit() const
{
    // Both must be non-blank: a phrase of "  \t" trims to empty and blocks confirming whatever the
    // note holds.
    return !trimmedOfSpacesAndTabs(m_anchor->text()).isEmpty()
        && !trimmedOfSpacesAndTabs(m_note->toPlainText()).isEmpty();
}

void MarginNoteEditor::setSide(MarginNote::Side side)
{
    // Stored first, so side() is right even without a picker; with a picker its index is moved to
    // match.
    m_side = side;
    if (m_sidePicker)
        m_sidePicker->setCurrentIndex(side == MarginNote::Side::left ? 0 : 1);
}

void MarginNoteEditor::updateEnabled()
{
    m_submit->setEnabled(canCommit());
}

void MarginNoteEditor::commit()
{
    // Guards the Ctrl+Return path, which reaches here even while the button is disabled.
    if (!canCommit())
        return;
    // The emitted texts are trimmed while the fields keep what was typed; nothing here clears or
    // closes the form.
    Q_EMIT committed(trimmedOfSpacesAndTabs(m_anchor->text()), trimmedOfSpacesAndTabs(m_note->toPlainText()), m_side);
}

} // namespace vellumark
