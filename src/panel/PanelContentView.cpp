/*
 * Builds the panel's two tabs and keeps them in step with a PanelContentModel and the
 * ProcessingState behind it. The transcript tab shows statistics, notices and either the timeline
 * list, the live text or an empty state; the notes tab is made when first shown and holds a header
 * with a word count and a mode picker, above either annotated paragraph rows or a plain-text
 * editor. Both lists are filled with KeyedRowContainer entries whose keys encode what each row
 * shows, and whose factories make the rows. Row actions reach the model through queued
 * connections, and a 100 ms timer keeps the playing passage centred.
 */
#include "panel/PanelContentView.h"

#include "export/FormatTimestamp.h"
#include "consolidation/ModelTagDisplayName.h"
#include "library/JsonCoding.h"
#include "library/LocalizationManager.h"
#include "library/ProcessingState.h"
#include "panel/AnnotationWriteBack.h"
#include "panel/KeyedRowContainer.h"
#include "panel/NoteEditEditor.h"
#include "panel/NoteInsertEditor.h"
#include "panel/NoteInsertZone.h"
#include "panel/NoteRow.h"
#include "panel/NotesBlockRow.h"
#include "panel/NotesDocument.h"
#include "panel/PanelStyle.h"
#include "panel/ScreenshotRow.h"
#include "panel/SelectablePassage.h"
#include "panel/TextBlockRow.h"
#include "panel/TranscriptTimeline.h"
#include "platform/ui/Animations.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextStyles.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;

namespace {

// A bar on the tinted background with a hairline under it.
QWidget* tintedBar(QWidget* parent)
{
    // The background is the window colour overlaid with the quaternary tint at 0.3. The hairline
    // is not part of the bar: callers add PanelStyle::hairline under it.
    auto* bar = new QWidget(parent);
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, KitColors::composited(KitColors::color(ColorToken::quaternary, 0.3),
                                                             palette.color(QPalette::Window)));
    bar->setPalette(palette);
    return bar;
}

// The orange notice that the page needs a re-export; refreshModifiedNotices shows or hides it.
QWidget* notice(QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("reexportNotice"));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(PanelStyle::symbolLabel(QStringLiteral("pencil.circle.fill"), 12, ColorToken::orange));
    layout->addWidget(PanelStyle::localizedLabel(QStringLiteral("transcript.stats.reexport.needed"), ui::TextStyle::caption,
                                                 ColorToken::orange));
    return widget;
}

// Says which stored annotation lists could not be read; hidden while all can.
QWidget* unreadableNotice(const QString& objectName, int horizontalPadding, QLabel*& text, QWidget* parent)
{
    // The caller receives the text label through the reference and fills it in
    // refreshUnreadableNotices.
    auto* widget = new QWidget(parent);
    widget->setObjectName(objectName);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(horizontalPadding, 8, horizontalPadding, 8);
    layout->setSpacing(6);
    layout->addWidget(PanelStyle::symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, ColorToken::orange), 0,
                      Qt::AlignTop);
    text = PanelStyle::label(QString(), ui::TextStyle::caption, ColorToken::orange, std::nullopt, widget);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    widget->hide();
    return widget;
}

QScrollArea* verticalScrollArea(QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    // The page follows the viewport's width and no horizontal bar is shown, so word-wrapped rows
    // wrap to that width.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport does not paint its own background, so the tab's background shows through.
    area->viewport()->setAutoFillBackground(false);
    return area;
}

} // namespace

