// The quick word count of a stored transcript against the full decoder: the
// same number for every input, well formed or not, and the quick reading
// itself taken for what the encoder writes.

#include "library/TranscriptSegment.h"
#include "library/TranscriptWordCount.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

// The words of the segments as the full decoder reads them; 0 when it fails.
int decodedWords(const QByteArray& json)
{
    // A failure to decode yields 0, the same number the quick count is expected to give for any
    // input the decoder rejects.
    const auto segments = TranscriptSegment::decodeList(json);
    if (!segments)
        return 0;
    // Words are counted per segment from the text alone; the word lists the segments carry play no
    // part.
    int words = 0;
    for (const TranscriptSegment& segment : *segments) {
        // A word starts at each non-space character after a space or the start of the text, so a
        // run of spaces counts once: in "  one\ttwo " the 'o' and the 't' each start one, giving
        // 2. inWord restarts per segment, so two texts are never joined into one word, and
        // QChar::isSpace also takes separators such as U+00A0 and U+3000.
        bool inWord = false;
        for (const QChar c : segment.text) {
            if (!c.isSpace() && !inWord)
                ++words;
            inWord = !c.isSpace();
        }
    }
    return words;
}

// Builds segments laid end to end in 2.5-second spans (starts 0, 2.5, 5, ...) and encodes them
// with the real encoder. Each segment gets two word entries, the second timed with 1e-7 and 1e21,
// so the bytes hold tiny fractions and exponent numbers that the quick reading has to step over.
QByteArray encoded(const QStringList& texts)
{
    QList<TranscriptSegment> segments;
    double start = 0;
    for (const QString& text : texts) {
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.text = text;
        segment.startTime = start;
        segment.endTime = start + 2.5;
        segment.words = {{text.left(4), start, start + 0.3}, {QStringLiteral("x"), start + 1e-7, 1e21}};
        segments.append(segment);
        start += 2.5;
    }
    // std::get throws std::bad_variant_access if the encoder returns its other alternative, so a
    // failed encoding fails the test instead of yielding bytes.
    return std::get<QByteArray>(TranscriptSegment::encodeList(segments));
}

// Written in upper case; one input lowers it to check a lower-case id against the decoder.
const char* const id = "6B1F2E1C-9A0B-4C55-8B1B-1F2E3D4C5B6A";

// Members are appended after "endTime":1 and its comma, so they must not start with a comma of
// their own: segment of "text":"c" ends with ,"text":"c"}.
QByteArray segment(const QByteArray& members)
{
    return "{\"id\":\"" + QByteArray(id) + "\",\"startTime\":0,\"endTime\":1," + members + "}";
}

} // namespace

// Each text goes in twice, alone and with " tail" added: the first sample gives 10 + 11 = 21
// words, and the empty text gives 0 + 1.
TEST(TranscriptWordCount, TheQuickReadingCountsWhatTheEncoderWrites)
{
    const QStringList texts{
        QStringLiteral("Heat flows from the warmer body to the colder one."),
        QStringLiteral("  one\ttwo\nthree\r\nfour  "),
        QStringLiteral("no\u00A0break\u2003em\u3000ideographic\u2028line\u0085next"),
        QStringLiteral("\u201Cquoted\u201D \"escaped\" back\\slash / \u0001control"),
        QStringLiteral("Gr\u00FC\u00DFe \u65E5\u672C\u8A9E \U0001F600 emoji\U0001F44D\U0001F3FD"),
        QStringLiteral("\u000C form\u0008feed"),
        QString(),
        QStringLiteral("   "),
    };
    for (const QString& text : texts) {
        const QByteArray json = encoded({text, text + QStringLiteral(" tail")});
        SCOPED_TRACE(json.toStdString());
        // ASSERT, because on the encoder's own output the quick reading has to give a number
        // rather than decline; count must agree as well.
        ASSERT_EQ(TranscriptWordCount::quickCount(json), std::optional<int>(decodedWords(json)));
        EXPECT_EQ(TranscriptWordCount::count(json), decodedWords(json));
    }
    // An empty list must read as zero words, not as a failure with no value.
    EXPECT_EQ(TranscriptWordCount::quickCount(encoded({})), std::optional<int>(0));
}

