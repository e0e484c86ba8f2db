#pragma once

#include "library/MarginNote.h"
#include "panel/PassageRowModel.h"
#include "platform/ui/Popover.h"

#include <QPointer>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace vellumark {

class AnnotationWriteBack;
class MarginNoteEditor;
class SelectablePassage;

// A passage with its annotations: the gutter (time label or spacer, and the
// margin-note and highlight buttons while text is selected), the selectable
// text, and under it the margin-note chips (one in edit as an inline editor)
// and the highlight chips. TextBlockRow and NotesBlockRow configure it.
class AnnotatedPassageRow : public QWidget
{
    Q_OBJECT

public:
    PassageRowModel* model() const { return m_model; }
    SelectablePassage* passage() const { return m_passage; }
    // The gutter buttons, made when text is first selected (none before).
    QToolButton* marginNoteButton() const { return m_marginNoteButton; }
    QToolButton* highlightButton() const { return m_highlightButton; }
    ui::Popover* openPopover() const { return m_popover; }

    void setFontScale(double scale);
    // The lecture shown changed under a kept row: selection, popovers and
    // editor go without saving.
    void resetInteraction();

protected:
    struct Configuration
    {
        PassageRowModel::Kind kind;
        double passageKey;
        QString passageText;
        QString timeLabel;     // empty: a 24 px spacer instead
        int basePixelSize = 12;
        QFont::Weight weight = QFont::Normal;
        int verticalPadding = 7;
    };
    AnnotatedPassageRow(const Configuration& configuration, AnnotationWriteBack* writeBack, QWidget* parent);

    void setPassageText(const QString& text);

private:
    void refreshAnnotations();
    // Makes a column for chips at a position under the text.
    QVBoxLayout* chipColumn(QWidget*& holder, int position);
    void refreshGutter();
    void showNotePopover();
    void showHighlightPicker();
    void closePopover();

    PassageRowModel* m_model;
    SelectablePassage* m_passage;
    QVBoxLayout* m_gutter = nullptr;
    int m_gutterWidth = 0;
    QToolButton* m_marginNoteButton = nullptr;
    QToolButton* m_highlightButton = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_marginNotes = nullptr;
    QVBoxLayout* m_marginNotesLayout = nullptr;
    QWidget* m_highlights = nullptr;
    QVBoxLayout* m_highlightsLayout = nullptr;
    QPointer<ui::Popover> m_popover;
    bool m_annotationsShown = false;
    QList<MarginNote> m_shownMarginNotes;
    QList<TextHighlight> m_shownHighlights;
    std::optional<QUuid> m_shownEditingID;
    // The inline editor of a margin note and the note it edits.
    QPointer<MarginNoteEditor> m_inlineEditor;
    std::optional<QUuid> m_inlineEditorNoteID;
};

} // namespace vellumark
