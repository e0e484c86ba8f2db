// A lecture's first export into a folder that holds an earlier export sets
// the earlier media aside. Whatever step a kill stops it at, the next start
// leaves the folder with the earlier export whole or the new one whole, and
// nothing set aside or half written behind.

#include "export/ExportManager.h"
#include "export/SetAsideMedia.h"
#include "library/Lecture.h"
#include "library/SettingsAccessors.h"
#include "platform/settings/UserDefaults.h"

#include "ChildProcess.h"
#include "FolderTree.h"
#include "MediaFixtures.h"
#include "TaskRunner.h"
#include "TestPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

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

ChildEnd runChild(const QList<std::pair<const char*, QString>>& variables)
{
    return runCaseInChild(QStringLiteral("InterruptedExportTest.AKillAtAnyStepLeavesOneWholeExportAfterTheNextStart"), variables);
}

// The folder's files without the set-aside and temporary ones: what a
// reader of the export sees.
QStringList hiddenEntries(const QString& folder)
{
    QStringList hidden;
    for (const QString& path : test::folderTree(folder)) {
        if (path.startsWith(u'.') || path.contains(QStringLiteral("/.")))
            hidden.append(path);
    }
    return hidden;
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

    const QString root = QDir::homePath() + QStringLiteral("/Exports");
    ASSERT_TRUE(QDir().mkpath(root));
    useExportRoot(root);
    const QString media = QDir::homePath() + QStringLiteral("/lecture.mkv");
    ASSERT_TRUE(test::MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=5:duration=2", "-f", "lavfi", "-i",
                                                 "sine=frequency=440:duration=2:sample_rate=48000", "-c:v", "mpeg4", "-c:a", "libopus",
                                                 "-shortest", media}));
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
        // An earlier export of another lecture of the same name, with its
        // own audio and picture.
        QDir(root).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root));
        const auto earlier = lecture();
        const QString earlierAudio = QDir::homePath() + QStringLiteral("/earlier.m4a");
        ASSERT_TRUE(test::writeFiles(QDir::homePath(), {{QStringLiteral("earlier.m4a"), "the earlier lecture's sound"}}));
        const QString index = test::runOrThrow(ExportManager::exportLecture(*earlier, transcript(), {screenshot(1, Qt::green)}, std::nullopt,
                                                                            earlierAudio, std::nullopt, {}));
        const QString folder = QFileInfo(index).absolutePath();
        const QStringList before = test::folderTree(folder);
        const QByteArray earlierPage = readAll(index);

        const ChildEnd killed = runChild({{killStepVariable, QString::fromUtf8(c.step)}, {rootVariable, root}, {mediaVariable, media}});
        ASSERT_EQ(killed.status, QProcess::CrashExit) << "the export ran to its end:\n" << killed.output.toStdString();
        const ChildEnd nextStart = runChild({{recoverVariable, root}});
        ASSERT_EQ(nextStart.exitCode, 0) << nextStart.output.toStdString();

        EXPECT_EQ(hiddenEntries(folder), QStringList()) << "nothing set aside or half written is left";
        if (!c.newExportKept) {
            EXPECT_EQ(test::folderTree(folder), before) << "the earlier export, whole";
            continue;
        }
        // The new export, whole: its page, and every file it names.
        const QString page = QString::fromUtf8(readAll(index));
        EXPECT_NE(page.toUtf8(), earlierPage);
        static const QRegularExpression picture(QStringLiteral("images/[0-9_.]+\\.jpg"));
        int pictures = 0;
        for (QRegularExpressionMatchIterator found = picture.globalMatch(page); found.hasNext(); ++pictures)
            EXPECT_TRUE(QImage(folder + u'/' + found.next().captured()).width() > 0);
        EXPECT_GE(pictures, 2);
        EXPECT_EQ(QDir(folder + QStringLiteral("/images")).entryList(QDir::Files).size(), 2) << "the earlier picture is gone";
        ASSERT_TRUE(page.contains(QStringLiteral("audio.m4a")));
        EXPECT_GT(QFileInfo(folder + QStringLiteral("/audio.m4a")).size(), 1000) << "the new lecture's audio";
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/styles.css")).isFile());
    }
}

namespace {

void writeFolder(const QString& folder, const QList<std::pair<QString, QByteArray>>& files)
{
    ASSERT_TRUE(test::writeFiles(folder, files));
}

} // namespace

