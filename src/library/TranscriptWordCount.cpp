/*
 * Counts the words in a stored transcript with a single validating pass, and falls back to
 * TranscriptSegment::decodeList whenever that pass is unsure. Reader walks the bytes with two
 * pointers. It reads the top-level array and each segment object's required members, skips and
 * validates all other values, and counts words only inside "text" strings. Escaped keys, surrogate
 * escapes, noncharacters, long numbers, deep nesting and repeated required members make it return
 * nothing rather than a count. count then decodes the whole transcript and counts white-space runs
 * with wordsIn, giving 0 when decoding fails.
 */
#include "library/TranscriptWordCount.h"

#include "library/JsonCoding.h"
#include "library/TranscriptSegment.h"

#include <QChar>
#include <QString>

namespace vellumark {

namespace {

// Nesting deeper than this is left to the full decoder, whose own limit
// then decides.
constexpr int deepestNesting = 500;

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// -1 for any byte that is not a hex digit; readString treats that as failure.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One pass over the bytes that validates the JSON and counts the words of the
// segments' texts. Whatever it is not certain to read exactly as the full
// decoder does makes it give up (unsure), never guess.
class Reader
{
public:
    // The Reader keeps raw pointers into the view, so the bytes must outlive it; m_at only moves
    // forward.
    explicit Reader(QByteArrayView json)
        : m_at(json.data())
        , m_end(json.data() + json.size())
    {
    }

    // Accepts only an array of segments followed by nothing but white space; an empty array counts
    // 0 words.
    std::optional<int> readTranscript()
    {
        skipSpace();
        if (!take('['))
            return std::nullopt;
        int words = 0;
        skipSpace();
        if (!take(']')) {
            while (true) {
                skipSpace();
                const std::optional<int> segment = readSegment();
                if (!segment)
                    return std::nullopt;
                words += *segment;
                skipSpace();
                // After a comma another segment must follow; with a trailing comma, readSegment
                // fails on the ']'.
                if (take(','))
                    continue;
                if (take(']'))
                    break;
                return std::nullopt;
            }
        }
        skipSpace();
        // Trailing non-space bytes make the document invalid.
        if (m_at != m_end)
            return std::nullopt;
        return words;
    }

private:
    // A segment: an object with exactly one "id" (a UUID), "text" (a string),
    // "startTime" and "endTime" (numbers), and any other members.
    std::optional<int> readSegment()
    {
        if (!take('{'))
            return std::nullopt;
        bool hasId = false;
        bool hasText = false;
        bool hasStart = false;
        bool hasEnd = false;
        int words = 0;
        skipSpace();
        if (!take('}')) {
            while (true) {
                skipSpace();
                // A key with an escape or a non-ASCII byte fails here, so an escaped spelling of
                // "text" is never taken for an unknown member.
                const std::optional<QByteArrayView> key = readPlainKey();
                if (!key)
                    return std::nullopt;
                skipSpace();
                if (!take(':'))
                    return std::nullopt;
                skipSpace();
                // Each required key may appear only once; a repeat is left to the full decoder.
                if (*key == "text") {
                    if (hasText || !peek('"'))
                        return std::nullopt;
                    hasText = true;
                    const std::optional<int> counted = readString(nullptr, true);
                    if (!counted)
                        return std::nullopt;
                    // Assigned, not added, because a segment has exactly one text.
                    words = *counted;
                } else if (*key == "id") {
                    QString text;
                    // The id is decoded into a QString so that parseUuid can check it, as
                    // decodeList does.
                    if (hasId || !peek('"') || !readString(&text, false) || !JsonCoding::parseUuid(text))
                        return std::nullopt;
                    hasId = true;
                } else if (*key == "startTime" || *key == "endTime") {
                    // The reference picks which of the two flags this key sets.
                    bool& seen = *key == "startTime" ? hasStart : hasEnd;
                    if (seen || !readNumber())
                        return std::nullopt;
                    seen = true;
                } else if (!skipValue(2)) {
                    return std::nullopt;
                }
                skipSpace();
                if (take(','))
                    continue;
                if (take('}'))
                    break;
                return std::nullopt;
            }
        }
        // A segment missing any of the four required members fails.
        if (!hasId || !hasText || !hasStart || !hasEnd)
            return std::nullopt;
        return words;
    }

