/*
 * Turns cross-attention scores of the alignment heads into word timings, then tidies words against
 * their segments. alignmentMatrix softmaxes each token row over the leading frame columns,
 * standardises each column over the tokens, median-filters the kept rows and averages them over
 * the heads. timeWords negates that matrix into a cost, warps it with dynamicTimeWarp, takes the
 * column where each text row is first reached at 50 columns per second, and hands these times to
 * the words that splitIntoWords forms. medianDuration, trimLongWordsAtSentenceEnds, fitToSegment
 * and mergePunctuation then adjust the timed words. fitToSegment carries lastSpeechSeconds between
 * calls, so segments are expected in time order.
 */
#include "WordAligner.h"

#include "TensorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellumark::whisper {

namespace {

// Only space, tab and newline are stripped; the result views the same storage as the input.
std::string_view trimSpaces(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

bool isAsciiPunctuation(std::string_view text)
{
    static const std::string_view punctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    // Only a single byte counts, so text such as "..." or any multi-byte character is not
    // punctuation here.
    return text.size() == 1 && punctuation.find(text[0]) != std::string_view::npos;
}

// Matches whole space-separated entries only. With a set of ". ! ?", the word "!" is found, but
// "!!" and " !" are not.
bool containsWord(std::string_view set, std::string_view word)
{
    // `set` holds UTF-8 characters separated by spaces.
    size_t start = 0;
    while (start < set.size()) {
        size_t end = set.find(' ', start);
        if (end == std::string_view::npos) end = set.size();
        if (set.substr(start, end - start) == word) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// The total table has an extra leading row and column. Every cell except [0][0] starts at
// infinity, so a path can only begin at the top-left corner.
WarpPath WordAligner::dynamicTimeWarp(const float* cost, int rows, int columns)
{
    const size_t width = static_cast<size_t>(columns) + 1;
    const float infinity = std::numeric_limits<float>::infinity();
    std::vector<float> total((static_cast<size_t>(rows) + 1) * width, infinity);
    std::vector<uint8_t> trace((static_cast<size_t>(rows) + 1) * width, 0);
    total[0] = 0.0f;
    for (int j = 1; j <= columns; ++j) {
        for (int i = 1; i <= rows; ++i) {
            const float diagonal = total[static_cast<size_t>(i - 1) * width + static_cast<size_t>(j - 1)];
            const float up = total[static_cast<size_t>(i - 1) * width + static_cast<size_t>(j)];
            const float left = total[static_cast<size_t>(i) * width + static_cast<size_t>(j - 1)];
            float chosen;
            uint8_t step;
            // Diagonal wins only when it is strictly below both others, and up only when it is
            // strictly below both. Every other case, ties included, takes left.
            if (diagonal < up && diagonal < left) {
                chosen = diagonal;
                step = 0;
            } else if (up < diagonal && up < left) {
                chosen = up;
                step = 1;
            } else {
                chosen = left;
                step = 2;
            }
            total[static_cast<size_t>(i) * width + static_cast<size_t>(j)] =
                cost[static_cast<size_t>(i - 1) * static_cast<size_t>(columns) + static_cast<size_t>(j - 1)] + chosen;
            trace[static_cast<size_t>(i) * width + static_cast<size_t>(j)] = step;
        }
    }
    // The padding row is set to step left and the padding column to step up. Once the backtrack
    // reaches a border, it walks straight to (0,0).
    for (size_t j = 0; j < width; ++j) trace[j] = 2;
    for (int i = 0; i <= rows; ++i) trace[static_cast<size_t>(i) * width] = 1;

    WarpPath path;
    int i = rows, j = columns;
    // Each visited cell is recorded as zero-based (i - 1, j - 1) and the path is built end first.
    // For example, the 2x2 cost [[1,5],[5,1]] gives totals 1, 6, 6 and 2, and the path
    // (0,0),(1,1).
    while (i > 0 || j > 0) {
        path.textIndices.push_back(i - 1);
        path.timeIndices.push_back(j - 1);
        const uint8_t step = trace[static_cast<size_t>(i) * width + static_cast<size_t>(j)];
        if (step == 0) {
            --i;
            --j;
        } else if (step == 1) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(path.textIndices.begin(), path.textIndices.end());
    std::reverse(path.timeIndices.begin(), path.timeIndices.end());
    return path;
}

void WordAligner::medianFilter(float* values, int length, int width)
{
    const int pad = width / 2;
    // The guard keeps the reflected indices in range. With pad 3 and length 2, the first source
    // would be 2*(2-1)-3 = -1.
    if (length <= pad) return;
    std::vector<float> padded(static_cast<size_t>(length + 2 * pad));
    // Reflection does not repeat the edge value. For length 5 and width 7, the padded row is v3 v2
    // v1 v0 v1 v2 v3 v4 v3 v2 v1.
    for (int k = 0; k < length + 2 * pad; ++k) {
        int source = k - pad;
        if (source < 0) source = -source;
        if (source >= length) source = 2 * (length - 1) - source;
        padded[static_cast<size_t>(k)] = values[source];
    }
    std::vector<float> window(static_cast<size_t>(width));
    for (int k = 0; k < length; ++k) {
        // The window is copied anew for each position because nth_element reorders it. With an odd
        // width, the element at pad is the true median.
        std::copy(padded.begin() + k, padded.begin() + k + width, window.begin());
        std::nth_element(window.begin(), window.begin() + pad, window.end());
        values[k] = window[static_cast<size_t>(pad)];
    }
}

std::vector<WordTokens> WordAligner::splitIntoWords(const Vocabulary& vocabulary, const std::vector<int32_t>& tokens,
                                                    std::string_view language)
{
    // Shortest runs of tokens that decode to complete characters.
    std::vector<WordTokens> runs;
    WordTokens current;
    std::string bytes;
    // Text bytes are gathered until isCompleteUtf8 accepts them, and then they close one run. A
    // special token closes the run immediately, with its own text appended after the gathered
    // bytes.
    for (int32_t token : tokens) {
        current.tokens.push_back(token);
        if (vocabulary.isSpecial(token)) {
            current.text += vocabulary.tokenText(token);
        } else {
            bytes += vocabulary.tokenText(token);
        }
        if (vocabulary.isSpecial(token) || isCompleteUtf8(bytes)) {
            current.text = sanitizeUtf8(bytes) + (vocabulary.isSpecial(token) ? vocabulary.tokenText(token) : "");
            runs.push_back(std::move(current));
            current = WordTokens{};
            bytes.clear();
        }
    }
    // Bytes still incomplete at the end form a final run of their own.
    if (!current.tokens.empty()) {
        current.text = sanitizeUtf8(bytes);
        runs.push_back(std::move(current));
    }
    static const std::string_view unspaced[] = {"zh", "ja", "th", "lo", "my", "yue"};
    if (std::find(std::begin(unspaced), std::end(unspaced), language) != std::end(unspaced)) {
        return runs;
    }
    std::vector<WordTokens> words;
    for (auto& run : runs) {
        const bool special = vocabulary.isSpecial(run.tokens.front());
        const bool startsWithSpace = !run.text.empty() && run.text[0] == ' ';
        const std::string_view stripped = trimSpaces(run.text);
        const bool punctuation = stripped.empty() || isAsciiPunctuation(stripped);
        // A run starts a new word when it is first, special, begins with a space, or is blank or a
        // single punctuation byte. Otherwise it joins the previous word, so " hel", "lo", ","
        // become " hello" and ",".
        if (words.empty() || special || startsWithSpace || punctuation) {
            words.push_back(std::move(run));
        } else {
            words.back().text += run.text;
            words.back().tokens.insert(words.back().tokens.end(), run.tokens.begin(), run.tokens.end());
        }
    }
    return words;
}

std::vector<float> WordAligner::alignmentMatrix(const float* scores, int headCount, int tokenCount, int keyCount,
                                                int frameCount, int firstRow, int rowCount)
{
    // The frame columns are at most half the frames and never more than keyCount, with at least 1.
    // For example, 1000 frames and 1500 keys give 500 columns.
    const int columns = std::max(1, std::min(frameCount / 2, keyCount));
    const size_t width = static_cast<size_t>(columns);
    std::vector<float> average(static_cast<size_t>(rowCount) * width, 0.0f);
    std::vector<float> weights(static_cast<size_t>(tokenCount) * width);
    for (int h = 0; h < headCount; ++h) {
        for (int r = 0; r < tokenCount; ++r) {
            // Scores are laid out [head][token][key]. Only the first `columns` keys of each row
            // are softmaxed, so each row sums to 1 over that span.
            const float* source = scores + (static_cast<size_t>(h) * static_cast<size_t>(tokenCount) + static_cast<size_t>(r)) *
                                               static_cast<size_t>(keyCount);
            float* target = weights.data() + static_cast<size_t>(r) * width;
            std::copy(source, source + columns, target);
            TensorMath::softmax(target, columns);
        }
        // Standardise every frame column over the token rows.
        for (int c = 0; c < columns; ++c) {
            double sum = 0.0, squares = 0.0;
            for (int r = 0; r < tokenCount; ++r) sum += weights[static_cast<size_t>(r) * width + static_cast<size_t>(c)];
            const double mean = sum / tokenCount;
            for (int r = 0; r < tokenCount; ++r) {
                const double centred = weights[static_cast<size_t>(r) * width + static_cast<size_t>(c)] - mean;
                squares += centred * centred;
            }
            const double deviation = std::sqrt(squares / tokenCount);
            for (int r = 0; r < tokenCount; ++r) {
                float& value = weights[static_cast<size_t>(r) * width + static_cast<size_t>(c)];
                // A column whose values are all equal has deviation 0 and is divided by 1 instead.
                value = static_cast<float>((value - mean) / (deviation > 0 ? deviation : 1.0));
            }
        }
        // Rows are read from the weights buffer of tokenCount rows, so firstRow + rowCount must
        // not exceed tokenCount. Each head adds 1/headCount of its filtered row, which builds the
        // mean over heads.
        for (int r = 0; r < rowCount; ++r) {
            float* row = weights.data() + static_cast<size_t>(firstRow + r) * width;
            medianFilter(row, columns, 7);
            for (int c = 0; c < columns; ++c) {
                average[static_cast<size_t>(r) * width + static_cast<size_t>(c)] += row[c] / static_cast<float>(headCount);
            }
        }
    }
    return average;
}

std::vector<TimedWord> WordAligner::timeWords(const Vocabulary& vocabulary, const std::vector<int32_t>& textTokens,
                                         const std::vector<float>& matrix, int columns, std::string_view language)
{
    const int rows = static_cast<int>(textTokens.size()) + 1;
    std::vector<float> cost(matrix.size());
    // Negating the matrix makes strong attention cheap, so the warp follows the highest-scoring
    // frames.
    for (size_t i = 0; i < matrix.size(); ++i) cost[i] = -matrix[i];
    const WarpPath path = dynamicTimeWarp(cost.data(), rows, columns);
    std::vector<float> jumpTimes;
    for (size_t k = 0; k < path.textIndices.size(); ++k) {
        // A time is kept where the path enters a new text row, giving one time per row. Column 125
        // becomes 2.5 s.
        if (k == 0 || path.textIndices[k] != path.textIndices[k - 1]) {
            jumpTimes.push_back(static_cast<float>(path.timeIndices[k]) / 50.0f);
        }
    }
    // Appending end-of-text makes the last text word be followed by a special-token word. The loop
    // below skips that final word but still times every text word.
    std::vector<int32_t> withEnd = textTokens;
    withEnd.push_back(vocabulary.special().endOfText);
    const std::vector<WordTokens> words = splitIntoWords(vocabulary, withEnd, language);
    std::vector<TimedWord> timed;
    size_t boundary = 0;
    // Each word spans from its first token's row time to the row time after its last token. With
    // words " Hi" (1 token) and " there" (2 tokens) and times 0.0, 0.4, 0.6, 1.1, they get 0.0–0.4
    // and 0.4–1.1. The break keeps `next` inside jumpTimes.
    for (size_t w = 0; w + 1 < words.size(); ++w) {
        const size_t next = boundary + words[w].tokens.size();
        if (next >= jumpTimes.size()) break;
        timed.push_back(TimedWord{Word{words[w].text, std::max(0.0f, jumpTimes[boundary]), std::max(0.0f, jumpTimes[next])},
                                  static_cast<int>(words[w].tokens.size())});
        boundary = next;
    }
    return timed;
}

float WordAligner::medianDuration(const std::vector<TimedWord>& words)
{
    std::vector<float> durations;
    for (const auto& w : words) {
        const float duration = w.word.endSeconds - w.word.startSeconds;
        // Zero and negative durations are ignored.
        if (duration > 0.0f) durations.push_back(duration);
    }
    if (durations.empty()) return 0.0f;
    std::sort(durations.begin(), durations.end());
    const size_t middle = durations.size() / 2;
    // An even count averages the two middle values. Durations 0.2, 0.4, 0.9, 1.0 give 0.65, while
    // 0.3, 0.8, 1.2 give 0.8, which is capped to 0.7.
    const float median = durations.size() % 2 ? durations[middle] : 0.5f * (durations[middle - 1] + durations[middle]);
    return std::min(0.7f, median);
}

void WordAligner::trimLongWordsAtSentenceEnds(std::vector<TimedWord>& words, float maximumSeconds)
{
    static const std::string_view sentenceEnds = ". \xE3\x80\x82 ! \xEF\xBC\x81 ? \xEF\xBC\x9F";
    // Starting at 1 leaves the first word untouched.
    for (size_t i = 1; i < words.size(); ++i) {
        Word& word = words[i].word;
        if (word.endSeconds - word.startSeconds <= maximumSeconds) continue;
        // The match is exact, so a text with a leading space is not a sentence end here. With a
        // maximum of 1.0, a sentence end at 3.0–5.0 becomes 3.0–4.0, while a long word after one
        // keeps its end and starts 1.0 s before it.
        if (containsWord(sentenceEnds, word.text)) {
            word.endSeconds = word.startSeconds + maximumSeconds;
        } else if (containsWord(sentenceEnds, words[i - 1].word.text)) {
            word.startSeconds = word.endSeconds - maximumSeconds;
        }
    }
}

void WordAligner::fitToSegment(std::vector<Word>& words, float& segmentStart, float& segmentEnd, float medianSeconds,
                               float& lastSpeechSeconds)
{
    if (words.empty()) return;
    const float maximumSeconds = 2.0f * medianSeconds;
    Word& first = words.front();
    // The first word is shortened only when it ends more than four medians after the last speech,
    // and it or the first two words run too long. With a median of 0.5, lastSpeech 0 and a first
    // word at 1.0–4.0, the word becomes 3.0–4.0.
    if (first.endSeconds - lastSpeechSeconds > 4.0f * medianSeconds &&
        (first.endSeconds - first.startSeconds > maximumSeconds ||
         (words.size() > 1 && words[1].endSeconds - first.startSeconds > 2.0f * maximumSeconds))) {
        if (words.size() > 1 && words[1].endSeconds - words[1].startSeconds > maximumSeconds) {
            // When the second word is also too long, the boundary between the two moves to the
            // later of half its end time or its end minus the maximum.
            const float boundary = std::max(words[1].endSeconds / 2.0f, words[1].endSeconds - maximumSeconds);
            first.endSeconds = words[1].startSeconds = boundary;
        }
        first.startSeconds = std::max(0.0f, first.endSeconds - maximumSeconds);
    }
    // If the segment starts inside the first word, more than 0.5 s after that word's start, the
    // word's start is pulled forward. It goes no later than one median before the word's end.
    if (segmentStart < first.endSeconds && segmentStart - 0.5f > first.startSeconds) {
        first.startSeconds = std::max(0.0f, std::min(first.endSeconds - medianSeconds, segmentStart));
    } else {
        // Take the word's start, but never reach back into the previous segment.
        segmentStart = std::min(std::max(first.startSeconds, std::min(lastSpeechSeconds, segmentStart)), segmentEnd);
    }
    Word& last = words.back();
    // The last word is pulled in only when the segment ends inside it and it overruns by more than
    // 0.5 s. Otherwise the segment end follows the word's end, which may extend it or shorten it.
    if (segmentEnd > last.startSeconds && segmentEnd + 0.5f < last.endSeconds) {
        last.endSeconds = std::max(last.startSeconds + medianSeconds, segmentEnd);
    } else if (last.endSeconds > segmentStart) {
        segmentEnd = last.endSeconds;
    }  // words that end before the segment starts say nothing about its end
    // This step must come before the clamps, because std::clamp needs its lower bound no greater
    // than its upper bound.
    if (segmentEnd < segmentStart) segmentEnd = segmentStart;
    for (Word& word : words) {
        word.startSeconds = std::clamp(word.startSeconds, segmentStart, segmentEnd);
        word.endSeconds = std::clamp(word.endSeconds, word.startSeconds, segmentEnd);
    }
    // The next call measures its pause from this segment's end.
    lastSpeechSeconds = segmentEnd;
}

void WordAligner::mergePunctuation(std::vector<Word>& words)
{
    static const std::string_view prepended = "\" ' \xE2\x80\x9C \xC2\xBF ( [ { -";
    static const std::string_view appended =
        "\" ' . \xE3\x80\x82 , \xEF\xBC\x8C ! \xEF\xBC\x81 ? \xEF\xBC\x9F : \xEF\xBC\x9A \xE2\x80\x9D ) ] } \xE3\x80\x81";
    if (words.size() >= 2) {
        int following = static_cast<int>(words.size()) - 1;
        // The backward pass moves an opening mark that starts with a space onto the nearest
        // following word that was kept. Because `following` stays put, a run of opening marks all
        // lands on the same word. The last word never moves in this pass.
        for (int i = static_cast<int>(words.size()) - 2; i >= 0; --i) {
            Word& previous = words[static_cast<size_t>(i)];
            if (!previous.text.empty() && previous.text[0] == ' ' && containsWord(prepended, trimSpaces(previous.text))) {
                Word& next = words[static_cast<size_t>(following)];
                next.text = previous.text + next.text;
                previous.text.clear();
            } else {
                following = i;
            }
        }
        size_t previousIndex = 0;
        // The forward pass appends an exactly matching closing mark to the nearest kept earlier
        // word that does not end in a space. Consecutive marks stack, so " hi", ",", "!" become "
        // hi,!". Only the text moves; each word keeps its own times.
        for (size_t j = 1; j < words.size(); ++j) {
            Word& previous = words[previousIndex];
            Word& next = words[j];
            if (!previous.text.empty() && previous.text.back() != ' ' && !next.text.empty() &&
                containsWord(appended, next.text)) {
                previous.text += next.text;
                next.text.clear();
            } else {
                previousIndex = j;
            }
        }
    }
    // This step also drops words that were empty from the start, including when there are fewer
    // than two words.
    words.erase(std::remove_if(words.begin(), words.end(), [](const Word& w) { return w.text.empty(); }), words.end());
}

}  // namespace vellumark::whisper
