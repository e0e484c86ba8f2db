/*
 * Edits a note's text in place, with Cancel and a submit button labelled from submitKey. Cancel
 * emits cancelled() directly. Submit and Ctrl+Return go through commit(), which emits committed()
 * only when canCommit() holds. The submit button's enabled state is recomputed on every text
 * change.
 */
#include "panel/InlineNoteEditor.h"

#include "panel/PanelStyle.h"
#include "panel/TranscriptGrouping.h"
#include "platform/ui/TextStyles.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace vellumark {

InlineNoteEditor::InlineNoteEditor(const QString& initialText, const QString& submitKey, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(6);
    m_text = new QPlainTextEdit(initialText, this);
    m_text->setObjectName(QStringLiteral("inlineNoteText"));
    // Tab moves focus on to the buttons instead of inserting a tab into the note.
    m_text->setTabChangesFocus(true);
    ui::TextStyles::apply(m_text, ui::TextStyle::callout);
    m_text->setMinimumHeight(56);
    m_text->setMaximumHeight(120);
    layout->addWidget(m_text);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = PanelStyle::plainButton(QString(), this);
    m_cancel->setObjectName(QStringLiteral("inlineNoteCancel"));
    PanelStyle::localizeText(m_cancel, QStringLiteral("transcript.note.cancel"));
    m_submit = PanelStyle::prominentButton(QString(), this);
    m_submit->setObjectName(QStringLiteral("inlineNoteSubmit"));
    PanelStyle::localizeText(m_submit, submitKey);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &InlineNoteEditor::cancelled);
    connect(m_submit, &QPushButton::clicked, this, &InlineNoteEditor::commit);
    // The filter on the text field catches Ctrl+Return before QPlainTextEdit turns it into a line
    // break.
    m_text->installEventFilter(this);
    connect(m_text, &QPlainTextEdit::textChanged, this, [this] { m_submit->setEnabled(canCommit()); });
    m_submit->setEnabled(canCommit());
    // Focus is requested 50 ms after construction, from the event loop, rather than inside the
    // constructor.
    QTimer::singleShot(50, this, [this] { m_text->setFocus(); });
}

bool InlineNoteEditor::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+Return confirms from any field; plain Return stays a new line.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            commit();
            // The key is consumed even when commit() declines blank text, so it never adds a line
            // break.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool InlineNoteEditor::canCommit() const
{
    // Text that trimmedOfSpacesAndTabs reduces to nothing, such as a few spaces, cannot be
    // committed.
    return !trimmedOfSpacesAndTabs(m_text->toPlainText()).isEmpty();
}

void InlineNoteEditor::commit()
{
    // The check is repeated because Ctrl+Return reaches commit() without passing the disabled
    // button. The text is emitted untrimmed.
    if (canCommit())
        Q_EMIT committed(m_text->toPlainText());
}

} // namespace vellumark
