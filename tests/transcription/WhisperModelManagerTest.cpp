/*
 * Tests WhisperModelManager against a UserDefaults store and the cache and data roots, both of
 * which the fixture wipes before each case. The cases cover stored settings and their migration,
 * folder discovery across two roots and two folder layouts, recognizer loading and reuse,
 * downloads and update checks against a loopback HTTP server, a real transcription with a tiny
 * random-weight model, and a stop during a streamed download. FakeBackend swaps recognizer
 * creation and model download for counted, switchable coroutines, so most cases never touch the
 * network or a real model.
 */
#include "transcription/WhisperModelError.h"
#include "transcription/WhisperModelManager.h"

#include "platform/settings/UserDefaults.h"
#include "platform/whisper/ModelFileWriter.h"
#include "platform/whisper/WaveFile.h"

#include "ModelHubTestSupport.h"
#include "ProcessCpuTime.h"
#include "TaskRunner.h"
#include "TestHttpServer.h"
#include "TestPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace vellumark;
using namespace vellumark::test;

namespace {

const QString tinyID = QStringLiteral("openai_whisper-tiny");
const QString baseID = QStringLiteral("openai_whisper-base");
// This is the hub cache's folder name for the repository: "models--", then the owner, "--", and
// the name.
const QString repositoryFolder = QStringLiteral("models--ggerganov--whisper.cpp");

QString cacheRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString dataRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// Example: root/huggingface/hub/models--ggerganov--whisper.cpp/snapshots/bbb/openai_whisper-tiny.
// The snapshot name is the revision that snapshotSHA reports.
QString hubLayoutFolder(const QString& root, const QString& sha, const QString& id)
{
    return QStringLiteral("%1/huggingface/hub/%2/snapshots/%3/%4").arg(root, repositoryFolder, sha, id);
}

QString plainLayoutFolder(const QString& root, const QString& id)
{
    return QStringLiteral("%1/huggingface/models/ggerganov/whisper.cpp/%2").arg(root, id);
}

// mkpath succeeds when the folder already exists. The path is returned so a call can create a
// folder and record its path in one expression.
QString makeFolder(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

// A backend that counts recognizer creations and never touches the network.
struct FakeBackend
{
    // This counts how many times createRecognizer ran. Reuse of a loaded recognizer shows as a
    // count that stops growing.
    int createCount = 0;
    bool failCreation = false;
    QString downloadFolder;
    bool failDownload = false;

    // The default hub is a loopback address. Cases that pass no server get one where no real hub
    // answers.
    WhisperModelManager::Backend make(const QUrl& hub = QUrl(QStringLiteral("http://127.0.0.1:9")))
    {
        WhisperModelManager::Backend backend;
        // The lambdas capture this, so the FakeBackend must outlive every task the manager starts
        // with them.
        backend.createRecognizer = [this](QString id, std::stop_token) -> QCoro::Task<std::shared_ptr<SpeechRecognizer>> {
            ++createCount;
            if (failCreation)
                throw std::runtime_error("the model file is damaged");
            co_return std::make_shared<SpeechRecognizer>(id, QString(), nullptr);
        };
        backend.downloadModel = [this](QString, DownloadProgressHandler progress, std::stop_token) -> QCoro::Task<QString> {
            if (failDownload)
                throw std::runtime_error("no connection");
            // The fake reports one progress step, 537 of 1000 bytes. The download test waits for
            // that fraction to appear on the manager.
            progress(DownloadProgress{0.537, 537, 1000});
            // The folder is copied before returning, so later changes to downloadFolder cannot
            // alter the path this download reports.
            const QString folder = downloadFolder;
            co_return folder;
        };
        backend.hubBaseAddress = hub;
        backend.repository = QStringLiteral("ggerganov/whisper.cpp");
        return backend;
    }
};

// Every case starts with no models on disk and no stored settings.
class WhisperModelManagerTest : public ::testing::Test
{
protected:
    // Deleting both huggingface trees and clearing the settings keeps any case from finding models
    // or choices left by an earlier one.
    void SetUp() override
    {
        QDir(cacheRoot() + "/huggingface").removeRecursively();
        QDir(dataRoot() + "/huggingface").removeRecursively();
        UserDefaults::standard()->clear();
    }
};

} // namespace

// Nothing stored gives the small model without writing it. A valid id is kept. The old hyphenated
// large-turbo id is rewritten to the underscore form and stored back.
TEST_F(WhisperModelManagerTest, StoredSelectionDefaultsAndMigratesTheOldLargeId)
{
    const struct {
        const char* stored;
        const char* expected;
    } cases[] = {
        {nullptr, "openai_whisper-small"},
        {"openai_whisper-base", "openai_whisper-base"},
        {"openai_whisper-large-v3-turbo", "openai_whisper-large-v3_turbo"},
    };
    for (const auto& entry : cases) {
        auto settings = UserDefaults::standard();
        if (entry.stored)
            settings->setValue("whisperModelID", entry.stored);
        else
            settings->remove("whisperModelID");
        // This handle is released before storedModelID opens the store again itself.
        settings.reset();
        EXPECT_EQ(WhisperModelManager::storedModelID(), QString::fromLatin1(entry.expected));
        const QVariant after = UserDefaults::standard()->value("whisperModelID");
        if (entry.stored)
            EXPECT_EQ(after.toString(), QString::fromLatin1(entry.expected)) << "the migrated id is stored";
        else
            EXPECT_FALSE(after.isValid()) << "the default is not written";
    }
}

// Tiny exists first in plain and hub layouts under the data root and in the plain layout under the
// cache root. The cache copy wins. Adding a hub-layout copy under the cache root then wins over
// the plain one, and its snapshot name "bbb" becomes the revision.
TEST_F(WhisperModelManagerTest, DiscoveryPrefersCachesThenTheHubLayout)
{
    makeFolder(plainLayoutFolder(dataRoot(), tinyID));
    makeFolder(hubLayoutFolder(dataRoot(), "aaa", tinyID));
    const QString plainInCaches = makeFolder(plainLayoutFolder(cacheRoot(), tinyID));
    EXPECT_TRUE(WhisperModelManager::discoverModelFolder(tinyID));
    EXPECT_EQ(WhisperModelManager::modelFolderPaths().value(tinyID), plainInCaches);

    const QString hubInCaches = makeFolder(hubLayoutFolder(cacheRoot(), "bbb", tinyID));
    EXPECT_TRUE(WhisperModelManager::discoverModelFolder(tinyID));
    EXPECT_EQ(WhisperModelManager::modelFolderPaths().value(tinyID), hubInCaches);
    EXPECT_EQ(WhisperModelManager::snapshotSHA(tinyID), QStringLiteral("bbb"));

    EXPECT_FALSE(WhisperModelManager::discoverModelFolder(baseID));
    EXPECT_FALSE(WhisperModelManager::modelFolderPaths().contains(baseID)) << "nothing stored when not found";
}

TEST_F(WhisperModelManagerTest, AStoredDictionaryWithANonTextValueReadsAsEmpty)
{
    // One value in the map is a number, not text. The whole map then reads as empty, not just that
    // one entry.
    UserDefaults::standard()->setValue("whisperModelFolderPaths", QVariantMap{{tinyID, "/models/tiny"}, {baseID, 3}});
    EXPECT_TRUE(WhisperModelManager::modelFolderPaths().isEmpty());
    UserDefaults::standard()->setValue("whisperModelDownloadedSHAs", QStringLiteral("not a dictionary"));
    EXPECT_TRUE(WhisperModelManager::downloadedSHAs().isEmpty());
}

TEST_F(WhisperModelManagerTest, LoadingNeedsTheModelOnDiskAndReusesTheRecognizer)
{
    FakeBackend fake;
    WhisperModelManager manager(fake.make());
    QSignalSpy loading(&manager, &WhisperModelManager::isLoadingChanged);

    // A recorded folder that was deleted, and nothing to discover.
    UserDefaults::standard()->setValue("whisperModelFolderPaths", QVariantMap{{tinyID, "/nowhere/tiny"}});
    EXPECT_THROW(runOrThrow(manager.loadKit(tinyID)), WhisperModelError);
    EXPECT_EQ(loading.count(), 0) << "isLoading is not touched";
    EXPECT_EQ(fake.createCount, 0);

    makeFolder(plainLayoutFolder(cacheRoot(), tinyID));
    // Discovery now finds the plain-layout folder. The second load returns the same recognizer
    // without creating a new one, so the count stays at 1.
    const auto first = runOrThrow(manager.loadKit(tinyID));
    const auto second = runOrThrow(manager.loadKit(tinyID));
    EXPECT_EQ(first, second);
    EXPECT_EQ(fake.createCount, 1);
    EXPECT_EQ(manager.loadedModelID(), tinyID);
    EXPECT_EQ(WhisperModelManager::modelFolderPaths().value(tinyID), plainLayoutFolder(cacheRoot(), tinyID))
        << "a model found by discovery is recorded for next time";

    // Selecting the loaded id keeps the recognizer. Selecting another id drops it and stores the
    // new choice.
    manager.selectModel(tinyID);
    EXPECT_EQ(manager.loadedKit(), first) << "selecting the loaded model keeps it";
    manager.selectModel(baseID);
    EXPECT_EQ(manager.loadedKit(), nullptr);
    EXPECT_FALSE(manager.loadedModelID().has_value());
    EXPECT_EQ(UserDefaults::standard()->value("whisperModelID").toString(), baseID);
}

TEST_F(WhisperModelManagerTest, AFailedCreationKeepsThePreviousRecognizer)
{
    FakeBackend fake;
    WhisperModelManager manager(fake.make());
    makeFolder(plainLayoutFolder(cacheRoot(), tinyID));
    makeFolder(plainLayoutFolder(cacheRoot(), baseID));
    const auto tiny = runOrThrow(manager.loadKit(tinyID));
    fake.failCreation = true;
    // The failing creation throws through loadKit, but the manager keeps the tiny recognizer and
    // records the message as lastError.
    EXPECT_THROW(runOrThrow(manager.loadKit(baseID)), std::runtime_error);
    EXPECT_EQ(manager.lastError(), QStringLiteral("the model file is damaged"));
    EXPECT_FALSE(manager.isLoading());
    EXPECT_EQ(manager.loadedKit(), tiny);
    EXPECT_EQ(manager.loadedModelID(), tinyID);
}

TEST_F(WhisperModelManagerTest, DownloadRecordsTheFolderAndTheRevision)
{
    TestHttpServer hub;
    // The repository's metadata reports revision c0ffee. This becomes the recorded SHA and makes
    // the status upToDate.
    hub.route("GET", "/api/models/ggerganov/whisper.cpp", HttpResponse::json(R"({"sha":"c0ffee"})"));
    FakeBackend fake;
    fake.downloadFolder = makeFolder(hubLayoutFolder(cacheRoot(), "c0ffee", tinyID));
    WhisperModelManager manager(fake.make(hub.url()));

    runOrThrow(manager.download(tinyID));
    // The last progress report is delivered after the download.
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager.downloadProgress() == 0.537; }, 15000)) << manager.downloadProgress();
    EXPECT_FALSE(manager.isDownloading());
    EXPECT_EQ(WhisperModelManager::modelFolderPaths().value(tinyID), fake.downloadFolder);
    EXPECT_EQ(WhisperModelManager::downloadedSHAs().value(tinyID), QStringLiteral("c0ffee"));
    EXPECT_EQ(manager.updateStatuses().value(tinyID), WhisperModelManager::UpdateStatus::upToDate);

    fake.failDownload = true;
    // A failing download does not throw out of download. Its message goes to lastError, and no
    // folder is recorded for the model.
    runOrThrow(manager.download(baseID));
    EXPECT_EQ(manager.lastError(), QStringLiteral("no connection"));
    EXPECT_FALSE(manager.isDownloading());
    EXPECT_FALSE(WhisperModelManager::modelFolderPaths().contains(baseID));
}