// The states a kill may leave inside the setting aside, its removal and its
// putting back: each is set right to one whole export.
TEST(InterruptedExportTest, EveryStateOfTheSettingAsideIsSetRight)
{
    const QString folder = QDir::homePath() + QStringLiteral("/Exports/2024-03-05 Cells");
    const QList<std::pair<QString, QByteArray>> earlierExport{{QStringLiteral("index.html"), "earlier page"},
                                                              {QStringLiteral("styles.css"), "style"},
                                                              {QStringLiteral("audio.m4a"), "earlier sound"},
                                                              {QStringLiteral("images/0001_001.00.jpg"), "earlier slide"}};
    const QStringList earlierTree = [&] {
        QDir(folder).removeRecursively();
        writeFolder(folder, earlierExport);
        return test::folderTree(folder);
    }();
    const QList<std::pair<QString, QByteArray>> newExport{{QStringLiteral("index.html"), "new page"},
                                                          {QStringLiteral("styles.css"), "style"},
                                                          {QStringLiteral("audio.m4a"), "new sound"},
                                                          {QStringLiteral("images/0001_001.00.jpg"), "new slide"},
                                                          {QStringLiteral("images/0002_002.00.jpg"), "new slide 2"}};
    const QStringList newTree = [&] {
        QDir(folder).removeRecursively();
        writeFolder(folder, newExport);
        return test::folderTree(folder);
    }();

    const auto link = [&] { ASSERT_EQ(::link(QFile::encodeName(folder + "/index.html").constData(), QFile::encodeName(folder + "/.replaced-index.html").constData()), 0); };
    const auto moveAside = [&](const QString& name) { ASSERT_TRUE(QFile::rename(folder + u'/' + name, folder + "/.replaced-" + name)); };
    const auto writeNew = [&](const QString& name, const QByteArray& bytes) { ASSERT_TRUE(test::writeFiles(folder, {{name, bytes}})); };
    const auto replacePage = [&] {
        // As the atomic writer does: a new file takes the page's name.
        writeNew(QStringLiteral(".index.html.Ab12Cd"), "new page");
        ASSERT_TRUE(::rename(QFile::encodeName(folder + "/.index.html.Ab12Cd").constData(), QFile::encodeName(folder + "/index.html").constData()) == 0);
    };
    struct Case
    {
        const char* state;
        std::function<void()> make;
        bool newExport;
    } cases[] = {
        {"second name of the page made", [&] { link(); }, false},
        {"audio moved aside", [&] { link(); moveAside("audio.m4a"); }, false},
        {"both moved aside", [&] { link(); moveAside("audio.m4a"); moveAside("images"); }, false},
        {"new pictures and audio half written",
         [&] {
             link(); moveAside("audio.m4a"); moveAside("images");
             writeNew("images/0001_001.00.jpg", "new slide");
             writeNew(".audio.m4a.Zz9Yy8", "half a sound");
             writeNew("images/.0002_002.00.jpg.q1W2e3", "half a slide");
         },
         false},
        {"new stylesheet written",
         [&] { link(); moveAside("audio.m4a"); moveAside("images"); writeNew("images/0001_001.00.jpg", "new slide"); writeNew("audio.m4a", "new sound"); },
         false},
        {"new page written",
         [&] {
             link(); moveAside("audio.m4a"); moveAside("images");
             writeNew("images/0001_001.00.jpg", "new slide"); writeNew("images/0002_002.00.jpg", "new slide 2"); writeNew("audio.m4a", "new sound");
             replacePage();
         },
         true},
        {"earlier audio removed, pictures not yet",
         [&] {
             link(); moveAside("audio.m4a"); moveAside("images");
             writeNew("images/0001_001.00.jpg", "new slide"); writeNew("images/0002_002.00.jpg", "new slide 2"); writeNew("audio.m4a", "new sound");
             replacePage();
             QFile::remove(folder + "/.replaced-audio.m4a");
         },
         true},
        {"earlier pictures put back, audio not yet",
         [&] {
             link(); moveAside("audio.m4a"); moveAside("images");
             writeNew("audio.m4a", "new sound");
             QDir(folder + "/images").removeRecursively();
             ASSERT_TRUE(QFile::rename(folder + "/.replaced-images", folder + "/images"));
         },
         false},
        {"everything put back, second name left", [&] { link(); }, false},
        {"left by an earlier version, page not replaced",
         [&] { moveAside("audio.m4a"); moveAside("images"); writeNew("images/0001_001.00.jpg", "new slide"); },
         false},
        {"left by an earlier version, page replaced",
         [&] {
             moveAside("audio.m4a"); moveAside("images");
             writeNew("images/0001_001.00.jpg", "new slide"); writeNew("images/0002_002.00.jpg", "new slide 2"); writeNew("audio.m4a", "new sound");
             QThread::msleep(20);
             replacePage();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        QDir(folder).removeRecursively();
        writeFolder(folder, earlierExport);
        // The earlier files were written well before the run.
        for (const QString& name : {QStringLiteral("index.html"), QStringLiteral("audio.m4a")}) {
            QFile file(folder + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        c.make();
        // Temporaries made by this process count as the killed one's here.
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden) + QDir(folder + "/images").entryList(QDir::Files | QDir::Hidden)) {
            if (!name.startsWith(u'.') || name.startsWith(QStringLiteral(".replaced")))
                continue;
            for (const QString& path : {folder + u'/' + name, folder + "/images/" + name}) {
                QFile file(path);
                if (file.exists() && file.open(QIODevice::ReadWrite))
                    file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
            }
        }
        EXPECT_NE(SetAsideMedia::recover(folder), SetAsideMedia::Recovery::nothing);
        EXPECT_EQ(test::folderTree(folder), c.newExport ? newTree : earlierTree);
        EXPECT_EQ(SetAsideMedia::recover(folder), SetAsideMedia::Recovery::nothing) << "set right once";
    }
}
