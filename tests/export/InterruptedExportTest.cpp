// A lecture's first export into a folder that holds an earlier export sets
// the earlier media aside. Whatever step a kill stops it at, the next start
// leaves the folder with the earlier export whole or the new one whole, and
// nothing set aside or half written behind.

#include "export/ExportFolderLock.h"
#include "export/ExportFolderRecord.h"
#include "export/ExportManager.h"
#include "export/SetAsideMedia.h"
#include "library/Lecture.h"
#include "library/SettingsAccessors.h"
#include "platform/errors/ServiceError.h"
#include "platform/settings/UserDefaults.h"

#include "ChildProcess.h"
#include "ExfatImage.h"
#include "FolderTree.h"
#include "FullDisk.h"
#include "MediaFixtures.h"
#include "ReadOnlyFolder.h"
#include "TaskRunner.h"
#include "TestPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <linux/capability.h>

#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace vellumark;
using vellumark::test::ChildEnd;
using vellumark::test::runCaseInChild;

namespace {

const char* killStepVariable = "VELLUMARK_KILL_EXPORT_AT";
const char* rootVariable = "VELLUMARK_KILL_EXPORT_ROOT";
const char* mediaVariable = "VELLUMARK_KILL_EXPORT_MEDIA";
const char* recoverVariable = "VELLUMARK_RECOVER_EXPORTS_UNDER";

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CapturedScreenshot screenshot(double timestamp, QColor colour)
{
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(colour);
    return CapturedScreenshot{QUuid::createUuid(), image, QImage(), timestamp};
}

QList<TranscriptSegment> transcript()
{
    return {{QUuid::createUuid(), QStringLiteral("Cells are small."), 0.0, 1.6, {}}};
}

std::unique_ptr<Lecture> lecture()
{
    auto made = std::make_unique<Lecture>(QStringLiteral("Cells"), std::nullopt, std::nullopt);
    made->setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    return made;
}

void useExportRoot(const QString& root)
{
    UserDefaults::standard()->setValue(QStringLiteral("exportRootBookmark"), *SettingsAccessors::folderReference(root));
    UserDefaults::standard()->setValue(QStringLiteral("markdownExportEnabled"), true);
}

ChildEnd runChild(const QList<std::pair<const char*, QString>>& variables,
                  const QString& filter = QStringLiteral("InterruptedExportTest.AKillAtAnyStepLeavesOneWholeExportAfterTheNextStart"))
{
    return runCaseInChild(filter, variables);
}

// A user's own files in an earlier export's folder: a picture and hidden
// files among the pictures and beside the page, two of them under names of
// the set-aside form earlier versions used. Every export and start keeps them.
const QList<std::pair<QString, QByteArray>> usersFiles{
    {QStringLiteral("images/my-diagram.png"), "a user's diagram"},
    {QStringLiteral("images/.my-diagram.png.notes"), "a user's hidden notes"},
    {QStringLiteral(".replaced-index.html"), "a user's page of their own"},
    {QStringLiteral(".replaced-audio.m4a"), "a user's sound of their own"},
};

// The hidden entries of the folder that are neither the user's nor the
// record of the folder's lecture: what a set-aside or a write cut short left.
QStringList leftBehind(const QString& folder)
{
    QStringList hidden;
    for (const QString& path : test::folderTree(folder)) {
        const QString name = path.section(u' ', 0, 0);
        const bool usersOwn = std::any_of(usersFiles.cbegin(), usersFiles.cend(), [&](const auto& file) { return file.first == name; });
        if (!usersOwn && name != QLatin1String(ExportFolderRecord::fileName) && (path.startsWith(u'.') || path.contains(QStringLiteral("/."))))
            hidden.append(path);
    }
    return hidden;
}

void expectUsersFilesKept(const QString& folder)
{
    for (const auto& [name, bytes] : usersFiles)
        EXPECT_EQ(readAll(folder + u'/' + name), bytes) << name.toStdString();
}

// The pictures of the export's naming in the folder.
QStringList pictures(const QString& folder)
{
    return QDir(folder + QStringLiteral("/images")).entryList({QStringLiteral("[0-9]*.jpg")}, QDir::Files);
}

} // namespace

namespace {

// The page and every file it names are there, and nothing hidden is left.
void expectWholeNewExport(const QString& folder, const QByteArray& earlierPage)
{
    const QString page = QString::fromUtf8(readAll(folder + QStringLiteral("/index.html")));
    EXPECT_NE(page.toUtf8(), earlierPage);
    static const QRegularExpression picture(QStringLiteral("images/[0-9_.]+\\.jpg"));
    int named = 0;
    for (QRegularExpressionMatchIterator found = picture.globalMatch(page); found.hasNext(); ++named) {
        const QString name = found.next().captured();
        EXPECT_TRUE(QImage(folder + u'/' + name).width() > 0) << name.toStdString();
    }
    EXPECT_GE(named, 2);
    EXPECT_EQ(pictures(folder).size(), 2) << "the earlier picture is gone";
    ASSERT_TRUE(page.contains(QStringLiteral("audio.m4a")));
    EXPECT_GT(QFileInfo(folder + QStringLiteral("/audio.m4a")).size(), 1000) << "the new lecture's audio";
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/styles.css")).isFile());
    EXPECT_EQ(ExportFolderRecord::read(folder).state, ExportFolderRecord::Reading::State::lecture) << "the new export's record, whole";
    EXPECT_EQ(leftBehind(folder), QStringList()) << "nothing set aside or half written is left";
    expectUsersFilesKept(folder);
}

// A lecture whose media make a 2-second clip with sound.
QString makeMedia()
{
    const QString media = QDir::homePath() + QStringLiteral("/lecture.mkv");
    if (QFileInfo::exists(media))
        return media;
    EXPECT_TRUE(test::MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=5:duration=2", "-f", "lavfi", "-i",
                                                 "sine=frequency=440:duration=2:sample_rate=48000", "-c:v", "mpeg4", "-c:a", "libopus",
                                                 "-shortest", media}));
    return media;
}

