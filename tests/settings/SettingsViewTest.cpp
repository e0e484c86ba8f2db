/*
 * Tests the settings window and the panes and sheets around it as real widgets. It covers tab
 * layout and translation, the shared error-reporting consent, the welcome sheet, the general
 * pane's interval and export folder, the tools pane during model downloads and tool installations,
 * and the startup and about splash. Widgets are found by object name after pending events run, and
 * asynchronous work is awaited by polling for up to ten seconds. Cases that write stored settings
 * put them back before they end, through StoredToolStateAfterwards or explicit removals, so the
 * next case of the process starts from the same state. Update checks go to a local test server or
 * to a model backend whose download ends only when the case releases it.
 */
#include "export/ExportManager.h"
#include "import/URLDownloadService.h"
#include "library/AppPaths.h"
#include "library/ErrorReporting.h"
#include "library/LocalizationManager.h"
#include "library/StoredSettings.h"
#include "platform/settings/UserDefaults.h"
#include "platform/ui/SwitchControl.h"
#include "settings/DebugSettingsView.h"
#include "settings/GeneralSettingsRules.h"
#include "settings/GeneralSettingsView.h"
#include "settings/SettingsView.h"
#include "settings/SplashView.h"
#include "settings/SplashWindowController.h"
#include "settings/ToolsSettingsView.h"
#include "settings/WelcomeSheet.h"
#include "transcription/WhisperModelManager.h"
#include "ImportTestSupport.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "EnglishAfterwards.h"
#include "TestPrinters.h"
#include "Widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include <qcoro/qcorotimer.h>

using namespace vellumark;
using namespace vellumark::test;
using namespace std::chrono_literals;
using Language = LocalizationManager::Language;

namespace {

// Puts back the stored model and tool state (chosen and downloaded models,
// check dates and versions) that a case changes, for the next case of this
// process.
class StoredToolStateAfterwards
{
public:
    // Records the value of each key that currently exists, so the destructor can tell a key that
    // held a value from one that was absent.
    StoredToolStateAfterwards()
    {
        const auto settings = UserDefaults::standard();
        for (const QString& key : keys()) {
            if (settings->contains(key))
                m_values.insert(key, settings->value(key));
        }
    }
    // Puts each recorded value back and removes every key that was absent at construction, so
    // values written by the case do not reach later cases.
    ~StoredToolStateAfterwards()
    {
        const auto settings = UserDefaults::standard();
        for (const QString& key : keys()) {
            if (m_values.contains(key))
                settings->setValue(key, m_values.value(key));
            else
                settings->remove(key);
        }
    }

private:
    // The keys a tools-pane case may write: the model choice and its folders, and the check dates
    // and versions of the model list and both tools.
    static QStringList keys()
    {
        return {QStringLiteral("whisperModelID"),        QStringLiteral("whisperModelFolderPaths"),
                QStringLiteral("whisperModelDownloadedSHAs"), QStringLiteral("whisperLastUpdateCheck"),
                QStringLiteral("ytDlpLastUpdateCheck"),  QStringLiteral("ytDlpLastKnownVersion"),
                QStringLiteral("ffmpegLastUpdateCheck"), QStringLiteral("ffmpegLastKnownVersion"),
                QStringLiteral("ffmpegInstalledVersion")};
    }

    QVariantMap m_values;
};

// The named widget once the pending events ran; a missing one fails the case.
template<typename T>
T* child(QWidget& parent, const QString& name)
{
    // Pending events run first, so a widget created by a queued update can be found.
    QApplication::processEvents();
    return test::requireChild<T>(parent, name);
}

// Polls the condition while processing events, for up to ten seconds by default, and returns
// whether it became true in time.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000)
{
    return QTest::qWaitFor(condition, milliseconds);
}

} // namespace

