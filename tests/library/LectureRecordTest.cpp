/*
 * Checks the Lecture record on its own, without a store: a new record's default values and its
 * unique, non-null identity. It also checks that stored status text maps to LectureStatus by
 * exact, case-sensitive match, with pending as the fallback. Finally, it checks that Lecture and
 * LectureFolder emit changed on each setter call, even when the new value equals the old one.
 */
#include "library/Lecture.h"
#include "library/LectureFolder.h"

#include <QSignalSpy>

#include "TestPrinters.h"

#include <gtest/gtest.h>

using namespace vellumark;

TEST(LectureRecord, NewRecordHasDefaultsAndAFreshIdentity)
{
    // Taken before construction, so the dateAdded check shows the record stamps the current time
    // and not a fixed or earlier one.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    Lecture first("Title", QStringLiteral("/media/a.mp4"), std::nullopt);
    Lecture second("Title", QStringLiteral("/media/a.mp4"), std::nullopt);
    EXPECT_NE(first.id(), second.id());
    EXPECT_FALSE(first.id().isNull());
    EXPECT_EQ(first.title(), QStringLiteral("Title"));
    EXPECT_EQ(first.localFilePath(), QStringLiteral("/media/a.mp4"));
    EXPECT_FALSE(first.sourceURL().has_value());
    EXPECT_GE(first.dateAdded(), before);
    EXPECT_EQ(first.duration(), 0);
    EXPECT_EQ(first.status(), LectureStatus::pending);
    EXPECT_FALSE(first.folderID().has_value());
    EXPECT_FALSE(first.transcriptData().has_value());
    EXPECT_FALSE(first.consolidationOverride().has_value());
    // The schema metadata must list exactly lectureFieldCount entries, so a field added to one but
    // not the other fails here.
    EXPECT_EQ(Lecture::schemaMetadata().size(), lectureFieldCount);
}

TEST(LectureRecord, StatusMappingIsExactAndFallsBackToPending)
{
    // The last four texts differ from a known raw value by case or a leading space, or are empty
    // or unknown; all must map to pending, which shows the match is exact.
    const struct {
        const char* stored;
        LectureStatus expected;
    } cases[] = {
        {"pending", LectureStatus::pending},
        {"missing", LectureStatus::missing},
        {"capturing_screenshots", LectureStatus::capturingScreenshots},
        {"generating_page", LectureStatus::generatingPage},
        {"complete", LectureStatus::complete},
        {"failed", LectureStatus::failed},
        {"Complete", LectureStatus::pending},
        {" complete", LectureStatus::pending},
        {"", LectureStatus::pending},
        {"exploded", LectureStatus::pending},
    };
    Lecture lecture("", std::nullopt, std::nullopt);
    for (const auto& entry : cases) {
        lecture.setStatusRaw(QString::fromLatin1(entry.stored));
        EXPECT_EQ(lecture.status(), entry.expected) << entry.stored;
    }
    // Round trip over every case: rawValue and fromRawValue must be inverses, so a new status
    // needs raw text that maps back to it.
    for (LectureStatus status : LectureStatusText::allCases())
        EXPECT_EQ(LectureStatusText::fromRawValue(LectureStatusText::rawValue(status)), status);
}

TEST(LectureRecord, EveryAssignmentNotifiesEvenOfAnEqualValue)
{
    Lecture lecture("same", std::nullopt, std::nullopt);
    LectureFolder folder("Physics", 1);
    // The spies are attached before any setter runs. The same title, the status that is already
    // pending and the same name are assigned, and each assignment still produces exactly one
    // changed signal that carries the field that was set.
    QSignalSpy lectureSpy(&lecture, &Lecture::changed);
    QSignalSpy folderSpy(&folder, &LectureFolder::changed);
    lecture.setTitle("same");
    lecture.setStatusRaw("pending");
    folder.setName("Physics");
    ASSERT_EQ(lectureSpy.count(), 2);
    EXPECT_EQ(lectureSpy.at(0).at(0).value<LectureField>(), LectureField::title);
    EXPECT_EQ(lectureSpy.at(1).at(0).value<LectureField>(), LectureField::statusRaw);
    EXPECT_EQ(folderSpy.count(), 1);
}