// An earlier export of a lecture of the same name, with its own audio and
// picture and the user's own files, under the root, as a version that kept
// no record of the folder's lecture wrote it; its page was written well after
// its media (as when its notes were exported again). Its page's path.
QString writeEarlierExport(const QString& root)
{
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const auto earlier = lecture();
    const QString earlierAudio = QDir::homePath() + QStringLiteral("/earlier.m4a");
    EXPECT_TRUE(test::writeFiles(QDir::homePath(), {{QStringLiteral("earlier.m4a"), "the earlier lecture's sound"}}));
    const QString index = test::runOrThrow(ExportManager::exportLecture(*earlier, transcript(), {screenshot(1, Qt::green)}, std::nullopt,
                                                                        earlierAudio, std::nullopt, {}));
    const QString folder = QFileInfo(index).absolutePath();
    EXPECT_TRUE(QFile::remove(folder + u'/' + QLatin1String(ExportFolderRecord::fileName)));
    EXPECT_TRUE(test::writeFiles(folder, usersFiles));
    const QDateTime media = QDateTime::currentDateTime().addSecs(-7200);
    for (const QString& path : {folder + QStringLiteral("/audio.m4a"), folder + QStringLiteral("/images/0001_001.00.jpg"), index}) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(path == index ? media.addSecs(60) : media, QFileDevice::FileModificationTime));
    }
    return index;
}

// Kills the first export over an earlier one at each step, under the root;
// the next start leaves the earlier export or the new one whole.
void killAtEveryStep(const QString& root)
{
    ASSERT_TRUE(QDir().mkpath(root));
    useExportRoot(root);
    const QString media = makeMedia();
    struct Case
    {
        const char* step;
        bool newExportKept;
    } cases[] = {
        {"Exporting images… 1/2", false}, {"Extracting audio…", false}, {"Writing stylesheet…", false},
        {"Writing HTML…", false},         {"Writing Markdown…", true},  {"Export saved to ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const QString index = writeEarlierExport(root);
        const QString folder = QFileInfo(index).absolutePath();
        const QStringList before = test::folderTree(folder);
        const QByteArray earlierPage = readAll(index);

        const ChildEnd killed = runChild({{killStepVariable, QString::fromUtf8(c.step)}, {rootVariable, root}, {mediaVariable, media}});
        ASSERT_EQ(killed.status, QProcess::CrashExit) << "the export ran to its end:\n" << killed.output.toStdString();
        const ChildEnd nextStart = runChild({{recoverVariable, root}});
        ASSERT_EQ(nextStart.exitCode, 0) << nextStart.output.toStdString();

        if (!c.newExportKept) {
            EXPECT_EQ(leftBehind(folder), QStringList()) << "nothing set aside or half written is left";
            EXPECT_EQ(test::folderTree(folder), before) << "the earlier export, whole";
            EXPECT_EQ(readAll(index), earlierPage);
            continue;
        }
        expectWholeNewExport(folder, earlierPage);
    }
}

} // namespace

// Killed (SIGKILL, nothing of the program runs after it) at each step of
// the export; the next start sets the folder right.
TEST(InterruptedExportTest, AKillAtAnyStepLeavesOneWholeExportAfterTheNextStart)
{
    if (qEnvironmentVariableIsSet(recoverVariable)) {
        // The next start.
        const QStringList recovered = SetAsideMedia::recoverUnder({qEnvironmentVariable(recoverVariable)});
        std::printf("RECOVERED:%lld\n", static_cast<long long>(recovered.size()));
        return;
    }
    if (qEnvironmentVariableIsSet(killStepVariable)) {
        // The export that is killed.
        const QString step = qEnvironmentVariable(killStepVariable);
        useExportRoot(qEnvironmentVariable(rootVariable));
        auto item = lecture();
        item->setLocalFilePath(qEnvironmentVariable(mediaVariable));
        auto killAtStep = [step](const QString& text, double) {
            if (text.startsWith(step))
                std::raise(SIGKILL);
        };
        test::runOrThrow(ExportManager::exportLecture(*item, transcript(), {screenshot(1, Qt::red), screenshot(2, Qt::blue)}, std::nullopt,
                                                      std::nullopt, std::nullopt, killAtStep, {}, ExportManager::ExistingMedia::replace));
        FAIL() << "the export was to be killed at " << step.toStdString();
    }

    killAtEveryStep(QDir::homePath() + QStringLiteral("/Exports"));
}

