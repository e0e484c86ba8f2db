// Decoding rules on hand-made token lists: the logit filter, the segment
// splitter, the fallback decision and the word alignment pieces.

#include "platform/whisper/LogitFilter.h"
#include "platform/whisper/SegmentSplitter.h"
#include "platform/whisper/Transcriber.h"
#include "platform/whisper/WordAligner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellumark::whisper;

namespace {

// A 51865-token vocabulary with no stored texts, built once and shared. For this size
// timestampBegin is 50364 and the last id is 51864, so 1501 timestamp tokens exist.
const Vocabulary& multilingual()
{
    static const Vocabulary vocabulary(51865, {});
    return vocabulary;
}

int32_t ts(int index)
{
    return multilingual().special().timestampBegin + index;
}

// Plain text ids, far below endOfText.
constexpr int32_t textA = 100;
constexpr int32_t textB = 200;

// Returns the vocabulary-sized logits after one filter pass. Every text position starts at
// textLogit and every timestamp at timestampLogit. The raw suppress list is first expanded through
// suppressList, and a forbidden token comes back as negative infinity.
std::vector<float> filtered(const std::vector<int32_t>& history, LogitFilterSettings settings, float textLogit = 0.0f,
                            float timestampLogit = 0.0f)
{
    const Vocabulary& v = multilingual();
    std::vector<float> logits(static_cast<size_t>(v.size()), textLogit);
    for (int32_t t = v.special().timestampBegin; t < v.size(); ++t) logits[static_cast<size_t>(t)] = timestampLogit;
    settings.suppressTokens = LogitFilter::suppressList(v, settings.suppressTokens);
    LogitFilter(v, settings).apply(logits.data(), history.data(), static_cast<int>(history.size()));
    return logits;
}

// Any finite value counts as allowed, even one the filter lowered.
bool allowed(const std::vector<float>& logits, int32_t token)
{
    return logits[static_cast<size_t>(token)] != -std::numeric_limits<float>::infinity();
}

}  // namespace

TEST(LogitFilter, TimestampRulesOnTokenHistories)
{
    const int32_t endOfText = multilingual().special().endOfText;
    struct Case {
        const char* label;
        std::vector<int32_t> history;
        bool text, end, timestamp4, timestamp5, timestamp6;
    };
    // Logits are flat, so the "timestamps likelier than text" rule forces a
    // timestamp wherever timestamps are allowed at all (1501 of them).
    const std::vector<Case> cases = {
        {"first step: a timestamp", {}, false, false, true, true, true},
        {"after an opening timestamp: text", {ts(5)}, true, true, false, false, false},
        {"after text: timestamps strictly later", {ts(2), textA, ts(5), ts(5), textB}, false, false, false, false, true},
        {"after a closing timestamp: a timestamp again, equal allowed", {ts(2), textA, ts(5)}, false, false, false, true, true},
        {"after a pair: text", {ts(2), textA, ts(5), ts(5)}, true, true, false, false, false},
    };
    // A timestamp right after text closes a segment, and the next token must be a timestamp not
    // earlier than it (ts(5), then ts(5) or ts(6)). A complete pair lets text follow. After text
    // that follows a pair, only timestamps later than the last one remain.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<float> logits = filtered(c.history, LogitFilterSettings{});
        EXPECT_EQ(allowed(logits, textA), c.text);
        EXPECT_EQ(allowed(logits, endOfText), c.end);
        EXPECT_EQ(allowed(logits, ts(4)), c.timestamp4);
        EXPECT_EQ(allowed(logits, ts(5)), c.timestamp5);
        EXPECT_EQ(allowed(logits, ts(6)), c.timestamp6);
        // The no-timestamps and start-of-transcript tokens are forbidden after every one of these
        // histories.
        EXPECT_FALSE(allowed(logits, multilingual().special().noTimestamps));
        EXPECT_FALSE(allowed(logits, multilingual().special().startOfTranscript));
    }
}

