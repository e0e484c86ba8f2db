/*
 * Tests the JSON list codec of TranscriptSegment, its splitList helper, and ScreenshotTimesCodec.
 * The tests pin strictness. A malformed segment fails the whole document, while a malformed word
 * list empties only its own segment's words. Extra keys are dropped, and non-finite times fail
 * encoding. splitList cuts one array document into smaller array documents, and decoding the parts
 * and joining them must equal decoding the whole.
 */
#include "library/ScreenshotTimesCodec.h"
#include "library/TranscriptSegment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "TestPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellumark;

namespace {

// A valid segment with a lower-case ID, used as the known-good neighbour of segments under test.
const char* const segmentA = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","text":"Hello","startTime":0.1,"endTime":3,"words":[{"word":"Hello","start":0.1,"end":0.5}]})";

// Joins raw segment texts into a JSON array without parsing them, so deliberately broken segments
// reach the decoder unchanged.
QByteArray document(std::initializer_list<const char*> segments)
{
    QByteArray bytes = "[";
    bool first = true;
    for (const char* segment : segments) {
        if (!first)
            bytes += ',';
        bytes += segment;
        first = false;
    }
    return bytes + "]";
}

// Records a test failure when encoding returns an error; std::get would then throw instead of
// returning bytes.
QByteArray encoded(const QList<TranscriptSegment>& segments)
{
    auto result = TranscriptSegment::encodeList(segments);
    EXPECT_TRUE(std::holds_alternative<QByteArray>(result));
    return std::get<QByteArray>(result);
}

} // namespace

// Decoding accepts the lower-case ID, and encoding writes it upper-case on a single line. A second
// decode gives back the same ID, text and 0.1 start time.
TEST(TranscriptJson, RoundTripKeepsValuesAndWritesUpperCaseIds)
{
    const auto decoded = TranscriptSegment::decodeList(document({segmentA}));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->size(), 1);
    const TranscriptSegment& segment = decoded->first();
    EXPECT_EQ(segment.startTime, 0.1);
    EXPECT_EQ(segment.endTime, 3.0);
    ASSERT_EQ(segment.words.size(), 1);
    EXPECT_EQ(segment.words[0].end, 0.5);

    const QByteArray bytes = encoded(*decoded);
    EXPECT_FALSE(bytes.contains('\n')) << "compact output";
    EXPECT_TRUE(bytes.contains("\"0F8FAD5B-D9CB-469F-A165-70867728950E\"")) << bytes.constData();
    const auto again = TranscriptSegment::decodeList(bytes);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->first().id, segment.id);
    EXPECT_EQ(again->first().startTime, 0.1) << "0.1 reads back as the same double";
    EXPECT_EQ(again->first().text, QStringLiteral("Hello"));
}

// No segments encode to [] and [] decodes to an empty list, not to a failure.
TEST(TranscriptJson, EmptyTranscriptIsTheEmptyArray)
{
    EXPECT_EQ(encoded({}), QByteArray("[]"));
    const auto decoded = TranscriptSegment::decodeList("[]");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->isEmpty());
}

// All five keys are written even for empty text and no words. QJsonObject::keys() is sorted, which
// sets the order expected here.
TEST(TranscriptJson, EveryKeyIsWrittenEvenEmptyWords)
{
    const QByteArray bytes = encoded({TranscriptSegment{QUuid::createUuid(), QString(), 1, 2, {}}});
    const QJsonObject object = QJsonDocument::fromJson(bytes).array().first().toObject();
    EXPECT_EQ(object.keys(), (QStringList{"endTime", "id", "startTime", "text", "words"}));
    EXPECT_TRUE(object.value("words").isArray());
}

// A missing, null or non-array words value, or one word without an end, leaves that segment with
// no words at all while the document still decodes. segmentA, placed after it, keeps its single
// word.
TEST(TranscriptJson, BadWordListsEmptyOnlyTheirSegment)
{
    const struct {
        const char* name;
        const char* segment;
    } cases[] = {
        {"no words", R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"a","startTime":1,"endTime":2})"},
        {"null words", R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"a","startTime":1,"endTime":2,"words":null})"},
        {"words not an array", R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"a","startTime":1,"endTime":2,"words":{}})"},
        {"word lacks end", R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"a","startTime":1,"endTime":2,"words":[{"word":"a","start":1,"end":2},{"word":"b","start":1}]})"},
    };
    for (const auto& entry : cases) {
        const auto decoded = TranscriptSegment::decodeList(document({entry.segment, segmentA}));
        ASSERT_TRUE(decoded.has_value()) << entry.name;
        EXPECT_TRUE(decoded->at(0).words.isEmpty()) << entry.name;
        EXPECT_EQ(decoded->at(1).words.size(), 1) << entry.name << ": the other segment keeps its words";
    }
}