    // A member name without escapes, as its raw bytes.
    std::optional<QByteArrayView> readPlainKey()
    {
        if (!take('"'))
            return std::nullopt;
        // The key returned is a view into the input, not a copy.
        const char* start = m_at;
        while (m_at != m_end && *m_at != '"') {
            const auto byte = static_cast<unsigned char>(*m_at);
            // Escapes, control bytes and non-ASCII bytes all make the key unsure.
            if (byte == '\\' || byte < 0x20 || byte >= 0x80)
                return std::nullopt;
            ++m_at;
        }
        if (m_at == m_end)
            return std::nullopt;
        const QByteArrayView key(start, m_at - start);
        ++m_at;
        return key;
    }

    // A string, validated: into text when given, its words counted when asked.
    std::optional<int> readString(QString* text, bool countWords)
    {
        if (!take('"'))
            return std::nullopt;
        int words = 0;
        bool inWord = false;
        bool unsure = false;
        // Handles every code point outside the printable-ASCII fast path: it flags noncharacters,
        // appends to text when asked, and updates the word count.
        const auto character = [&](char32_t codePoint) {
            // Noncharacters are left to the full decoder.
            if ((codePoint & 0xFFFE) == 0xFFFE || (codePoint >= 0xFDD0 && codePoint <= 0xFDEF))
                unsure = true;
            if (text)
                text->append(QChar::fromUcs4(codePoint));
            if (!countWords)
                return;
            // In ASCII, white space is tab through carriage return, plus the space; beyond ASCII
            // QChar::isSpace decides, which is also what wordsIn uses.
            const bool space = codePoint < 0x80 ? (codePoint == 0x20 || (codePoint >= 0x09 && codePoint <= 0x0D))
                                                : QChar::isSpace(codePoint);
            if (!space && !inWord)
                ++words;
            // A word starts at a non-space after a space or at the string's start, so "a  b"
            // counts 2.
            inWord = !space;
        };
        while (true) {
            if (m_at == m_end)
                return std::nullopt;
            const auto byte = static_cast<unsigned char>(*m_at++);
            // Printable ASCII, most of any transcript: of it only the space is white space.
            if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
                if (countWords) {
                    const bool space = byte == ' ';
                    if (!space && !inWord)
                        ++words;
                    inWord = !space;
                } else if (text) {
                    text->append(QLatin1Char(char(byte)));
                }
                continue;
            }
            // The closing quote: a noncharacter seen anywhere in the string makes the whole string
            // unsure.
            if (byte == '"')
                return unsure ? std::nullopt : std::optional<int>(words);
            // A raw control byte is not allowed inside a JSON string.
            if (byte < 0x20)
                return std::nullopt;
            if (byte == '\\') {
                if (m_at == m_end)
                    return std::nullopt;
                switch (*m_at++) {
                case '"': character(u'"'); break;
                case '\\': character(u'\\'); break;
                case '/': character(u'/'); break;
                case 'b': character(0x08); break;
                case 'f': character(0x0C); break;
                case 'n': character(0x0A); break;
                case 'r': character(0x0D); break;
                case 't': character(0x09); break;
                case 'u': {
                    if (m_end - m_at < 4)
                        return std::nullopt;
                    char32_t unit = 0;
                    for (int index = 0; index < 4; ++index) {
                        const int value = hexValue(*m_at++);
                        if (value < 0)
                            return std::nullopt;
                        unit = unit * 16 + char32_t(value);
                    }
                    // Surrogates, paired or not, are left to the full decoder.
                    if (unit >= 0xD800 && unit <= 0xDFFF)
                        return std::nullopt;
                    character(unit);
                    break;
                }
                // Any other escape letter is invalid JSON.
                default: return std::nullopt;
                }
                continue;
            }
            if (byte < 0x80) {
                character(byte);
                continue;
            }
            // UTF-8, well formed only: no overlong forms, no surrogates, at most U+10FFFF.
            int length = 0;
            char32_t codePoint = 0;
            char32_t smallest = 0;
            // The lead byte sets the number of continuation bytes and the smallest code point
            // allowed for that length. E2 82 AC has length 2: 0x2, then 0x82, then 0x20AC, which
            // is at least 0x800.
            if ((byte & 0xE0) == 0xC0) {
                length = 1;
                codePoint = byte & 0x1F;
                smallest = 0x80;
            } else if ((byte & 0xF0) == 0xE0) {
                length = 2;
                codePoint = byte & 0x0F;
                smallest = 0x800;
            } else if ((byte & 0xF8) == 0xF0) {
                length = 3;
                codePoint = byte & 0x07;
                smallest = 0x10000;
            } else {
                // A continuation byte (10xxxxxx), or a byte of 0xF8 or above, cannot start a
                // character.
                return std::nullopt;
            }
            if (m_end - m_at < length)
                return std::nullopt;
            for (int index = 0; index < length; ++index) {
                const auto next = static_cast<unsigned char>(*m_at++);
                // Every continuation byte must have the form 10xxxxxx.
                if ((next & 0xC0) != 0x80)
                    return std::nullopt;
                codePoint = (codePoint << 6) | (next & 0x3F);
            }
            // Overlong forms fail here: C0 80 decodes to 0, which is below 0x80.
            if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
                return std::nullopt;
            character(codePoint);
        }
    }

