// A change of the interface language with a lecture shown: every text of the
// detail view and the panel (labels, buttons, placeholders, menus, tooltips
// and accessible names, open editors and popovers included) reads the same
// as in a window built anew in the new language.

#include "app/MainWindow.h"
#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "library/LibraryStore.h"
#include "library/LocalizationManager.h"
#include "library/ProcessingState.h"
#include "panel/KeyedRowContainer.h"
#include "panel/PanelContentModel.h"
#include "panel/PanelContentView.h"
#include "panel/PanelExpandedSheet.h"
#include "panel/PassageRowModel.h"
#include "panel/SelectablePassage.h"
#include "panel/TextBlockRow.h"
#include "panel/TranscriptPanelView.h"
#include "screenshots/ScreenshotCaptureService.h"

#include "FakePipelineServices.h"
#include "EnglishAfterwards.h"
#include "TestPrinters.h"
#include "WaitUntil.h"
#include "WidgetTexts.h"
#include "ShownMainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;
using Language = LocalizationManager::Language;

namespace {

void settle()
{
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TranscriptSegment segment(const QString& text, double start, double end)
{
    return TranscriptSegment{QUuid::createUuid(), text, start, end, {}};
}

CapturedScreenshot shot(double seconds)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::darkBlue);
    return CapturedScreenshot{QUuid::createUuid(), image, image, seconds};
}

// What the window shows when the language changes.
enum class Scene {
    // A finished lecture changed since its export, with the notes tab made,
    // the note editors open and the margin-note popover of a selection.
    editing,
    // A lecture being transcribed with an empty log, and the enlarged sheet
    // open with the highlight colours of a selection.
    processingWithSheet,
};

// The main window over fake pipeline services, with one lecture shown in
// the given scene.
class LectureWindow
{
public:
    explicit LectureWindow(Scene scene)
    {
        QString error;
        m_store = LibraryStore::open(m_folder.filePath(QStringLiteral("library.sqlite")), &error);
        m_services.saved.screenshots = {shot(6)};
        m_services.saved.fileCount = 1;
        m_pipeline = std::make_unique<PipelineController>(m_services);
        MainWindow::Hooks hooks;
        hooks.pipeline = m_pipeline.get();
        hooks.pipelineServices = &m_services;
        m_window = showMainWindow(*m_store, m_folder.filePath(QStringLiteral("downloads")), hooks, QSize(1400, 900));
        stage(scene);
    }
    ~LectureWindow()
    {
        if (PanelExpandedSheet* sheet = panel()->expandedSheet())
            sheet->close();
        m_window.reset();
        m_pipeline.reset();
        QDir(m_screenshotFolder).removeRecursively();
    }

    LectureDetailView* detail() const { return m_window->detailView(); }
    TranscriptPanelView* panel() const { return m_window->panel(); }

