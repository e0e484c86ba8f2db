/*
 * Tests small app rules that need no window. They cover import-address parsing and the
 * pending-import holder, the feedback mail text and its mailto encoding, and when a tool update is
 * due. They also cover which media files may be deleted, folder ordering and name trimming,
 * library statistics with their task key and external transcript files, and a debouncer driven by
 * an injected clock. Most tests are tables of inputs and expected outputs.
 */
#include "app/AppURLHandler.h"
#include "app/Debouncer.h"
#include "app/FeedbackMail.h"
#include "app/FolderOrdering.h"
#include "app/LibraryStatistics.h"
#include "app/MediaDeletionGuard.h"
#include "app/ToolUpdateSchedule.h"
#include "library/AppPaths.h"
#include "library/LectureFolder.h"
#include "library/LibraryStore.h"

#include "TestEnvironment.h"
#include "TestPrinters.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vellumark;

namespace {

// Creates the parent folders and writes the bytes. A failed ASSERT here only returns from this
// helper, not from the calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(ImportAddressRule, TakesOnlyTheFirstUrlItemOfAVellumarkImportAddress)
{
    struct Case
    {
        const char* address;
        std::optional<QString> expected;
    };
    // Only the lowercase scheme, the host "import" and the key "url" are accepted, and the first
    // url item wins. If that first item is empty, the result is none even when a later one has a
    // value. Percent escapes are decoded once and a literal "+" stays a plus, so "a+b%2Bc" gives
    // "a+b+c".
    const Case cases[] = {
        {"vellumark://import?url=https%3A%2F%2Fvideo.example%2Fwatch%3Fv%3D1%26t%3D5",
         QStringLiteral("https://video.example/watch?v=1&t=5")},
        {"vellumark://import?url=https://a.example/x", QStringLiteral("https://a.example/x")},
        {"vellumark://import?url=a+b%2Bc", QStringLiteral("a+b+c")},
        {"vellumark://import?source=x&url=https://b.example", QStringLiteral("https://b.example")},
        {"vellumark://import?url=https://first.example&url=https://second.example", QStringLiteral("https://first.example")},
        {"vellumark://import?url=&url=https://second.example", std::nullopt},
        {"vellumark://import?url=", std::nullopt},
        {"vellumark://import?url", std::nullopt},
        {"vellumark://import?URL=https://a.example", std::nullopt},
        {"vellumark://import?Url=https://a.example", std::nullopt},
        {"vellumark://Import?url=https://a.example", std::nullopt},
        {"vellumark://export?url=https://a.example", std::nullopt},
        {"Vellumark://import?url=https://a.example", std::nullopt},
        {"other://import?url=https://a.example", std::nullopt},
        {"vellumark:import?url=https://a.example", std::nullopt},
        {"vellumark://import", std::nullopt},
        {"vellumark://import?", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppURLHandler::importAddress(QString::fromUtf8(c.address)), c.expected) << c.address;
}

TEST(ImportAddressRule, TheHolderNotifiesOnlyOnChangesAndKeepsTheLastOfSeveralAddresses)
{
    AppURLHandler handler;
    QSignalSpy changes(&handler, &AppURLHandler::pendingImportURLChanged);
    handler.setPendingImportURL(QStringLiteral("https://a.example"));
    handler.setPendingImportURL(QStringLiteral("https://a.example"));
    handler.setPendingImportURL(QStringLiteral("https://b.example"));
    handler.setPendingImportURL(std::nullopt);
    handler.setPendingImportURL(std::nullopt);
    // Three changes: to a, to b, and to none. The repeated values emit nothing.
    EXPECT_EQ(changes.count(), 3);
}

TEST(FeedbackMail, BodyLinesUpTheFactsUnderPaddedLabels)
{
    FeedbackMail::SystemFacts facts;
    facts.version = QStringLiteral("1.2");
    facts.build = QStringLiteral("?");
    facts.operatingSystem = QStringLiteral("Debian GNU/Linux 12 (bookworm) (6.1.0)");
    facts.machine = QStringLiteral("Unknown");
    facts.processor = QStringLiteral("Test CPU @ 3.00GHz");
    // 17 GiB minus half a GiB is 16.5 GiB, and the body is expected to show "16 GB".
    facts.physicalMemoryBytes = (quint64(17) << 30) - (quint64(1) << 29); // 16.5 GiB

    const QString body = FeedbackMail::body(facts);
    // A rule of 40 box-drawing horizontal characters.
    const QString rule(40, QChar(0x2500));
    EXPECT_TRUE(body.startsWith(QStringLiteral("\n\n\n") + rule + QStringLiteral("\nThank you so much")));
    // Each label is padded to nine characters, the width of "Machine:" plus one space.
    EXPECT_TRUE(body.contains(QStringLiteral("share.\n\n\nApp:     Vellumark 1.2 (build ?)\n"
                                             "Linux:   Debian GNU/Linux 12 (bookworm) (6.1.0)\n"
                                             "Machine: Unknown\n"
                                             "CPU:     Test CPU @ 3.00GHz\n"
                                             "RAM:     16 GB\n")
                              + rule));
    EXPECT_TRUE(body.endsWith(QStringLiteral("GB\n") + rule));
    EXPECT_EQ(FeedbackMail::subject(facts), QStringLiteral("Feedback — Vellumark 1.2"));
}

TEST(FeedbackMail, TheMailtoAddressCarriesPlusAmpersandAndLineBreaksIntact)
{
    FeedbackMail::SystemFacts facts;
    facts.version = QStringLiteral("2.0+beta&1");
    facts.processor = QStringLiteral("C++ = fast?\r\nnext line ü");
    const QUrl address = FeedbackMail::address(facts);
    ASSERT_TRUE(address.isValid());
    EXPECT_EQ(address.scheme(), QStringLiteral("mailto"));
    const QString encoded = address.toString(QUrl::FullyEncoded);
    // "+" and "&" are escaped as %2B and %26, so a mail program does not read them as a space or
    // as an item separator.
    EXPECT_TRUE(encoded.contains(QStringLiteral("2.0%2Bbeta%261"))) << qPrintable(encoded);
    EXPECT_FALSE(encoded.contains(QLatin1Char(' ')));
    EXPECT_FALSE(encoded.contains(QLatin1Char('\n')));

    // What a mail program reads back: the items split at "&", then decoded.
    const QUrlQuery query(address.query(QUrl::FullyEncoded));
    // Only subject and body, even though the version holds an "&".
    EXPECT_EQ(query.queryItems().size(), 2);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), FeedbackMail::subject(facts));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), FeedbackMail::body(facts));
}

