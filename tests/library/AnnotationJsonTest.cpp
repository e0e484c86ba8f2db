/*
 * Tests the JSON form of lecture annotations: user notes, margin notes and text highlights encoded
 * by AnnotationCoding and stored on a Lecture by LectureAnnotations. Dates are doubles counting
 * seconds from 2001-01-01 UTC, enums appear as lower-case names, and a list must decode and
 * re-encode to the same bytes. Decoding is strict: a wrong-case enum, a missing field, an
 * unreadable id or invalid JSON rejects the whole list, which decodeListOrEmpty turns into an
 * empty list. Storing reports an encoding error and then keeps the old data.
 */
#include "library/AnnotationCoding.h"
#include "library/JsonCoding.h"
#include "library/LectureAnnotations.h"
#include "library/MarginNote.h"
#include "library/TextHighlight.h"
#include "library/UserNote.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "TestPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vellumark;

TEST(AnnotationJson, ReferenceDateAndFractions)
{
    // Zero seconds is the reference date, midnight on 2001-01-01 UTC.
    EXPECT_EQ(JsonCoding::dateFromSecondsSinceReferenceDate(0), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    // 86,400.5 seconds is one day and half a second, so the fraction survives as 500 milliseconds.
    EXPECT_EQ(JsonCoding::dateFromSecondsSinceReferenceDate(86400.5),
              QDateTime(QDate(2001, 1, 2), QTime(0, 0, 0, 500), Qt::UTC));
    // Dates before the reference give negative seconds: one minute earlier is -60.
    EXPECT_EQ(JsonCoding::secondsSinceReferenceDate(QDateTime(QDate(2000, 12, 31), QTime(23, 59), Qt::UTC)), -60.0);
}

TEST(AnnotationJson, EachRecordRoundTripsWithItsKeys)
{
    const UserNote note = UserNote::make(-1, "before everything");
    const MarginNote margin = MarginNote::make(12.5, "anchor", "note", MarginNote::Side::left);
    const TextHighlight highlight = TextHighlight::make(2, "phrase", TextHighlight::HighlightColor::pink);

    // encodeList returns a variant; std::get<QByteArray> takes the encoded bytes and would throw
    // if the variant held the other alternative.
    const QByteArray notes = std::get<QByteArray>(AnnotationCoding::encodeList(QList<UserNote>{note}));
    const QByteArray margins = std::get<QByteArray>(AnnotationCoding::encodeList(QList<MarginNote>{margin}));
    const QByteArray highlights = std::get<QByteArray>(AnnotationCoding::encodeList(QList<TextHighlight>{highlight}));

    // QJsonObject::keys() is sorted, so this checks the set of keys, not their order in the bytes.
    EXPECT_EQ(QJsonDocument::fromJson(margins).array().first().toObject().keys(),
              (QStringList{"anchorText", "createdAt", "id", "noteText", "passageTimestamp", "side"}));
    // The side and the colour are written as lower-case names, and the passage time as a plain
    // number.
    EXPECT_TRUE(margins.contains("\"side\":\"left\""));
    EXPECT_TRUE(margins.contains("\"passageTimestamp\":12.5"));
    EXPECT_TRUE(highlights.contains("\"color\":\"pink\""));

    EXPECT_EQ(AnnotationCoding::decodeList<UserNote>(notes), QList<UserNote>{note});
    EXPECT_EQ(AnnotationCoding::decodeList<MarginNote>(margins), QList<MarginNote>{margin});
    EXPECT_EQ(AnnotationCoding::decodeList<TextHighlight>(highlights), QList<TextHighlight>{highlight});
}

TEST(AnnotationJson, MicrosecondDatesSurviveADecodeAndAnEncodeByteForByte)
{
    const QUuid id = QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // Dates carrying microseconds and finer digits; each must come back as the same double and
    // re-encode to identical bytes.
    const double dates[] = {755000000.123456, 755000000.1234562, -0.000001, 86400.5};
    for (const double createdAt : dates) {
        SCOPED_TRACE(createdAt);
        // Fixed id and passage values leave createdAt as the only thing that varies between
        // passes.
        const QList<UserNote> notes{{id, 4, QStringLiteral("note"), createdAt}};
        const QList<MarginNote> margins{{id, 4, QStringLiteral("a"), QStringLiteral("n"), MarginNote::Side::left, createdAt}};
        const QList<TextHighlight> highlights{{id, 4, QStringLiteral("a"), TextHighlight::HighlightColor::blue, createdAt}};

        const QByteArray noteBytes = std::get<QByteArray>(AnnotationCoding::encodeList(notes));
        const QByteArray marginBytes = std::get<QByteArray>(AnnotationCoding::encodeList(margins));
        const QByteArray highlightBytes = std::get<QByteArray>(AnnotationCoding::encodeList(highlights));
        const auto readNotes = AnnotationCoding::decodeList<UserNote>(noteBytes);
        const auto readMargins = AnnotationCoding::decodeList<MarginNote>(marginBytes);
        const auto readHighlights = AnnotationCoding::decodeList<TextHighlight>(highlightBytes);
        ASSERT_TRUE(readNotes && readMargins && readHighlights);

        EXPECT_EQ(readNotes->first().createdAt, createdAt);
        EXPECT_EQ(*readNotes, notes);
        EXPECT_EQ(*readMargins, margins);
        EXPECT_EQ(*readHighlights, highlights);
        // Re-encoding the decoded list must reproduce the first encoding exactly, so neither side
        // may round.
        EXPECT_EQ(std::get<QByteArray>(AnnotationCoding::encodeList(*readNotes)), noteBytes);
        EXPECT_EQ(std::get<QByteArray>(AnnotationCoding::encodeList(*readMargins)), marginBytes);
        EXPECT_EQ(std::get<QByteArray>(AnnotationCoding::encodeList(*readHighlights)), highlightBytes);
    }
}

TEST(AnnotationJson, ListsThatDoNotDecodeReadAsEmpty)
{
    // Four rejected inputs: a capitalised colour, a missing createdAt, an id that is no UUID, and
    // text that is not JSON.
    const char* const cases[] = {
        R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","passageTimestamp":1,"anchorText":"a","color":"Yellow","createdAt":0}])",
        R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","passageTimestamp":1,"anchorText":"a","color":"yellow"}])",
        R"([{"id":"nope","passageTimestamp":1,"anchorText":"a","color":"yellow","createdAt":0}])",
        "not json",
    };
    for (const char* bytes : cases)
        EXPECT_TRUE(AnnotationCoding::decodeListOrEmpty<TextHighlight>(QByteArray(bytes)).isEmpty()) << bytes;
    // Having no stored data also reads as an empty list.
    EXPECT_TRUE(AnnotationCoding::decodeListOrEmpty<TextHighlight>(std::nullopt).isEmpty());

    // A lower-case id is accepted, and re-encoding writes it in upper case.
    const auto lowerCaseId = AnnotationCoding::decodeList<TextHighlight>(
        R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","passageTimestamp":1,"anchorText":"a","color":"yellow","createdAt":0}])");
    ASSERT_TRUE(lowerCaseId.has_value());
    EXPECT_TRUE(std::get<QByteArray>(AnnotationCoding::encodeList(*lowerCaseId)).contains("0F8FAD5B-D9CB-469F-A165-70867728950E"));
}

TEST(AnnotationJson, EqualityComparesEveryField)
{
    const UserNote note = UserNote::make(3, "text");
    UserNote sameButId = note;
    // Only the id differs, yet the notes compare unequal.
    sameButId.id = QUuid::createUuid();
    EXPECT_NE(note, sameButId);
    UserNote laterCopy = note;
    // A difference of 0.0002 seconds in createdAt is enough to make the notes unequal.
    laterCopy.createdAt = note.createdAt + 0.0002;
    EXPECT_NE(note, laterCopy);
    EXPECT_EQ(note, UserNote(note));
}

TEST(LectureAnnotations, StoringAnEmptyListWritesEmptyArray)
{
    Lecture lecture("t", std::nullopt, std::nullopt);
    // An empty result from storeList means success, and an empty list is stored as "[]" rather
    // than left absent.
    EXPECT_FALSE(LectureAnnotations::storeList(lecture, LectureField::notesData, QList<UserNote>{}).has_value());
    EXPECT_EQ(lecture.notesData(), std::optional<QByteArray>("[]"));
}

TEST(LectureAnnotations, FailedEncodingKeepsTheStoredList)
{
    Lecture lecture("t", std::nullopt, std::nullopt);
    const QList<MarginNote> good{MarginNote::make(1, "a", "b", MarginNote::Side::right)};
    ASSERT_FALSE(LectureAnnotations::storeList(lecture, LectureField::marginNotesData, good).has_value());
    const auto before = lecture.marginNotesData();

    QList<MarginNote> bad = good;
    // An infinite passage time has no JSON number, so encoding this list fails.
    bad.append(MarginNote::make(std::numeric_limits<double>::infinity(), "a", "b", MarginNote::Side::left));
    EXPECT_TRUE(LectureAnnotations::storeList(lecture, LectureField::marginNotesData, bad).has_value());
    // After the failure the field still holds the earlier bytes, which decode to the first list.
    EXPECT_EQ(lecture.marginNotesData(), before);
    EXPECT_EQ(AnnotationCoding::decodeListOrEmpty<MarginNote>(lecture.marginNotesData()), good);
}