// Six tabs, each holding its pane. The first five use the interface language and the last uses the
// system language.
TEST(SettingsViewTest, SixTabsOfWhichTheKeyedFiveFollowTheInterfaceLanguage)
{
    EnglishAfterwards reset;
    SettingsView window(nullptr);
    QTabWidget* tabs = window.tabs();
    ASSERT_EQ(tabs->count(), 6);
    const QStringList panes{QStringLiteral("GeneralSettingsView"), QStringLiteral("ToolsSettingsView"),
                            QStringLiteral("ConsolidationSettingsView"), QStringLiteral("MarkdownExportSettingsView"),
                            QStringLiteral("CacheSettingsView"), QStringLiteral("DebugSettingsView")};
    QStringList english;
    // Each tab's page holds a child with its pane's object name and has an icon; the tab texts are
    // collected for the English comparison.
    for (int index = 0; index < 6; ++index) {
        EXPECT_NE(tabs->widget(index)->findChild<QWidget*>(panes.at(index)), nullptr) << index;
        EXPECT_FALSE(tabs->tabIcon(index).isNull()) << index;
        english.append(tabs->tabText(index));
    }
    EXPECT_EQ(english.mid(0, 5), (QStringList{QStringLiteral("General"), QStringLiteral("Tools"),
                                              QStringLiteral("Consolidation"), QStringLiteral("Markdown"),
                                              QStringLiteral("Cache")}));
    // The privacy tab text is looked up directly in the system language, so the comparison holds
    // under any machine locale.
    const QString privacy = LocalizationManager::string(QStringLiteral("settings.tab.privacy"), {},
                                                        GeneralSettingsRules::systemLanguage());
    EXPECT_EQ(tabs->tabText(5), privacy);

    // After the interface switches to German, the keyed tabs are translated at once, while the
    // privacy tab keeps its system-language text.
    LocalizationManager::shared().setCurrentLanguage(Language::german);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Allgemein"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Werkzeuge"));
    EXPECT_EQ(tabs->tabText(5), privacy) << "the privacy tab follows the system's language";
}

// The debug pane and the welcome sheet each show a switch bound to the stored error-reporting
// setting. A click on either one updates the other switch and the stored value without reopening
// anything.
TEST(SettingsViewTest, ThePrivacyPaneAndTheWelcomeSheetShowEachOthersConsentAtOnce)
{
    {
        // Created before any default is registered, the pane shows reporting as off.
        DebugSettingsView unregistered;
        EXPECT_FALSE(unregistered.errorReportingEnabled()) << "the pane's own fallback is off";
    }
    // Registering the default as on reproduces a fresh installation, where nothing is stored yet.
    StoredSettings::shared().registerDefault(errorReportingEnabledKey(), true);
    DebugSettingsView pane;
    WelcomeSheet sheet;
    auto* paneSwitch = test::requireChild<ui::SwitchControl>(pane, QStringLiteral("errorReportingSwitch"));
    auto* sheetSwitch = test::requireChild<ui::SwitchControl>(sheet, QStringLiteral("errorReportingSwitch"));
    EXPECT_TRUE(paneSwitch->isChecked()) << "on for a fresh installation";
    EXPECT_TRUE(sheetSwitch->isChecked());

    paneSwitch->click();
    EXPECT_FALSE(sheetSwitch->isChecked());
    EXPECT_FALSE(isErrorReportingEnabled());
    // Clicking stores an explicit value, so the choice no longer rests on the registered default.
    EXPECT_TRUE(StoredSettings::shared().contains(errorReportingEnabledKey()));
    sheetSwitch->click();
    EXPECT_TRUE(paneSwitch->isChecked());
    EXPECT_TRUE(isErrorReportingEnabled());
}

// The seen flag is stored only when the sheet is dismissed with "don't show again" checked, while
// the consent switch stores its value the moment it moves.
TEST(SettingsViewTest, WelcomeSheetGetStartedRecordsOnlyWithTheCheckboxAndKeepsTheConsent)
{
    EnglishAfterwards reset;
    const QString seenKey = QStringLiteral("hasSeenWelcomeSheet");
    {
        WelcomeSheet sheet;
        sheet.show();
        child<ui::SwitchControl>(sheet, QStringLiteral("errorReportingSwitch"))->click();
        // The sheet ignores Escape; Return triggers its default button, which closes it.
        QTest::keyClick(&sheet, Qt::Key_Escape);
        EXPECT_TRUE(sheet.isVisible()) << "Escape does nothing";
        QTest::keyClick(&sheet, Qt::Key_Return); // the default action: get started
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_FALSE(StoredSettings::shared().contains(seenKey));
        EXPECT_FALSE(isErrorReportingEnabled()) << "the consent was stored as the switch moved";
    }
    {
        WelcomeSheet sheet;
        sheet.show();
        // The second sheet checks "don't show again" and reads back the consent stored by the
        // first sheet.
        child<QCheckBox>(sheet, QStringLiteral("dontShowAgain"))->click();
        auto* consent = child<ui::SwitchControl>(sheet, QStringLiteral("errorReportingSwitch"));
        EXPECT_FALSE(consent->isChecked()) << "a new sheet shows the stored consent";
        // Chooses German by its index in the language list. The sheet is translated
        // asynchronously, so the case waits for the German title.
        sheet.chooseLanguage(static_cast<int>(LocalizationManager::allLanguages().indexOf(Language::german)));
        ASSERT_TRUE(waitFor([&] {
            auto* title = sheet.findChild<QLabel*>(QStringLiteral("welcomeTitle"));
            return title && title->text() == QStringLiteral("Willkommen bei Vellumark");
        }));
        // The language change keeps the checkbox and the switch as they were and translates the
        // button, whose text uses a typographic apostrophe.
        EXPECT_TRUE(child<QCheckBox>(sheet, QStringLiteral("dontShowAgain"))->isChecked());
        EXPECT_FALSE(child<ui::SwitchControl>(sheet, QStringLiteral("errorReportingSwitch"))->isChecked());
        EXPECT_EQ(child<QPushButton>(sheet, QStringLiteral("getStarted"))->text(), QStringLiteral("Los geht\u2019s"));
        // A close by the window manager counts as get started.
        sheet.close();
        // The checkbox is set, so this close stores the seen flag.
        EXPECT_TRUE(StoredSettings::shared().value(seenKey).toBool());
    }
    // The next case of this process starts as a first start.
    StoredSettings::shared().remove(seenKey);
}