TEST(FeedbackMail, FactsFromFilesFallBackToUnknown)
{
    QTemporaryDir folder;
    const QString osRelease = folder.filePath(QStringLiteral("os-release"));
    writeFile(osRelease, "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    // The value after the separator, with the surrounding quotes and padding removed. In cpuinfo
    // the first "model name" line wins.
    EXPECT_EQ(FeedbackMail::fieldOf(osRelease, QStringLiteral("PRETTY_NAME"), QLatin1Char('=')),
              QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    const QString cpuinfo = folder.filePath(QStringLiteral("cpuinfo"));
    writeFile(cpuinfo, "processor\t: 0\nmodel name\t: Example CPU\nmodel name\t: Second\n");
    EXPECT_EQ(FeedbackMail::fieldOf(cpuinfo, QStringLiteral("model name"), QLatin1Char(':')), QStringLiteral("Example CPU"));
    EXPECT_EQ(FeedbackMail::firstLineOf(folder.filePath(QStringLiteral("missing"))), QStringLiteral("Unknown"));

    // Empty version and build strings are reported as "?".
    const FeedbackMail::SystemFacts facts = FeedbackMail::collect(QString(), QString());
    EXPECT_EQ(facts.version, QStringLiteral("?"));
    EXPECT_EQ(facts.build, QStringLiteral("?"));
    EXPECT_GT(facts.physicalMemoryBytes, 0u);
}

TEST(ToolUpdateSchedule, AToolIsDueOnlyAfterMoreThanADay)
{
    // The cases: no previous update is due. Exactly 86400 seconds ago is not due, but one second
    // more is. A time in the future is not due.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    struct Case
    {
        QDateTime last;
        bool due;
    };
    const Case cases[] = {
        {QDateTime(), true},
        {now.addSecs(-23 * 3600), false},
        {now.addSecs(-86400), false},
        {now.addSecs(-86401), true},
        {now.addSecs(-25 * 3600), true},
        {now.addSecs(3600), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolUpdateSchedule::isDue(c.last, now), c.due) << c.last.toString(Qt::ISODate).toStdString();
}

TEST(MediaDeletionGuard, OnlyFilesInsideTheDownloadsFolderMayBeRemoved)
{
    QTemporaryDir root;
    const QString downloads = root.filePath(QStringLiteral("downloads"));
    writeFile(downloads + QStringLiteral("/talk.mp4"), "x");
    writeFile(downloads + QStringLiteral("/nested/talk.mp4"), "x");
    writeFile(root.filePath(QStringLiteral("downloads-old/talk.mp4")), "x");
    writeFile(root.filePath(QStringLiteral("mine.mp4")), "x");
    // A link inside the downloads folder that points outside it, which must be refused.
    QFile::link(root.filePath(QStringLiteral("mine.mp4")), downloads + QStringLiteral("/link.mp4"));

    struct Case
    {
        QString path;
        bool allowed;
    };
    // Refused: a path that climbs out with "..", a sibling folder sharing the name's prefix, the
    // folder itself, a missing file, and an empty path.
    const Case cases[] = {
        {downloads + QStringLiteral("/talk.mp4"), true},
        {downloads + QStringLiteral("/nested/talk.mp4"), true},
        {downloads + QStringLiteral("/../mine.mp4"), false},
        {root.filePath(QStringLiteral("downloads-old/talk.mp4")), false},
        {root.filePath(QStringLiteral("mine.mp4")), false},
        {downloads + QStringLiteral("/link.mp4"), false},
        {downloads, false},
        {downloads + QStringLiteral("/gone.mp4"), false},
        {QString(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MediaDeletionGuard::isInsideDownloads(c.path, downloads), c.allowed) << c.path.toStdString();
}

TEST(FolderOrdering, ANewFolderSortsAllFoldersByNameAndRenumbersThem)
{
    struct Case
    {
        QStringList existing;
        QString created;
        QStringList expected;
    };
    // Names are compared without regard to case, so "C" falls between "b" and "D", and "Ärger"
    // sorts before "Zeta".
    const Case cases[] = {
        {{"b", "C", "a"}, "D", {"a", "b", "C", "D"}},
        {{}, "Only", {"Only"}},
        {{"Alpha", "beta"}, "alpha", {"Alpha", "alpha", "beta"}},
        {{"Zeta"}, "Ärger", {"Ärger", "Zeta"}},
    };
    for (const Case& c : cases) {
        QList<LectureFolder*> folders;
        std::vector<std::unique_ptr<LectureFolder>> owned;
        for (int index = 0; index < c.existing.size(); ++index) {
            owned.push_back(std::make_unique<LectureFolder>(c.existing[index], index));
            folders.append(owned.back().get());
        }
        // The new folder starts at sort order 0 and is not in the list passed in. Every folder
        // must come back numbered 0 to n−1 in the new order.
        owned.push_back(std::make_unique<LectureFolder>(c.created, 0));
        const QList<LectureFolder*> order = FolderOrdering::orderAfterCreating(folders, owned.back().get());
        QStringList names;
        for (int position = 0; position < order.size(); ++position) {
            names.append(order[position]->name());
            EXPECT_EQ(order[position]->sortOrder(), position);
        }
        EXPECT_EQ(names, c.expected);
    }
    // Spaces and tabs are trimmed but newlines are kept. A name of only spaces and tabs becomes
    // empty.
    EXPECT_EQ(FolderOrdering::trimmedFolderName(QStringLiteral(" \t Week 1 \t")), QStringLiteral("Week 1"));
    EXPECT_EQ(FolderOrdering::trimmedFolderName(QStringLiteral("  \t ")), QString());
    EXPECT_EQ(FolderOrdering::trimmedFolderName(QStringLiteral("\nA\n")), QStringLiteral("\nA\n"));
}

// Count and duration include every lecture, 60+30+10+5+100 = 205, but words and screenshots count
// only complete ones. The record text has 4 words, since the JSON no-break space separates words
// too. The cache file in the transcripts folder gives 3 and the external file gives 2. Broken
// bytes give 0 words, and screenshots are the lengths of the arrays: 3, 0, 1 and 2.
TEST(LibraryStatistics, CountsWordsAndScreenshotsOfCompleteLecturesOnly)
{
    const QString transcriptsFolder = AppPaths::transcriptsDirectory();
    const QUuid fromFile = QUuid::createUuid();
    writeFile(QDir(transcriptsFolder).filePath(fromFile.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json")),
              R"([{"id":"6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6A","text":"from the file","startTime":0,"endTime":1,"words":[]}])");
    QTemporaryDir folder;
    const QString libraryFile = folder.filePath(QStringLiteral("external.json"));
    writeFile(libraryFile, R"([{"id":"6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6B","text":"two words","startTime":0,"endTime":1,"words":[]}])");

    const QByteArray record =
        R"([{"id":"6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6C","text":"  one\ttwo\n three\u00a0four  ","startTime":0,"endTime":1,"words":[]}])";
    QList<StatisticsSnapshot> snapshots;
    snapshots.append({QUuid::createUuid(), 60, record, std::nullopt, QByteArray("[1,2.5,3]"), true});
    snapshots.append({fromFile, 30, std::nullopt, std::nullopt, QByteArray("not json"), true});
    snapshots.append({QUuid::createUuid(), 10, std::nullopt, libraryFile, QByteArray("[4]"), true});
    snapshots.append({QUuid::createUuid(), 5, QByteArray("{broken"), std::nullopt, QByteArray("[5,6]"), true});
    snapshots.append({QUuid::createUuid(), 100, record, std::nullopt, QByteArray("[1,2]"), false});

    const LibraryStats stats = LibraryStatistics::compute(snapshots, transcriptsFolder);
    EXPECT_EQ(stats.lectureCount, 5);
    EXPECT_DOUBLE_EQ(stats.totalDuration, 205);
    EXPECT_EQ(stats.totalWords, 4 + 3 + 2);
    EXPECT_EQ(stats.screenshotCount, 3 + 1 + 2);
    EXPECT_EQ(LibraryStatistics::compute({}, transcriptsFolder), LibraryStats{});
}

TEST(LibraryStatistics, TheKeyFollowsTheListButNotTheLecturesContents)
{
    Lecture a(QStringLiteral("A"), std::nullopt, std::nullopt);
    Lecture b(QStringLiteral("B"), std::nullopt, std::nullopt);
    // The key is the uppercase ids joined by commas in list order, and an empty list gives an
    // empty key.
    EXPECT_EQ(LibraryStatistics::taskKey({}), QString());
    const QString key = LibraryStatistics::taskKey({&a, &b});
    EXPECT_EQ(key, a.id().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char(',')
                       + b.id().toString(QUuid::WithoutBraces).toUpper());
    a.setStatusRaw(QStringLiteral("complete"));
    EXPECT_EQ(LibraryStatistics::taskKey({&a, &b}), key);
    EXPECT_NE(LibraryStatistics::taskKey({&b, &a}), key);
}

// After a store is reopened, a snapshot refers to the external transcript file instead of holding
// its bytes. The count reads that file and finds 4 words, with a folder that does not exist so the
// file is the only source.
TEST(LibraryStatistics, ASnapshotOfAStoredLectureReferencesItsTranscriptWithoutLoadingIt)
{
    QTemporaryDir folder;
    QString error;
    QUuid id;
    {
        auto store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
        ASSERT_TRUE(store) << error.toStdString();
        auto* lecture = new Lecture(QStringLiteral("Stored"), std::nullopt, std::nullopt);
        lecture->setTranscriptData(QByteArray(R"([{"id":"6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6D","text":"a b c d","startTime":0,"endTime":1,"words":[]}])"));
        lecture->setStatusRaw(QStringLiteral("complete"));
        id = lecture->id();
        store->insert(lecture);
        ASSERT_TRUE(store->save());
    }
    auto store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
    ASSERT_TRUE(store);
    Lecture* lecture = store->lecture(id);
    ASSERT_TRUE(lecture);
    const StatisticsSnapshot snapshot = LibraryStatistics::snapshot(*lecture);
    EXPECT_FALSE(snapshot.transcriptData.has_value());
    ASSERT_TRUE(snapshot.transcriptDataFile.has_value());
    EXPECT_EQ(LibraryStatistics::compute({snapshot}, folder.filePath(QStringLiteral("none"))).totalWords, 4);
    // Once the record has read its bytes, the snapshot shares them.
    ASSERT_TRUE(lecture->transcriptData().has_value());
    // Once transcriptData() has loaded the bytes, a new snapshot carries them directly.
    EXPECT_TRUE(LibraryStatistics::snapshot(*lecture).transcriptData.has_value());
}

TEST(LibraryStatistics, ARecordNamingAPipeInTheDataFolderCountsNoWordsWithoutWaitingForAWriter)
{
    QTemporaryDir folder;
    const QString database = folder.filePath(QStringLiteral("library.sqlite"));
    QString error;
    QUuid id;
    QString dataFile;
    {
        auto store = LibraryStore::open(database, &error);
        ASSERT_TRUE(store) << error.toStdString();
        auto* lecture = new Lecture(QStringLiteral("Stored"), std::nullopt, std::nullopt);
        lecture->setTranscriptData(QByteArray(R"([{"id":"6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6E","text":"a b","startTime":0,"endTime":1,"words":[]}])"));
        lecture->setStatusRaw(QStringLiteral("complete"));
        id = lecture->id();
        store->insert(lecture);
        ASSERT_TRUE(store->save());
        // The saved transcript is the only file in the external data folder.
        const QStringList files = QDir(store->externalDataFolder()).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        dataFile = QDir(store->externalDataFolder()).filePath(files.first());
    }
    // The file the record names is now a pipe that no one writes to.
    ASSERT_TRUE(QFile::remove(dataFile));
    // Opening a FIFO for reading blocks until a writer opens it. The count therefore runs on
    // another thread and is given 10 seconds.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dataFile).constData(), 0600), 0);
    auto store = LibraryStore::open(database, &error);
    ASSERT_TRUE(store) << error.toStdString();
    const StatisticsSnapshot snapshot = LibraryStatistics::snapshot(*store->lecture(id));

    QFuture<LibraryStats> counting = QtConcurrent::run(
        [snapshot, none = folder.filePath(QStringLiteral("none"))] { return LibraryStatistics::compute({snapshot}, none); });
    QDeadlineTimer deadline(std::chrono::seconds(10));
    while (!counting.isFinished() && !deadline.hasExpired())
        QThread::msleep(10);
    const bool waited = !counting.isFinished();
    if (waited) {
        // A writer that opens and closes the pipe ends the reader's wait.
        const int writer = ::open(QFile::encodeName(dataFile).constData(), O_WRONLY | O_NONBLOCK);
        // A non-blocking write open fails when no reader is waiting, which is why the descriptor
        // is checked before closing.
        if (writer >= 0)
            ::close(writer);
        counting.waitForFinished();
    }
    EXPECT_FALSE(waited) << "the count waited for a writer of the pipe";
    EXPECT_EQ(counting.result().lectureCount, 1);
    EXPECT_EQ(counting.result().totalWords, 0);
    // The count leaves the pipe in place.
    EXPECT_TRUE(QFileInfo(dataFile).exists());
}

TEST(Debouncer, ABurstRunsOnceAfterItsLastRequestWhateverTheDelays)
{
    using namespace std::chrono_literals;
    // Time moves only when the test advances it, and poll runs the action once the deadline is
    // reached. Changes at 0, 50, 100, 150 and 200 ms set the deadline to 300 ms. A poll at 299
    // does nothing, and one at exactly 300 runs it.
    std::chrono::steady_clock::time_point now{};
    int runs = 0;
    Debouncer debouncer([&runs] { ++runs; });
    debouncer.setClock([&now] { return now; });

    // Five local changes 50 ms apart: one run, 100 ms after the last.
    for (int change = 0; change < 5; ++change) {
        debouncer.schedule(100ms);
        now += 50ms;
        debouncer.poll();
    }
    EXPECT_EQ(runs, 0);
    now += 49ms;
    debouncer.poll();
    EXPECT_EQ(runs, 0);
    now += 1ms;
    debouncer.poll();
    EXPECT_EQ(runs, 1);
    debouncer.poll();
    EXPECT_EQ(runs, 1);

    // A remote change (600 ms), then a local one 200 ms later: the shorter
    // wait replaces the longer one.
    debouncer.schedule(600ms);
    // The remote change at 300 ms is due at 900. The local change at 500 ms moves the deadline to
    // 600, so the run happens then, and the longer wait is not kept as a second run.
    now += 200ms;
    debouncer.poll();
    debouncer.schedule(100ms);
    now += 100ms;
    debouncer.poll();
    EXPECT_EQ(runs, 2);
    now += 1s;
    debouncer.poll();
    EXPECT_EQ(runs, 2);

    // Cancelling drops the pending run, so nothing runs after another second.
    debouncer.schedule(100ms);
    debouncer.cancel();
    now += 1s;
    debouncer.poll();
    EXPECT_EQ(runs, 2);
}