TEST(LogitFilter, ProbabilityMassAndLimits)
{
    // In log terms the 1501 flat timestamps together weigh their logit plus ln 1501, about 7.3. At
    // 0 that is 7.3, below a text logit of 20. At 3 it is about 10.3, above a text logit of 5.
    LogitFilterSettings settings;
    // One text token far likelier than all timestamps together keeps text allowed...
    EXPECT_TRUE(allowed(filtered({ts(1), textA}, settings, 20.0f, 0.0f), textA));
    // ...a modest lead does not: 1501 timestamps at 3 outweigh a text token at 5.
    EXPECT_FALSE(allowed(filtered({ts(1), textA}, settings, 5.0f, 3.0f), textA));

    // With an empty history the first timestamp is limited: ts(50), 1.0 s, is the last one
    // allowed.
    settings.maximumInitialTimestampIndex = 50;  // 1.0 s
    const auto first = filtered({}, settings);
    EXPECT_TRUE(allowed(first, ts(50)));
    EXPECT_FALSE(allowed(first, ts(51)));

    // Timestamps are off so that flat logits do not force one. Blank suppression holds only at the
    // first step: id 220 and endOfText are forbidden at the start, and 220 is allowed again once a
    // text token precedes it. The -1 and 5000 entries go through suppressList, and the checks show
    // 5000 and the non-speech symbol suppressed.
    LogitFilterSettings blank;
    blank.suppressBlank = true;
    blank.timestamps = false;
    blank.suppressTokens = {-1, 5000};
    const auto start = filtered({}, blank);
    EXPECT_FALSE(allowed(start, 220));
    EXPECT_FALSE(allowed(start, multilingual().special().endOfText));
    EXPECT_FALSE(allowed(start, 5000));
    EXPECT_FALSE(allowed(start, 50254));  // a non-speech symbol
    EXPECT_TRUE(allowed(start, textA));
    EXPECT_TRUE(allowed(filtered({textA}, blank), 220));
}