PanelContentView::PanelContentView(PanelContentModel* model, const Configuration& configuration, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_configuration(configuration)
    , m_tabs(new QStackedWidget(this))
    , m_followTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("panelContent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Only the transcript tab is made here, at index 0; showTab adds the notes tab as index 1 when
    // it is first needed.
    m_tabs->addWidget(makeTranscriptTab());
    layout->addWidget(m_tabs);

    ProcessingState* state = m_model->state();
    connect(m_model, &PanelContentModel::panelTabChanged, this, &PanelContentView::showTab);
    connect(m_model, &PanelContentModel::timelineChanged, this, &PanelContentView::rebuildTimelineRows);
    // An editor change rebuilds both lists, since the zone or note row that holds an editor
    // changes its key.
    connect(m_model, &PanelContentModel::editorsChanged, this, [this] {
        rebuildTimelineRows();
        rebuildNotesRows();
    });
    // Transcript notes are shown inside the timeline list, so only that list is rebuilt.
    connect(state, &ProcessingState::notesChanged, this, &PanelContentView::rebuildTimelineRows);
    // Rows that survive the switch drop their selection and popovers. m_notesRows is set only once
    // the notes tab exists, so a null container is skipped.
    connect(m_model, &PanelContentModel::lectureChanged, this, [this] {
        for (KeyedRowContainer* rows : {m_timelineRows, m_notesRows}) {
            for (const QString& key : rows ? rows->keys() : QStringList()) {
                if (auto* row = qobject_cast<AnnotatedPassageRow*>(rows->row(key)))
                    row->resetInteraction();
            }
        }
    });
    connect(state, &ProcessingState::transcriptSegmentsChanged, this, &PanelContentView::refreshStatistics);
    connect(state, &ProcessingState::screenshotsChanged, this, &PanelContentView::refreshStatistics);
    connect(m_model, &PanelContentModel::modifiedSinceExportChanged, this, &PanelContentView::refreshModifiedNotices);
    // Both live labels get the text at once, since refreshStatistics picks which of them is seen.
    connect(state, &ProcessingState::liveTextChanged, this, [this] {
        m_liveText->setText(m_model->state()->liveText());
        m_liveUnderRows->setText(m_model->state()->liveText());
        refreshStatistics();
        // Deferred with a zero timer, so the scroll ranges take the new text into account before
        // both areas move to their bottom.
        QTimer::singleShot(0, this, [this] {
            for (QScrollArea* area : {m_liveScroll, m_timelineScroll})
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        });
    });
    // In view mode the paragraphs are rebuilt. In edit mode the editor is rewritten only when it
    // differs, since setPlainText would move the cursor to the start while the user types.
    connect(m_model, &PanelContentModel::notesTextChanged, this, [this] {
        if (!m_notesTab)
            return;
        refreshNotesHeader();
        if (m_model->notesDisplayMode() == NotesDisplayMode::view)
            rebuildNotesRows();
        else if (m_notesEditor->toPlainText() != m_model->notesText())
            m_notesEditor->setPlainText(m_model->notesText());
    });
    // The picker, the editor and the page follow the model's mode; leaving edit mode rebuilds the
    // rows from the text that was typed.
    connect(m_model, &PanelContentModel::notesDisplayModeChanged, this, [this] {
        if (!m_notesTab)
            return;
        const bool editing = m_model->notesDisplayMode() == NotesDisplayMode::edit;
        m_modePicker->setCurrentIndex(editing ? 1 : 0);
        // The editor is loaded before its page is shown, so it never appears with stale text.
        if (editing && m_notesEditor->toPlainText() != m_model->notesText())
            m_notesEditor->setPlainText(m_model->notesText());
        m_notesBody->setCurrentIndex(editing ? 1 : 0);
        if (!editing)
            rebuildNotesRows();
    });
    // Notes-tab inline notes are only shown on the notes list, so only that list is rebuilt.
    connect(state, &ProcessingState::notesInlineNotesChanged, this, &PanelContentView::rebuildNotesRows);
    connect(m_model->writeBack(), &AnnotationWriteBack::undecodableFieldsChanged, this,
            &PanelContentView::refreshUnreadableNotices);
    // The texts made from counts and lists follow the interface language.
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, [this] {
        refreshStatistics();
        refreshNotesHeader();
        refreshUnreadableNotices();
    });
    // Looks up the row by "shot-" plus the id's text; a row that is missing or of another type is
    // passed over.
    connect(m_model->writeBack(), &AnnotationWriteBack::keyframeStored, this, [this](const QUuid& id) {
        if (auto* row = qobject_cast<ScreenshotRow*>(m_timelineRows->row(QStringLiteral("shot-") + JsonCoding::uuidText(id))))
            row->flashKeyframe();
    });

    // Every 100 ms followPlayer asks the model for a row to centre; followPlayer itself skips the
    // work while hidden or on the notes tab.
    m_followTimer->setInterval(100);
    connect(m_followTimer, &QTimer::timeout, this, &PanelContentView::followPlayer);
    m_followTimer->start();
    // One full refresh fills every part from the model's current state.
    refresh();
}

