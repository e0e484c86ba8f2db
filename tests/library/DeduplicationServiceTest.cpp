/*
 * Tests DeduplicationService on a real library store. Folders whose folderKey matches are merged
 * into the earliest-created one. Lectures are grouped by web address, or by file path when there
 * is no address, and the one with the most work is kept, gaining what only the removed duplicates
 * held. The fixture opens a store under the home folder with autosave off, so only the service's
 * own save writes anything. Helpers insert objects with back-dated dates. The printed line is the
 * report: dedupLine after a saved merge, nothing when nothing was removed, and the reason when the
 * save fails. filesBelow snapshots data files to show that none are deleted.
 */
#include "library/AnnotationCoding.h"
#include "library/AppPaths.h"
#include "library/DeduplicationService.h"
#include "library/LectureFileCache.h"
#include "library/LibraryStore.h"
#include "library/MarginNote.h"
#include "library/TextHighlight.h"
#include "library/UserNote.h"

#include "FullDisk.h"
#include "TestPrinters.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

class Deduplication : public testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        // Autosave is off, so hasChanges shows exactly whether the service saved.
        store = LibraryStore::open(QDir::homePath() + "/library/Library.sqlite", &error, LibraryStore::Autosave::disabled);
        ASSERT_TRUE(store) << error.toStdString();
    }

    // The back-dated creation date decides which folder counts as earliest.
    LectureFolder* addFolder(const QString& name, int daysAgo)
    {
        auto* folder = new LectureFolder(name, 0);
        folder->setDateCreated(QDateTime::currentDateTimeUtc().addDays(-daysAgo));
        store->insert(folder);
        return folder;
    }

    // Either path or address may be absent. timestamps are raw JSON bytes for the screenshot
    // times, left unset when null. The returned pointer lets a test check isDeleted afterwards.
    Lecture* addLecture(const std::optional<QString>& path, const std::optional<QString>& address,
                        const QString& status = "pending", int daysAgo = 1, const char* timestamps = nullptr)
    {
        auto* lecture = new Lecture(QStringLiteral("Lecture"), path, address);
        lecture->setStatusRaw(status);
        lecture->setDateAdded(QDateTime::currentDateTimeUtc().addDays(-daysAgo));
        if (timestamps)
            lecture->setScreenshotTimestamps(QByteArray(timestamps));
        store->insert(lecture);
        return lecture;
    }

    // Runs the de-duplication and returns what it printed.
    std::string deduplicate()
    {
        testing::internal::CaptureStdout();
        DeduplicationService::deduplicate(*store);
        return testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<LibraryStore> store;
};

// Exact output of a run that removed something and saved successfully.
const std::string dedupLine = "[Dedup] Library deduplicated — duplicate records removed.\n";

// Upper-case UUID without braces, the form used in data file names such as screenshots/<ID>/… and
// keyframes/<ID>.jpg.
QString idText(const Lecture* lecture)
{
    return lecture->id().toString(QUuid::WithoutBraces).toUpper();
}

// Creates missing parent folders first. The ASSERT ends only this helper on failure and marks the
// test failed.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every file below the folder, but the library store's, with its contents.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator iterator(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        const QString path = iterator.next();
        if (path.contains(QLatin1String("/library/")) || path.contains(QLatin1String("/.config/")))
            continue;
        QFile file(path);
        files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return files;
}

} // namespace

