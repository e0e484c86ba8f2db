// The import sheet's widget: it forwards the user's input to the sheet's
// model and closes the way its presenter expects.
#include "import/ImportView.h"

#include "ImportSheetHarness.h"
#include "TestPrinters.h"
#include "Widgets.h"

#include "platform/ui/AlertPresenter.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/SegmentedControl.h"
#include "RecordingAlerts.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

class ChosenFile : public ui::FileChooser
{
public:
    void choose(QWidget*, const ui::FileChooserRequest& request, Completion onChosen) override
    {
        requests.append(request);
        // The completion runs inside choose, so the view reacts before the simulated click
        // returns.
        onChosen(paths);
    }
    QStringList paths;
    QList<ui::FileChooserRequest> requests;
};

class ImportViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The view reaches the chooser through the shared instance; TearDown clears it so no later
        // test keeps a pointer to this fixture's member.
        ui::FileChooser::setShared(&chooser);
    }
    void TearDown() override
    {
        ui::FileChooser::setShared(nullptr);
    }

    // The import and reprocess callbacks append to the harness's lists, so a test can check what
    // the sheet handed back without a real presenter.
    std::unique_ptr<ImportView> open(ImportTab tab, std::optional<QString> initialURL = std::nullopt)
    {
        ImportSheetModel::Presentation presentation;
        presentation.selectedTab = tab;
        presentation.initialURL = std::move(initialURL);
        presentation.onImport = [this](Lecture* lecture) { harness.imported.append(lecture); };
        presentation.onReprocess = [this](Lecture* lecture) { harness.reprocessed.append(lecture); };
        auto view = std::make_unique<ImportView>(*harness.library, *harness.downloader, presentation);
        view->open();
        return view;
    }

    QPushButton* footerButton(ImportView& view, const char* key)
    {
        // Footer buttons are found by object name, and the key passed here is that name.
        return requireChild<QPushButton>(view, QString::fromLatin1(key));
    }

    SheetHarness harness;
    RecordingAlerts alerts;
    ChosenFile chooser;
};

} // namespace

TEST_F(ImportViewTest, TypingAnAddressEnablesTheImportAndTheTabPickerReportsItsChoice)
{
    // The fake yt-dlp exits at once with status 0.
    harness.installFakeYtDlp("exit 0\n");
    auto view = open(ImportTab::file);
    QSignalSpy tabs(view.get(), &ImportView::selectedTabChanged);
    auto* picker = requireChild<ui::SegmentedControl>(*view, QStringLiteral("importTabPicker"));
    // Index 1 of the picker is the URL tab, as the assertion below checks.
    picker->setCurrentIndex(1);
    ASSERT_EQ(tabs.count(), 1);
    EXPECT_EQ(tabs.at(0).at(0).value<ImportTab>(), ImportTab::url);

    // Pending events are processed so the footer reflects the URL tab before the button is looked
    // up.
    QCoreApplication::processEvents();
    QPushButton* download = footerButton(*view, "import.footer.download.import");
    EXPECT_FALSE(download->isEnabled());
    QTest::keyClicks(requireChild<QLineEdit>(*view, QStringLiteral("importAddressField")),
                     QStringLiteral("https://videos.example/watch?v=1"));
    EXPECT_EQ(view->model().urlText(), QStringLiteral("https://videos.example/watch?v=1"));
    QCoreApplication::processEvents();
    // The button is fetched again after typing rather than reusing the earlier pointer.
    download = footerButton(*view, "import.footer.download.import");
    EXPECT_TRUE(download->isEnabled());
    EXPECT_TRUE(download->isDefault());
}

TEST_F(ImportViewTest, EscapeStopsARunningDownloadAndOtherwiseClosesTheSheet)
{
    harness.installFakeFFmpeg();
    // When its query variable is 1, the fake prints NA and exits; otherwise it sleeps 60 s, so the
    // download keeps running until something stops it.
    harness.installFakeYtDlp("if [ $query = 1 ]; then echo NA; exit 0; fi\nsleep 60\n");
    auto view = open(ImportTab::url, QStringLiteral("https://videos.example/watch?v=1"));
    QSignalSpy finished(view.get(), &QDialog::finished);
    QSignalSpy flows(&view->model(), &ImportSheetModel::flowEnded);
    QSignalSpy running(harness.downloader.get(), &URLDownloadService::runningProcessChanged);
    view->model().triggerFooterAction(ImportSheetDisplay::FooterAction::downloadAndImport);
    // The process may already be running, or the test waits up to 30 s for the change signal.
    ASSERT_TRUE(harness.downloader->hasRunningProcess() || running.wait(30'000));

    // While a download runs, Escape only stops it: the sheet stays visible and finished is not
    // emitted.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(harness.downloader->phase(), DownloadPhase::idle) << "Escape stops the download";
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(finished.count(), 0);
    // The second Escape must come after the flow ends, otherwise it would count as stopping rather
    // than closing.
    ASSERT_TRUE(flows.count() > 0 || flows.wait(30'000));

    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(finished.count(), 1) << "the presenter learns of every way the sheet closes";
}

TEST_F(ImportViewTest, AChosenFileAlreadyInTheLibraryBringsUpTheDuplicateAlert)
{
    const QString path = harness.sandbox.root() + QStringLiteral("/Lecture & Notes.mp4");
    // The lecture is registered at the exact path the chooser will return, so the chosen file
    // matches it.
    Lecture* existing = harness.addLecture(QStringLiteral("Lecture & Notes"), path, std::nullopt);
    chooser.paths = {path};
    auto view = open(ImportTab::file);
    QSignalSpy finished(view.get(), &QDialog::finished);

    QTest::mouseClick(footerButton(*view, "import.footer.choose.file"), Qt::LeftButton);
    ASSERT_EQ(chooser.requests.size(), 1);
    EXPECT_TRUE(chooser.requests[0].nameFilters.value(0).contains(QStringLiteral("*.m4v")));
    ASSERT_EQ(alerts.alerts.size(), 1);
    const ui::Alert& alert = alerts.alerts[0];
    EXPECT_EQ(alert.title, QStringLiteral("Already in your library"));
    ASSERT_EQ(alert.buttons.size(), 3);
    EXPECT_EQ(alert.buttons[1].role, ui::AlertButtonRole::destructive);
    EXPECT_EQ(alert.buttons[2].role, ui::AlertButtonRole::cancel);

    // The first button is neither destructive nor cancel; choosing it hands back the existing
    // lecture and closes the sheet once, and the library still holds a single lecture.
    alerts.choice(0);
    EXPECT_EQ(harness.imported, QList<QPointer<Lecture>>{existing});
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(harness.library->lectures().size(), 1);
}