TEST_F(WhisperModelManagerTest, UpdateCheckComparesRevisionsAndFailuresKeepTheLastCheck)
{
    TestHttpServer hub;
    // Both values are captured by reference in the route, so changing them changes what the next
    // update check receives.
    QByteArray latest = R"({"sha":"one"})";
    int status = 200;
    hub.route("GET", "/api/models/ggerganov/whisper.cpp",
              [&](const HttpRequest&) { return HttpResponse::json(latest, status); });
    FakeBackend fake;
    WhisperModelManager manager(fake.make(hub.url()));
    using Status = WhisperModelManager::UpdateStatus;

    // tiny in the hub layout at revision "one"; base in the plain layout without a revision.
    UserDefaults::standard()->setValue("whisperModelFolderPaths",
                                       QVariantMap{{tinyID, makeFolder(hubLayoutFolder(cacheRoot(), "one", tinyID))}});
    // Base has no recorded revision, so it stays upToDate whatever the hub reports. Tiny compares
    // its snapshot "one" with the hub's sha.
    makeFolder(plainLayoutFolder(cacheRoot(), baseID));

    runOrThrow(manager.checkForUpdates());
    EXPECT_EQ(manager.updateStatuses().value(tinyID), Status::upToDate);
    EXPECT_EQ(manager.updateStatuses().value(baseID), Status::upToDate);
    ASSERT_TRUE(manager.lastUpdateCheck().has_value());
    const QDateTime checked = *manager.lastUpdateCheck();

    latest = R"({"sha":"two"})";
    runOrThrow(manager.checkForUpdates());
    EXPECT_EQ(manager.updateStatuses().value(tinyID), Status::available);
    EXPECT_EQ(manager.updateStatuses().value(baseID), Status::upToDate);

    // Both a 304 and a 500 count as a failed check for tiny. The earlier check time is never moved
    // back, so lastUpdateCheck is at least the first time.
    for (int failing : {304, 500}) {
        status = failing;
        runOrThrow(manager.checkForUpdates());
        EXPECT_EQ(manager.updateStatuses().value(tinyID), Status::checkFailed) << failing;
        EXPECT_FALSE(manager.updateStatuses().contains(QStringLiteral("openai_whisper-medium")))
            << "models not on disk keep their entry";
    }
    EXPECT_GE(*manager.lastUpdateCheck(), checked);
    EXPECT_FALSE(manager.isCheckingForUpdates());
}