// A stored text "nan" is not a usable interval, so the label shows the 30-second fallback and the
// stored value stays as it is until the slider moves. After that, each end of the slider stores
// its interval as a number.
TEST(SettingsViewTest, TheGeneralPaneStoresOnlyWhatTheSliderChooses)
{
    StoredSettings::shared().setValue(QStringLiteral("screenshotMaxInterval"), QStringLiteral("nan"));
    GeneralSettingsView pane;
    EXPECT_EQ(child<QLabel>(pane, QStringLiteral("intervalLabel"))->text(), QStringLiteral("30 s"));
    EXPECT_EQ(StoredSettings::shared().value(QStringLiteral("screenshotMaxInterval")).toString(), QStringLiteral("nan"))
        << "nothing is stored before the slider moves";
    auto* slider = child<QSlider>(pane, QStringLiteral("intervalSlider"));
    // The maximum stores 120 and is labelled "2 min"; the minimum stores 15.
    slider->setValue(slider->maximum());
    EXPECT_EQ(StoredSettings::shared().value(QStringLiteral("screenshotMaxInterval")).toDouble(), 120.0);
    EXPECT_EQ(child<QLabel>(pane, QStringLiteral("intervalLabel"))->text(), QStringLiteral("2 min"));
    slider->setValue(slider->minimum());
    EXPECT_EQ(StoredSettings::shared().value(QStringLiteral("screenshotMaxInterval")).toDouble(), 15.0);
    // The export folder label shows the local folder in the home folder, written with ~, and the
    // pane has a label for an unavailable synced folder.
    EXPECT_EQ(child<QLabel>(pane, QStringLiteral("exportFolderPath"))->text(), QStringLiteral("~/VellumarkLibrary"));
    EXPECT_NE(pane.findChild<QLabel*>(QStringLiteral("syncedFolderUnavailable")), nullptr);
}

// While one model downloads, the other rows' download buttons are disabled and a direct request
// for another model is ignored. When the download finishes, the row shows the downloaded mark with
// its tooltip and the other buttons are enabled again.
TEST(SettingsViewTest, WhileAModelDownloadRunsEveryRowWaitsAndTheSelectedRowSpins)
{
    StoredToolStateAfterwards restore;
    bool released = false;
    WhisperModelManager::Backend backend;
    // The recognizer factory returns a recognizer built directly from the id, so selecting a model
    // needs no model files.
    backend.createRecognizer = [](QString id, std::stop_token) -> QCoro::Task<std::shared_ptr<SpeechRecognizer>> {
        co_return std::make_shared<SpeechRecognizer>(id, QString(), nullptr);
    };
    const QString folder = QDir(test::TestEnvironment::homePath()).filePath(QStringLiteral("model"));
    QDir().mkpath(folder);
    // The download reports 0.999 once, then sleeps in 10 ms steps until the case sets released,
    // and returns a folder that exists.
    backend.downloadModel = [&released, folder](QString, DownloadProgressHandler progress,
                                                std::stop_token) -> QCoro::Task<QString> {
        progress(DownloadProgress{0.999, 999, 1000});
        while (!released)
            co_await QCoro::sleepFor(10ms);
        co_return folder;
    };
    // The hub address is local; this case makes no assertions about requests to it.
    backend.hubBaseAddress = QUrl(QStringLiteral("http://127.0.0.1:9"));
    backend.repository = QStringLiteral("ggerganov/whisper.cpp");
    WhisperModelManager manager(backend);
    test::ImportSandbox sandbox;
    URLDownloadService service(sandbox.configuration());
    ToolsSettingsView pane(manager, service, [] { return QDateTime::currentDateTime(); });

    const QString tiny = QStringLiteral("openai_whisper-tiny");
    const QString base = QStringLiteral("openai_whisper-base");
    // A click on the tiny model's download button starts the download. The percent label appears
    // once the first progress report reaches the pane.
    child<QPushButton>(pane, QStringLiteral("modelDownload:") + tiny)->click();
    ASSERT_TRUE(waitFor([&] { return pane.findChild<QLabel*>(QStringLiteral("modelDownloadPercent")) != nullptr; }));
    // 0.999 is shown cut to "99%", and the text names the model by its short name.
    EXPECT_EQ(child<QLabel>(pane, QStringLiteral("modelDownloadPercent"))->text(), QStringLiteral("99%"));
    EXPECT_EQ(child<QLabel>(pane, QStringLiteral("modelDownloadText"))->text(), QStringLiteral("Downloading Tiny\u2026"));
    EXPECT_NE(pane.findChild<QWidget*>(QStringLiteral("modelSpinner:") + tiny), nullptr);
    auto* other = child<QPushButton>(pane, QStringLiteral("modelDownload:") + base);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->isEnabled()) << "a second download would end the first one's progress";
    // Called directly to get past the disabled button; the manager keeps the model of the running
    // download selected.
    pane.downloadModel(base);
    EXPECT_EQ(manager.selectedModelID(), tiny);

    // Releases the download so it returns its folder and the manager can finish.
    released = true;
    ASSERT_TRUE(waitFor([&] { return !manager.isDownloading(); }));
    ASSERT_TRUE(waitFor([&] { return pane.findChild<QWidget*>(QStringLiteral("modelDownloaded:") + tiny) != nullptr; }));
    EXPECT_EQ(child<QLabel>(pane, QStringLiteral("modelDownloaded:") + tiny)->toolTip(),
              QStringLiteral("Downloaded and up to date"));
    EXPECT_TRUE(child<QPushButton>(pane, QStringLiteral("modelDownload:") + base)->isEnabled());
}