QWidget* PanelContentView::makeTranscriptTab()
{
    auto* tab = new QWidget(this);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_statsBar = tintedBar(tab);
    m_statsBar->setObjectName(QStringLiteral("statsBar"));
    auto* statsLayout = new QHBoxLayout(m_statsBar);
    statsLayout->setContentsMargins(m_configuration.horizontalPadding, 8, m_configuration.horizontalPadding, 8);
    m_statsLine = PanelStyle::label(QString(), ui::TextStyle::caption, ColorToken::secondary, std::nullopt, m_statsBar);
    m_statsLine->setObjectName(QStringLiteral("statsLine"));
    statsLayout->addWidget(m_statsLine);
    statsLayout->addStretch(1);
    m_transcriptNotice = notice(m_statsBar);
    statsLayout->addWidget(m_transcriptNotice);
    // Shown only while there are segments; refreshStatistics toggles it.
    m_copyTranscript = PanelStyle::borderlessButton(QStringLiteral("doc.on.doc"), QStringLiteral("transcript.copy"),
                                                    ColorToken::accent, 1.0, 12, m_statsBar);
    m_copyTranscript->setObjectName(QStringLiteral("copyTranscript"));
    statsLayout->addWidget(m_copyTranscript);
    // Copies the text made from the state's current segments, not from the cached timeline.
    connect(m_copyTranscript, &QToolButton::clicked, this, [this] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(TranscriptStatistics::transcriptText(m_model->state()->transcriptSegments()));
    });
    layout->addWidget(m_statsBar);
    layout->addWidget(PanelStyle::hairline(0.2, tab));
    // Holds the unreadable-list notice for the transcript list's notes, margin notes and
    // highlights.
    m_transcriptUnreadable = unreadableNotice(QStringLiteral("transcriptUnreadableNotice"),
                                              m_configuration.horizontalPadding, m_transcriptUnreadableText, tab);
    layout->addWidget(m_transcriptUnreadable);

    // Three pages in this order: timeline list, live text, empty state. refreshStatistics chooses
    // between them.
    m_transcriptBody = new QStackedWidget(tab);
    // The timeline list.
    m_timelineScroll = verticalScrollArea(m_transcriptBody);
    m_timelineScroll->setObjectName(QStringLiteral("timelineList"));
    auto* listPage = new QWidget;
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 8, 0, 8);
    listLayout->setSpacing(0);
    // The timeline rows live in a keyed container that is told its scroll area.
    m_timelineRows = new KeyedRowContainer(m_timelineScroll, listPage);
    listLayout->addWidget(m_timelineRows);
    // Live text under the rows, visible only when the configuration asks for it and there is live
    // text.
    m_liveUnderRows = PanelStyle::label(QString(), ui::TextStyle::callout, ColorToken::secondary, std::nullopt, listPage);
    m_liveUnderRows->setObjectName(QStringLiteral("live"));
    m_liveUnderRows->setWordWrap(true);
    m_liveUnderRows->setContentsMargins(16, 16, 16, 16);
    listLayout->addWidget(m_liveUnderRows);
    listLayout->addStretch(1);
    m_timelineScroll->setWidget(listPage);
    m_transcriptBody->addWidget(m_timelineScroll);
    // The live text before the first passage.
    m_liveScroll = verticalScrollArea(m_transcriptBody);
    m_liveText = PanelStyle::label(QString(), ui::TextStyle::callout, ColorToken::primary);
    m_liveText->setWordWrap(true);
    m_liveText->setContentsMargins(16, 16, 16, 16);
    m_liveText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_liveScroll->setWidget(m_liveText);
    m_transcriptBody->addWidget(m_liveScroll);
    // Nothing yet.
    m_emptyState = new QWidget(m_transcriptBody);
    m_emptyState->setObjectName(QStringLiteral("emptyState"));
    auto* emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->setSpacing(8);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(PanelStyle::symbolLabel(QStringLiteral("waveform"), 20, ColorToken::tertiary), 0, Qt::AlignHCenter);
    auto* emptyText = PanelStyle::localizedLabel(QStringLiteral("transcript.empty.title"), ui::TextStyle::callout,
                                                 ColorToken::secondary);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch(1);
    m_transcriptBody->addWidget(m_emptyState);
    // The stretch factor gives the body all height left under the bar and notices.
    layout->addWidget(m_transcriptBody, 1);
    return tab;
}