TEST_F(WhisperModelManagerTest, TranscribesWithARealRecognizerAndReportsWindowPositions)
{
    // A small random-weight model where the recognizer looks for it.
    const QString folder = makeFolder(hubLayoutFolder(cacheRoot(), "c0ffee", tinyID));
    auto params = whisper::ModelFileWriter::defaultParams(whisper::ModelShape::Test);
    std::string error;
    ASSERT_TRUE(whisper::ModelFileWriter::write((folder + "/ggml-tiny.bin").toStdString(), params, &error)) << error;
    // 35 seconds at 16000 samples per second is 560000 samples of a 440 Hz tone at amplitude 0.3.
    // That spans 30-second windows starting at 0 and 30.
    std::vector<float> samples(size_t(35 * 16000));
    for (size_t index = 0; index < samples.size(); ++index)
        samples[index] = float(0.3 * std::sin(2 * M_PI * 440 * double(index) / 16000.0));
    // The audio is written in the snapshots folder, one level above the model's folder.
    const QString audio = QDir(folder).filePath("../audio.wav");
    ASSERT_TRUE(whisper::WaveFile::write(audio.toStdString(), samples));

    WhisperModelManager manager;
    QList<double> positions;
    const auto results = runOrThrow(manager.transcribe(audio, tinyID, [&](const QString&, double position) {
        // Consecutive repeats are dropped, so the list holds each distinct window position once,
        // in order.
        if (positions.isEmpty() || positions.last() != position)
            positions.append(position);
    }));
    EXPECT_FALSE(results.isEmpty());
    EXPECT_EQ(manager.loadedModelID(), tinyID);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !positions.isEmpty(); }, 15000));
    EXPECT_EQ(positions.first(), 0.0);
    for (double position : positions)
        EXPECT_EQ(std::fmod(position, 30.0), 0.0) << "positions move in whole windows";
}