// A click on a model row selects it also while the rows take in the
// selection made just before, during a download: the row pressed is the one
// released, with the marks, the names and the download's spinner moved in it.
TEST(SettingsViewTest, AClickOnAModelRowLandsWhileTheRowsShowTheSelectionBefore)
{
    StoredToolStateAfterwards restore;
    // Kept in a shared_ptr that the download lambda captures by value, so the flag lives as long
    // as any copy of that lambda.
    auto released = std::make_shared<bool>(false);
    WhisperModelManager::Backend backend;
    backend.createRecognizer = [](QString id, std::stop_token) -> QCoro::Task<std::shared_ptr<SpeechRecognizer>> {
        co_return std::make_shared<SpeechRecognizer>(id, QString(), nullptr);
    };
    const QString folder = QDir(test::TestEnvironment::homePath()).filePath(QStringLiteral("model"));
    QDir().mkpath(folder);
    backend.downloadModel = [released, folder](QString, DownloadProgressHandler progress,
                                               std::stop_token) -> QCoro::Task<QString> {
        // Progress rises by 0.01 every 10 ms and stops at 0.98, so it never reaches the finalizing
        // state and keeps changing while the case clicks.
        for (double done = 0.01; !*released; done = std::min(done + 0.01, 0.98)) {
            progress(DownloadProgress{done, qint64(done * 1000), 1000});
            co_await QCoro::sleepFor(10ms);
        }
        co_return folder;
    };
    backend.hubBaseAddress = QUrl(QStringLiteral("http://127.0.0.1:9"));
    backend.repository = QStringLiteral("ggerganov/whisper.cpp");
    WhisperModelManager manager(backend);
    test::ImportSandbox sandbox;
    URLDownloadService service(sandbox.configuration());
    ToolsSettingsView pane(manager, service, [] { return QDateTime::currentDateTime(); });

    const QString tiny = QStringLiteral("openai_whisper-tiny");
    const QString base = QStringLiteral("openai_whisper-base");
    const QString small = QStringLiteral("openai_whisper-small");
    // A row shows as selected when its name label uses demi-bold.
    const auto shownSelected = [&](const QString& id) {
        return child<QLabel>(pane, QStringLiteral("modelName:") + id)->font().weight() == QFont::DemiBold;
    };
    // Starting the download selects tiny, and the spinner in tiny's row shows the download is
    // running.
    pane.downloadModel(tiny);
    ASSERT_TRUE(waitFor([&] { return pane.findChild<QWidget*>(QStringLiteral("modelSpinner:") + tiny) != nullptr; }));

    // A full click on base selects it. The press on small that follows comes before the rows have
    // redrawn for base.
    QTest::mouseClick(child<QWidget>(pane, QStringLiteral("modelRow:") + base), Qt::LeftButton);
    QPointer<QWidget> pressed = pane.findChild<QWidget*>(QStringLiteral("modelRow:") + small);
    ASSERT_TRUE(pressed);
    // Only a press so far; the rows then catch up with the base selection while the mouse is still
    // down.
    QTest::mousePress(pressed, Qt::LeftButton);
    // The download's spinner goes with the selected row.
    ASSERT_TRUE(waitFor([&] { return pane.findChild<QWidget*>(QStringLiteral("modelSpinner:") + base) != nullptr; }))
        << "the rows show the selection";
    // The row widget survives the redraw, so the release below lands on the same widget as the
    // press.
    ASSERT_TRUE(pressed) << "the pressed row outlives the selection";
    // The release completes the click on small, which becomes the selection; the bold name and the
    // spinner move to its row and leave base.
    QTest::mouseRelease(pressed, Qt::LeftButton);
    EXPECT_EQ(manager.selectedModelID(), small);
    EXPECT_TRUE(waitFor([&] { return shownSelected(small) && !shownSelected(base) && !shownSelected(tiny); }));
    EXPECT_NE(pane.findChild<QWidget*>(QStringLiteral("modelSpinner:") + small), nullptr);
    EXPECT_EQ(pane.findChild<QWidget*>(QStringLiteral("modelSpinner:") + base), nullptr);

    *released = true;
    // Ends the download and waits for the manager to finish, so no download outlives the case.
    ASSERT_TRUE(waitFor([&] { return !manager.isDownloading(); }));
}