QWidget* PanelContentView::makeNotesTab()
{
    auto* tab = new QWidget(this);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = tintedBar(tab);
    header->setObjectName(QStringLiteral("notesHeader"));
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(m_configuration.horizontalPadding, 8, m_configuration.horizontalPadding, 8);
    // A nested row takes its parent's spacing, 0 here; its items keep the
    // platform's usual gap, so that the notice never touches the picker.
    row->setSpacing(8);
    m_wordCount = PanelStyle::label(QString(), ui::TextStyle::caption, ColorToken::secondary, std::nullopt, header);
    m_wordCount->setObjectName(QStringLiteral("wordCount"));
    row->addWidget(m_wordCount);
    row->addStretch(1);
    m_notesNotice = notice(header);
    row->addWidget(m_notesNotice);
    // Index 0 is view and 1 is edit, the same indexes used by the handler below, by showTab and by
    // the notesDisplayModeChanged handler.
    m_modePicker = new ui::SegmentedControl(header);
    m_modePicker->setObjectName(QStringLiteral("notesModePicker"));
    m_modePicker->addSegment(QString(), QStringLiteral("text.alignleft"));
    m_modePicker->addSegment(QString(), QStringLiteral("pencil"));
    m_modePicker->setFixedWidth(56);
    connect(m_modePicker, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        m_model->setNotesDisplayMode(index == 1 ? NotesDisplayMode::edit : NotesDisplayMode::view);
    });
    row->addWidget(m_modePicker);
    auto* copy = PanelStyle::borderlessButton(QStringLiteral("doc.on.doc"), QStringLiteral("transcript.copy"),
                                              ColorToken::accent, 1.0, 12, header);
    copy->setObjectName(QStringLiteral("copyNotes"));
    // Copies the model's notes text as it is held, with its "#" and "- " marks.
    connect(copy, &QToolButton::clicked, this, [this] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(m_model->notesText());
    });
    row->addWidget(copy);
    headerLayout->addLayout(row);
    // A second header line that names the model the notes were consolidated with;
    // refreshNotesHeader hides it when the lecture has no model tag.
    m_provenance = new QWidget(header);
    auto* provenanceLayout = new QHBoxLayout(m_provenance);
    provenanceLayout->setContentsMargins(m_configuration.horizontalPadding, 0, m_configuration.horizontalPadding, 6);
    provenanceLayout->setSpacing(4);
    provenanceLayout->addWidget(PanelStyle::symbolLabel(QStringLiteral("sparkles"), 9, ColorToken::tertiary));
    m_provenanceText = PanelStyle::label(QString(), ui::TextStyle::caption2, ColorToken::tertiary, std::nullopt, m_provenance);
    m_provenanceText->setObjectName(QStringLiteral("provenance"));
    provenanceLayout->addWidget(m_provenanceText);
    provenanceLayout->addStretch(1);
    headerLayout->addWidget(m_provenance);
    layout->addWidget(header);
    layout->addWidget(PanelStyle::hairline(0.2, tab));
    // Holds the unreadable-list notice for the notes tab's inline notes, margin notes and
    // highlights.
    m_notesUnreadable = unreadableNotice(QStringLiteral("notesUnreadableNotice"), m_configuration.horizontalPadding,
                                         m_notesUnreadableText, tab);
    layout->addWidget(m_notesUnreadable);

    // Page 0 is the paragraph list and page 1 the editor, matching the mode's indexes.
    m_notesBody = new QStackedWidget(tab);
    m_notesScroll = verticalScrollArea(m_notesBody);
    m_notesScroll->setObjectName(QStringLiteral("notesList"));
    auto* listPage = new QWidget;
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 8, 0, 8);
    m_notesRows = new KeyedRowContainer(m_notesScroll, listPage);
    listLayout->addWidget(m_notesRows);
    listLayout->addStretch(1);
    m_notesScroll->setWidget(listPage);
    m_notesBody->addWidget(m_notesScroll);

    auto* editPage = new QWidget(m_notesBody);
    auto* editLayout = new QVBoxLayout(editPage);
    editLayout->setContentsMargins(m_configuration.editorHorizontalPadding, 8, m_configuration.editorHorizontalPadding, 8);
    m_notesEditor = new QPlainTextEdit(editPage);
    m_notesEditor->setObjectName(QStringLiteral("notesEditor"));
    m_notesEditor->setFrameShape(QFrame::NoFrame);
    ui::TextStyles::apply(m_notesEditor, ui::TextStyle::callout);
    // Only edit mode writes back: setPlainText calls made in view mode, such as when the tab is
    // created, also emit textChanged and must not save.
    connect(m_notesEditor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_model->notesDisplayMode() == NotesDisplayMode::edit)
            m_model->editNotesText(m_notesEditor->toPlainText());
    });
    editLayout->addWidget(m_notesEditor);
    m_notesBody->addWidget(editPage);
    layout->addWidget(m_notesBody, 1);
    return tab;
}

void PanelContentView::setFontScale(double scale)
{
    // The scale is stored for rows made later and applied at once to every annotated row in both
    // lists.
    m_configuration.fontScale = scale;
    for (KeyedRowContainer* rows : {m_timelineRows, m_notesRows}) {
        for (const QString& key : rows ? rows->keys() : QStringList()) {
            if (auto* row = qobject_cast<AnnotatedPassageRow*>(rows->row(key)))
                row->setFontScale(scale);
        }
    }
}

