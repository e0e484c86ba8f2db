#pragma once

// Word timings from cross-attention: the alignment heads' attention of each
// text token over the audio frames is normalised, smoothed, averaged and
// aligned to the frames by dynamic time warping; a word starts where the
// path reaches its first token.

#include "TranscriptionResult.h"
#include "Vocabulary.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vellumark::whisper {

struct WarpPath {
    std::vector<int> textIndices;
    std::vector<int> timeIndices;
};

struct TimedWord {
    Word word;
    int tokenCount = 0;
};

struct WordTokens {
    std::string text;
    std::vector<int32_t> tokens;
};

class WordAligner {
public:
    // Cheapest monotonic path through `cost` ([rows][columns]) from the
    // top-left to the bottom-right corner, with diagonal, down and right steps.
    static WarpPath dynamicTimeWarp(const float* cost, int rows, int columns);

    // Median of each `width` wide neighbourhood, reflecting at the ends;
    // rows no longer than width / 2 are left alone.
    static void medianFilter(float* values, int length, int width);

    // Groups tokens into words: a word starts at a token whose text begins
    // with a space, at punctuation and at special tokens. For languages
    // written without spaces every complete character run is its own word.
    static std::vector<WordTokens> splitIntoWords(const Vocabulary& vocabulary, const std::vector<int32_t>& tokens,
                                                  std::string_view language);

    // Builds the [rows][frames/2] alignment matrix from pre-softmax scores
    // captured for `headCount` heads over `tokenCount` rows of `keyCount`
    // positions, keeping rows [firstRow, firstRow + rowCount).
    static std::vector<float> alignmentMatrix(const float* scores, int headCount, int tokenCount, int keyCount,
                                              int frameCount, int firstRow, int rowCount);

    // Word timings (seconds from the window start) for `textTokens` from the
    // alignment matrix of textTokens.size() + 1 rows.
    static std::vector<TimedWord> timeWords(const Vocabulary& vocabulary, const std::vector<int32_t>& textTokens,
                                       const std::vector<float>& matrix, int columns, std::string_view language);

    // Median of the non-zero word durations, at most 0.7 s (0 when there are none).
    static float medianDuration(const std::vector<TimedWord>& words);
    // Shortens a word longer than `maximumSeconds` that is, or follows, a sentence end.
    static void trimLongWordsAtSentenceEnds(std::vector<TimedWord>& words, float maximumSeconds);
    // Reconciles a segment's words with its bounds (absolute seconds): a first
    // word after a pause that is too long is shortened, a first or last word
    // reaching more than 0.5 s beyond the segment is pulled in, otherwise the
    // segment takes the words' bounds; finally every word lies within the
    // segment. `lastSpeechSeconds` carries the end of the previous segment.
    static void fitToSegment(std::vector<Word>& words, float& segmentStart, float& segmentEnd, float medianSeconds,
                             float& lastSpeechSeconds);

    // Joins opening punctuation to the following word and closing
    // punctuation to the preceding one; emptied words are removed.
    static void mergePunctuation(std::vector<Word>& words);
};

}  // namespace vellumark::whisper
