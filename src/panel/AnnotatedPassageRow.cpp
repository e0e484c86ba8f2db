/*
 * Shows one passage, from a transcript or from notes, with a gutter, highlight chips and
 * margin-note chips, and drives a PassageRowModel that holds the interaction state. A selection in
 * SelectablePassage flows into the model. The model's interactionChanged signal shows or hides the
 * gutter buttons, and it rebuilds the chips when the note being edited changes. Changes to the
 * shared ProcessingState lists call refreshAnnotations, which does nothing when what is shown is
 * unchanged. The gutter buttons open a popover for a new margin note or for a highlight colour; a
 * row has at most one popover open.
 */
#include "panel/AnnotatedPassageRow.h"

#include "library/ProcessingState.h"
#include "panel/AnnotationWriteBack.h"
#include "panel/HighlightChip.h"
#include "panel/HighlightColorPicker.h"
#include "panel/MarginNoteChip.h"
#include "panel/MarginNoteEditor.h"
#include "panel/PanelStyle.h"
#include "panel/SelectablePassage.h"
#include "platform/ui/Popover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace vellumark {

using ui::ColorToken;

namespace {

// deleteLater defers destruction to the event loop, so a widget whose signal led to this rebuild
// is not destroyed while its own call is still running.
void clearLayout(QVBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

} // namespace

AnnotatedPassageRow::AnnotatedPassageRow(const Configuration& configuration, AnnotationWriteBack* writeBack,
                                         QWidget* parent)
    : QWidget(parent)
    , m_model(new PassageRowModel(configuration.kind, configuration.passageKey, writeBack, this))
{
    const bool transcript = configuration.kind == PassageRowModel::Kind::transcriptPassage;
    // Transcript rows use the time column width; notes rows use a 24-pixel spacer. The same width
    // is later given to the gutter buttons.
    const int gutterWidth = transcript ? PanelStyle::leadingColumnWidth : 24;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, configuration.verticalPadding, 16, configuration.verticalPadding);
    layout->setSpacing(12);

    auto* gutter = new QVBoxLayout;
    gutter->setContentsMargins(0, 3, 0, 0);
    gutter->setSpacing(4);
    if (transcript) {
        gutter->addWidget(PanelStyle::timeLabel(configuration.timeLabel, this));
    } else {
        auto* spacer = new QWidget(this);
        spacer->setFixedSize(gutterWidth, 1);
        gutter->addWidget(spacer);
    }
    gutter->addStretch(1);
    layout->addLayout(gutter);
    // Kept so refreshGutter can insert buttons into this layout at the right width.
    m_gutter = gutter;
    m_gutterWidth = gutterWidth;

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    m_passage = new SelectablePassage(this);
    m_passage->setObjectName(QStringLiteral("passage"));
    m_passage->setBaseFont(configuration.basePixelSize, configuration.weight);
    m_passage->setPassageText(configuration.passageText);
    column->addWidget(m_passage);
    m_column = column;
    layout->addLayout(column, 1);

    // The passage's selection goes into the model, which decides whether the selection actions
    // show.
    connect(m_passage, &SelectablePassage::selectedTextChanged, m_model, &PassageRowModel::setSelectedText);
    connect(m_model, &PassageRowModel::interactionChanged, this, [this] {
        refreshGutter();
        // Annotations are rebuilt only when the note being edited changes; other interaction
        // changes touch only the gutter.
        if (m_model->editingNoteID() != m_shownEditingID)
            refreshAnnotations();
    });
    connect(m_model, &PassageRowModel::highlightRequested, m_passage, &SelectablePassage::applyRequest);

    ProcessingState* state = writeBack->state();
    // Each kind of row listens only to its own pair of ProcessingState lists.
    if (transcript) {
        connect(state, &ProcessingState::marginNotesChanged, this, &AnnotatedPassageRow::refreshAnnotations);
        connect(state, &ProcessingState::textHighlightsChanged, this, &AnnotatedPassageRow::refreshAnnotations);
    } else {
        connect(state, &ProcessingState::notesMarginNotesChanged, this, &AnnotatedPassageRow::refreshAnnotations);
        connect(state, &ProcessingState::notesHighlightsChanged, this, &AnnotatedPassageRow::refreshAnnotations);
    }
    // Both run once, so the initial state shows without waiting for a signal.
    refreshGutter();
    refreshAnnotations();
}

void AnnotatedPassageRow::setPassageText(const QString& text)
{
    m_passage->setPassageText(text);
}

void AnnotatedPassageRow::setFontScale(double scale)
{
    m_passage->setFontScale(scale);
}

void AnnotatedPassageRow::resetInteraction()
{
    closePopover();
    // A new cursor on the document sits at its start with no selection, which clears the
    // selection.
    m_passage->setTextCursor(QTextCursor(m_passage->document()));
    m_model->resetInteraction();
}

