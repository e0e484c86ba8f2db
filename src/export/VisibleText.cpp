/*
 * Finds a needle in an HTML fragment as a reader sees it and wraps its first occurrence in tags,
 * and keeps text's direction marks from leaking into what surrounds it. visibleUnits skips tags
 * and turns each character reference or character into a unit that remembers its span in the
 * source. wrapFirstOccurrence lowers those units into one visible string, searches it, and maps
 * the hit back to source positions. directionMarksIsolated wraps text in an isolate and closes
 * whatever embeddings or isolates it left open.
 */
#include "export/VisibleText.h"

#include <QList>

#include <algorithm>

namespace vellumark::VisibleText {

namespace {

// One visible character of a fragment: where it is written and what it reads.
struct Unit
{
    qsizetype begin = 0;
    qsizetype end = 0;
    QString text;
};

// Numeric references decode in hex or decimal: "#x41" and "#65" both give "A". Zero, values above
// U+10FFFF, unparsable digits and unknown names all become U+FFFC, which a needle is not expected
// to contain.
QString decodedReference(const QString& reference)
{
    // reference holds the name between "&" and ";".
    if (reference.startsWith(u'#')) {
        bool valid = false;
        const bool hex = reference.size() > 1 && (reference.at(1) == u'x' || reference.at(1) == u'X');
        const uint value = hex ? reference.mid(2).toUInt(&valid, 16) : reference.mid(1).toUInt(&valid, 10);
        if (valid && value > 0 && value <= 0x10FFFF) {
            const char32_t scalar = value;
            return QString::fromUcs4(&scalar, 1);
        }
        return QString(QChar(0xFFFC));
    }
    if (reference == QLatin1String("amp"))
        return QStringLiteral("&");
    if (reference == QLatin1String("lt"))
        return QStringLiteral("<");
    if (reference == QLatin1String("gt"))
        return QStringLiteral(">");
    if (reference == QLatin1String("quot"))
        return QStringLiteral("\"");
    if (reference == QLatin1String("apos"))
        return QStringLiteral("'");
    if (reference == QLatin1String("nbsp"))
        return QString(QChar(0x00A0));
    // Any other named reference stands for one character we do not match.
    return QString(QChar(0xFFFC));
}

// Length of a character reference starting at position (at an "&"), or 0.
qsizetype referenceLength(const QString& html, qsizetype position)
{
    // Counts "&" and ";" in the length: "&amp;" gives 5. "&;" and any run of more than 12
    // characters before ";" give 0. A non-ASCII character, or a symbol other than "#", also gives
    // 0, so the "&" is taken as a literal character.
    constexpr qsizetype longest = 12;
    for (qsizetype index = position + 1; index < html.size() && index - position <= longest; ++index) {
        const QChar character = html.at(index);
        if (character == u';')
            return index - position > 1 ? index - position + 1 : 0;
        if (!(character.isLetterOrNumber() && character.unicode() < 128) && character != u'#')
            return 0;
    }
    return 0;
}

// Text between "<" and ">" yields no unit. A surrogate pair stays one unit so that no half of it
// can start or end a match.
QList<Unit> visibleUnits(const QString& html)
{
    QList<Unit> units;
    bool inTag = false;
    qsizetype position = 0;
    while (position < html.size()) {
        const QChar character = html.at(position);
        if (inTag) {
            if (character == u'>')
                inTag = false;
            ++position;
            continue;
        }
        if (character == u'<') {
            inTag = true;
            ++position;
            continue;
        }
        if (character == u'&') {
            if (const qsizetype length = referenceLength(html, position)) {
                units.append({position, position + length, decodedReference(html.mid(position + 1, length - 2))});
                position += length;
                continue;
            }
        }
        const qsizetype length = character.isHighSurrogate() && position + 1 < html.size() ? 2 : 1;
        units.append({position, position + length, html.mid(position, length)});
        position += length;
    }
    return units;
}

} // namespace

// Lowers by scalar rather than by UTF-16 unit, so a character outside the BMP is lowered whole.
QString lowered(const QString& text)
{
    QString result;
    result.reserve(text.size());
    ScalarIterator iterator(text);
    while (iterator.hasNext()) {
        const char32_t scalar = QChar::toLower(iterator.next());
        result.append(QString::fromUcs4(&scalar, 1));
    }
    return result;
}

QString wrapFirstOccurrence(const QString& html, const QString& needle, const QString& openTag, const QString& closeTag)
{
    const QString loweredNeedle = lowered(needle);
    if (loweredNeedle.isEmpty())
        return html;
    const QList<Unit> units = visibleUnits(html);
    QString visible;
    // Holds one entry per character of visible, giving the index of the unit it came from. A unit
    // such as "&amp;" reads as one character but spans five in the source.
    QList<qsizetype> unitOf;
    for (qsizetype index = 0; index < units.size(); ++index) {
        const QString text = lowered(units.at(index).text);
        visible += text;
        for (qsizetype count = 0; count < text.size(); ++count)
            unitOf.append(index);
    }
    const qsizetype found = visible.indexOf(loweredNeedle);
    if (found < 0)
        return html;
    const Unit& first = units.at(unitOf.at(found));
    const Unit& last = units.at(unitOf.at(found + loweredNeedle.size() - 1));
    QString result = html;
    // The closing tag goes in first: last.end is never before first.begin, so inserting there
    // leaves first.begin valid. Example: for "a&amp;b" and needle "&b", the units are [0,1], [1,6]
    // and [6,7]; the match starts at visible index 1, giving "a" + open + "&amp;b" + close.
    result.insert(last.end, closeTag);
    result.insert(first.begin, openTag);
    return result;
}

namespace {

constexpr char16_t popDirectionalFormatting = 0x202C;
constexpr char16_t popDirectionalIsolate = 0x2069;
constexpr char16_t firstStrongIsolate = 0x2068;

bool isDirectionMark(char16_t code)
{
    // U+202A to U+202E are the embeddings and overrides, and U+2066 to U+2069 are the isolates and
    // their closer.
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

} // namespace

bool hasDirectionMarks(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar character) { return isDirectionMark(character.unicode()); });
}

QString directionMarksIsolated(const QString& text)
{
    if (!hasDirectionMarks(text))
        return text;
    // The marks still open, innermost last: an embedding or override is
    // closed by U+202C, an isolate by U+2069, which also closes everything
    // opened inside the isolate. U+202C inside an isolate closes only what
    // was opened inside it (as the bidirectional algorithm matches them).
    QList<char16_t> open;
    QString result;
    result.reserve(text.size() + 6);
    result += QChar(firstStrongIsolate);
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        // A U+202C with no embedding open at the top of the stack, or a U+2069 with no isolate
        // open, is dropped rather than copied. Otherwise it could close something outside the
        // text.
        if (code == popDirectionalFormatting) {
            if (open.isEmpty() || open.back() != popDirectionalFormatting)
                continue;
            open.removeLast();
        } else if (code == popDirectionalIsolate) {
            if (!open.contains(popDirectionalIsolate))
                continue;
            while (open.takeLast() != popDirectionalIsolate) {
            }
        } else if (code >= 0x202A && code <= 0x202E) {
            open.append(popDirectionalFormatting);
        } else if (code >= 0x2066 && code <= 0x2068) {
            open.append(popDirectionalIsolate);
        }
        result += character;
    }
    // Closes what the text left open, innermost first. For example, "a" U+202B "b" becomes U+2068
    // a U+202B b U+202C U+2069.
    while (!open.isEmpty())
        result += QChar(open.takeLast());
    result += QChar(popDirectionalIsolate);
    return result;
}

} // namespace vellumark::VisibleText