// The same on an exFAT stick: no hard links, and a rename keeps the times.
TEST(InterruptedExportTest, AKillOnAFileSystemWithoutLinksLeavesOneWholeExport)
{
    test::ExfatImage stick;
    if (!stick.isMounted())
        GTEST_SKIP() << "no exFAT file system: " << stick.whyNot().toStdString();
    // What this test rests on.
    ASSERT_TRUE(test::writeFiles(stick.path(), {{QStringLiteral("a"), "a"}}));
    EXPECT_NE(::link(QFile::encodeName(stick.path() + "/a").constData(), QFile::encodeName(stick.path() + "/b").constData()), 0);
    QFile::remove(stick.path() + "/a");
    killAtEveryStep(stick.path() + QStringLiteral("/Exports"));
}

namespace {

void writeFolder(const QString& folder, const QList<std::pair<QString, QByteArray>>& files)
{
    ASSERT_TRUE(test::writeFiles(folder, files));
}

} // namespace

// The states a kill may leave inside the setting aside, its removal and its
// putting back: each is set right to one whole export, and the user's own
// files stay. Of what earlier versions left, only what their mark shows is
// theirs is set right; files of those names without it are a user's.
TEST(InterruptedExportTest, EveryStateOfTheSettingAsideIsSetRight)
{
    using Files = QList<std::pair<QString, QByteArray>>;
    const QString folder = QDir::homePath() + QStringLiteral("/Exports/2024-03-05 Cells");
    const Files earlierExport{{QStringLiteral("index.html"), "earlier page"},
                              {QStringLiteral("styles.css"), "style"},
                              {QStringLiteral("audio.m4a"), "earlier sound"},
                              {QStringLiteral("images/0001_001.00.jpg"), "earlier slide"},
                              {QStringLiteral("images/0003_003.00.jpg"), "earlier slide 3"}};
    const Files newExport{{QStringLiteral("index.html"), "new page"},
                          {QStringLiteral("styles.css"), "style"},
                          {QStringLiteral("audio.m4a"), "new sound"},
                          {QStringLiteral("images/0001_001.00.jpg"), "new slide"},
                          {QStringLiteral("images/0002_002.00.jpg"), "new slide 2"}};
    // A user's files, and their files under the names earlier versions set
    // media aside under (not beside those versions' own set-aside).
    const Files ownFiles{{QStringLiteral("images/my-diagram.png"), "a user's diagram"},
                         {QStringLiteral("images/.my-diagram.png.notes"), "a user's notes"},
                         {QStringLiteral(".my-settings"), "a user's hidden file"}};
    const Files ownFilesOfEarlierNames{{QStringLiteral(".replaced-index.html"), "a user's page"},
                                       {QStringLiteral(".replaced-audio.m4a"), "a user's sound"}};
    const auto treeOf = [&](const Files& files) {
        QDir(folder).removeRecursively();
        writeFolder(folder, files);
        return test::folderTree(folder);
    };

    const auto aside = [&](const QString& path) { return folder + QStringLiteral("/.vellumark-set-aside/") + path; };
    const auto writeNew = [&](const QString& name, const QByteArray& bytes) { ASSERT_TRUE(test::writeFiles(folder, {{name, bytes}})); };
    // As an export does: the journal written and the media moved aside.
    const auto setAside = [&] { SetAsideMedia moved(folder); };
    const auto moveBack = [&](const QString& path) {
        QFile::remove(folder + u'/' + path);
        ASSERT_TRUE(QFile::rename(aside(path), folder + u'/' + path)) << path.toStdString();
    };
    const auto moveAllBack = [&] {
        for (const char* path : {"audio.m4a", "images/0001_001.00.jpg", "images/0003_003.00.jpg"})
            moveBack(QString::fromUtf8(path));
    };
    const auto replacePage = [&] {
        // As the atomic writer does: a new file takes the page's name.
        writeNew(QStringLiteral(".index.html.vellumark-tmp-Ab12Cd"), "new page");
        ASSERT_TRUE(::rename(QFile::encodeName(folder + "/.index.html.vellumark-tmp-Ab12Cd").constData(), QFile::encodeName(folder + "/index.html").constData()) == 0);
    };
    const auto writeNewMedia = [&] {
        writeNew("images/0001_001.00.jpg", "new slide"); writeNew("images/0002_002.00.jpg", "new slide 2"); writeNew("audio.m4a", "new sound");
    };
    // What earlier versions did: the page's second name, a hard link; a
    // journal beside the page; the audio and the whole pictures' folder
    // moved to ".replaced-" names.
    const auto link = [&] { ASSERT_EQ(::link(QFile::encodeName(folder + "/index.html").constData(), QFile::encodeName(folder + "/.replaced-index.html").constData()), 0); };
    const auto earlierJournal = [&] {
        writeNew(QStringLiteral(".replaced-journal"), "earlier-page sha256 " + QCryptographicHash::hash("earlier page", QCryptographicHash::Sha256).toHex() + '\n');
    };
    const auto moveWholeAside = [&] {
        for (const char* name : {"audio.m4a", "images"})
            ASSERT_TRUE(QFile::rename(folder + u'/' + QString::fromUtf8(name), folder + "/.replaced-" + QString::fromUtf8(name)));
    };

    enum class Outcome { earlier, replaced, untouched };
    enum class Version { current, earlier };
    struct Case
    {
        const char* state;
        std::function<void()> make;
        Outcome outcome;
        Version version = Version::current;
    } cases[] = {
        {"the set-aside folder made, the journal not yet", [&] { QDir().mkpath(aside(QStringLiteral("images"))); }, Outcome::earlier},
        {"journal written", [&] { setAside(); moveAllBack(); }, Outcome::earlier},
        {"audio moved aside", [&] { setAside(); moveBack("images/0001_001.00.jpg"); moveBack("images/0003_003.00.jpg"); }, Outcome::earlier},
        {"media moved aside", [&] { setAside(); }, Outcome::earlier},
        {"new pictures and audio half written",
         [&] {
             setAside();
             writeNew("images/0001_001.00.jpg", "new slide");
             writeNew(".audio.m4a.vellumark-tmp-Zz9Yy8", "half a sound");
             writeNew("images/.0002_002.00.jpg.vellumark-tmp-q1W2e3", "half a slide");
         },
         Outcome::earlier},
        {"new stylesheet written", [&] { setAside(); writeNew("images/0001_001.00.jpg", "new slide"); writeNew("audio.m4a", "new sound"); }, Outcome::earlier},
        {"new page written", [&] { setAside(); writeNewMedia(); replacePage(); }, Outcome::replaced},
        {"earlier audio removed, pictures not yet", [&] { setAside(); writeNewMedia(); replacePage(); QFile::remove(aside("audio.m4a")); }, Outcome::replaced},
        {"earlier media removed, journal not yet",
         [&] {
             setAside(); writeNewMedia(); replacePage();
             for (const char* path : {"audio.m4a", "images/0001_001.00.jpg", "images/0003_003.00.jpg"})
                 QFile::remove(aside(QString::fromUtf8(path)));
         },
         Outcome::replaced},
        {"journal removed, folders not yet",
         [&] {
             setAside(); writeNewMedia(); replacePage();
             for (const char* path : {"audio.m4a", "images/0001_001.00.jpg", "images/0003_003.00.jpg", "journal"})
                 QFile::remove(aside(QString::fromUtf8(path)));
         },
         Outcome::replaced},
        {"earlier pictures put back, audio not yet",
         [&] { setAside(); writeNewMedia(); moveBack("images/0001_001.00.jpg"); moveBack("images/0003_003.00.jpg"); }, Outcome::earlier},
        {"everything put back, journal left", [&] { setAside(); writeNewMedia(); moveAllBack(); }, Outcome::earlier},
        {"an earlier version's second name of the page made", [&] { link(); }, Outcome::earlier, Version::earlier},
        {"an earlier version's media moved aside", [&] { link(); moveWholeAside(); writeNew("images/0001_001.00.jpg", "new slide"); }, Outcome::earlier, Version::earlier},
        {"an earlier version's journal written, media moved aside",
         [&] { earlierJournal(); moveWholeAside(); writeNew("images/0001_001.00.jpg", "new slide"); }, Outcome::earlier, Version::earlier},
        {"an earlier version's journal written, new page written",
         [&] { earlierJournal(); moveWholeAside(); writeNewMedia(); replacePage(); }, Outcome::replaced, Version::earlier},
        {"a user's files of the earlier versions' names, with another page",
         [&] { replacePage(); writeNew(QStringLiteral(".replaced-images/0001_001.00.jpg"), "a user's copy"); }, Outcome::untouched},
    };
    const QStringList earlierTree = treeOf(earlierExport + ownFiles + ownFilesOfEarlierNames);
    const QStringList replacedTree = treeOf(newExport + ownFiles + ownFilesOfEarlierNames);
    const QStringList earlierVersionsEarlierTree = treeOf(earlierExport + ownFiles);
    const QStringList earlierVersionsReplacedTree = treeOf(newExport + ownFiles);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        QDir(folder).removeRecursively();
        writeFolder(folder, earlierExport + ownFiles + (c.version == Version::current ? ownFilesOfEarlierNames : Files{}));
        c.make();
        // Times tell nothing (a FAT stick's rename keeps them, a network
        // share's are coarse): every file has the same.
        const QDateTime same = QDateTime::currentDateTime().addSecs(-1800);
        for (const QString& name : test::folderTree(folder)) {
            QFile file(folder + u'/' + name.section(u' ', 0, 0));
            if (file.open(QIODevice::ReadWrite))
                file.setFileTime(same, QFileDevice::FileModificationTime);
        }
        const QStringList made = test::folderTree(folder);
        const SetAsideMedia::Recovery recovery = SetAsideMedia::recover(folder);
        switch (c.outcome) {
        case Outcome::earlier:
            EXPECT_NE(recovery, SetAsideMedia::Recovery::nothing);
            EXPECT_EQ(test::folderTree(folder), c.version == Version::current ? earlierTree : earlierVersionsEarlierTree);
            break;
        case Outcome::replaced:
            EXPECT_NE(recovery, SetAsideMedia::Recovery::nothing);
            EXPECT_EQ(test::folderTree(folder), c.version == Version::current ? replacedTree : earlierVersionsReplacedTree);
            break;
        case Outcome::untouched:
            EXPECT_EQ(recovery, SetAsideMedia::Recovery::nothing);
            EXPECT_EQ(test::folderTree(folder), made);
            break;
        }
        EXPECT_EQ(SetAsideMedia::recover(folder), SetAsideMedia::Recovery::nothing) << "set right once";
    }
}