// A string start time, an ID that is not a UUID, a missing text or endTime, or an element that is
// not an object fails the decode, even beside the valid segmentA.
TEST(TranscriptJson, OneBadSegmentFailsTheWholeDocument)
{
    const char* const cases[] = {
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"a","startTime":"1","endTime":2})",
        R"({"id":"not-a-uuid","text":"a","startTime":1,"endTime":2})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","startTime":1,"endTime":2})",
        R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"a","startTime":1})",
        R"("just a string")",
    };
    for (const char* badSegment : cases)
        EXPECT_FALSE(TranscriptSegment::decodeList(document({segmentA, badSegment})).has_value()) << badSegment;
    EXPECT_FALSE(TranscriptSegment::decodeList(R"({"id":1})").has_value()) << "not an array";
    EXPECT_FALSE(TranscriptSegment::decodeList("[").has_value()) << "not JSON";
}

// Unknown keys are accepted on segments and on words but never written back when encoding.
TEST(TranscriptJson, ExtraKeysAreIgnoredAndNotWrittenBack)
{
    const char* segment = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"a","startTime":1,"endTime":2,"extra":true,"words":[{"word":"a","start":1,"end":2,"confidence":0.5}]})";
    const auto decoded = TranscriptSegment::decodeList(document({segment}));
    ASSERT_TRUE(decoded.has_value());
    const QByteArray bytes = encoded(*decoded);
    EXPECT_FALSE(bytes.contains("extra"));
    EXPECT_FALSE(bytes.contains("confidence"));
}

// NaN or infinity, in a segment's endTime or in a word's start, makes encodeList return
// EncodingError instead of bytes.
TEST(TranscriptJson, NonFiniteTimesFailTheEncoding)
{
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (double bad : values) {
        TranscriptSegment segment{QUuid::createUuid(), "a", 0, bad, {}};
        EXPECT_TRUE(std::holds_alternative<EncodingError>(TranscriptSegment::encodeList({segment})));
        segment.endTime = 1;
        segment.words = {WordTimestamp{"a", bad, 1}};
        EXPECT_TRUE(std::holds_alternative<EncodingError>(TranscriptSegment::encodeList({segment})));
    }
}

// Order and the duplicate 3.0 survive the round trip, so the list is not sorted or deduplicated.
TEST(ScreenshotTimesCodecTest, RoundTripKeepsOrderAndEmptyListIsAnEmptyArray)
{
    const QList<double> times{12.5, 3.0, 0.0, 3.0, 601.25};
    const auto encodedTimes = ScreenshotTimesCodec::encode(times);
    ASSERT_TRUE(std::holds_alternative<QByteArray>(encodedTimes));
    EXPECT_EQ(ScreenshotTimesCodec::decode(std::get<QByteArray>(encodedTimes)), times);

    const auto empty = ScreenshotTimesCodec::encode({});
    ASSERT_TRUE(std::holds_alternative<QByteArray>(empty));
    EXPECT_EQ(std::get<QByteArray>(empty), QByteArray("[]"));
    EXPECT_EQ(ScreenshotTimesCodec::decode("[]"), QList<double>{});
}

TEST(ScreenshotTimesCodecTest, NonFiniteTimesAreNotWritten)
{
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_TRUE(std::holds_alternative<EncodingError>(ScreenshotTimesCodec::encode({1.0, bad})));
    }
}