// Three names share the key "physics" and merge into the 30-day-old folder, and their lectures
// move there. "Physics\n" keeps its newline in the key, so despite being older (40 days) it stays
// separate. Four folders become two.
TEST_F(Deduplication, FoldersWithTheSameTrimmedLowerCaseNameBecomeTheEarliest)
{
    LectureFolder* newest = addFolder(QStringLiteral(" physics\t"), 1);
    LectureFolder* earliest = addFolder(QStringLiteral("Physics"), 30);
    LectureFolder* middle = addFolder(QStringLiteral("PHYSICS\u00a0"), 10);
    LectureFolder* withLineBreak = addFolder(QStringLiteral("Physics\n"), 40);
    Lecture* inNewest = addLecture(QStringLiteral("/a.mp4"), std::nullopt);
    inNewest->setFolderID(newest->id());
    Lecture* inMiddle = addLecture(QStringLiteral("/b.mp4"), std::nullopt);
    inMiddle->setFolderID(middle->id());
    Lecture* inLineBreak = addLecture(QStringLiteral("/c.mp4"), std::nullopt);
    inLineBreak->setFolderID(withLineBreak->id());
    ASSERT_TRUE(store->save());

    EXPECT_EQ(deduplicate(), dedupLine);

    EXPECT_EQ(store->folders().size(), 2);
    EXPECT_TRUE(newest->isDeleted());
    EXPECT_TRUE(middle->isDeleted());
    EXPECT_FALSE(earliest->isDeleted());
    EXPECT_FALSE(withLineBreak->isDeleted());
    EXPECT_EQ(earliest->name(), QStringLiteral("Physics"));
    EXPECT_EQ(inNewest->folderID(), earliest->id());
    EXPECT_EQ(inMiddle->folderID(), earliest->id());
    EXPECT_EQ(inLineBreak->folderID(), withLineBreak->id());
    // The service saved its own changes.
    EXPECT_FALSE(store->hasChanges());
}

// Ranking order: status first (complete, then transcribing, failed, missing, pending, with unknown
// statuses counted as pending), then number of readable screenshot times, then the later
// dateAdded. In most cases the kept lecture is the older one, showing that status and screenshots
// outrank date.
TEST_F(Deduplication, TheLectureWithTheMostWorkIsKept)
{
    struct Case
    {
        const char* name;
        QString keptStatus;
        int keptDaysAgo;
        const char* keptTimestamps;
        QString otherStatus;
        int otherDaysAgo;
        const char* otherTimestamps;
    };
    const Case cases[] = {
        {"complete beats failed", "complete", 9, nullptr, "failed", 1, "[1,2,3]"},
        {"failed beats missing", "failed", 9, nullptr, "missing", 1, nullptr},
        {"missing beats pending", "missing", 9, nullptr, "pending", 1, nullptr},
        {"transcribing beats failed", "transcribing", 9, nullptr, "failed", 1, nullptr},
        {"unknown status reads as pending", "missing", 9, nullptr, "exporting", 1, nullptr},
        {"more screenshots win", "complete", 9, "[1,2,3,4,5,6,7,8,9,10,11,12]", "complete", 1, nullptr},
        {"unreadable screenshot times count as none", "complete", 9, "[1]", "complete", 1, "[1,\"x\",2]"},
        {"then the later one", "complete", 1, "[1]", "complete", 9, "[2]"},
    };
    // Each case uses its own path. Earlier pairs are already resolved by then, so each run finds
    // only the new pair.
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const QString path = QStringLiteral("/%1.mp4").arg(QLatin1String(item.name));
        // The loser is inserted first, so insertion order cannot be what decides.
        Lecture* other = addLecture(path, std::nullopt, item.otherStatus, item.otherDaysAgo,
                                    item.otherTimestamps);
        Lecture* kept = addLecture(path, std::nullopt, item.keptStatus, item.keptDaysAgo,
                                   item.keptTimestamps);
        EXPECT_EQ(deduplicate(), dedupLine);
        EXPECT_FALSE(kept->isDeleted());
        EXPECT_TRUE(other->isDeleted());
    }
}

// Lectures with an address are grouped by address and the rest by path, so a download and a local
// import of one file never meet. A shared address groups lectures even with different paths.
TEST_F(Deduplication, LocalAndWebImportsAreGroupedApart)
{
    // A download and a local import of the same file are never compared.
    Lecture* download = addLecture(QStringLiteral("/downloads/v.mp4"), QStringLiteral("https://example.org/v"), "complete");
    Lecture* local = addLecture(QStringLiteral("/downloads/v.mp4"), std::nullopt, "pending");
    // The same address with different files is one lecture.
    Lecture* sameAddressBetter = addLecture(QStringLiteral("/d/1.mp4"), QStringLiteral("https://example.org/w"), "complete");
    Lecture* sameAddressWorse = addLecture(QStringLiteral("/d/2.mp4"), QStringLiteral("https://example.org/w"), "failed");
    // Paths are compared exactly.
    Lecture* upper = addLecture(QStringLiteral("/Movies/A.mp4"), std::nullopt);
    Lecture* lower = addLecture(QStringLiteral("/Movies/a.mp4"), std::nullopt);

    EXPECT_EQ(deduplicate(), dedupLine);
    for (Lecture* lecture : {download, local, sameAddressBetter, upper, lower})
        EXPECT_FALSE(lecture->isDeleted());
    EXPECT_TRUE(sameAddressWorse->isDeleted());
}

