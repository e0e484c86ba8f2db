#pragma once

#include "library/MarginNote.h"
#include "library/TextHighlight.h"
#include "panel/HighlightRequest.h"
#include "panel/SessionStamp.h"

#include <QObject>

#include <optional>

namespace vellumark {

class AnnotationWriteBack;
class ProcessingState;

// The state and actions of one annotated passage row: a transcript passage
// (its margin notes and highlights keyed by its start time) or a paragraph of
// the notes (keyed by its index). Selecting text offers a margin note and a
// highlight; chips edit, select and delete them. Every change goes to the
// shared lists and is written back at once.
//
// A popover or inline editor remembers the lecture and session it opened
// under; its result is dropped (and it closes) when either has changed.
class PassageRowModel : public QObject
{
    Q_OBJECT

public:
    enum class Kind { transcriptPassage, notesParagraph };

    PassageRowModel(Kind kind, double passageKey, AnnotationWriteBack* writeBack, QObject* parent = nullptr);

    Kind kind() const { return m_kind; }
    double passageKey() const { return m_passageKey; }
    // A kept row whose passage moved to another key (notes paragraphs keep
    // their index; transcript rows are keyed by time and text).
    void setPassageKey(double key) { m_passageKey = key; }

    // The annotations of this passage, in list order.
    QList<MarginNote> marginNotes() const;
    QList<TextHighlight> highlights() const;

    QString selectedText() const { return m_selectedText; }
    void setSelectedText(const QString& text);
    bool showingNotePopover() const { return m_showingNotePopover; }
    bool showingHighlightPicker() const { return m_showingHighlightPicker; }
    QString pendingAnchor() const { return m_pendingAnchor; }
    std::optional<QUuid> editingNoteID() const { return m_editingNoteID; }
    std::optional<HighlightRequest> highlightRequest() const { return m_highlightRequest; }
    // The gutter buttons show: something is selected or a popover is open,
    // and no margin note is being edited.
    bool showsSelectionActions() const;

    // The side a new margin note starts with, and whether its picker shows:
    // right with a picker on transcript passages, left without on notes.
    MarginNote::Side newNoteSide() const;
    bool showsSidePicker() const;

    // Whether this passage's margin notes and highlights can be stored (their
    // stored lists can be read). While they cannot, commits and deletes
    // change nothing and a note's editor stays open with its text.
    bool canStoreMarginNotes() const;
    bool canStoreHighlights() const;

    void openNotePopover();
    // False when the note cannot be stored: the popover stays open.
    bool commitNotePopover(const QString& anchor, const QString& note, MarginNote::Side side);
    void cancelNotePopover();
    void openHighlightPicker();
    void pickHighlightColor(TextHighlight::HighlightColor color);
    void cancelHighlightPicker();

    void editMarginNote(const QUuid& noteID);
    void commitMarginNoteEdit(const QString& anchor, const QString& note, MarginNote::Side side);
    void cancelMarginNoteEdit();
    void deleteMarginNote(const QUuid& noteID);
    void selectHighlight(const QUuid& highlightID);
    void deleteHighlight(const QUuid& highlightID);

    // A row whose lecture changed: the selection, popovers and inline editor
    // are dropped without saving.
    void resetInteraction();

Q_SIGNALS:
    void interactionChanged();
    void highlightRequested(const vellumark::HighlightRequest& request);

private:
    bool stillCurrent() const;
    QList<MarginNote> allMarginNotes() const;
    QList<TextHighlight> allHighlights() const;
    void storeMarginNotes(const QList<MarginNote>& notes);
    void storeHighlights(const QList<TextHighlight>& highlights);

    Kind m_kind;
    double m_passageKey;
    AnnotationWriteBack* m_writeBack;
    QString m_selectedText;
    QString m_pendingAnchor;
    QString m_pendingHighlightText;
    bool m_showingNotePopover = false;
    bool m_showingHighlightPicker = false;
    std::optional<HighlightRequest> m_highlightRequest;
    std::optional<QUuid> m_editingNoteID;
    SessionStamp m_stamp;
};

} // namespace vellumark