// A model download and a tool installation report progress many times a
// second; a press and release across those reports still make a click, and
// the progress shown moves in the same widgets.
TEST(SettingsViewTest, AClickLandsWhileADownloadOrAnInstallationReportsProgress)
{
    // Four cases pair two progress sources with two check buttons. Each iteration builds its own
    // server, manager, service and pane, and restores the stored tool state when it ends.
    enum class Source { modelDownload, converterInstallation };
    struct Case
    {
        Source source;
        QString button;
        QString percentLabel;
    };
    const Case cases[] = {
        {Source::modelDownload, QStringLiteral("modelCheckButton"), QStringLiteral("modelDownloadPercent")},
        {Source::modelDownload, QStringLiteral("ytDlpCheckButton"), QStringLiteral("modelDownloadPercent")},
        {Source::converterInstallation, QStringLiteral("ytDlpCheckButton"), QStringLiteral("ffmpegCardPercent")},
        {Source::converterInstallation, QStringLiteral("modelCheckButton"), QStringLiteral("ffmpegCardPercent")},
    };
    for (const Case& c : cases) {
        // Names the iteration in any failure message.
        SCOPED_TRACE(c.button.toStdString() + " during " + c.percentLabel.toStdString());
        StoredToolStateAfterwards restore;
        test::TestHttpServer server;
        // The local server answers the model list, the release lookup and the converter build
        // info. The build info points its download at this server's archive route.
        server.route("GET", "/api/models/ggerganov/whisper.cpp", test::HttpResponse::json(R"({"sha":"bbb"})"));
        server.route("GET", "/repos/yt-dlp/yt-dlp/releases/latest",
                     test::HttpResponse::json(R"({"tag_name":"2025.01.01"})"));
        server.route("GET", "/ffmpeg/info/ffmpeg/release",
                     test::HttpResponse::json(R"({"version":"7.1","download":{"zip":{"url":")"
                                              + server.baseAddress() + R"(/ffmpeg.zip"}}})"));
        // The archive has 200 pieces of 50,000 bytes, 10,000,000 bytes in all, with 20 ms pauses
        // between pieces, so the installation reports progress for several seconds.
        test::HttpResponse slowArchive = test::HttpResponse::text(200, QByteArray(), "application/zip");
        for (int piece = 0; piece < 200; ++piece)
            slowArchive.pieces.append(QByteArray(50'000, 'z'));
        slowArchive.pauseBetweenPiecesMilliseconds = 20;
        server.route("GET", "/ffmpeg.zip", slowArchive);

        auto released = std::make_shared<bool>(false);
        WhisperModelManager::Backend backend;
        backend.createRecognizer = [](QString id, std::stop_token) -> QCoro::Task<std::shared_ptr<SpeechRecognizer>> {
            co_return std::make_shared<SpeechRecognizer>(id, QString(), nullptr);
        };
        const QString folder = QDir(test::TestEnvironment::homePath()).filePath(QStringLiteral("model"));
        QDir().mkpath(folder);
        backend.downloadModel = [released, folder](QString, DownloadProgressHandler progress,
                                                   std::stop_token) -> QCoro::Task<QString> {
            for (double done = 0.01; !*released; done = std::min(done + 0.01, 0.98)) {
                progress(DownloadProgress{done, qint64(done * 1000), 1000});
                co_await QCoro::sleepFor(10ms);
            }
            co_return folder;
        };
        backend.hubBaseAddress = server.url();
        backend.repository = QStringLiteral("ggerganov/whisper.cpp");
        WhisperModelManager manager(backend);
        test::ImportSandbox sandbox;
        DownloadServiceConfiguration configuration = sandbox.configuration();
        // Both the release lookup and the converter build info go to the local server.
        configuration.releasesServiceAddress = QString::fromLatin1(server.baseAddress());
        configuration.ffmpegBuildInfoAddress = QString::fromLatin1(server.baseAddress());
        URLDownloadService service(configuration);
        ToolsSettingsView pane(manager, service, [] { return QDateTime::currentDateTime(); });
        // Showing the pane starts the checks that are due. The case waits for them so that any
        // check seen later comes from the click.
        pane.show();
        // The checks that showing runs end first.
        ASSERT_TRUE(waitFor([&] {
            return manager.lastUpdateCheck() && !manager.isCheckingForUpdates() && !service.isCheckingForUpdates();
        }));

        int reports = 0;
        // Counts progress signals from the source this iteration drives, then starts that source.
        if (c.source == Source::modelDownload) {
            QObject::connect(&manager, &WhisperModelManager::downloadProgressChanged, [&reports] { ++reports; });
            pane.downloadModel(QStringLiteral("openai_whisper-tiny"));
        } else {
            QObject::connect(&service, &URLDownloadService::ffmpegBinaryUpdateProgressChanged, [&reports] { ++reports; });
            // The returned value is discarded; progress is followed through the signal connected
            // above.
            static_cast<void>(service.installFFmpeg());
        }
        // Waits until the percent label shows something other than "0%".
        ASSERT_TRUE(waitFor([&] {
            auto* percent = pane.findChild<QLabel*>(c.percentLabel);
            return percent && percent->text() != QStringLiteral("0%");
        }));
        // These guarded pointers become null if the label or the button is destroyed, which the
        // checks below detect.
        QPointer<QLabel> percent = pane.findChild<QLabel*>(c.percentLabel);
        const QString percentBefore = percent->text();
        QPointer<QPushButton> button = pane.findChild<QPushButton*>(c.button);
        ASSERT_TRUE(button);
        // The spies record every change in checking state from here on, so a later change shows
        // that the click started a check.
        QSignalSpy modelChecks(&manager, &WhisperModelManager::isCheckingForUpdatesChanged);
        QSignalSpy toolChecks(&service, &URLDownloadService::isCheckingForUpdatesChanged);

        // Holds the button down until at least five more progress reports arrive and the percent
        // label's text changes, so progress updates fall between press and release.
        QTest::mousePress(button, Qt::LeftButton);
        const int reportsAtPress = reports;
        ASSERT_TRUE(waitFor([&] { return reports >= reportsAtPress + 5 && percent && percent->text() != percentBefore; }))
            << "the progress moves on in the label it was shown in";
        ASSERT_TRUE(button) << "the pressed button outlives the reports";
        // The same button is still down after those reports, so the release completes a click.
        EXPECT_TRUE(button->isDown());
        QTest::mouseRelease(button, Qt::LeftButton);

        // Picks the spy that matches the clicked button: the model check for modelCheckButton, the
        // tool checks otherwise.
        QSignalSpy& checks = c.button == QStringLiteral("modelCheckButton") ? modelChecks : toolChecks;
        EXPECT_TRUE(waitFor([&] { return !checks.isEmpty(); })) << "the click started the check";
        *released = true;
        // With the download released, waits up to 30 seconds for the download, both checks and the
        // installation to end before the next iteration.
        ASSERT_TRUE(waitFor([&] { return !manager.isDownloading() && !manager.isCheckingForUpdates()
                                         && !service.isCheckingForUpdates() && !service.isInstallingFFmpeg(); },
                            30000));
    }
}