namespace {

// Runs this test program as another process of the application's: its own
// home and data folder, the export root given, only its start-up's setting
// right of export folders. The folders it set right.
int startAnotherProcess(const QString& root)
{
    const QString home = QDir::homePath() + QStringLiteral("/other-user");
    QDir().mkpath(home);
    const ChildEnd started = runChild({{recoverVariable, root},
                                       {test::TestEnvironment::caseHomeVariable, home},
                                       {"HOME", home},
                                       {"XDG_DATA_HOME", home + QStringLiteral("/.local/share")},
                                       {"XDG_CONFIG_HOME", home + QStringLiteral("/.config")}});
    static const QRegularExpression count(QStringLiteral("RECOVERED:([0-9]+)"));
    const QRegularExpressionMatch found = count.match(QString::fromUtf8(started.output));
    EXPECT_EQ(started.exitCode, 0) << started.output.toStdString();
    return found.hasMatch() ? found.captured(1).toInt() : -1;
}

} // namespace

// Another process starts, with its own data folder and the same export
// root, at each step of a first export over an earlier one: it leaves the
// folder alone, the page is whole and the export's report is true.
TEST(InterruptedExportTest, AnotherProcessStartingDuringAnExportLeavesItsFolderAlone)
{
    const QString root = QDir::homePath() + QStringLiteral("/Shared exports");
    ASSERT_TRUE(QDir().mkpath(root));
    useExportRoot(root);
    const QString media = makeMedia();
    for (const char* step : {"Exporting images…", "Exporting images… 2/2", "Extracting audio…", "Writing stylesheet…", "Building page…",
                             "Writing HTML…", "Writing Markdown…", "Export saved to "}) {
        SCOPED_TRACE(step);
        const QString index = writeEarlierExport(root);
        const QString folder = QFileInfo(index).absolutePath();
        const QByteArray earlierPage = readAll(index);
        auto item = lecture();
        item->setLocalFilePath(media);
        int othersSetRight = -1;
        QString lastReport;
        auto onProgress = [&](const QString& text, double) {
            lastReport = text;
            if (othersSetRight < 0 && text.startsWith(QString::fromUtf8(step)))
                othersSetRight = startAnotherProcess(root);
        };
        const QString written = test::runOrThrow(ExportManager::exportLecture(*item, transcript(), {screenshot(1, Qt::red), screenshot(2, Qt::blue)},
                                                                              std::nullopt, std::nullopt, std::nullopt, onProgress, {},
                                                                              ExportManager::ExistingMedia::replace));
        EXPECT_EQ(othersSetRight, 0) << "the other process touched the folder being written";
        EXPECT_EQ(written, index);
        EXPECT_TRUE(lastReport.startsWith(QStringLiteral("Export saved to "))) << lastReport.toStdString();
        expectWholeNewExport(folder, earlierPage);
    }
}

