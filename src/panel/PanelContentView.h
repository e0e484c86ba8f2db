#pragma once

#include "panel/PanelContentModel.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <limits>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVariantAnimation;

namespace vellumark {

class KeyedRowContainer;

namespace ui {
class SegmentedControl;
}

// The content shared by the panel and the enlarged sheet: the transcript tab
// (statistics bar, the timeline list that follows the player, the live text
// or the empty state) and the notes tab (header with word count, mode picker
// and copy, then the paragraphs with their notes or the text editor). The
// sheet configures a larger font scale, a screenshot width limit and a wider
// padding.
class PanelContentView : public QWidget
{
    Q_OBJECT

public:
    struct Configuration
    {
        double fontScale = 1.0;
        int imageMaxWidth = std::numeric_limits<int>::max();
        int horizontalPadding = 16; // statistics bar and notes header
        int editorHorizontalPadding = 12;
        bool showsLiveTextUnderRows = true;
    };

    PanelContentView(PanelContentModel* model, const Configuration& configuration, QWidget* parent = nullptr);

    PanelContentModel* model() const { return m_model; }
    void setFontScale(double scale);
    double fontScale() const { return m_configuration.fontScale; }

    KeyedRowContainer* timelineRows() const { return m_timelineRows; }
    // The notes tab's pieces exist once the tab has been shown.
    KeyedRowContainer* notesRows() const { return m_notesRows; }
    QScrollArea* timelineScrollArea() const { return m_timelineScroll; }
    QPlainTextEdit* notesEditor() const { return m_notesEditor; }
    // The key of the timeline row that shows a row identity ("content-<UUID>").
    QString timelineKey(const QString& rowIdentity) const;
    // One tick of the follow timer (the timer calls it every 0.1 s).
    void followPlayer();
    // Rebuilds both lists now (also done on every change of the model).
    void refresh();

private:
    QWidget* makeTranscriptTab();
    QWidget* makeNotesTab();
    void rebuildTimelineRows();
    void rebuildNotesRows();
    void refreshStatistics();
    void refreshNotesHeader();
    void refreshModifiedNotices();
    // Tells which stored annotation lists of the lecture could not be read.
    void refreshUnreadableNotices();
    void showTab();
    void centreRow(const QString& key);
    QWidget* makeZone(double prevTimestamp, bool active, bool notesSide, int notesIndex);
    QWidget* makeNoteItem(const UserNote& note, bool editing, bool notesSide);

    PanelContentModel* m_model;
    Configuration m_configuration;
    QStackedWidget* m_tabs;
    // Transcript tab.
    QWidget* m_statsBar;
    QLabel* m_statsLine;
    QWidget* m_transcriptNotice;
    QWidget* m_transcriptUnreadable = nullptr;
    QLabel* m_transcriptUnreadableText = nullptr;
    QToolButton* m_copyTranscript;
    QStackedWidget* m_transcriptBody;
    QScrollArea* m_timelineScroll;
    KeyedRowContainer* m_timelineRows;
    QLabel* m_liveUnderRows;
    QScrollArea* m_liveScroll;
    QLabel* m_liveText;
    QWidget* m_emptyState;
    // The key of each timeline item's row, by the item's id.
    QHash<QUuid, QString> m_keyByItemID;
    QTimer* m_followTimer;
    QPointer<QVariantAnimation> m_scrollAnimation;
    // Notes tab, made when first shown.
    QWidget* m_notesTab = nullptr;
    QLabel* m_wordCount = nullptr;
    QWidget* m_notesNotice = nullptr;
    QWidget* m_notesUnreadable = nullptr;
    QLabel* m_notesUnreadableText = nullptr;
    ui::SegmentedControl* m_modePicker = nullptr;
    QWidget* m_provenance = nullptr;
    QLabel* m_provenanceText = nullptr;
    QStackedWidget* m_notesBody = nullptr;
    QPlainTextEdit* m_notesEditor = nullptr;
    QScrollArea* m_notesScroll = nullptr;
    KeyedRowContainer* m_notesRows = nullptr;
};

} // namespace vellumark