void PanelContentView::refresh()
{
    // The tab comes first, so the notes tab exists before its rows and header are refreshed.
    showTab();
    rebuildTimelineRows();
    rebuildNotesRows();
    refreshStatistics();
    refreshNotesHeader();
    refreshModifiedNotices();
    refreshUnreadableNotices();
}

void PanelContentView::showTab()
{
    const bool notes = m_model->panelTab() == PanelTab::notes;
    // The tab is made only when it is first shown, and is kept from then on.
    if (notes && !m_notesTab) {
        // Made when first shown: many lectures are only read as a transcript.
        m_notesTab = makeNotesTab();
        m_tabs->addWidget(m_notesTab);
        // The mode is applied here directly, because the mode and text handlers returned early
        // while the tab did not exist.
        const bool editing = m_model->notesDisplayMode() == NotesDisplayMode::edit;
        m_modePicker->setCurrentIndex(editing ? 1 : 0);
        m_notesEditor->setPlainText(m_model->notesText());
        m_notesBody->setCurrentIndex(editing ? 1 : 0);
        rebuildNotesRows();
        refreshNotesHeader();
        refreshModifiedNotices();
        refreshUnreadableNotices();
    }
    // Index 1 exists only once the notes tab has been added above.
    m_tabs->setCurrentIndex(notes ? 1 : 0);
}

void PanelContentView::refreshUnreadableNotices()
{
    // With no lecture selected the set is empty and every notice hides.
    const QSet<LectureField> unreadable = m_model->lecture() ? m_model->writeBack()->undecodableFields()
                                                             : QSet<LectureField>();
    // The keys pair with the fields by position: notes, margin notes and highlights. Each
    // unreadable field adds one localized line, and the notice shows while any line exists.
    auto show = [&unreadable](QWidget* notice, QLabel* text, const std::array<LectureField, 3>& fields) {
        static const std::array<const char*, 3> keys = {"transcript.unreadable.notes",
                                                        "transcript.unreadable.margin.notes",
                                                        "transcript.unreadable.highlights"};
        QStringList lines;
        for (std::size_t index = 0; index < fields.size(); ++index) {
            if (unreadable.contains(fields[index]))
                lines.append(localized(QString::fromLatin1(keys[index])));
        }
        text->setText(lines.join(QLatin1Char('\n')));
        notice->setVisible(!lines.isEmpty());
    };
    show(m_transcriptUnreadable, m_transcriptUnreadableText,
         {LectureField::notesData, LectureField::marginNotesData, LectureField::highlightsData});
    // The notes tab's notice is refreshed only once the tab exists; showTab calls this again when
    // it is made.
    if (m_notesTab) {
        show(m_notesUnreadable, m_notesUnreadableText,
             {LectureField::notesInlineNotesData, LectureField::notesMarginNotesData, LectureField::notesHighlightsData});
    }
}

void PanelContentView::refreshModifiedNotices()
{
    const bool modified = m_model->isModifiedSinceExport();
    m_transcriptNotice->setVisible(modified);
    // m_notesNotice stays null until the notes tab is made.
    if (m_notesNotice)
        m_notesNotice->setVisible(modified);
}

void PanelContentView::refreshStatistics()
{
    const ProcessingState* state = m_model->state();
    const TranscriptStatistics statistics = m_model->statistics();
    // The bar is hidden when there are neither segments nor screenshots, and the copy button needs
    // segments.
    m_statsBar->setVisible(statistics.segments > 0 || statistics.screenshots > 0);
    m_statsLine->setText(statistics.line());
    m_copyTranscript->setVisible(statistics.segments > 0);
    // Rows win over live text and live text over the empty state; for example, no items yet but
    // some live text shows the live page.
    if (!m_model->timelineItems().isEmpty())
        m_transcriptBody->setCurrentWidget(m_timelineScroll);
    else if (!state->liveText().isEmpty())
        m_transcriptBody->setCurrentWidget(m_liveScroll);
    else
        m_transcriptBody->setCurrentWidget(m_emptyState);
    m_liveUnderRows->setVisible(m_configuration.showsLiveTextUnderRows && !state->liveText().isEmpty());
}