// Media that leave the folder while the page is written (taken by someone
// else): the export fails with its reason instead of reporting success.
TEST(InterruptedExportTest, AnExportWhoseMediaAreNotInPlaceIsNoSuccess)
{
    const QString root = QDir::homePath() + QStringLiteral("/Exports");
    ASSERT_TRUE(QDir().mkpath(root));
    useExportRoot(root);
    const QString media = makeMedia();
    struct Case
    {
        const char* step;
        bool earlierKept;
    } cases[] = {{"Writing HTML…", true}, {"Writing Markdown…", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const QString index = writeEarlierExport(root);
        const QString folder = QFileInfo(index).absolutePath();
        const QStringList before = test::folderTree(folder);
        auto item = lecture();
        item->setLocalFilePath(media);
        QString lastReport;
        auto onProgress = [&](const QString& text, double) {
            lastReport = text;
            if (text.startsWith(QString::fromUtf8(c.step)))
                QFile::remove(folder + QStringLiteral("/images/0002_002.00.jpg"));
        };
        try {
            test::runOrThrow(ExportManager::exportLecture(*item, transcript(), {screenshot(1, Qt::red), screenshot(2, Qt::blue)}, std::nullopt,
                                                          std::nullopt, std::nullopt, onProgress, {}, ExportManager::ExistingMedia::replace));
            ADD_FAILURE() << "reported as a success";
        } catch (const ExportError& error) {
            EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("images/0002_002.00.jpg"))) << error.localizedDescription().toStdString();
        }
        EXPECT_FALSE(lastReport.startsWith(QStringLiteral("Export saved to "))) << lastReport.toStdString();
        if (c.earlierKept)
            EXPECT_EQ(test::folderTree(folder), before) << "the earlier export, whole";
        EXPECT_EQ(leftBehind(folder), QStringList());
        expectUsersFilesKept(folder);
    }
}