// With nothing removed there is no save and no output. Two lectures with neither path nor address
// are not duplicates of each other.
TEST_F(Deduplication, ALibraryWithoutDuplicatesIsNeitherSavedNorReported)
{
    addFolder(QStringLiteral("Maths"), 3);
    addFolder(QStringLiteral("Physics"), 3);
    addLecture(QStringLiteral("/a.mp4"), std::nullopt);
    addLecture(QStringLiteral("/b.mp4"), std::nullopt);
    addLecture(std::nullopt, std::nullopt);
    addLecture(std::nullopt, std::nullopt);
    ASSERT_TRUE(store->save());
    // Made after the save, to check that the service does not save when it removes nothing.
    addLecture(QStringLiteral("/c.mp4"), std::nullopt); // an unsaved change stays unsaved

    EXPECT_EQ(deduplicate(), "");
    EXPECT_TRUE(store->hasChanges());
    EXPECT_EQ(store->lectures().size(), 5);
}

// Notes are merged with no repeats, keeping the kept lecture's order and then the duplicate's new
// ones. Highlights, keyframe, consolidated notes and model ID move over because the kept lecture
// has none. Margin notes stay absent since neither lecture has any.
TEST_F(Deduplication, WhatOnlyTheRemovedDuplicateHeldIsCarriedOver)
{
    const QString media = QDir::homePath() + "/x.mp4";
    writeFile(media, "video");
    Lecture* kept = addLecture(media, std::nullopt, "complete");
    Lecture* duplicate = addLecture(media, std::nullopt, "failed");

    const UserNote sharedNote = UserNote::make(12, QStringLiteral("on both"));
    const UserNote keptNote = UserNote::make(20, QStringLiteral("kept's own"));
    const UserNote duplicateNote = UserNote::make(30, QStringLiteral("only on the duplicate"));
    kept->setNotesData(std::get<QByteArray>(AnnotationCoding::encodeList(QList<UserNote>{sharedNote, keptNote})));
    duplicate->setNotesData(
        std::get<QByteArray>(AnnotationCoding::encodeList(QList<UserNote>{sharedNote, duplicateNote})));
    const TextHighlight highlight = TextHighlight::make(5, QStringLiteral("Fourier"), TextHighlight::HighlightColor::green);
    duplicate->setNotesHighlightsData(std::get<QByteArray>(AnnotationCoding::encodeList(QList<TextHighlight>{highlight})));
    duplicate->setKeyframeData(QByteArray("title image"));
    duplicate->setConsolidatedData(QByteArray("# Notes"));
    duplicate->setConsolidatedWithModelID(QStringLiteral("ollama/llama3"));
    kept->setConsolidatedData(std::nullopt);

    // Every file of the duplicate: it may hold frames or a transcript that
    // the kept lecture lacks.
    LectureFileCache::writeTranscript("[\"duplicate's transcript\"]", duplicate->id());
    LectureFileCache::writeKeyframe("title image", duplicate->id());
    LectureFileCache::writeConsolidated("# Notes", duplicate->id());
    writeFile(AppPaths::screenshotsDirectory() + "/" + idText(duplicate) + "/0001_12.50.jpg", "frame");
    const QMap<QString, QByteArray> duplicateFiles = filesBelow(QDir::homePath());
    // The media file plus the duplicate's transcript, keyframe, consolidated file and one
    // screenshot.
    ASSERT_EQ(duplicateFiles.size(), 5);

    EXPECT_EQ(deduplicate(), dedupLine);
    ASSERT_TRUE(duplicate->isDeleted());

    EXPECT_EQ(AnnotationCoding::decodeListOrEmpty<UserNote>(kept->notesData()),
              (QList<UserNote>{sharedNote, keptNote, duplicateNote}));
    EXPECT_EQ(AnnotationCoding::decodeListOrEmpty<TextHighlight>(kept->notesHighlightsData()),
              QList<TextHighlight>{highlight});
    EXPECT_FALSE(kept->marginNotesData());
    EXPECT_EQ(kept->keyframeData(), std::optional<QByteArray>("title image"));
    EXPECT_EQ(kept->consolidatedData(), std::optional<QByteArray>("# Notes"));
    EXPECT_EQ(kept->consolidatedWithModelID(), std::optional<QString>("ollama/llama3"));
    EXPECT_FALSE(store->hasChanges());

    // The duplicate's files are all still there, and the kept lecture's
    // mirror files hold what it gained.
    QMap<QString, QByteArray> expected = duplicateFiles;
    expected.insert(AppPaths::keyframesDirectory() + "/" + idText(kept) + ".jpg", "title image");
    expected.insert(AppPaths::consolidatedDirectory() + "/" + idText(kept) + ".md", "# Notes");
    EXPECT_EQ(filesBelow(QDir::homePath()), expected);
}

