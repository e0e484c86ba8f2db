/*
 * Sidebar panel for the selected lecture. A header holds a title or a transcript/notes tab picker,
 * a busy bar and an enlarge button, above a stack that shows either a placeholder or the lecture
 * page. That page splits its height between a processing log, visible only while processing, and a
 * PanelContentView driven by the PanelContentModel created here. setSelection hands the lecture
 * and session to the model, rewires the lecture's status signal and refreshes header, log and
 * body. Later model, state and localization signals refresh only the header or log.
 * openExpandedSheet does nothing while m_sheet holds a sheet.
 */
#include "panel/TranscriptPanelView.h"

#include "library/Lecture.h"
#include "library/LocalizationManager.h"
#include "library/ProcessingState.h"
#include "panel/AnnotationWriteBack.h"
#include "panel/PanelContentView.h"
#include "panel/PanelExpandedSheet.h"
#include "panel/PanelStyle.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextStyles.h"
#include "platform/ui/Sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellumark {

using ui::ColorToken;

TranscriptPanelView::TranscriptPanelView(ProcessingState* state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_model(new PanelContentModel(PanelContentModel::Role::panel, state, this))
{
    setObjectName(QStringLiteral("TranscriptPanelView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("panelHeader"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 10, 16, 10);
    headerLayout->setSpacing(8);
    m_title = PanelStyle::label(QString(), ui::TextStyle::headline, ColorToken::primary, std::nullopt, header);
    headerLayout->addWidget(m_title);
    m_tabPicker = new ui::SegmentedControl(header);
    m_tabPicker->setObjectName(QStringLiteral("panelTabPicker"));
    // Both segments start empty; refreshHeader fills in their localized texts, so a language
    // change relabels them too.
    m_tabPicker->addSegment(QString());
    m_tabPicker->addSegment(QString());
    connect(m_tabPicker, &ui::SegmentedControl::currentIndexChanged, this, [this](int index) {
        // Index 1 is the notes tab; every other index maps to the transcript tab.
        m_model->setPanelTab(index == 1 ? PanelTab::notes : PanelTab::transcript);
    });
    headerLayout->addWidget(m_tabPicker);
    m_progress = new QProgressBar(header);
    // A range of 0 to 0 turns the bar into an indeterminate busy indicator.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(40, 6);
    headerLayout->addSpacing(6);
    headerLayout->addWidget(m_progress);
    headerLayout->addStretch(1);
    m_enlarge = PanelStyle::borderlessButton(QStringLiteral("arrow.up.left.and.arrow.down.right"), QString(),
                                             ColorToken::secondary, 1.0, 12, header);
    m_enlarge->setObjectName(QStringLiteral("openLarger"));
    connect(m_enlarge, &QToolButton::clicked, this, &TranscriptPanelView::openExpandedSheet);
    headerLayout->addWidget(m_enlarge);
    layout->addWidget(header);
    layout->addWidget(PanelStyle::hairline(0.4, this));

    m_body = new QStackedWidget(this);
    m_placeholder = new QWidget(m_body);
    m_placeholder->setObjectName(QStringLiteral("noLecture"));
    auto* placeholderLayout = new QVBoxLayout(m_placeholder);
    placeholderLayout->setSpacing(10);
    placeholderLayout->addStretch(1);
    placeholderLayout->addWidget(PanelStyle::symbolLabel(QStringLiteral("text.quote"), 22, ColorToken::tertiary), 0,
                                 Qt::AlignHCenter);
    auto* placeholderText = PanelStyle::localizedLabel(QStringLiteral("transcript.empty.select"), ui::TextStyle::callout,
                                                       ColorToken::secondary);
    placeholderText->setAlignment(Qt::AlignCenter);
    placeholderText->setWordWrap(true);
    placeholderLayout->addWidget(placeholderText);
    placeholderLayout->addStretch(1);
    m_body->addWidget(m_placeholder);

    m_lecturePage = new QWidget(m_body);
    auto* pageLayout = new QVBoxLayout(m_lecturePage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    m_logSection = new QWidget(m_lecturePage);
    m_logSection->setObjectName(QStringLiteral("processingLog"));
    auto* logSectionLayout = new QVBoxLayout(m_logSection);
    logSectionLayout->setContentsMargins(0, 0, 0, 0);
    logSectionLayout->setSpacing(0);
    m_logScroll = new QScrollArea(m_logSection);
    m_logScroll->setWidgetResizable(true);
    m_logScroll->setFrameShape(QFrame::NoFrame);
    auto* logPage = new QWidget;
    m_logLayout = new QVBoxLayout(logPage);
    m_logLayout->setContentsMargins(0, 8, 0, 8);
    m_logLayout->setSpacing(2);
    m_logScroll->setWidget(logPage);
    logSectionLayout->addWidget(m_logScroll);
    logSectionLayout->addWidget(PanelStyle::hairline(0.4, m_logSection));
    // With stretches 1 and 2, the log takes a third of the page height and the content two thirds
    // while both are visible.
    pageLayout->addWidget(m_logSection, 1);
    m_content = new PanelContentView(m_model, PanelContentView::Configuration{}, m_lecturePage);
    pageLayout->addWidget(m_content, 2);
    m_body->addWidget(m_lecturePage);
    layout->addWidget(m_body, 1);

    connect(m_model, &PanelContentModel::notesTextChanged, this, &TranscriptPanelView::refreshHeader);
    connect(m_model, &PanelContentModel::panelTabChanged, this, &TranscriptPanelView::refreshHeader);
    connect(m_state, &ProcessingState::messagesChanged, this, &TranscriptPanelView::refreshLog);
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, &TranscriptPanelView::refreshHeader);
    refreshHeader();
    refreshLog();
    // The body depends only on whether a lecture is selected, so it is refreshed here and in
    // setSelection, never from signals.
    refreshBody();
}

TranscriptPanelView::~TranscriptPanelView() = default;

PanelExpandedSheet* TranscriptPanelView::expandedSheet() const
{
    return m_sheet;
}

void TranscriptPanelView::setSelection(Lecture* lecture, int sessionID)
{
    // The comparison must run before the model takes the new selection; reselecting the same
    // lecture keeps the sheet open.
    if (lecture != m_model->lecture() && m_sheet)
        m_sheet->close();
    m_model->setSelection(lecture, sessionID);
    // Drops the previous lecture's connection, so only the current lecture's status changes
    // refresh the panel; on the first call the connection is empty and nothing is disconnected.
    disconnect(m_statusConnection);
    if (lecture) {
        m_statusConnection = connect(lecture, &Lecture::changed, this, [this](LectureField field) {
            // Only a change of the status field refreshes header and log; every other field is
            // ignored here.
            if (field == LectureField::statusRaw) {
                refreshHeader();
                refreshLog();
            }
        });
    }
    refreshHeader();
    refreshLog();
    refreshBody();
}

void TranscriptPanelView::setUndecodableFields(const QSet<LectureField>& fields)
{
    // Stored in the model's write-back, from which openExpandedSheet copies it into a new sheet.
    m_model->writeBack()->setUndecodableFields(fields);
}

void TranscriptPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // model->appear() runs on the first show only; showing the panel again after hiding it does
    // not repeat it.
    if (!m_appeared) {
        m_appeared = true;
        m_model->appear();
    }
}

void TranscriptPanelView::refreshHeader()
{
    // With notes text, the tab picker replaces the plain title; without it, only the title shows
    // and the tab picker is hidden.
    const bool hasNotes = !m_model->notesText().isEmpty();
    m_title->setText(localized(QStringLiteral("transcript.header")));
    m_tabPicker->setSegmentText(0, localized(QStringLiteral("transcript.header")));
    m_tabPicker->setSegmentText(1, localized(QStringLiteral("transcript.tab.notes")));
    m_title->setVisible(!hasNotes);
    m_tabPicker->setVisible(hasNotes);
    {
        // The blocker keeps this programmatic index change from emitting currentIndexChanged,
        // which would call setPanelTab back on the model.
        const QSignalBlocker blocker(m_tabPicker);
        m_tabPicker->setCurrentIndex(m_model->panelTab() == PanelTab::notes ? 1 : 0);
    }
    m_progress->setVisible(m_model->isProcessing());
    m_enlarge->setVisible(m_model->lecture() != nullptr);
    m_enlarge->setToolTip(localized(QStringLiteral("transcript.tooltip.open.larger")));
    // The accessible name repeats the localized tooltip, so it follows language changes as well.
    m_enlarge->setAccessibleName(m_enlarge->toolTip());
}

void TranscriptPanelView::refreshBody()
{
    m_body->setCurrentWidget(m_model->lecture() ? m_lecturePage : m_placeholder);
}

void TranscriptPanelView::refreshLog()
{
    // When not processing, the section is only hidden and its rows stay until the next refresh
    // while processing.
    const bool processing = m_model->isProcessing();
    m_logSection->setVisible(processing);
    if (!processing)
        return;
    // Every refresh rebuilds the list from scratch, the trailing stretch included; row widgets go
    // through deleteLater, at the next event loop pass, while the layout items are deleted at
    // once.
    while (QLayoutItem* item = m_logLayout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    const QList<ProcessingMessage>& messages = m_state->messages();
    // An empty message list shows one localized notice instead of rows.
    if (messages.isEmpty()) {
        auto* empty = PanelStyle::localizedLabel(QStringLiteral("transcript.log.empty"), ui::TextStyle::callout,
                                                 ColorToken::secondary);
        empty->setContentsMargins(16, 16, 16, 16);
        m_logLayout->addWidget(empty);
    }
    for (const ProcessingMessage& message : messages) {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(16, 4, 16, 4);
        rowLayout->setSpacing(8);
        // Local time in the locale's short format, in a fixed 64 px column so the message texts
        // line up.
        auto* time = new QLabel(QLocale().toString(message.timestamp.toLocalTime().time(), QLocale::ShortFormat), row);
        ui::TextStyles::applyMonospaced(time, ui::TextStyle::caption2);
        ui::KitColors::applyTextColor(time, ColorToken::tertiary);
        time->setFixedWidth(64);
        time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        rowLayout->addWidget(time, 0, Qt::AlignTop);
        auto* text = PanelStyle::label(message.text, ui::TextStyle::callout, ColorToken::primary, std::nullopt, row);
        text->setWordWrap(true);
        rowLayout->addWidget(text, 1);
        m_logLayout->addWidget(row);
    }
    // The trailing stretch keeps a short list at the top of the scroll area.
    m_logLayout->addStretch(1);
    if (!messages.isEmpty()) {
        // Deferred to the next event loop pass so the scroll bar's range already covers the new
        // rows; it then jumps to the maximum, showing the newest message.
        QTimer::singleShot(0, this, [this] {
            m_logScroll->verticalScrollBar()->setValue(m_logScroll->verticalScrollBar()->maximum());
        });
    }
}

void TranscriptPanelView::openExpandedSheet()
{
    // Nothing happens without a lecture or while m_sheet still holds a sheet.
    if (!m_model->lecture() || m_sheet)
        return;
    // The sheet gets the model's lecture, session id and current tab, so it opens on the tab the
    // panel shows.
    auto* sheet = new PanelExpandedSheet(m_model->lecture(), m_state, m_model->writeBack()->sessionID(),
                                         m_model->panelTab(), this);
    // Carries the undecodable fields over from the panel's write-back.
    sheet->setUndecodableFields(m_model->writeBack()->undecodableFields());
    m_sheet = sheet;
    ui::Sheet::present(sheet, window());
}

} // namespace vellumark