    QMap<QString, QStringList> texts() const
    {
        settle();
        QMap<QString, QStringList> all = textsUnder(detail());
        all.insert(textsUnder(panel()));
        // The enlarged sheet is a window of the main window's.
        if (const PanelExpandedSheet* sheet = panel()->expandedSheet())
            all.insert(textsUnder(sheet));
        return all;
    }

private:
    void stage(Scene scene)
    {
        // A missing file with an address: the player offers the download.
        auto* lecture = new Lecture(QStringLiteral("Heat"), m_folder.filePath(QStringLiteral("heat.mp4")),
                                    QStringLiteral("https://example.org/watch?v=heat"));
        lecture->setConsolidationOverride(false);
        const QList<TranscriptSegment> segments{segment(QStringLiteral("Heat flows from hot to cold."), 0, 4),
                                                segment(QStringLiteral("Entropy never falls."), 8, 12)};
        lecture->setTranscriptData(std::get<QByteArray>(TranscriptSegment::encodeList(segments)));
        lecture->setConsolidatedData(QByteArray("# Heat\n\nHeat flows from hot to cold."));
        lecture->setNotesData(QByteArray(
            R"([{"id":"0B9A6F7E-1C2D-4E5F-8A9B-0C1D2E3F4A5B","afterTimestamp":0,"text":"Ask about Carnot","createdAt":700000000}])"));
        lecture->setMarginNotesData(QByteArray(
            R"([{"id":"1B9A6F7E-1C2D-4E5F-8A9B-0C1D2E3F4A5B","passageTimestamp":0,"anchorText":"hot","noteText":"Warm side","side":"left","createdAt":700000000}])"));
        lecture->setHighlightsData(QByteArray(
            R"([{"id":"2B9A6F7E-1C2D-4E5F-8A9B-0C1D2E3F4A5B","passageTimestamp":0,"anchorText":"cold","color":"blue","createdAt":700000000}])"));
        lecture->setStatusRaw(scene == Scene::editing ? QStringLiteral("complete") : QStringLiteral("transcribing"));
        // Its screenshot on disk, where the window reads the saved ones.
        m_screenshotFolder = ScreenshotCaptureService::screenshotFolder(lecture->id());
        ScreenshotCaptureService::writeScreenshots({shot(6)}, m_screenshotFolder);
        m_store->insert(lecture);
        m_window->setSelectedLecture(lecture);
        ProcessingState& shown = m_window->processingState();
        ASSERT_TRUE(waitUntil([&] { return shown.transcriptSegments().size() == 2 && shown.screenshots().size() == 1; }));
        ASSERT_TRUE(waitUntil([&] { return passageRow(0) && passageRow(1); }));
        PanelContentModel* model = panel()->content()->model();
        if (scene == Scene::processingWithSheet) {
            // The log starts empty (the lines of the load tell the time of day).
            shown.setMessages({});
            panel()->findChild<QToolButton*>(QStringLiteral("openLarger"))->click();
            ASSERT_TRUE(waitUntil([&] { return panel()->expandedSheet() && panel()->expandedSheet()->isVisible(); }));
            settle();
            // The highlight colours of a selection in the sheet.
            TextBlockRow* row = panel()->expandedSheet()->findChild<TextBlockRow*>();
            ASSERT_NE(row, nullptr);
            ASSERT_TRUE(select(row));
            row->highlightButton()->click();
            ASSERT_TRUE(waitUntil([&] { return row->openPopover() != nullptr; }));
            settle();
            return;
        }
        shown.setIsModifiedSinceExport(true);
        model->setPanelTab(PanelTab::notes);
        settle();
        model->setPanelTab(PanelTab::transcript);
        model->beginInsert(-1);
        settle();
        model->beginEdit(QUuid(QStringLiteral("0B9A6F7E-1C2D-4E5F-8A9B-0C1D2E3F4A5B")));
        settle();
        passageRow(0)->model()->editMarginNote(QUuid(QStringLiteral("1B9A6F7E-1C2D-4E5F-8A9B-0C1D2E3F4A5B")));
        settle();
        // A selection in the second passage brings its buttons; one opens the popover.
        ASSERT_TRUE(select(passageRow(1)));
        passageRow(1)->marginNoteButton()->click();
        ASSERT_TRUE(waitUntil([&] { return passageRow(1)->openPopover() != nullptr; }));
        settle();
    }

    // Selects the start of the passage; true once the row's buttons are there.
    static bool select(TextBlockRow* row)
    {
        SelectablePassage* passage = row->passage();
        QTextCursor cursor(passage->document());
        cursor.setPosition(0);
        cursor.setPosition(7, QTextCursor::KeepAnchor);
        passage->setTextCursor(cursor);
        settle();
        return row->marginNoteButton() && row->highlightButton();
    }

    TextBlockRow* passageRow(int index) const
    {
        QList<TextBlockRow*> rows;
        KeyedRowContainer* container = panel()->content()->timelineRows();
        for (const QString& key : container->keys()) {
            if (auto* row = qobject_cast<TextBlockRow*>(container->row(key)))
                rows.append(row);
        }
        return rows.value(index);
    }

    QTemporaryDir m_folder;
    QString m_screenshotFolder;
    std::unique_ptr<LibraryStore> m_store;
    FakePipelineServices m_services;
    std::unique_ptr<PipelineController> m_pipeline;
    std::unique_ptr<MainWindow> m_window;
};

} // namespace

TEST(LectureWindowLanguage, EveryTextFollowsALanguageChangeAsInAWindowBuiltAnew)
{
    EnglishAfterwards english;
    struct Case
    {
        Language from;
        Language to;
        Scene scene;
    };
    const Case cases[] = {
        {Language::german, Language::french, Scene::editing},
        {Language::german, Language::french, Scene::processingWithSheet},
        {Language::english, Language::italian, Scene::editing},
        {Language::spanish, Language::german, Scene::processingWithSheet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(LocalizationManager::code(c.from).toStdString() + " -> " + LocalizationManager::code(c.to).toStdString()
                     + (c.scene == Scene::editing ? " while editing" : " while processing"));
        LocalizationManager::shared().setCurrentLanguage(c.from);
        QMap<QString, QStringList> switched;
        QMap<QString, QStringList> before;
        {
            LectureWindow window(c.scene);
            if (::testing::Test::HasFatalFailure())
                return;
            before = window.texts();
            LocalizationManager::shared().setCurrentLanguage(c.to);
            switched = window.texts();
        }
        LectureWindow fresh(c.scene);
        if (::testing::Test::HasFatalFailure())
            return;
        const QMap<QString, QStringList> expected = fresh.texts();

        QStringList places = switched.keys() + expected.keys();
        places.removeDuplicates();
        for (const QString& place : std::as_const(places))
            EXPECT_EQ(switched.value(place), expected.value(place)) << place.toStdString();
        // The window did change language: the walk reads translated texts.
        EXPECT_NE(before, switched);
    }
}