// An export of a folder another export is writing waits for it, and one
// stopped while it waits leaves the folder as it was.
TEST(InterruptedExportTest, AnExportWaitsForTheFolderAnotherExportIsWriting)
{
    const QString root = QDir::homePath() + QStringLiteral("/Exports");
    ASSERT_TRUE(QDir().mkpath(root));
    useExportRoot(root);
    const QString index = writeEarlierExport(root);
    const QString folder = QFileInfo(index).absolutePath();
    const QStringList before = test::folderTree(folder);
    auto item = lecture();

    // Stopped while it waits.
    std::optional<ExportFolderLock> other = ExportFolderLock::tryTake(folder);
    ASSERT_EQ(other->outcome(), ExportFolderLock::Outcome::held);
    EXPECT_EQ(ExportFolderLock::tryTake(folder).outcome(), ExportFolderLock::Outcome::busy);
    std::stop_source stop;
    QTimer::singleShot(200, [&] { stop.request_stop(); });
    bool reported = false;
    const auto stopped = [&] {
        test::runOrThrow(ExportManager::exportLecture(*item, transcript(), {screenshot(1, Qt::red)}, std::nullopt, std::nullopt, std::nullopt,
                                                      [&](const QString&, double) { reported = true; }, stop.get_token(),
                                                      ExportManager::ExistingMedia::replace));
    };
    EXPECT_THROW(stopped(), CancellationError);
    EXPECT_FALSE(reported);
    EXPECT_EQ(test::folderTree(folder), before);

    // Let go of: the export runs then.
    bool released = false;
    bool reportedWhileHeld = false;
    QTimer::singleShot(200, [&] {
        released = true;
        other.reset();
    });
    test::runOrThrow(ExportManager::exportLecture(*item, transcript(), {screenshot(1, Qt::red), screenshot(2, Qt::blue)}, std::nullopt,
                                                  std::nullopt, std::nullopt, [&](const QString&, double) { reportedWhileHeld |= !released; },
                                                  {}, ExportManager::ExistingMedia::replace));
    EXPECT_TRUE(released);
    EXPECT_FALSE(reportedWhileHeld);
    EXPECT_EQ(leftBehind(folder), QStringList());
    EXPECT_EQ(pictures(folder).size(), 2);
    expectUsersFilesKept(folder);
    EXPECT_EQ(ExportFolderLock::tryTake(folder).outcome(), ExportFolderLock::Outcome::held) << "let go of at the end";
}

// What the folder's lock reads: one another export holds is busy, one that is
// not there absent (the export makes it and asks again), and one that cannot
// be opened is refused with the system's reason, which the export tells
// instead of asking again.
TEST(InterruptedExportTest, TheFolderLockTellsAFolderThatCannotBeOpenedFromOneBeingWritten)
{
    const QString root = QDir::homePath() + QStringLiteral("/Locked exports");
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/held")));
    ASSERT_TRUE(test::writeFiles(root, {{QStringLiteral("a file"), "a user's file"}}));
    const ExportFolderLock other = ExportFolderLock::tryTake(root + QStringLiteral("/held"));
    ASSERT_EQ(other.outcome(), ExportFolderLock::Outcome::held);
    EXPECT_EQ(ExportFolderLock::tryTake(root + QStringLiteral("/held")).outcome(), ExportFolderLock::Outcome::busy);
    EXPECT_EQ(ExportFolderLock::tryTake(root + QStringLiteral("/not there")).outcome(), ExportFolderLock::Outcome::absent);
    const ExportFolderLock file = ExportFolderLock::tryTake(root + QStringLiteral("/a file"));
    EXPECT_EQ(file.outcome(), ExportFolderLock::Outcome::refused);
    EXPECT_EQ(file.reason(), qt_error_string(ENOTDIR));
}