void AnnotatedPassageRow::refreshGutter()
{
    const bool show = m_model->showsSelectionActions();
    if (show && !m_marginNoteButton) {
        // Made on the first selection: most rows never need them.
        m_marginNoteButton = PanelStyle::borderlessButton(QStringLiteral("text.badge.plus"), QString(), ColorToken::orange,
                                                          1.0, 13, this);
        m_marginNoteButton->setObjectName(QStringLiteral("marginNoteButton"));
        PanelStyle::localizeToolTip(m_marginNoteButton, QStringLiteral("transcript.tooltip.margin.note"));
        m_highlightButton = PanelStyle::borderlessButton(QStringLiteral("highlighter"), QString(), ColorToken::yellow, 1.0,
                                                         13, this);
        m_highlightButton->setObjectName(QStringLiteral("highlightButton"));
        PanelStyle::localizeToolTip(m_highlightButton, QStringLiteral("transcript.tooltip.highlight"));
        // Position 1 places the buttons after the time label or spacer and before the stretch.
        int position = 1;
        for (QToolButton* button : {m_marginNoteButton, m_highlightButton}) {
            button->setFixedWidth(m_gutterWidth);
            m_gutter->insertWidget(position++, button, 0, Qt::AlignRight);
        }
        connect(m_marginNoteButton, &QToolButton::clicked, this, &AnnotatedPassageRow::showNotePopover);
        connect(m_highlightButton, &QToolButton::clicked, this, &AnnotatedPassageRow::showHighlightPicker);
    }
    // The buttons exist only after the first selection, and from then on are shown or hidden
    // together.
    if (m_marginNoteButton) {
        m_marginNoteButton->setVisible(show);
        m_highlightButton->setVisible(show);
    }
}

void AnnotatedPassageRow::refreshAnnotations()
{
    const QList<TextHighlight> highlights = m_model->highlights();
    const QList<MarginNote> notes = m_model->marginNotes();
    // Every row hears of every change of the shared lists; most are not its own.
    if (m_annotationsShown && highlights == m_shownHighlights && notes == m_shownMarginNotes
        && m_model->editingNoteID() == m_shownEditingID)
        return;
    // The shown state is recorded first, so a refresh with identical lists and editing ID returns
    // early.
    m_annotationsShown = true;
    m_shownHighlights = highlights;
    m_shownMarginNotes = notes;
    m_shownEditingID = m_model->editingNoteID();
    m_passage->setHighlights(highlights);

    // The chip columns are made for the first chip: most passages have none.
    if (!notes.isEmpty() && !m_marginNotes)
        m_marginNotesLayout = chipColumn(m_marginNotes, 1);
    // Highlights go after the margin notes when that column exists, and otherwise just after the
    // passage at 0, so notes stay above highlights whichever column is made first.
    if (!highlights.isEmpty() && !m_highlights)
        m_highlightsLayout = chipColumn(m_highlights, m_marginNotes ? 2 : 1);
    // The inline editor of the note being edited stays, with what is typed
    // in it, when other annotations of the passage change.
    QPointer<MarginNoteEditor> keptEditor;
    // Taken out of the layout before clearLayout runs, so it is not deleted.
    if (m_inlineEditor && m_inlineEditorNoteID == m_model->editingNoteID()) {
        keptEditor = m_inlineEditor;
        m_marginNotesLayout->removeWidget(keptEditor);
    }
    m_inlineEditor = nullptr;
    if (m_marginNotes) {
        clearLayout(m_marginNotesLayout);
        m_marginNotes->setVisible(!notes.isEmpty());
    }
    if (m_highlights) {
        clearLayout(m_highlightsLayout);
        m_highlights->setVisible(!highlights.isEmpty());
    }
    for (const MarginNote& note : notes) {
        if (m_model->editingNoteID() == note.id) {
            // The kept editor is reused at most once; exchange nulls it, so the check after the
            // loop does not delete it.
            MarginNoteEditor* editor = std::exchange(keptEditor, nullptr);
            if (!editor) {
                // Notes rows always put the note on the left and show no side picker.
                const bool transcript = m_model->kind() == PassageRowModel::Kind::transcriptPassage;
                editor = new MarginNoteEditor(note.anchorText, note.noteText,
                                              transcript ? note.side : MarginNote::Side::left,
                                              QStringLiteral("transcript.note.save"),
                                              transcript, m_marginNotes);
                editor->setObjectName(QStringLiteral("inlineMarginNoteEditor"));
                editor->setContentsMargins(-16, 0, -16, 0);
                // Queued, so the model acts after the editor's signal has returned rather than
                // inside it.
                connect(editor, &MarginNoteEditor::committed, m_model, &PassageRowModel::commitMarginNoteEdit,
                        Qt::QueuedConnection);
                connect(editor, &MarginNoteEditor::cancelled, m_model, &PassageRowModel::cancelMarginNoteEdit,
                        Qt::QueuedConnection);
            }
            m_inlineEditor = editor;
            m_inlineEditorNoteID = note.id;
            m_marginNotesLayout->addWidget(editor);
            continue;
        }
        auto* chip = new MarginNoteChip(note, m_marginNotes);
        const QUuid id = note.id;
        // Capturing the id rather than the note keeps the lambda valid after the list changes.
        connect(chip, &MarginNoteChip::editRequested, m_model, [this, id] { m_model->editMarginNote(id); },
                Qt::QueuedConnection);
        connect(chip, &MarginNoteChip::deleteRequested, m_model, [this, id] { m_model->deleteMarginNote(id); },
                Qt::QueuedConnection);
        m_marginNotesLayout->addWidget(chip);
    }
    if (keptEditor) // its note is gone
        keptEditor->deleteLater();
    for (const TextHighlight& highlight : highlights) {
        auto* chip = new HighlightChip(highlight, m_highlights);
        const QUuid id = highlight.id;
        // Selection runs directly, while deletion is queued like the note actions.
        connect(chip, &HighlightChip::selectRequested, m_model, [this, id] { m_model->selectHighlight(id); });
        connect(chip, &HighlightChip::deleteRequested, m_model, [this, id] { m_model->deleteHighlight(id); },
                Qt::QueuedConnection);
        m_highlightsLayout->addWidget(chip);
    }
}

