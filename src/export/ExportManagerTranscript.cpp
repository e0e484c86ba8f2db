// The transcript view of the page: passages with word spans, highlights and
// margin notes, screenshot rows and user-note callouts.

#include "export/ExportManager.h"

#include "export/FormatTimestamp.h"
#include "export/VisibleText.h"

#include <QRegularExpression>

#include <algorithm>

namespace vellumark {

namespace {

// Tab and every Unicode space separator count as horizontal; line breaks do not, so
// trimmedHorizontal keeps them at the ends.
bool isHorizontalWhitespace(char32_t scalar)
{
    return scalar == U'\t' || QChar::category(scalar) == QChar::Separator_Space;
}

// Only the seven Unicode punctuation categories count: symbols such as currency or math signs are
// not split on and stay inside a token.
bool isPunctuation(char32_t scalar)
{
    switch (QChar::category(scalar)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

QString trimmedHorizontal(const QString& text)
{
    QList<char32_t> scalars;
    VisibleText::ScalarIterator iterator(text);
    while (iterator.hasNext())
        scalars.append(iterator.next());
    qsizetype begin = 0;
    qsizetype end = scalars.size();
    while (begin < end && isHorizontalWhitespace(scalars.at(begin)))
        ++begin;
    while (end > begin && isHorizontalWhitespace(scalars.at(end - 1)))
        --end;
    return QString::fromUcs4(scalars.constData() + begin, end - begin);
}

// Always two decimals, e.g. 3.5 gives "3.50" and 12 gives "12.00"; the same form feeds seekTo and
// the data-s and data-e attributes.
QString timeWithTwoDecimals(double seconds)
{
    return QString::asprintf("%.2f", seconds);
}

// A seekable chip calls seekTo with the two-decimal seconds; stopPropagation is asked for by
// figcaptionHTML so that a click on a caption chip does not also reach the figure's openLightbox
// handler.
QString chipHTML(double time, bool seekable, bool stopPropagation)
{
    const QString label = formatTimestamp(time);
    if (!seekable)
        return QStringLiteral("<span class=\"ts-chip\">") + label + QStringLiteral("</span>");
    return QStringLiteral("<span class=\"ts-chip ts-chip--seek\" onclick=\"%1seekTo(%2)\" title=\"Jump to %3\">%3</span>")
        .arg(stopPropagation ? QStringLiteral("event.stopPropagation(); ") : QString(), timeWithTwoDecimals(time), label);
}

// The colour's raw value serves twice, as the hl- class suffix and as the data-hl value.
QString highlightOpenTag(TextHighlight::HighlightColor color)
{
    const QString word = TextHighlight::rawValue(color);
    return QStringLiteral("<mark class=\"hl-%1\" data-hl=\"%1\">").arg(word);
}

// The id is written uppercase without braces, the same form marginColumnsHTML puts on each note
// box, so an anchor and its box carry equal data-note values.
QString marginAnchorOpenTag(const QUuid& id)
{
    return QStringLiteral("<span class=\"margin-anchor\" data-note=\"%1\">").arg(id.toString(QUuid::WithoutBraces).toUpper());
}

} // namespace

// Splits on punctuation and horizontal whitespace, lowercases each code point and drops empty
// pieces, e.g. "Hello, World!" gives ["hello", "world"] and "--" gives an empty list; wordRange
// compares anchors and words through these tokens, so case and punctuation never block a match.
QStringList ExportManager::matchTokens(const QString& text)
{
    QStringList tokens;
    QString current;
    VisibleText::ScalarIterator iterator(text);
    // Called at each separator and once after the loop; a run of separators therefore yields no
    // empty tokens.
    auto finish = [&] {
        if (!current.isEmpty())
            tokens.append(current);
        current.clear();
    };
    while (iterator.hasNext()) {
        const char32_t scalar = iterator.next();
        if (isPunctuation(scalar) || isHorizontalWhitespace(scalar)) {
            finish();
            continue;
        }
        const char32_t lowered = QChar::toLower(scalar);
        current.append(QString::fromUcs4(&lowered, 1));
    }
    finish();
    return tokens;
}

// Merges consecutive segments into passages. A passage closes before the next segment once it has
// run 1.5 times maxDuration, or when its text ends in ".", "?", "!" or an ellipsis and either the
// silence before the segment reaches gapThreshold or the passage has run maxDuration. With
// maxDuration 30 and gapThreshold 2: a passage from 0 to 31 ending in "." closes; one from 0 to 40
// without an ending goes on until it reaches 45.
QList<ExportManager::Block> ExportManager::buildBlocks(const QList<TranscriptSegment>& segments, double gapThreshold, double maxDuration)
{
    // Matches "[" up to the next "]", e.g. "[laughter]"; a "[" without a closing "]" stays in the
    // text.
    static const QRegularExpression bracketed(QStringLiteral("\\[[^\\]]*\\]"));
    QList<Block> blocks;
    QStringList pieces;
    QList<WordTimestamp> words;
    double start = 0;
    double previousEnd = 0;

    // Stores the current start, previousEnd, pieces joined by single spaces and the collected
    // words, then empties pieces and words; the caller sets the next start.
    auto close = [&] {
        blocks.append({start, previousEnd, pieces.join(u' '), words});
        pieces.clear();
        words.clear();
    };

    for (const TranscriptSegment& segment : segments) {
        QString text = segment.text;
        text.remove(bracketed);
        text = trimmedHorizontal(text);
        // A segment left empty by the removal is skipped entirely, and previousEnd is not moved by
        // it, so its time counts as part of the next gap.
        if (text.isEmpty())
            continue;
        if (pieces.isEmpty()) {
            pieces.append(text);
            words = segment.words;
            start = segment.startTime;
        } else {
            const double gap = segment.startTime - previousEnd;
            const double duration = previousEnd - start;
            const QString joined = pieces.join(u' ').trimmed();
            const QChar last = joined.isEmpty() ? QChar() : joined.back();
            const bool ending = last == u'.' || last == u'?' || last == u'!' || last == QChar(0x2026);
            // Example: start 0, previousEnd 31, maxDuration 30, text ending "?": 31 >= 30 and the
            // ending hold, so the passage closes and the segment opens a new one.
            if (duration >= 1.5 * maxDuration || ((gap >= gapThreshold || duration >= maxDuration) && ending)) {
                close();
                pieces.append(text);
                words = segment.words;
                start = segment.startTime;
            } else {
                pieces.append(text);
                words.append(segment.words);
            }
        }
        // A segment whose end is not after its start counts as lasting 0.3 seconds, e.g. start 10
        // and end 10 give previousEnd 10.3.
        previousEnd = segment.endTime > segment.startTime ? segment.endTime : segment.startTime + 0.3;
    }
    // No segments, or only bracketed ones, leave pieces empty and give an empty list.
    if (!pieces.isEmpty())
        close();
    return blocks;
}

QString ExportManager::userNoteHTML(const QString& text)
{
    return QStringLiteral("<aside class=\"user-note\"><p class=\"user-note-label\">User Note</p><p class=\"user-note-text\" dir=\"auto\">")
        + escapeHTML(VisibleText::directionMarksIsolated(text))
        + QStringLiteral("</p></aside>");
}

QString ExportManager::wordSpanHTML(const WordTimestamp& word)
{
    // An embedding, override or isolate opened inside a word would carry on
    // through the rest of its passage: such a word is isolated. Only such a
    // word: isolating every word would reverse the order of a run of
    // left-to-right words inside right-to-left text, and the other way round.
    return QStringLiteral("<span class=\"word\" data-s=\"%1\" data-e=\"%2\">%3</span>")
        .arg(timeWithTwoDecimals(word.start), timeWithTwoDecimals(word.end), escapeHTML(VisibleText::directionMarksIsolated(word.word)));
}

// Gives the first and last word indices an anchor covers. Each word is split into tokens, with
// tokenWords holding the word index of each token, and the anchor's tokens are sought as one
// consecutive run; the first run found wins. Words ["Hello,", "big", "world."] give tokens hello,
// big, world on words 0, 1, 2, and "Big World" gives (1, 2).
std::optional<std::pair<int, int>> ExportManager::wordRange(const QString& anchor, const QList<WordTimestamp>& words, const QString& plainText)
{
    if (words.isEmpty())
        return std::nullopt;
    QStringList tokens;
    QList<int> tokenWords;
    for (int index = 0; index < words.size(); ++index) {
        for (const QString& token : matchTokens(words.at(index).word)) {
            tokens.append(token);
            tokenWords.append(index);
        }
    }
    const QStringList anchorTokens = matchTokens(anchor);
    const qsizetype count = anchorTokens.size();
    if (count > 0 && tokens.size() >= count) {
        for (qsizetype first = 0; first + count <= tokens.size(); ++first) {
            if (std::equal(anchorTokens.begin(), anchorTokens.end(), tokens.begin() + first))
                return std::make_pair(tokenWords.at(first), tokenWords.at(first + count - 1));
        }
    }
    // Fallback when no whole-token run matches: a lowercase substring search in plainText, whose
    // token count before the hit gives the first token.
    if (plainText.isEmpty() || tokens.isEmpty())
        return std::nullopt;
    const QString needle = VisibleText::lowered(trimmedHorizontal(anchor));
    if (needle.isEmpty())
        return std::nullopt;
    // Example: plainText "Hello, big world." and anchor "big wor": the tokens big and wor match no
    // run, the needle is found at 7, "Hello, " holds one token, so the range starts at word 1 and
    // spans two tokens to word 2.
    const qsizetype position = VisibleText::lowered(plainText).indexOf(needle);
    if (position < 0)
        return std::nullopt;
    // Lowering keeps one code point per code point, so positions agree.
    const qsizetype before = matchTokens(plainText.left(position)).size();
    const qsizetype needleTokens = matchTokens(needle).size();
    // A needle of punctuation alone gives no tokens and marks nothing.
    if (needleTokens == 0 || before >= tokens.size())
        return std::nullopt;
    // Clamped so a needle running past the last token still ends on the last word.
    const qsizetype last = std::min<qsizetype>(tokens.size() - 1, before + needleTokens - 1);
    return std::make_pair(tokenWords.at(before), tokenWords.at(last));
}

// Right-side notes come first, then left ones, each side in its own column div in the order of
// notes; a side with no notes writes nothing, and an empty list gives an empty string.
QString ExportManager::marginColumnsHTML(const QList<MarginNote>& notes)
{
    QString html;
    for (const MarginNote::Side side : {MarginNote::Side::right, MarginNote::Side::left}) {
        QStringList boxes;
        for (const MarginNote& note : notes) {
            if (note.side == side)
                boxes.append(QStringLiteral("<aside class=\"margin-note\" data-note=\"%1\" dir=\"auto\">%2</aside>")
                                 .arg(note.id.toString(QUuid::WithoutBraces).toUpper(), escapeHTML(VisibleText::directionMarksIsolated(note.noteText))));
        }
        if (boxes.isEmpty())
            continue;
        html += QStringLiteral("\n<div class=\"margin-notes margin-notes--%1\">\n").arg(MarginNote::rawValue(side)) + boxes.join(u'\n')
            + QStringLiteral("\n</div>");
    }
    return html;
}

// Only text entries give markup. Without word timings, highlights and then margin anchors are
// wrapped around the first occurrence in the escaped text; with timings, tags go around word spans
// through wordRange. An anchor that matches nothing is passed over without markup.
QString ExportManager::passageHTML(double time, const ExportEntryKind& kind, bool seekable, const QList<MarginNote>& marginNotes,
                                   const QList<TextHighlight>& highlights)
{
    if (kind.kind != ExportEntryKind::Kind::text)
        return {};
    QString body;
    if (kind.words.isEmpty()) {
        body = escapeHTML(VisibleText::directionMarksIsolated(kind.text));
        for (const TextHighlight& highlight : highlights)
            body = VisibleText::wrapFirstOccurrence(body, highlight.anchorText, highlightOpenTag(highlight.color), QStringLiteral("</mark>"));
        for (const MarginNote& note : marginNotes)
            body = VisibleText::wrapFirstOccurrence(body, note.anchorText, marginAnchorOpenTag(note.id), QStringLiteral("</span>"));
    } else {
        QStringList spans;
        for (const WordTimestamp& word : kind.words)
            spans.append(wordSpanHTML(word));
        auto wrap = [&](const QString& anchor, const QString& open, const QString& close) {
            if (const auto range = wordRange(anchor, kind.words, kind.text)) {
                // Tags are added onto the span strings, so an anchor applied later sits outside
                // earlier ones on both ends, and two anchors over the same words nest.
                spans[range->first].prepend(open);
                spans[range->second].append(close);
            }
        };
        for (const TextHighlight& highlight : highlights)
            wrap(highlight.anchorText, highlightOpenTag(highlight.color), QStringLiteral("</mark>"));
        for (const MarginNote& note : marginNotes)
            wrap(note.anchorText, marginAnchorOpenTag(note.id), QStringLiteral("</span>"));
        // Joining with spaces keeps the spaces between words inside a wrapped range.
        body = spans.join(u' ');
    }
    const QString paragraph = QStringLiteral("<p class=\"passage\" dir=\"auto\">") + chipHTML(time, seekable, false) + body + QStringLiteral("</p>");
    // Only a passage with margin notes gets the wrapping div holding both the paragraph and its
    // note columns.
    if (marginNotes.isEmpty())
        return paragraph;
    return QStringLiteral("<div class=\"passage-wrap\">\n") + paragraph + marginColumnsHTML(marginNotes) + QStringLiteral("\n</div>");
}

// The chip stops propagation here because the caption sits inside a figure that opens the lightbox
// on click.
QString ExportManager::figcaptionHTML(bool seekable, double time)
{
    return QStringLiteral("<figcaption>") + chipHTML(time, seekable, true) + QStringLiteral("</figcaption>");
}

// The file name comes from the entry's text and is looked for under images/; name and alternative
// text are both escaped.
QString ExportManager::screenshotImageHTML(const ExportEntryKind& screenshot, const QString& alternativeText)
{
    // With its size given, a picture that loads late takes no more room
    // than it held before: nothing beside or below it moves.
    const QString size = screenshot.pixelSize.isValid() && !screenshot.pixelSize.isEmpty()
        ? QStringLiteral(" width=\"%1\" height=\"%2\"").arg(screenshot.pixelSize.width()).arg(screenshot.pixelSize.height())
        : QString();
    return QStringLiteral("<img src=\"images/%1\" alt=\"%2\"%3 loading=\"lazy\">").arg(escapeHTML(screenshot.text), escapeHTML(alternativeText), size);
}

// A single screenshot becomes a bare figure whose class prefers text slide, then solo, then
// presenter; several form a row whose count modifier is capped at 3, e.g. five screenshots give
// shot-row--3.
QString ExportManager::screenshotRowHTML(const QList<ExportEntry>& run, bool seekable, bool solo, bool textSlide)
{
    auto figure = [&](const ExportEntry& entry, const QString& figureClass) {
        return QStringLiteral("<figure class=\"%1\" onclick=\"openLightbox(this.querySelector('img'))\">%2%3</figure>")
            .arg(figureClass, screenshotImageHTML(entry.kind, QStringLiteral("Screenshot at ") + formatTimestamp(entry.timestamp)),
                 figcaptionHTML(seekable, entry.timestamp));
    };
    if (run.size() == 1) {
        const QString figureClass = textSlide ? QStringLiteral("shot shot--text-slide")
                                   : solo     ? QStringLiteral("shot shot--presenter-solo")
                                              : QStringLiteral("shot shot--presenter");
        return figure(run.first(), figureClass);
    }
    QStringList figures;
    for (const ExportEntry& entry : run)
        figures.append(figure(entry, QStringLiteral("shot")));
    return QStringLiteral("<div class=\"shot-row %1 shot-row--%2\">\n")
               .arg(textSlide ? QStringLiteral("shot-row--text-slides") : QStringLiteral("shot-row--presenter"))
               .arg(std::min<qsizetype>(run.size(), 3))
        + figures.join(u'\n') + QStringLiteral("\n</div>");
}

// Walks the entries once: a note or a passage gives one item each, while consecutive screenshots
// sharing the same text-slide status become one row. Notes and highlights join a passage only when
// their passageTimestamp equals its timestamp exactly.
QString ExportManager::transcriptItemsHTML(const QList<ExportEntry>& entries, bool seekable, const QList<MarginNote>& marginNotes,
                                           const QList<TextHighlight>& highlights, const QSet<double>& textSlideTimestamps)
{
    QStringList items;
    qsizetype index = 0;
    while (index < entries.size()) {
        const ExportEntry& entry = entries.at(index);
        switch (entry.kind.kind) {
        case ExportEntryKind::Kind::note:
            items.append(userNoteHTML(entry.kind.text));
            ++index;
            break;
        case ExportEntryKind::Kind::text: {
            QList<MarginNote> passageNotes;
            for (const MarginNote& note : marginNotes) {
                if (note.passageTimestamp == entry.timestamp)
                    passageNotes.append(note);
            }
            QList<TextHighlight> passageHighlights;
            for (const TextHighlight& highlight : highlights) {
                if (highlight.passageTimestamp == entry.timestamp)
                    passageHighlights.append(highlight);
            }
            items.append(passageHTML(entry.timestamp, entry.kind, seekable, passageNotes, passageHighlights));
            ++index;
            break;
        }
        case ExportEntryKind::Kind::screenshot: {
            const bool textSlide = textSlideTimestamps.contains(entry.timestamp);
            QList<ExportEntry> run;
            // The first screenshot always meets this test, so index advances at least once and the
            // outer loop cannot stall.
            while (index < entries.size() && entries.at(index).kind.kind == ExportEntryKind::Kind::screenshot
                   && textSlideTimestamps.contains(entries.at(index).timestamp) == textSlide) {
                run.append(entries.at(index));
                ++index;
            }
            // Solo means a lone screenshot not followed by a passage; e.g. two text-slide shots,
            // then a presenter shot, then a passage give a row of two, then a presenter figure
            // that is not solo.
            const bool nextIsPassage = index < entries.size() && entries.at(index).kind.kind == ExportEntryKind::Kind::text;
            items.append(screenshotRowHTML(run, seekable, run.size() == 1 && !nextIsPassage, textSlide));
            break;
        }
        }
    }
    return items.join(u'\n');
}

} // namespace vellumark