// split works on a window starting at 10.0 s. A pair of equal timestamps closes one segment and
// opens the next. So ts(0) to ts(5) gives 10.0 to 10.1 s with four tokens, and ts(5) to ts(9)
// gives 10.1 to 10.18 s with three.
TEST(SegmentSplitter, SplitsTokenListsAndAdvancesTheSeek)
{
    struct Expected {
        float start, end;
        size_t tokenCount;
    };
    struct Case {
        const char* label;
        std::vector<int32_t> tokens;
        int windowFrames;
        std::vector<Expected> segments;
        int seekAdvance;
        bool singleEnding;
    };
    // Seek advance counts frames of 0.01 s, since 2500 frames span 10.0 to 35.0 s. A window that
    // ends on a lone timestamp, or has no timestamps, advances by the whole window. An unfinished
    // tail after a pair advances only to ts(5), the end of the last complete segment: 5 steps × 2
    // frames = 10 frames, so the tail is decoded again.
    const std::vector<Case> cases = {
        {"two closed segments, single timestamp ending", {ts(0), textA, textB, ts(5), ts(5), textA, ts(9)}, 3000,
         {{10.0f, 10.1f, 4}, {10.1f, 10.18f, 3}}, 3000, true},
        {"unfinished tail is decoded again", {ts(0), textA, ts(5), ts(6), textB}, 3000, {{10.0f, 10.1f, 3}}, 10, false},
        {"no timestamps: the whole window", {textA, textB}, 2500, {{10.0f, 35.0f, 2}}, 2500, false},
        {"one closing timestamp and no pair", {ts(0), textA, ts(12)}, 3000, {{10.0f, 10.24f, 3}}, 3000, true},
        {"nothing decoded", {}, 3000, {}, 3000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const WindowSplit split = SegmentSplitter::split(multilingual(), c.tokens, 10.0f, c.windowFrames);
        ASSERT_EQ(split.segments.size(), c.segments.size());
        for (size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_NEAR(split.segments[i].startSeconds, c.segments[i].start, 1e-4);
            EXPECT_NEAR(split.segments[i].endSeconds, c.segments[i].end, 1e-4);
            EXPECT_EQ(split.segments[i].tokens.size(), c.segments[i].tokenCount);
        }
        EXPECT_EQ(split.seekAdvanceFrames, c.seekAdvance);
        EXPECT_EQ(split.singleTimestampEnding, c.singleEnding);
    }
}

// The thresholds come from defaultTranscribeParams, and the cases only bracket them. A compression
// ratio of 2.5, an average log probability of -1.2 or a first-token log probability of -1.6 each
// trigger a fallback alone. Silence needs both a 0.7 no-speech probability and the -1.2 average,
// and then needsFallback is false. With a -0.5 average, the same 0.7 is not silence.
TEST(Transcriber, FallbackAndSilenceDecisions)
{
    const TranscribeParams params = defaultTranscribeParams();
    struct Case {
        const char* label;
        float compressionRatio, averageLogProbability, firstTokenLogProbability, noSpeechProbability;
        bool fallback, silent;
    };
    const Case cases[] = {
        {"confident and varied", 1.5f, -0.3f, -0.1f, 0.1f, false, false},
        {"repetitive", 2.5f, -0.3f, -0.1f, 0.1f, true, false},
        {"unlikely", 1.5f, -1.2f, -0.1f, 0.1f, true, false},
        {"unlikely first token", 1.5f, -0.3f, -1.6f, 0.1f, true, false},
        {"silence: unlikely text and no speech", 1.5f, -1.2f, -0.1f, 0.7f, false, true},
        {"no-speech probability high but confident text", 1.5f, -0.5f, -0.1f, 0.7f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DecodeAttempt attempt;
        attempt.compressionRatio = c.compressionRatio;
        attempt.averageLogProbability = c.averageLogProbability;
        attempt.firstTokenLogProbability = c.firstTokenLogProbability;
        attempt.noSpeechProbability = c.noSpeechProbability;
        EXPECT_EQ(Transcriber::needsFallback(attempt, params), c.fallback);
        EXPECT_EQ(Transcriber::isSilent(attempt, params), c.silent);
    }
    // 200 copies of one letter compress far and give a ratio above 2.4. Ordinary prose stays below
    // 2.4, and an empty string gives 0.
    EXPECT_GT(Transcriber::compressionRatio(std::string(200, 'a')), 2.4f);
    EXPECT_LT(Transcriber::compressionRatio("The quick brown fox jumps over the lazy dog."), 2.4f);
    EXPECT_EQ(Transcriber::compressionRatio(""), 0.0f);
}

TEST(WordAligner, DynamicTimeWarpFollowsTheCheapestPath)
{
    // Zero cost on the path (0,0) (1,1) (1,2) (2,3), one elsewhere.
    const float cost[3 * 4] = {0, 1, 1, 1,
                               1, 0, 0, 1,
                               1, 1, 1, 0};
    // Rows are text positions and columns are time frames, stored row-major. Text index 1 repeats
    // while time goes from 1 to 2, because both of those cells in row 1 cost 0.
    const WarpPath path = WordAligner::dynamicTimeWarp(cost, 3, 4);
    EXPECT_EQ(path.textIndices, (std::vector<int>{0, 1, 1, 2}));
    EXPECT_EQ(path.timeIndices, (std::vector<int>{0, 1, 2, 3}));

    // More rows than columns: the path goes down.
    const float tall[3 * 2] = {0, 1,
                               0, 1,
                               1, 0};
    // With three rows and two columns the path must repeat a time index. (0,0) and (1,0) both cost
    // 0, then the path ends at (2,1).
    const WarpPath down = WordAligner::dynamicTimeWarp(tall, 3, 2);
    EXPECT_EQ(down.textIndices, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(down.timeIndices, (std::vector<int>{0, 0, 1}));
}

TEST(WordAligner, MedianFilterReflectsAtTheEnds)
{
    float values[] = {5, 1, 9, 2, 8, 3, 7, 4};
    // Width 7 reflects 3 values at each end. The first output's window, 2 9 1 5 1 9 2, sorts to 1
    // 1 2 2 5 9 9, median 2.
    WordAligner::medianFilter(values, 8, 7);
    // Reflected: 2 9 1 [5 1 9 2 8 3 7 4] 7 3 8
    EXPECT_EQ(std::vector<float>(values, values + 8), (std::vector<float>{2, 5, 3, 5, 4, 7, 4, 7}));
    float shortRow[] = {3, 1, 2};
    // A 3-value row filtered with width 7 comes back unchanged.
    WordAligner::medianFilter(shortRow, 3, 7);
    EXPECT_EQ(std::vector<float>(shortRow, shortRow + 3), (std::vector<float>{3, 1, 2}));
}

TEST(WordAligner, SplitsWordsAndMergesPunctuation)
{
    // Token ids 0 to 9 index this list of texts. Ids 4 and 5 hold bytes that only form whole text
    // together.
    const Vocabulary vocabulary(51865, {" Hello", ",", " wor", "ld", "\xE2\x82", "\xAC", " (", "Hi", ".", " there"});
    const int32_t end = vocabulary.special().endOfText;
    auto texts = [](const std::vector<WordTokens>& words) {
        std::vector<std::string> result;
        for (const auto& w : words) result.push_back(w.text);
        return result;
    };
    // For "en" a leading space starts a word and punctuation stands alone. So " wor", "ld" and
    // both byte tokens join into one word, and endOfText comes out as its own word, spelled by its
    // special text. For "ja" " wor" and "ld" stay apart, while the two byte tokens still form one
    // word.
    EXPECT_EQ(texts(WordAligner::splitIntoWords(vocabulary, {0, 1, 2, 3, 4, 5, end}, "en")),
              (std::vector<std::string>{" Hello", ",", " world\xE2\x82\xAC", "<|endoftext|>"}));
    EXPECT_EQ(texts(WordAligner::splitIntoWords(vocabulary, {2, 3, 4, 5}, "ja")),
              (std::vector<std::string>{" wor", "ld", "\xE2\x82\xAC"}));

    std::vector<Word> words{{" (", 0.0f, 0.1f}, {"Hi", 0.1f, 0.5f}, {".", 0.5f, 0.6f}, {" there", 0.6f, 1.0f}};
    // The opening " (" joins the word after it and "." joins the word before it, which leaves two
    // words.
    WordAligner::mergePunctuation(words);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, " (Hi.");
    EXPECT_EQ(words[1].text, " there");
}

TEST(WordAligner, WordTimesComeFromTheAlignmentPath)
{
    // Two text tokens, one word each; rows: notimestamps, " Hello", " there".
    const Vocabulary vocabulary(51865, {" Hello", " there"});
    // Row 0 (predicting " Hello") attends to frames 0-1, row 1 to frames 2-5,
    // row 2 (predicting the end) to frames 6-9.
    // Small uneven background values keep the path free of exact ties.
    std::vector<float> matrix(3 * 10);
    // Background cells lie between -0.001 and -0.011, set by (i*7)%11, so off-path cells differ.
    // The 1.0 cells then mark which row owns each frame.
    for (int i = 0; i < 30; ++i) matrix[static_cast<size_t>(i)] = -0.001f * static_cast<float>(1 + (i * 7) % 11);
    for (int f = 0; f < 10; ++f) matrix[static_cast<size_t>((f < 2 ? 0 : f < 6 ? 1 : 2) * 10 + f)] = 1.0f;
    // Frames are 0.02 s, 50 per second. " Hello" spans frames 0 to 2, that is 0 to 0.04 s, and "
    // there" spans frames 2 to 6, that is 0.04 to 0.12 s. The end-of-text row takes part in the
    // path but yields no word.
    const auto words = WordAligner::timeWords(vocabulary, {0, 1}, matrix, 10, "en");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word.text, " Hello");
    EXPECT_FLOAT_EQ(words[0].word.startSeconds, 0.0f);
    EXPECT_FLOAT_EQ(words[0].word.endSeconds, 2.0f / 50.0f);
    EXPECT_EQ(words[1].word.text, " there");
    EXPECT_FLOAT_EQ(words[1].word.startSeconds, 2.0f / 50.0f);
    EXPECT_FLOAT_EQ(words[1].word.endSeconds, 6.0f / 50.0f);
}

TEST(WordAligner, FitsWordsAndSegmentBoundsTogether)
{
    struct Case {
        const char* label;
        std::vector<Word> words;
        float segmentStart, segmentEnd, median, lastSpeech;
        float expectedStart, expectedEnd;
        std::vector<std::pair<float, float>> expectedWords;
    };
    const std::vector<Case> cases = {
        {"segment takes the words' bounds", {{" a", 1.1f, 1.5f}, {" b", 1.6f, 2.9f}}, 1.0f, 3.0f, 0.4f, 0.0f,
         1.1f, 2.9f, {{1.1f, 1.5f}, {1.6f, 2.9f}}},
        {"first word starting long before the segment is pulled in", {{" a", 1.0f, 2.2f}, {" b", 2.3f, 2.8f}}, 2.0f, 3.0f,
         0.5f, 1.9f, 2.0f, 2.8f, {{2.0f, 2.2f}, {2.3f, 2.8f}}},
        {"last word running long past the segment is cut", {{" a", 0.1f, 0.5f}, {" b", 0.6f, 3.0f}}, 0.0f, 2.0f, 0.7f,
         0.0f, 0.1f, 2.0f, {{0.1f, 0.5f}, {0.6f, 2.0f}}},
        {"a long first word after a pause is shortened", {{" a", 5.0f, 7.0f}, {" b", 7.0f, 7.3f}}, 5.0f, 7.5f, 0.3f,
         0.0f, 6.4f, 7.3f, {{6.4f, 7.0f}, {7.0f, 7.3f}}},
        {"never reaches back into the previous segment", {{" a", 3.0f, 3.5f}}, 4.0f, 4.2f, 0.4f, 3.8f, 3.8f, 4.2f,
         {{3.8f, 3.8f}}},
    };
    // fitToSegment edits the words, both segment bounds and lastSpeech in place, and in each case
    // lastSpeech ends at the new segment end. After a pause, a 2.0 s first word with median 0.3 is
    // made to start at 7.0 − 2 × 0.3 = 6.4, which also becomes the segment start. In the last case
    // the word is clamped to 3.8, the previous speech end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Word> words = c.words;
        float start = c.segmentStart, end = c.segmentEnd, lastSpeech = c.lastSpeech;
        WordAligner::fitToSegment(words, start, end, c.median, lastSpeech);
        EXPECT_NEAR(start, c.expectedStart, 1e-5);
        EXPECT_NEAR(end, c.expectedEnd, 1e-5);
        EXPECT_NEAR(lastSpeech, c.expectedEnd, 1e-5);
        ASSERT_EQ(words.size(), c.expectedWords.size());
        for (size_t i = 0; i < words.size(); ++i) {
            EXPECT_NEAR(words[i].startSeconds, c.expectedWords[i].first, 1e-5) << i;
            EXPECT_NEAR(words[i].endSeconds, c.expectedWords[i].second, 1e-5) << i;
        }
    }

    std::vector<TimedWord> timed{{{" Hi", 0.0f, 0.3f}, 1}, {{".", 0.3f, 2.0f}, 1}, {{" Next", 2.0f, 4.0f}, 1}};
    EXPECT_FLOAT_EQ(WordAligner::medianDuration(timed), 0.7f);  // 1.7 capped
    // With a 0.6 limit the long "." is cut to end at 0.3 + 0.6 = 0.9. The word after that sentence
    // end is moved to start at 4.0 − 0.6 = 3.4.
    WordAligner::trimLongWordsAtSentenceEnds(timed, 0.6f);
    EXPECT_FLOAT_EQ(timed[1].word.endSeconds, 0.9f);
    EXPECT_FLOAT_EQ(timed[2].word.startSeconds, 3.4f);
    // The zero-length word is left out, so durations 0.2 and 0.4 give 0.3. No words give 0.
    EXPECT_FLOAT_EQ(WordAligner::medianDuration({{{" a", 1.0f, 1.2f}, 1}, {{" b", 1.2f, 1.2f}, 1}, {{" c", 2.0f, 2.4f}, 1}}), 0.3f);
    EXPECT_EQ(WordAligner::medianDuration({}), 0.0f);
}