// An export whose folder cannot be made or opened fails at once with the
// system's reason and leaves the root as it was: only another export's
// writing is waited for. A stop a minute on stands for the user's abort, so
// that an export that would wait for ever ends the case.
TEST(InterruptedExportTest, AnExportWhoseFolderCannotBeMadeFailsWithItsReason)
{
    const bool privileged = ::geteuid() == 0;
    const QString exportName = QStringLiteral("2024-03-05 Cells");
    const QString localRoot = QDir::homePath() + QStringLiteral("/Unwritable exports");
    // The root on the local disk anew, holding the files given.
    const auto rootHolding = [&](const QList<std::pair<QString, QByteArray>>& files) {
        QDir(localRoot).removeRecursively();
        EXPECT_TRUE(test::writeFiles(localRoot, files));
        return localRoot;
    };
    struct Case
    {
        const char* name;
        std::optional<QString> libraryFolder;
        // The root, made as the case needs; empty when the case cannot be
        // made on this machine.
        std::function<QString(std::unique_ptr<test::ReadOnlyFolder>&)> makeRoot;
        QString reason;
    } cases[] = {
        {"the export root on a read-only file system, or one the user may not write", std::nullopt,
         [](std::unique_ptr<test::ReadOnlyFolder>& readOnly) {
             readOnly = std::make_unique<test::ReadOnlyFolder>();
             return readOnly->isReadOnly() ? readOnly->path() : QString();
         },
         {}},
        {"a file in place of the library folder's directory", QStringLiteral("Biology"),
         [&](std::unique_ptr<test::ReadOnlyFolder>&) { return rootHolding({{QStringLiteral("Biology"), "a user's file"}}); },
         qt_error_string(ENOTDIR)},
        {"a file in place of the export folder", std::nullopt,
         [&](std::unique_ptr<test::ReadOnlyFolder>&) { return rootHolding({{exportName, "a user's file"}}); }, qt_error_string(ENOTDIR)},
        {"an export folder the user may not open", std::nullopt,
         [&](std::unique_ptr<test::ReadOnlyFolder>&) {
             rootHolding({{exportName + QStringLiteral("/notes.txt"), "a user's file"}});
             ::chmod(QFile::encodeName(localRoot + u'/' + exportName).constData(), 0);
             return privileged ? QString() : localRoot;
         },
         qt_error_string(EACCES)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<test::ReadOnlyFolder> readOnly;
        const QString root = c.makeRoot(readOnly);
        if (root.isEmpty()) {
            std::printf("Not tried as root, who opens and writes any folder it may not mount: %s\n", c.name);
            continue;
        }
        const QString reason = readOnly ? readOnly->expectedReason() : c.reason;
        useExportRoot(root);
        const QStringList before = test::folderTree(root);
        std::stop_source abort;
        QTimer abortTimer;
        abortTimer.setSingleShot(true);
        QObject::connect(&abortTimer, &QTimer::timeout, [&] { abort.request_stop(); });
        abortTimer.start(60000);
        QElapsedTimer took;
        took.start();
        try {
            test::runOrThrow(ExportManager::exportLecture(*lecture(), transcript(), {screenshot(1, Qt::red)}, std::nullopt, std::nullopt,
                                                          c.libraryFolder, {}, abort.get_token(), ExportManager::ExistingMedia::replace));
            ADD_FAILURE() << "exported";
        } catch (const ExportError& error) {
            EXPECT_TRUE(error.localizedDescription().contains(reason)) << error.localizedDescription().toStdString();
            EXPECT_TRUE(error.localizedDescription().contains(root)) << error.localizedDescription().toStdString();
        } catch (const CancellationError&) {
            ADD_FAILURE() << "still waiting after a minute";
        }
        std::printf("%s: failed after %lld ms\n", c.name, static_cast<long long>(took.elapsed()));
        EXPECT_EQ(test::folderTree(root), before);
        ::chmod(QFile::encodeName(root + u'/' + exportName).constData(), 0700);
    }
}

// A lecture's first export into a folder that holds an earlier export, where
// the earlier media cannot be set aside: on a read-only file system (or
// one the user may not write) the hidden folder cannot be made, on a full
// disk its record cannot be written. The export fails with the system's
// reason, and the root is left as it was: no hidden folder, nothing the
// export made.
TEST(InterruptedExportTest, EarlierMediaThatCannotBeSetAsideFailTheExportWithTheReasonAndLeaveNothingHidden)
{
    // The earlier export, as a version that kept no record of the folder's
    // lecture wrote it.
    const auto exportOnce = [](const QString& root) {
        useExportRoot(root);
        const QString index = test::runOrThrow(ExportManager::exportLecture(
            *lecture(), transcript(), {screenshot(1, Qt::red), screenshot(3, Qt::blue)}, std::nullopt, std::nullopt, std::nullopt, {}));
        ASSERT_TRUE(QFile::remove(QFileInfo(index).absolutePath() + u'/' + QLatin1String(ExportFolderRecord::fileName)));
    };
    enum class Root { readOnly, full };
    for (const Root kind : {Root::readOnly, Root::full}) {
        SCOPED_TRACE(kind == Root::readOnly ? "a read-only root" : "a full disk");
        std::unique_ptr<test::ReadOnlyFolder> readOnly;
        std::unique_ptr<test::FullDisk> disk;
        QString root;
        QString reason;
        if (kind == Root::readOnly) {
            readOnly = std::make_unique<test::ReadOnlyFolder>([&](const QString& path) { exportOnce(path); });
            if (!readOnly->isReadOnly()) {
                std::printf("Not tried as root, who writes any folder it may not mount\n");
                continue;
            }
            root = readOnly->path();
            reason = readOnly->expectedReason();
        } else {
            disk = std::make_unique<test::FullDisk>();
            if (disk->failingFileBytes() > 1) {
                std::printf("Not tried: the stand-in for a full disk lets small files be written\n");
                continue;
            }
            root = disk->path();
            exportOnce(root);
            disk->fill();
            reason = disk->expectedReason();
        }
        useExportRoot(root);
        const QString folder = root + QStringLiteral("/2024-03-05 Cells");
        ASSERT_TRUE(QFile::exists(folder + QStringLiteral("/index.html")));
        const QStringList before = test::folderTree(root);
        try {
            test::runOrThrow(ExportManager::exportLecture(*lecture(), transcript(), {screenshot(1, Qt::green)}, std::nullopt,
                                                          std::nullopt, std::nullopt, {}, {}, ExportManager::ExistingMedia::replace));
            ADD_FAILURE() << "exported";
        } catch (const ExportError& error) {
            const QString description = error.localizedDescription();
            EXPECT_TRUE(description.contains(QStringLiteral("could not be set aside"))) << description.toStdString();
            EXPECT_TRUE(description.contains(reason)) << description.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/.vellumark-set-aside"))) << "no hidden folder is left";
        EXPECT_EQ(test::folderTree(root), before) << "the root as it was";
    }
}

namespace {

// Without the power to pass over file permissions on this thread while it
// lives: as root, the test process opens and reads any file, which no user
// of the application does. Does nothing for another user.
class WithoutPermissionOverride
{
public:
    WithoutPermissionOverride()
    {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::copy(std::begin(m_saved), std::end(m_saved), std::begin(lowered));
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            lowered[capability / 32].effective &= ~(1u << (capability % 32));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

// A file whose reading fails as on a failing disk, with an input/output
// error: the process's own memory, read from its unmapped start, mounted
// over the file while this lives (root only). whyNot() says why it could
// not be made.
class FailingFile
{
public:
    explicit FailingFile(const QString& path)
        : m_path(QFile::encodeName(path))
    {
        if (::mount("/proc/self/mem", m_path.constData(), nullptr, MS_BIND, nullptr) == 0)
            m_mounted = true;
        else
            m_whyNot = qt_error_string(errno);
    }
    ~FailingFile()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    FailingFile(const FailingFile&) = delete;
    FailingFile& operator=(const FailingFile&) = delete;

    bool isMounted() const { return m_mounted; }
    QString whyNot() const { return m_whyNot; }

private:
    QByteArray m_path;
    bool m_mounted = false;
    QString m_whyNot;
};

} // namespace

// A lecture's first export over an earlier page that cannot be read, on a
// failing disk or as a file the user may not read: the export fails at once
// with the system's reason, and the folder stays as it was.
TEST(InterruptedExportTest, AnEarlierPageThatCannotBeReadFailsTheExportWithTheReason)
{
    const QString root = QDir::homePath() + QStringLiteral("/Exports");
    ASSERT_TRUE(QDir().mkpath(root));
    useExportRoot(root);
    enum class Page { onAFailingDisk, notReadable };
    for (const Page kind : {Page::onAFailingDisk, Page::notReadable}) {
        SCOPED_TRACE(kind == Page::onAFailingDisk ? "a page on a failing disk" : "a page the user may not read");
        const QString index = writeEarlierExport(root);
        const QString folder = QFileInfo(index).absolutePath();
        std::unique_ptr<FailingFile> failing;
        QString reason;
        if (kind == Page::onAFailingDisk) {
            failing = std::make_unique<FailingFile>(index);
            if (!failing->isMounted()) {
                std::printf("Not tried: no file could be mounted over the page: %s\n", qPrintable(failing->whyNot()));
                continue;
            }
            reason = qt_error_string(EIO);
        } else {
            ASSERT_EQ(::chmod(QFile::encodeName(index).constData(), 0), 0);
            reason = qt_error_string(EACCES);
        }
        const QStringList before = test::folderTree(folder);
        {
            const WithoutPermissionOverride asAUser;
            try {
                test::runOrThrow(ExportManager::exportLecture(*lecture(), transcript(), {screenshot(1, Qt::red)}, std::nullopt,
                                                              std::nullopt, std::nullopt, {}, {}, ExportManager::ExistingMedia::replace));
                ADD_FAILURE() << "exported";
            } catch (const ExportError& error) {
                const QString description = error.localizedDescription();
                EXPECT_TRUE(description.contains(QStringLiteral("The earlier page in \"%1\" could not be read: %2").arg(folder, reason)))
                    << description.toStdString();
            }
        }
        EXPECT_EQ(test::folderTree(folder), before);
        EXPECT_EQ(leftBehind(folder), QStringList());
        failing.reset();
        ::chmod(QFile::encodeName(index).constData(), 0644);
    }
}

// A lecture's first export into a new folder killed after its record and
// before its page (its pictures, audio and stylesheet written, a second
// write of the record cut short): the next start finds nothing to set right
// and no export; another lecture of the name writes nothing there; the
// lecture's next export writes its page there and leaves nothing half
// written behind.
TEST(InterruptedExportTest, AFirstExportKilledBeforeItsPageLeavesTheFolderToItsLecture)
{
    const QString root = QDir::homePath() + QStringLiteral("/Exports");
    QDir(root).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root));
    useExportRoot(root);
    const auto item = lecture();
    const QString folder = *ExportManager::exportDirectory(*item, std::nullopt);
    const QString cutShort = QStringLiteral("..vellumark-lecture.vellumark-tmp-Ab12Cd");
    ASSERT_TRUE(test::writeFiles(folder, {{QStringLiteral("images/0001_001.00.jpg"), "a slide"},
                                          {QStringLiteral("audio.m4a"), "a sound"},
                                          {QStringLiteral("styles.css"), "a style"},
                                          {cutShort, "lecture 12"}}));
    QFile killedWrite(folder + u'/' + cutShort);
    ASSERT_TRUE(killedWrite.open(QIODevice::ReadWrite));
    ASSERT_TRUE(killedWrite.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    killedWrite.close();
    ASSERT_EQ(ExportFolderRecord::write(folder, item->id()), std::nullopt);
    const QStringList left = test::folderTree(folder);

    EXPECT_EQ(SetAsideMedia::recoverUnder({root}), QStringList());
    EXPECT_EQ(ExportManager::scanExportRoots().entries, QList<ExportManager::DiskExportEntry>{});
    EXPECT_EQ(test::folderTree(folder), left);

    EXPECT_THROW(test::runOrThrow(ExportManager::exportLecture(*lecture(), transcript(), {screenshot(1, Qt::green)}, std::nullopt,
                                                               std::nullopt, std::nullopt, {}, {}, ExportManager::ExistingMedia::replace)),
                 ExportError);
    EXPECT_EQ(test::folderTree(folder), left) << "another lecture of the name wrote there";

    const QString index = test::runOrThrow(ExportManager::exportLecture(*item, transcript(), {screenshot(1, Qt::red), screenshot(2, Qt::blue)},
                                                                        std::nullopt, std::nullopt, std::nullopt, {}, {},
                                                                        ExportManager::ExistingMedia::replace));
    EXPECT_EQ(index, folder + QStringLiteral("/index.html"));
    EXPECT_EQ(pictures(folder).size(), 2);
    EXPECT_EQ(ExportFolderRecord::read(folder), (ExportFolderRecord::Reading{ExportFolderRecord::Reading::State::lecture, item->id()}));
    EXPECT_EQ(leftBehind(folder), QStringList()) << "nothing half written is left";
}