// When both lectures hold a keyframe and consolidated notes, the kept lecture's values win.
TEST_F(Deduplication, TheKeptLecturesOwnValuesAreNotReplaced)
{
    Lecture* kept = addLecture(std::nullopt, QStringLiteral("https://example.org/v"), "complete");
    Lecture* duplicate = addLecture(std::nullopt, QStringLiteral("https://example.org/v"), "pending");
    kept->setKeyframeData(QByteArray("kept image"));
    kept->setConsolidatedData(QByteArray("kept notes"));
    duplicate->setKeyframeData(QByteArray("other image"));
    duplicate->setConsolidatedData(QByteArray("other notes"));

    EXPECT_EQ(deduplicate(), dedupLine);
    EXPECT_TRUE(duplicate->isDeleted());
    EXPECT_EQ(kept->keyframeData(), std::optional<QByteArray>("kept image"));
    EXPECT_EQ(kept->consolidatedData(), std::optional<QByteArray>("kept notes"));
}

// The copy has the same ID as the kept lecture, so removing it must leave the transcript file that
// this ID names.
TEST_F(Deduplication, ACopyWithTheSameIdentifierKeepsTheSharedFiles)
{
    Lecture* kept = addLecture(QStringLiteral("/x.mp4"), std::nullopt, "complete");
    Lecture* copy = addLecture(QStringLiteral("/x.mp4"), std::nullopt, "pending");
    copy->setId(kept->id());
    LectureFileCache::writeTranscript("[]", kept->id());

    EXPECT_EQ(deduplicate(), dedupLine);
    EXPECT_TRUE(copy->isDeleted());
    EXPECT_TRUE(QFileInfo::exists(AppPaths::transcriptsDirectory() + "/"
                                  + kept->id().toString(QUuid::WithoutBraces).toUpper() + ".json"));
}