// A stop while the model file streams in from the hub ends the download at
// once: nothing is recorded, no model is placed in the snapshot folders (the
// resumable partial file may stay), and a stop is no error for the user.
TEST_F(WhisperModelManagerTest, AStopDuringTheDownloadEndsItWithinASecondAndPlacesNothing)
{
    // These are 4 MiB of random bytes made from seed 7.
    const QByteArray model = randomBytes(4 * 1024 * 1024, 7);
    TestHttpServer hub;
    HubRepository repository;
    repository.serve(hub, "ggml-tiny.bin", model, model);
    // This route replaces the content route with 64 pieces of 64 KiB each, with 50 ms between
    // pieces. The transfer takes about 3.2 s, which leaves time to stop it partway.
    hub.route("GET", repository.contentPath("ggml-tiny.bin"), [model](const HttpRequest&) {
        HttpResponse slow;
        for (qsizetype offset = 0; offset < model.size(); offset += 64 * 1024)
            slow.pieces.append(model.mid(offset, 64 * 1024));
        slow.pauseBetweenPiecesMilliseconds = 50;
        return slow;
    });
    // The address must be in the environment before the manager below is constructed.
    qputenv("VELLUMARK_MODEL_HUB_URL", hub.baseAddress());
    WhisperModelManager manager;
    std::stop_source stop;
    QElapsedTimer sinceStop;
    // The stop is requested at the first nonzero progress, once, and the clock starts at that
    // moment.
    QObject::connect(&manager, &WhisperModelManager::downloadProgressChanged, [&] {
        if (manager.downloadProgress() > 0 && !stop.stop_requested()) {
            sinceStop.start();
            stop.request_stop();
        }
    });

    // A stopped download returns normally rather than throwing, and sets no lastError.
    runOrThrow(manager.download(tinyID, stop.get_token()));

    ASSERT_TRUE(sinceStop.isValid()) << "the download made progress";
    EXPECT_LT(sinceStop.elapsed(), 1000);
    EXPECT_FALSE(manager.isDownloading());
    EXPECT_FALSE(manager.lastError().has_value());
    EXPECT_FALSE(WhisperModelManager::modelFolderPaths().contains(tinyID));
    QDirIterator placed(cacheRoot() + "/huggingface/hub/" + repositoryFolder + "/snapshots", {"ggml-tiny.bin"},
                        QDir::Files, QDirIterator::Subdirectories);
    // The streamed message runs only if a file was found, so next() is called only when hasNext is
    // true.
    EXPECT_FALSE(placed.hasNext()) << placed.next().toStdString();
    EXPECT_LT(cpuSecondsWhileWaiting(500), 0.2) << "no transfer or hashing goes on";
}