// The startup splash ignores clicks and calls its dismiss callback once when it is hidden early.
// The about panel is a single window that stages nothing and closes on a click.
TEST(SettingsViewTest, TheStartupSplashDismissesOnceAndTheAboutPanelOpensOnce)
{
    int staged = 0;
    // Counts calls to the stage hook; only showing the startup splash triggers it here.
    SplashView::setStageTool([&] { ++staged; });
    int dismissed = 0;
    {
        SplashView splash(SplashView::Mode::startup, [&] { ++dismissed; }, QStringLiteral("Initializing\u2026"), 1.0);
        splash.resize(800, 500);
        splash.show();
        EXPECT_EQ(staged, 1);
        // A click followed by a 300 ms wait does not dismiss the startup splash.
        QTest::mouseClick(&splash, Qt::LeftButton);
        QTest::qWait(300);
        EXPECT_EQ(dismissed, 0) << "a click does not skip the start-up panel";
        // Hiding it early calls the dismiss callback at once, and leaving the scope does not call
        // it again.
        splash.hide();
        EXPECT_EQ(dismissed, 1) << "removed early: dismissed at once";
    }
    EXPECT_EQ(dismissed, 1);

    // A second show reuses the same controller and window instead of opening another about panel.
    SplashWindowController::show();
    SplashWindowController* first = SplashWindowController::current();
    ASSERT_NE(first, nullptr);
    SplashWindowController::show();
    EXPECT_EQ(SplashWindowController::current(), first);
    int panels = 0;
    // Counts visible top-level windows named AboutPanelWindow; each boolean adds 0 or 1.
    for (QWidget* window : QApplication::topLevelWidgets())
        panels += window->objectName() == QStringLiteral("AboutPanelWindow") && window->isVisible();
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(first->window()->size(), QSize(960, 520));
    EXPECT_EQ(staged, 1) << "the about panel stages nothing";

    QPointer<QWidget> window = first->window();
    // A click on the splash in the about window at (900, 100) closes the panel. The controller
    // lets go of it at once, and the window hides afterwards.
    QTest::mouseClick(test::requireChild<SplashView>(*window), Qt::LeftButton, {}, QPoint(900, 100));
    EXPECT_EQ(SplashWindowController::current(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !window || !window->isVisible(); }));
}