// Every input reads as the full decoder reads it: a failure anywhere counts
// nothing; what the quick reading is not sure of goes to the full decoder.
TEST(TranscriptWordCount, EveryInputCountsAsTheFullDecoderReadsIt)
{
    // Begins with a comma so that it can follow a text member inside segment().
    const QByteArray words = ",\"words\":[{\"word\":\"a\",\"start\":0,\"end\":1}]";
    const QList<QByteArray> inputs{
        "[]",
        " \n[ ] \t",
        "[" + segment("\"text\":\"a b\"") + "," + segment("\"text\":\"c\"" + words) + "]",
        // Missing, mistyped and repeated fields.
        "[{\"id\":\"" + QByteArray(id) + "\",\"text\":\"a b\",\"startTime\":0}]",
        "[" + segment("\"text\":7") + "]",
        "[{\"id\":\"not a uuid\",\"text\":\"a b\",\"startTime\":0,\"endTime\":1}]",
        "[{\"id\":\"" + QByteArray(id).toLower() + "\",\"text\":\"a b\",\"startTime\":0,\"endTime\":1}]",
        "[{\"id\":\"00000000-0000-0000-0000-000000000000\",\"text\":\"a b\",\"startTime\":0,\"endTime\":1}]",
        "[" + segment("\"text\":\"a b\",\"text\":\"c d e\"") + "]",
        "[" + segment("\"t\\u0065xt\":\"a b\"") + "]",
        "[" + segment("\"text\":\"a b\",\"startTime\":\"0\"") + "]",
        "[" + segment("\"text\":\"a b\"") + ",7]",
        "[" + segment("\"text\":\"a b\"") + ",{}]",
        "{\"text\":\"a b\"}",
        // Broken syntax, anywhere.
        "[" + segment("\"text\":\"a b\"") + "",
        "[" + segment("\"text\":\"a b\"") + "] x",
        "[" + segment("\"text\":\"a b\"") + ",]",
        "[" + segment("\"text\":\"a b\",\"words\":[{\"word\":\"a\",}]") + "]",
        "[" + segment("\"text\":\"a b\",\"words\":[tru]") + "]",
        "[" + segment("\"text\":\"a b\",\"extra\":{\"deep\":[[[[null,true,false,-0.5e-3,{\"k\":\"v\"}]]]]}") + "]",
        "[" + segment("\"text\":\"a\\tb\\nc\\u0020d\\u00a0e\\/f\\\"g\"") + "]",
        // Numbers at the edges of what JSON and a double take.
        "[{\"id\":\"" + QByteArray(id) + "\",\"text\":\"a b\",\"startTime\":01,\"endTime\":1}]",
        "[{\"id\":\"" + QByteArray(id) + "\",\"text\":\"a b\",\"startTime\":1e400,\"endTime\":1}]",
        "[{\"id\":\"" + QByteArray(id) + "\",\"text\":\"a b\",\"startTime\":1e-400,\"endTime\":1}]",
        "[{\"id\":\"" + QByteArray(id) + "\",\"text\":\"a b\",\"startTime\":-1.5E+2,\"endTime\":.5}]",
        "[{\"id\":\"" + QByteArray(id) + "\",\"text\":\"a b\",\"startTime\":1.,\"endTime\":1}]",
        "[{\"id\":\"" + QByteArray(id) + "\",\"text\":\"a b\",\"startTime\":+1,\"endTime\":1}]",
        "[{\"id\":\"" + QByteArray(id) + "\",\"text\":\"a b\",\"startTime\":123456789012345678901234567890,\"endTime\":1}]",
        // Strings the quick reading leaves to the full decoder.
        "[" + segment("\"text\":\"a \\ud83d\\ude00 b\"") + "]",
        "[" + segment("\"text\":\"a \\ud83d b\"") + "]",
        "[" + segment("\"text\":\"a \xff b\"") + "]",
        "[" + segment("\"text\":\"a \xc0\xaf b\"") + "]",
        "[" + segment("\"text\":\"a \xed\xa0\x80 b\"") + "]",
        "[" + segment("\"text\":\"a \xef\xbf\xbe b\"") + "]",
        "[" + segment("\"text\":\"a \x01 b\"") + "]",
        "[" + segment("\"text\":\"a \\x b\"") + "]",
        "[" + segment("\"text\":\"a \\u12 b\"") + "]",
        "\xef\xbb\xbf[" + segment("\"text\":\"a b\"") + "]",
        QByteArray("[") + QByteArray(600, '[') + QByteArray(600, ']') + "]",
        "[" + segment("\"text\":\"a b\",\"extra\":" + QByteArray(700, '[') + QByteArray(700, ']')) + "]",
        "",
        "null",
    };
    // count has to match the decoder for every input, including 0 where decoding fails; quickCount
    // may decline with no value, but any number it does give must match too.
    for (const QByteArray& input : inputs) {
        // Only the first 200 bytes go into the trace, since the nesting inputs run past a thousand
        // brackets.
        SCOPED_TRACE(input.left(200).toStdString());
        EXPECT_EQ(TranscriptWordCount::count(input), decodedWords(input));
        if (const std::optional<int> quick = TranscriptWordCount::quickCount(input))
            EXPECT_EQ(*quick, decodedWords(input));
    }
}