// Every malformed input yields nullopt rather than a partial list; 1e999 lies beyond the range of
// a double.
TEST(ScreenshotTimesCodecTest, AnythingButAnArrayOfNumbersIsRefusedWhole)
{
    struct Case
    {
        const char* bytes;
        const char* why;
    };
    const Case cases[] = {
        {"", "empty"},
        {"{\"0\":1}", "an object"},
        {"[1, \"2\"]", "a string among the numbers"},
        {"[1, null]", "a null"},
        {"[1, [2]]", "a nested array"},
        {"[1, 2", "cut off"},
        {"[1e999]", "a number out of range"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenshotTimesCodec::decode(c.bytes), std::nullopt) << c.why;
}

namespace {

// The segments of the parts joined, or nothing when a part fails; the whole
// decoded at once when the bytes could not be split.
std::optional<QList<TranscriptSegment>> decodedInParts(const QByteArray& bytes, int parts)
{
    // When splitList refuses the bytes, the whole is decoded at once, so the result still matches
    // decodeList. Otherwise each part is decoded on its own, and any failing part fails the whole.
    const std::optional<QList<QByteArray>> documents = TranscriptSegment::splitList(bytes, parts);
    if (!documents)
        return TranscriptSegment::decodeList(bytes);
    QList<TranscriptSegment> joined;
    for (const QByteArray& document : *documents) {
        const auto decoded = TranscriptSegment::decodeList(document);
        if (!decoded)
            return std::nullopt;
        joined.append(*decoded);
    }
    return joined;
}

// The text is inserted raw, so backslash sequences stay JSON escapes. Start is the index and end
// is the index plus 0.5, for example 3 and 3.5, and the single word shares those times.
QByteArray segmentText(int index, const char* text)
{
    return QStringLiteral(R"({"id":"%1","text":"%2","startTime":%3,"endTime":%4,"words":[{"word":"w","start":%3,"end":%4}]})")
        .arg(QUuid::createUuid().toString(QUuid::WithoutBraces), QString::fromUtf8(text))
        .arg(index)
        .arg(index + 0.5)
        .toUtf8();
}

} // namespace

// Decoding the parts of a document on their own gives what the whole gives,
// wherever the cuts fall: texts with commas, brackets and escaped quotes
// never move a cut, and a document that fails whole fails in some part.
TEST(TranscriptJson, PartsDecodeToWhatTheWholeDecodesTo)
{
    QList<QByteArray> segments;
    // The texts put commas, brackets, braces, escaped quotes, a trailing escaped backslash and
    // unicode escapes inside strings, where a cut between segments must never fall.
    const char* const texts[] = {"plain", "a, b, c", "[MUSIC] and {braces}", R"(say \"hi\", then ])", R"(a 6\" tape}], [)", R"(back\\)", "],[",
                                 "\\u005d, \\u0022"};
    // The 21 segments cycle through the eight texts, so each text appears at least twice.
    for (int index = 0; index < 21; ++index)
        segments.append(segmentText(index, texts[index % std::size(texts)]));
    const QByteArray body = segments.join(',');
    struct Case
    {
        QByteArray bytes;
        const char* why;
    };
    // Whether each case decodes is not asserted here. Only agreement with decodeList on the whole
    // is checked, covering accepted and rejected documents alike.
    const QList<Case> cases = {
        {"[" + body + "]", "compact"},
        {" \n[ " + segments.join(" ,\n ") + " ]\r\n", "white space around everything"},
        {"[]", "empty"},
        {"[" + segments.first() + "]", "one segment"},
        {"[" + body + ",]", "a comma after the last segment"},
        {"[" + body + ",,]", "an empty element"},
        {"[" + body + ", 3]", "a number among the segments"},
        {"[" + body + "] x", "text after the array"},
        {"[" + body, "not closed"},
        {"[" + body + "}", "closed with a brace"},
        {"[" + segments.mid(0, 10).join(',') + ",{\"id\":1}," + segments.mid(10).join(',') + "]", "a bad segment in the middle"},
        {"[" + segments.mid(0, 10).join(',') + ",[}," + segments.mid(10).join(',') + "]", "brackets that do not match"},
        {"{\"a\":[" + body + "]}", "an object"},
        {"\xEF\xBB\xBF[" + body + "]", "a byte order mark"},
    };
    for (const Case& c : cases) {
        const auto whole = TranscriptSegment::decodeList(c.bytes);
        // The counts include 50, more parts than the 21 segments and far more than the empty or
        // one-segment documents hold.
        for (int parts : {1, 2, 3, 4, 7, 50}) {
            const auto inParts = decodedInParts(c.bytes, parts);
            ASSERT_EQ(inParts.has_value(), whole.has_value()) << c.why << ", " << parts << " parts";
            if (whole) {
                // The re-encoded bytes are compared, which checks every segment value without
                // needing equality on segments.
                EXPECT_EQ(encoded(*inParts), encoded(*whole)) << c.why << ", " << parts << " parts";
            }
        }
    }
    // A document of 21 segments split four ways yields exactly four parts.
    const auto four = TranscriptSegment::splitList("[" + body + "]", 4);
    ASSERT_TRUE(four.has_value());
    EXPECT_EQ(four->size(), 4) << "a document of many segments is cut as asked";
}