// On show, the tools pane starts only the checks that are due by the injected clock. The model
// list was never checked, the downloader's check is exactly a day old, and the converter has no
// program to check.
TEST(SettingsViewTest, ShowingTheToolsPaneRunsOnlyTheChecksThatAreDue)
{
    test::TestHttpServer server;
    server.route("GET", "/api/models/ggerganov/whisper.cpp", test::HttpResponse::json(R"({"sha":"bbb"})"));
    server.route("GET", "/repos/yt-dlp/yt-dlp/releases/latest", test::HttpResponse::json(R"({"tag_name":"2025.01.01"})"));
    WhisperModelManager::Backend backend;
    backend.createRecognizer = [](QString id, std::stop_token) -> QCoro::Task<std::shared_ptr<SpeechRecognizer>> {
        co_return std::make_shared<SpeechRecognizer>(id, QString(), nullptr);
    };
    backend.downloadModel = [](QString, DownloadProgressHandler, std::stop_token) -> QCoro::Task<QString> {
        co_return QString();
    };
    backend.hubBaseAddress = server.url();
    backend.repository = QStringLiteral("ggerganov/whisper.cpp");
    WhisperModelManager manager(backend);
    test::ImportSandbox sandbox;
    DownloadServiceConfiguration configuration = sandbox.configuration();
    configuration.releasesServiceAddress = QString::fromLatin1(server.baseAddress());
    // A script in the sandbox's system folder plays the downloader and prints the version the
    // release route serves; mode 0755 makes it executable.
    test::writeFile(QDir(sandbox.systemFolder()).filePath(QStringLiteral("yt-dlp")), "#!/bin/sh\necho 2025.01.01\n", 0755);
    URLDownloadService service(configuration);
    // The pane reads its clock from this variable, so advancing it between shows changes which
    // checks are due.
    QDateTime now(QDate(2026, 12, 12), QTime(12, 0));
    // Exactly one day before the clock, so this check is not yet due.
    service.setLastUpdateCheck(now.addSecs(-86400));
    ToolsSettingsView pane(manager, service, [&now] { return now; });

    pane.show();
    ASSERT_TRUE(waitFor([&] { return manager.lastUpdateCheck().has_value() && !manager.isCheckingForUpdates(); }))
        << "never checked: due";
    // Gives a wrongly started downloader check 300 ms to reach the server before the request
    // counts are read.
    QTest::qWait(300);
    EXPECT_EQ(server.requestCount("/repos/yt-dlp/yt-dlp/releases/latest"), 0) << "exactly a day old: not due";
    EXPECT_EQ(service.ffmpegUpdateStatus(), UpdateStatus::unknown()) << "no ffmpeg: its check is never due";
    EXPECT_EQ(server.requestCount("/api/models/ggerganov/whisper.cpp"), 1);

    pane.hide();
    // Half a second later the downloader's check is more than a day old and due, while the model
    // check made at the first show is not.
    now = now.addMSecs(500);
    pane.show();
    // The downloader's check ends with the up-to-date status from the release route; each route is
    // hit once in all.
    ASSERT_TRUE(waitFor([&] { return service.updateStatus() == UpdateStatus::upToDate(QStringLiteral("2025.01.01")); }));
    EXPECT_EQ(server.requestCount("/repos/yt-dlp/yt-dlp/releases/latest"), 1);
    EXPECT_EQ(server.requestCount("/api/models/ggerganov/whisper.cpp"), 1) << "the model check is a day away";
    EXPECT_EQ(service.ffmpegUpdateStatus(), UpdateStatus::unknown());
}