// Creates the holder through the reference argument, inserts it into the text column at position,
// and returns its layout for the chips.
QVBoxLayout* AnnotatedPassageRow::chipColumn(QWidget*& holder, int position)
{
    holder = new QWidget(this);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_column->insertWidget(position, holder);
    return layout;
}

void AnnotatedPassageRow::closePopover()
{
    if (m_popover) {
        // m_popover is cleared and the popover disconnected from this row before it closes, so its
        // closed handler does not also report a cancel to the model.
        ui::Popover* popover = m_popover;
        m_popover = nullptr;
        popover->disconnect(this);
        popover->close();
        popover->deleteLater();
    }
}

void AnnotatedPassageRow::showNotePopover()
{
    closePopover();
    // The model is told before the editor is built, and the editor takes pendingAnchor,
    // newNoteSide and showsSidePicker from the model.
    m_model->openNotePopover();
    auto* popover = new ui::Popover(this);
    popover->setObjectName(QStringLiteral("marginNotePopover"));
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* editor = new MarginNoteEditor(m_model->pendingAnchor(), QString(), m_model->newNoteSide(),
                                        QStringLiteral("transcript.note.add.button"), m_model->showsSidePicker(), popover);
    editor->setFixedWidth(300);
    layout->addWidget(editor);
    connect(editor, &MarginNoteEditor::committed, this,
            [this](const QString& anchor, const QString& note, MarginNote::Side side) {
                // A note that cannot be stored keeps the popover open with its text.
                if (!m_model->canStoreMarginNotes())
                    return;
                closePopover();
                // The popover is already disconnected by then, so this commit is not followed by a
                // cancel.
                m_model->commitNotePopover(anchor, note, side);
            });
    connect(editor, &MarginNoteEditor::cancelled, this, [this] {
        closePopover();
        m_model->cancelNotePopover();
    });
    // A close that does not go through closePopover: the row forgets the popover and the model
    // cancels the pending note.
    connect(popover, &ui::Popover::closed, this, [this] {
        m_popover = nullptr;
        m_model->cancelNotePopover();
    });
    m_popover = popover;
    // Anchored to the margin-note button, which exists because that button's click led here.
    popover->showAt(m_marginNoteButton, Qt::LeftEdge);
}

void AnnotatedPassageRow::showHighlightPicker()
{
    closePopover();
    m_model->openHighlightPicker();
    auto* popover = new ui::Popover(this);
    popover->setObjectName(QStringLiteral("highlightPopover"));
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* picker = new HighlightColorPicker(popover);
    layout->addWidget(picker);
    // A picked colour closes the popover first; its closed handler is then disconnected, so
    // cancelHighlightPicker does not run.
    connect(picker, &HighlightColorPicker::picked, this, [this](TextHighlight::HighlightColor color) {
        closePopover();
        m_model->pickHighlightColor(color);
    });
    // Closing without a pick cancels the picker in the model.
    connect(popover, &ui::Popover::closed, this, [this] {
        m_popover = nullptr;
        m_model->cancelHighlightPicker();
    });
    m_popover = popover;
    popover->showAt(m_highlightButton, Qt::LeftEdge);
}

} // namespace vellumark