void PanelContentView::refreshNotesHeader()
{
    if (!m_notesTab)
        return;
    // The word count is passed as the localized text's argument, so the language update can redo
    // it.
    m_wordCount->setText(localized(QStringLiteral("transcript.notes.word.count"), {QString::number(m_model->notesWordCount())}));
    const Lecture* lecture = m_model->lecture();
    // Without a lecture or a model tag, the provenance line is hidden and its text left as it was.
    const std::optional<QString> tag = lecture ? lecture->consolidatedWithModelID() : std::nullopt;
    m_provenance->setVisible(tag.has_value());
    if (tag) {
        const QString format = localized(QStringLiteral("transcript.provenance"));
        m_provenanceText->setText(LocalizationManager::format(format, {modelTagDisplayName(*tag)}));
    }
}

QWidget* PanelContentView::makeZone(double prevTimestamp, bool active, bool notesSide, int notesIndex)
{
    // Most strips are idle: the strip alone is their row. An active one has
    // its editor under it.
    QWidget* holder = nullptr;
    QVBoxLayout* layout = nullptr;
    if (active) {
        holder = new QWidget;
        layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // A bare strip is returned as the row itself; an active one sits in the holder, above its
    // editor.
    auto* zone = new NoteInsertZone(holder);
    zone->setActive(active);
    if (layout)
        layout->addWidget(zone);
    // Notes-side zones open the tab's insert at the paragraph index and transcript zones at the
    // previous timestamp. The connections are queued, so the model's changes, which rebuild the
    // rows and may replace this zone, run after the signal has returned.
    if (notesSide) {
        connect(zone, &NoteInsertZone::activated, m_model, [this, notesIndex] { m_model->activateNotesInsert(notesIndex); },
                Qt::QueuedConnection);
    } else {
        connect(zone, &NoteInsertZone::activated, m_model, [this, prevTimestamp] { m_model->beginInsert(prevTimestamp); },
                Qt::QueuedConnection);
    }
    if (active) {
        auto* editor = new NoteInsertEditor(holder);
        editor->setObjectName(QStringLiteral("noteInsertEditor"));
        layout->addWidget(editor);
        if (notesSide) {
            // Commits and cancels are queued too, since both emit editorsChanged and rebuild the
            // list that holds this editor.
            connect(editor, &InlineNoteEditor::committed, m_model,
                    [this, notesIndex](const QString& text) { m_model->commitNotesInsert(text, notesIndex); },
                    Qt::QueuedConnection);
            connect(editor, &InlineNoteEditor::cancelled, m_model, &PanelContentModel::cancelNotesInsert,
                    Qt::QueuedConnection);
        } else {
            connect(editor, &InlineNoteEditor::committed, m_model,
                    [this, prevTimestamp](const QString& text) { m_model->commitInsert(text, prevTimestamp); },
                    Qt::QueuedConnection);
            connect(editor, &InlineNoteEditor::cancelled, m_model, &PanelContentModel::cancelInsert, Qt::QueuedConnection);
        }
    }
    return holder ? holder : zone;
}

QWidget* PanelContentView::makeNoteItem(const UserNote& note, bool editing, bool notesSide)
{
    const QUuid id = note.id;
    // Editing shows an editor seeded with the note's text in place of the note row.
    if (editing) {
        auto* editor = new NoteEditEditor(note.text);
        editor->setObjectName(QStringLiteral("noteEditEditor"));
        if (notesSide) {
            connect(editor, &InlineNoteEditor::committed, m_model,
                    [this, id](const QString& text) { m_model->commitNotesNoteEdit(text, id); }, Qt::QueuedConnection);
            connect(editor, &InlineNoteEditor::cancelled, m_model, &PanelContentModel::cancelNotesNoteEdit,
                    Qt::QueuedConnection);
        } else {
            connect(editor, &InlineNoteEditor::committed, m_model,
                    [this, id](const QString& text) { m_model->commitEdit(text, id); }, Qt::QueuedConnection);
            connect(editor, &InlineNoteEditor::cancelled, m_model, &PanelContentModel::cancelEdit, Qt::QueuedConnection);
        }
        return editor;
    }
    // A plain row whose edit and delete requests go, queued, to the list the note belongs to.
    auto* row = new NoteRow(note);
    if (notesSide) {
        connect(row, &NoteRow::editRequested, m_model, [this, id] { m_model->beginNotesNoteEdit(id); }, Qt::QueuedConnection);
        connect(row, &NoteRow::deleteRequested, m_model, [this, id] { m_model->deleteNotesNote(id); }, Qt::QueuedConnection);
    } else {
        connect(row, &NoteRow::editRequested, m_model, [this, id] { m_model->beginEdit(id); }, Qt::QueuedConnection);
        connect(row, &NoteRow::deleteRequested, m_model, [this, id] { m_model->deleteNote(id); }, Qt::QueuedConnection);
    }
    return row;
}

void PanelContentView::rebuildTimelineRows()
{
    const QList<TimelineItem>& items = m_model->timelineItems();
    const QList<DisplayRow> rows = m_model->displayRows();
    QList<KeyedRowContainer::Entry> entries;
    entries.reserve(rows.size());
    // Rebuilt on every pass, so timelineKey only finds keys that exist now.
    m_keyByItemID.clear();
    // Several zones can share a previous time; counting them by the time's shortest decimal text
    // gives each an occurrence number for its key, so two zones at 12.5 get 0 and 1.
    QHash<QString, int> zoneOccurrences;
    QList<std::pair<QString, int>> passageKeys; // key, item index
    AnnotationWriteBack* writeBack = m_model->writeBack();
    const double scale = m_configuration.fontScale;
    for (const DisplayRow& row : rows) {
        int occurrence = 0;
        if (row.kind == DisplayRow::Kind::insertZone)
            occurrence = zoneOccurrences[TranscriptTimeline::shortestDecimalText(row.prevTimestamp)]++;
        QString key = TranscriptTimeline::rowKey(row, items, occurrence);
        switch (row.kind) {
        case DisplayRow::Kind::insertZone: {
            // A zone whose time equals the insert editor's time becomes active. The "+editor"
            // suffix gives it a new key, so the bare strip is not kept in its place.
            const bool active = m_model->insertingAtTimestamp() == row.prevTimestamp;
            if (active)
                key += QStringLiteral("+editor");
            const double time = row.prevTimestamp;
            // The last value is the entry's estimate: 120 with an editor, 28 for a bare strip.
            entries.append({key, [this, time, active] { return makeZone(time, active, false, 0); }, active ? 120 : 28});
            break;
        }
        case DisplayRow::Kind::note: {
            const bool editing = m_model->editingNoteID() == row.note.id;
            // The edit state and the note's text are part of the key, so an opened editor or an
            // edited text gives a new row.
            key += (editing ? QStringLiteral("+edit|") : QStringLiteral("|")) + row.note.text;
            const UserNote note = row.note;
            entries.append({key, [this, note, editing] { return makeNoteItem(note, editing, false); }, 40});
            break;
        }
        case DisplayRow::Kind::content: {
            const TimelineItem& item = items.at(row.itemIndex);
            // Maps the item's id to its key, so followPlayer can turn the follower's answer into a
            // row of this list.
            m_keyByItemID.insert(item.id(), key);
            if (item.kind == TimelineItem::Kind::text) {
                passageKeys.append({key, row.itemIndex});
                const TranscriptBlock block = item.block;
                // 14 plus 19 for each started 60 characters; a 130-character block gives 14 + 19 ×
                // 3 = 71.
                const int estimate = 14 + 19 * int(1 + block.text.size() / 60);
                // The factory captures the write-back, the block and the scale by value, so a row
                // made later uses the values of this rebuild.
                entries.append({key, [writeBack, block, scale] {
                                     auto* passageRow = new TextBlockRow(block, writeBack);
                                     passageRow->setFontScale(scale);
                                     return static_cast<QWidget*>(passageRow);
                                 },
                                 estimate});
            } else {
                const CapturedScreenshot shot = item.shot;
                const int maxWidth = m_configuration.imageMaxWidth;
                entries.append({key, [this, shot, maxWidth] {
                                     auto* screenshotRow = new ScreenshotRow(shot, formatTimestamp(shot.timestamp));
                                     screenshotRow->setImageMaxWidth(maxWidth);
                                     const QUuid id = shot.id;
                                     // Keyframe requests go straight to the model; removal is
                                     // queued, since it can rebuild the list that holds this row.
                                     connect(screenshotRow, &ScreenshotRow::setKeyframeRequested, m_model,
                                             [this, shot] { m_model->setKeyframe(shot); });
                                     connect(screenshotRow, &ScreenshotRow::removeRequested, m_model,
                                             [this, id] { m_model->removeScreenshot(id); }, Qt::QueuedConnection);
                                     return static_cast<QWidget*>(screenshotRow);
                                 },
                                 200});
            }
            break;
        }
        }
    }
    m_timelineRows->setEntries(entries);
    // A kept row's key names its start time and text, so it shows the same
    // passage: it takes the regrouped block and keeps its selection, popover
    // and inline editor with whatever is typed in them.
    for (const auto& [key, itemIndex] : std::as_const(passageKeys)) {
        if (auto* passageRow = qobject_cast<TextBlockRow*>(m_timelineRows->row(key)))
            passageRow->setBlock(items.at(itemIndex).block);
    }
    // The counts and the page choice depend on the items just listed.
    refreshStatistics();
}

void PanelContentView::rebuildNotesRows()
{
    if (!m_notesTab)
        return;
    // In edit mode the list is emptied; leaving edit mode rebuilds it.
    if (m_model->notesDisplayMode() != NotesDisplayMode::view) {
        m_notesRows->setEntries({});
        return;
    }
    const QList<UserNote>& inlineNotes = m_model->state()->notesInlineNotes();
    QList<KeyedRowContainer::Entry> entries;
    AnnotationWriteBack* writeBack = m_model->writeBack();
    const double scale = m_configuration.fontScale;
    // Keys are "nzone-" plus the index, with "+editor" when active; for example the zone above the
    // first paragraph is "nzone--1", or "nzone--1+editor" while inserting there.
    auto addZone = [&](int index) {
        const bool active = m_model->notesInsertingAtIndex() == index;
        entries.append({QStringLiteral("nzone-%1%2").arg(index).arg(active ? QStringLiteral("+editor") : QString()),
                        [this, index, active] { return makeZone(index, active, true, index); }, active ? 120 : 28});
    };
    auto addNotes = [&](const QList<UserNote>& notes) {
        for (const UserNote& note : notes) {
            const bool editing = m_model->notesEditingNoteID() == note.id;
            const QString key = QStringLiteral("note-") + JsonCoding::uuidText(note.id)
                + (editing ? QStringLiteral("+edit|") : QStringLiteral("|")) + note.text;
            entries.append({key, [this, note, editing] { return makeNoteItem(note, editing, true); }, 40});
        }
    };
    // The list runs: the zone above the first paragraph, the notes there, then each paragraph
    // followed by its zone and the notes after it.
    addZone(-1);
    addNotes(NotesDocument::notesAboveFirstParagraph(inlineNotes));
    for (const NotesParagraph& paragraph : m_model->notesParagraphs()) {
        // The raw text is part of the key, so a paragraph whose text changes gets a new row.
        entries.append({paragraph.id() + QLatin1Char('|') + paragraph.rawText,
                        [writeBack, paragraph, scale] {
                            auto* row = new NotesBlockRow(paragraph, writeBack);
                            row->setFontScale(scale);
                            return static_cast<QWidget*>(row);
                        },
                        24 + 19 * int(1 + paragraph.rawText.size() / 60)});
        addZone(paragraph.index);
        addNotes(NotesDocument::notesAfterParagraph(inlineNotes, paragraph.index));
    }
    m_notesRows->setEntries(entries);
}

QString PanelContentView::timelineKey(const QString& rowIdentity) const
{
    // An identity without an item id gives an empty key.
    const QUuid itemID = TranscriptTimeline::contentItemID(rowIdentity);
    return itemID.isNull() ? QString() : m_keyByItemID.value(itemID);
}

void PanelContentView::followPlayer()
{
    // Following happens only on a visible transcript tab that has items; the timer keeps firing
    // regardless.
    if (m_model->panelTab() != PanelTab::transcript || m_model->timelineItems().isEmpty() || !isVisible())
        return;
    const std::optional<QString> target = m_model->followTick();
    if (target)
        centreRow(timelineKey(*target));
}

void PanelContentView::centreRow(const QString& key)
{
    // Stops when the container cannot provide the row.
    if (!m_timelineRows->ensureRow(key))
        return;
    QScrollBar* bar = m_timelineScroll->verticalScrollBar();
    const QRect place = m_timelineRows->rowRect(key);
    const QPoint inPage = m_timelineRows->mapTo(m_timelineScroll->widget(), place.topLeft());
    // Puts the row's middle at the viewport's middle, clamped to the scroll range; a row at 900
    // with height 60 in a 400-high viewport targets 900 + 30 − 200 = 730.
    const int target = qBound(bar->minimum(), inPage.y() + place.height() / 2 - m_timelineScroll->viewport()->height() / 2,
                              bar->maximum());
    // A running scroll is stopped before a new one starts, so two animations never drive the bar
    // at once.
    if (m_scrollAnimation)
        m_scrollAnimation->stop();
    m_scrollAnimation = new QVariantAnimation(this);
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Each animation step writes the bar's value, converted to a whole number.
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, bar, [bar](const QVariant& value) { bar->setValue(value.toInt()); });
    ui::Animations::run(m_scrollAnimation, 250, true);
}

} // namespace vellumark