    // A number as JSON writes it, -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?,
    // of a size no double overflows or underflows at: at most 15 digits
    // before the point, 30 after it and 2 in the exponent.
    bool readNumber()
    {
        // Consumes a run of digits and returns how many there were.
        const auto digits = [this] {
            int count = 0;
            while (m_at != m_end && isDigit(*m_at)) {
                ++m_at;
                ++count;
            }
            return count;
        };
        take('-');
        // A leading zero takes no more integer digits, so "01" fails at the delimiter check
        // because '1' follows.
        if (take('0')) {
        } else if (m_at == m_end || *m_at < '1' || *m_at > '9' || digits() > 15) {
            return false;
        }
        if (take('.')) {
            const int fraction = digits();
            // The point needs at least one digit after it.
            if (fraction == 0 || fraction > 30)
                return false;
        }
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
            ++m_at;
            if (!take('+'))
                take('-');
            const int exponent = digits();
            // An exponent needs 1 or 2 digits, so 1e100 fails.
            if (exponent == 0 || exponent > 2)
                return false;
        }
        // A number runs into the next token only through a delimiter.
        return m_at == m_end || isJsonSpace(*m_at) || *m_at == ',' || *m_at == '}' || *m_at == ']';
    }

    bool readLiteral(QByteArrayView word)
    {
        // Compares the exact bytes, and never reads past the end.
        if (m_end - m_at < word.size() || QByteArrayView(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    // depth counts nesting from the top-level array at 1; past deepestNesting the value is unsure.
    bool skipValue(int depth)
    {
        if (depth > deepestNesting || m_at == m_end)
            return false;
        switch (*m_at) {
        case '"': return readString(nullptr, false).has_value();
        case 't': return readLiteral("true");
        case 'f': return readLiteral("false");
        case 'n': return readLiteral("null");
        case '[': {
            ++m_at;
            skipSpace();
            if (take(']'))
                return true;
            while (true) {
                skipSpace();
                if (!skipValue(depth + 1))
                    return false;
                skipSpace();
                if (take(','))
                    continue;
                // Anything but a comma or the closing bracket here fails.
                return take(']');
            }
        }
        case '{': {
            ++m_at;
            skipSpace();
            if (take('}'))
                return true;
            while (true) {
                skipSpace();
                // Keys in skipped objects may hold escapes, since their names do not matter, but
                // they must still be valid strings.
                if (!peek('"') || !readString(nullptr, false))
                    return false;
                skipSpace();
                if (!take(':'))
                    return false;
                skipSpace();
                if (!skipValue(depth + 1))
                    return false;
                skipSpace();
                if (take(','))
                    continue;
                return take('}');
            }
        }
        // Any other first byte has to start a number; a stray byte fails inside readNumber.
        default: return readNumber();
        }
    }

    void skipSpace()
    {
        while (m_at != m_end && isJsonSpace(*m_at))
            ++m_at;
    }

    bool peek(char c) const { return m_at != m_end && *m_at == c; }

    // Consumes c only when it comes next, so a caller can try one token after another without
    // backtracking.
    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++m_at;
        return true;
    }

    const char* m_at;
    const char* m_end;
};

// Counts runs of UTF-16 units that are not white space; a surrogate unit is not space, so it stays
// inside its word.
int wordsIn(const QString& text)
{
    int count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

} // namespace

std::optional<int> TranscriptWordCount::quickCount(QByteArrayView json)
{
    return Reader(json).readTranscript();
}

int TranscriptWordCount::count(QByteArrayView json)
{
    // A sure count is returned as it is; only unsure input pays for the full decode.
    if (const std::optional<int> quick = quickCount(json))
        return *quick;
    // toByteArray copies the view, since decodeList takes a QByteArray.
    const std::optional<QList<TranscriptSegment>> segments = TranscriptSegment::decodeList(json.toByteArray());
    // A transcript that does not decode counts as zero words.
    if (!segments)
        return 0;
    int words = 0;
    for (const TranscriptSegment& segment : *segments)
        words += wordsIn(segment.text);
    return words;
}

} // namespace vellumark
