// What a quit in the middle of a run leaves is set right at the next start:
// lectures in a running state become pending with their other fields kept,
// and only the application's own abandoned work folders in the temporary
// folder go.

#include "app/InterruptedRunRecovery.h"
#include "library/LibraryStore.h"
#include "library/TemporaryWorkFolder.h"

#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

void makeFolder(const QString& path, bool withLockFile)
{
    ASSERT_TRUE(QDir().mkpath(path));
    QFile audio(QDir(path).filePath(QStringLiteral("AUDIO.m4a")));
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    if (withLockFile) {
        QFile lock(QDir(path).filePath(QStringLiteral(".lock")));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    }
}

// Points the temporary folder of this process somewhere of its own.
class TemporaryFolderOverride
{
public:
    explicit TemporaryFolderOverride(const QString& path)
        : m_previous(qgetenv("TMPDIR"))
        , m_hadPrevious(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~TemporaryFolderOverride()
    {
        if (m_hadPrevious)
            qputenv("TMPDIR", m_previous);
        else
            qunsetenv("TMPDIR");
    }

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};

} // namespace

TEST(InterruptedRunRecovery, LecturesLeftRunningBecomePendingWithTheirOtherFieldsKept)
{
    QTemporaryDir folder;
    QTemporaryDir temporary;
    const QString database = folder.filePath(QStringLiteral("library.sqlite"));
    struct Case
    {
        const char* stored;
        const char* after;
    };
    const Case cases[] = {
        {"transcribing", "pending"},   {"capturing_screenshots", "pending"},
        {"consolidating", "pending"},  {"generating_page", "pending"},
        {"pending", "pending"},        {"missing", "missing"},
        {"complete", "complete"},      {"failed", "failed"},
    };
    QList<QUuid> ids;
    {
        QString error;
        std::unique_ptr<LibraryStore> store = LibraryStore::open(database, &error);
        ASSERT_TRUE(store) << error.toStdString();
        for (const Case& c : cases) {
            auto* lecture = new Lecture(QString::fromLatin1(c.stored), QStringLiteral("/media/talk.mp4"), std::nullopt);
            lecture->setStatusRaw(QString::fromLatin1(c.stored));
            lecture->setTranscriptData(QByteArray("[]"));
            lecture->setConsolidatedData(QByteArray("# Notes"));
            store->insert(lecture);
            ids.append(lecture->id());
        }
        ASSERT_TRUE(store->save());
    }

    QString error;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(database, &error);
    ASSERT_TRUE(store) << error.toStdString();
    const InterruptedRunRecovery::Outcome outcome = InterruptedRunRecovery::recover(*store, temporary.path());
    EXPECT_EQ(outcome.lecturesReset, 4);
    store.reset();

    store = LibraryStore::open(database, &error);
    ASSERT_TRUE(store) << error.toStdString();
    for (qsizetype index = 0; index < ids.size(); ++index) {
        const Lecture* lecture = store->lecture(ids.at(index));
        ASSERT_NE(lecture, nullptr);
        EXPECT_EQ(lecture->statusRaw(), QString::fromLatin1(cases[index].after)) << cases[index].stored;
        EXPECT_EQ(lecture->transcriptData(), QByteArray("[]")) << cases[index].stored;
        EXPECT_EQ(lecture->consolidatedData(), QByteArray("# Notes")) << cases[index].stored;
        EXPECT_EQ(lecture->localFilePath(), QStringLiteral("/media/talk.mp4")) << cases[index].stored;
    }
}

TEST(InterruptedRunRecovery, OnlyTheApplicationsAbandonedWorkFoldersAreRemoved)
{
    QTemporaryDir folder;
    QTemporaryDir temporary;
    const QDir root(temporary.path());
    QString error;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
    ASSERT_TRUE(store) << error.toStdString();

    // Left by processes that ended: their lock files are free.
    makeFolder(root.filePath(QStringLiteral("vellumark-run-a1B2c3")), true);
    makeFolder(root.filePath(QStringLiteral("vellumark-audio-Zz9yX8")), true);
    // In use by a process that runs (this one).
    const TemporaryFolderOverride override(temporary.path());
    std::unique_ptr<TemporaryWorkFolder> running =
        TemporaryWorkFolder::create(QLatin1String(TemporaryWorkFolder::runPrefix), &error);
    ASSERT_TRUE(running) << error.toStdString();
    ASSERT_EQ(QDir(running->path()).absolutePath().section(QLatin1Char('/'), 0, -2), root.absolutePath());
    // Not the application's own, or not one it can tell is abandoned.
    const QStringList kept{QStringLiteral("vellumark-run-nolock"), QStringLiteral("vellumark-run-toolong1"),
                           QStringLiteral("vellumark-runs-abcdef"), QStringLiteral("someone-else-abcdef")};
    makeFolder(root.filePath(kept.at(0)), false);
    makeFolder(root.filePath(kept.at(1)), true);
    makeFolder(root.filePath(kept.at(2)), true);
    makeFolder(root.filePath(kept.at(3)), true);
    QFile plainFile(root.filePath(QStringLiteral("vellumark-run-file01")));
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    makeFolder(root.filePath(QStringLiteral("elsewhere/vellumark-run-target")), true);
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("elsewhere/vellumark-run-target")),
                            root.filePath(QStringLiteral("vellumark-run-link01"))));

    const InterruptedRunRecovery::Outcome outcome = InterruptedRunRecovery::recover(*store, temporary.path());
    QStringList removed = outcome.removedFolders;
    removed.sort();
    EXPECT_EQ(removed, (QStringList{root.absoluteFilePath(QStringLiteral("vellumark-audio-Zz9yX8")),
                                    root.absoluteFilePath(QStringLiteral("vellumark-run-a1B2c3"))}));
    EXPECT_FALSE(root.exists(QStringLiteral("vellumark-run-a1B2c3")));
    EXPECT_FALSE(root.exists(QStringLiteral("vellumark-audio-Zz9yX8")));
    EXPECT_TRUE(QDir(running->path()).exists()) << "a folder in use stays";
    EXPECT_TRUE(QFile::exists(running->filePath(QStringLiteral(".lock"))));
    for (const QString& name : kept)
        EXPECT_TRUE(QFile::exists(root.filePath(name + QStringLiteral("/AUDIO.m4a")))) << name.toStdString();
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("vellumark-run-file01"))));
    EXPECT_TRUE(QFile::exists(root.filePath(QStringLiteral("elsewhere/vellumark-run-target/AUDIO.m4a"))))
        << "a link is not followed";

    // Once its work ends the folder goes with it.
    const QString runningPath = running->path();
    running.reset();
    EXPECT_FALSE(QDir(runningPath).exists());
}