// A removed duplicate's data names are input too: one that points out of
// the library's data folder leaves that file alone, and one that names the
// kept lecture's data file leaves it to the kept lecture.
TEST_F(Deduplication, ARemovedDuplicateTakesNoFileItDoesNotOwnAlone)
{
    // Saved now because the store is closed below, so the database can be edited directly.
    const QString path = store->databasePath();
    Lecture* kept = addLecture(QStringLiteral("/x.mp4"), std::nullopt, "complete");
    Lecture* duplicate = addLecture(QStringLiteral("/x.mp4"), std::nullopt, "pending");
    kept->setTranscriptData(QByteArray("[\"kept\"]"));
    duplicate->setTranscriptData(QByteArray("[\"duplicate\"]"));
    duplicate->setConsolidatedData(QByteArray("# Duplicate"));
    const QUuid keptID = kept->id();
    const QUuid duplicateID = duplicate->id();
    ASSERT_TRUE(store->save());
    store.reset();

    // Lies next to the database, outside the data folders the tampered name is meant to reach.
    const QString outside = QFileInfo(path).absolutePath() + "/outside.md";
    writeFile(outside, "not the library's");
    {
        // A separate connection name avoids clashing with the store's own connection.
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", "tamper-duplicate");
        database.setDatabaseName(path);
        ASSERT_TRUE(database.open());
        QSqlQuery query(database);
        // Gives the duplicate exactly the kept lecture's stored transcript value, and a relative
        // consolidated name that climbs out of the data folder.
        ASSERT_TRUE(query.exec(QStringLiteral("UPDATE Lecture SET transcriptData = (SELECT transcriptData FROM Lecture "
                                              "WHERE id = '%1'), consolidatedData = '../../outside.md' WHERE id = '%2'")
                                   .arg(idText(kept), idText(duplicate))));
    }
    // Called after the block ends, once no QSqlDatabase handle to the connection remains.
    QSqlDatabase::removeDatabase("tamper-duplicate");
    QString error;
    store = LibraryStore::open(path, &error, LibraryStore::Autosave::disabled);
    ASSERT_TRUE(store) << error.toStdString();

    EXPECT_EQ(deduplicate(), dedupLine);
    EXPECT_TRUE(store->lectures(duplicateID).isEmpty());
    // Reopened so the checks read what was persisted, not objects held in memory.
    store.reset();
    store = LibraryStore::open(path, &error, LibraryStore::Autosave::disabled);
    ASSERT_TRUE(store) << error.toStdString();
    ASSERT_NE(store->lecture(keptID), nullptr);
    EXPECT_EQ(store->lecture(keptID)->transcriptData(), std::optional<QByteArray>("[\"kept\"]"));
    // The escaping name is not carried over to the kept lecture.
    EXPECT_EQ(store->lecture(keptID)->consolidatedData(), std::nullopt);
    QFile outsideFile(outside);
    ASSERT_TRUE(outsideFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(outsideFile.readAll(), QByteArray("not the library's"));
}

// A merge that cannot be saved is not reported as done: the line says why,
// and the store keeps the merge pending and the reason for the user.
TEST_F(Deduplication, AMergeThatCannotBeSavedIsNotReportedAsDone)
{
    // Store and data live on the FullDisk helper's volume. fill() makes writes fail there and
    // drain() frees space again.
    test::FullDisk disk;
    store.reset();
    QString error;
    store = LibraryStore::open(disk.filePath("Library.sqlite"), &error, LibraryStore::Autosave::disabled);
    ASSERT_TRUE(store) << error.toStdString();
    Lecture* kept = addLecture(QStringLiteral("/x.mp4"), std::nullopt, "complete");
    Lecture* duplicate = addLecture(QStringLiteral("/x.mp4"), std::nullopt, "pending");
    // A 64 KiB keyframe that the merge copies to the kept lecture, so the failing save has data to
    // write.
    duplicate->setKeyframeData(QByteArray(64 * 1024, 'k'));
    ASSERT_TRUE(store->save());

    disk.fill();
    const std::string printed = deduplicate();
    EXPECT_EQ(printed, "[Dedup] Duplicate records merged, but the library could not be saved: "
                           + disk.expectedReason().toStdString() + "\n");
    // The store keeps the failure reason for the user.
    EXPECT_EQ(store->saveFailure(), std::optional(disk.expectedReason()));
    // The merge stays pending, so a later save can still persist it.
    EXPECT_TRUE(store->hasChanges());

    disk.drain();
    // Once space is back, the pending merge saves, including the carried-over keyframe.
    EXPECT_TRUE(store->save());
    EXPECT_EQ(kept->keyframeData().value_or(QByteArray()).size(), 64 * 1024);
    store.reset();
}

// Trims spaces, tabs and Unicode spaces such as no-break and em spaces, and lower-cases non-ASCII
// letters. It keeps inner runs of spaces and trailing line breaks, and does not turn ß into ss.
TEST(DeduplicationFolderKey, TrimsSpacesAndTabsButNotLineBreaks)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("  Physics\t"), QStringLiteral("physics")},
        {QStringLiteral("\u00a0Straße\u2003"), QStringLiteral("straße")},
        {QStringLiteral("Physics\n"), QStringLiteral("physics\n")},
        {QStringLiteral("Linear  Algebra"), QStringLiteral("linear  algebra")},
        {QStringLiteral("ÉCOLE"), QStringLiteral("école")},
    };
    for (const auto& [name, key] : cases)
        EXPECT_EQ(DeduplicationService::folderKey(name), key) << name.toStdString();
}