// Turning the synced-folder switch off only stores the preference for local exports and shows the
// local folder path; the folder itself is not created.
TEST(SettingsViewTest, TheExportSwitchOnlyStoresTheChoiceAndShowsTheFolderItLeadsTo)
{
    const QString container = QDir(test::TestEnvironment::homePath()).filePath(QStringLiteral("Synced/Vellumark"));
    QDir().mkpath(container);
    // Points the cloud container at a folder in the test home and resolves it, so the synced
    // documents location exists.
    qputenv(AppPaths::cloudContainerEnvironmentVariable, container.toUtf8());
    AppPaths::resolveCloudContainer(1);
    ASSERT_TRUE(AppPaths::cloudDocumentsURL().has_value());

    GeneralSettingsView pane;
    auto* toggle = child<ui::SwitchControl>(pane, QStringLiteral("syncedFolderSwitch"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    // The tooltip holds the full path, with the home folder shortened to ~.
    const QString synced = child<QLabel>(pane, QStringLiteral("exportFolderPath"))->toolTip();
    EXPECT_TRUE(synced.startsWith(QStringLiteral("~/Synced/Vellumark"))) << synced.toStdString();

    // The path label updates asynchronously, so the case waits for the new tooltip.
    toggle->click();
    ASSERT_TRUE(waitFor([&] {
        auto* path = pane.findChild<QLabel*>(QStringLiteral("exportFolderPath"));
        return path && path->toolTip() == QStringLiteral("~/VellumarkLibrary");
    }));
    EXPECT_TRUE(StoredSettings::shared().value(QStringLiteral("preferLocalExports")).toBool());
    EXPECT_FALSE(child<ui::SwitchControl>(pane, QStringLiteral("syncedFolderSwitch"))->isChecked());
    EXPECT_FALSE(QFileInfo::exists(QDir::home().filePath(QStringLiteral("VellumarkLibrary"))))
        << "nothing is made or moved until the folder is opened";
}

// With local exports preferred, the export root is the local folder and the synced folder becomes
// the alternate root, and a scan finds lecture exports in both.
TEST(SettingsViewTest, WithLocalExportsChosenInThePaneTheExportsOfTheSyncedFolderAreStillFound)
{
    const QString container = QDir(test::TestEnvironment::homePath()).filePath(QStringLiteral("Synced/Vellumark"));
    QDir().mkpath(container);
    qputenv(AppPaths::cloudContainerEnvironmentVariable, container.toUtf8());
    AppPaths::resolveCloudContainer(1);
    ASSERT_TRUE(AppPaths::cloudDocumentsURL().has_value());
    const QString syncedRoot = *AppPaths::cloudDocumentsURL() + QStringLiteral("/exports");
    const QString localRoot = QDir::home().filePath(QStringLiteral("VellumarkLibrary"));
    // Removing the preference first makes the switch start on, so the click below turns local
    // exports on.
    StoredSettings::shared().remove(QStringLiteral("preferLocalExports"));

    GeneralSettingsView pane;
    child<ui::SwitchControl>(pane, QStringLiteral("syncedFolderSwitch"))->click();
    ASSERT_TRUE(waitFor([] { return StoredSettings::shared().value(QStringLiteral("preferLocalExports")).toBool(); }));
    EXPECT_EQ(ExportManager::exportRoot(), localRoot);
    EXPECT_EQ(ExportManager::alternateExportRoot(), syncedRoot);

    // Makes one export folder in each root, each marked by an index.html file.
    for (const QString& folder : {syncedRoot + QStringLiteral("/2024-03-05 Synced"), localRoot + QStringLiteral("/2024-03-05 Local")}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile index(folder + QStringLiteral("/index.html"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    }
    QStringList found;
    // The scan returns entries from both roots; sorting the names removes any dependence on their
    // order.
    for (const ExportManager::DiskExportEntry& entry : ExportManager::scanExportRoot())
        found.append(entry.lectureDirName);
    found.sort();
    EXPECT_EQ(found, (QStringList{QStringLiteral("2024-03-05 Local"), QStringLiteral("2024-03-05 Synced")}));

    // Clears the preference and the folders made here, so later cases see neither.
    StoredSettings::shared().remove(QStringLiteral("preferLocalExports"));
    QDir(syncedRoot + QStringLiteral("/2024-03-05 Synced")).removeRecursively();
    QDir(localRoot).removeRecursively();
}
