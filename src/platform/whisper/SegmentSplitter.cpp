/*
 * Splits one window's tokens at every pair of adjacent timestamp tokens. Each piece is dated from
 * its first and last token at 0.02 s per timestamp step. It also works out how many 10 ms frames
 * the next window moves on.
 */
#include "SegmentSplitter.h"

namespace vellumark::whisper {

WindowSplit SegmentSplitter::split(const Vocabulary& vocabulary, const std::vector<int32_t>& tokens,
                                   float windowStartSeconds, int windowFrameCount)
{
    WindowSplit result;
    const int32_t begin = vocabulary.special().timestampBegin;
    const size_t count = tokens.size();
    // Any id from timestampBegin up counts as a timestamp.
    auto isTimestamp = [&](size_t i) { return tokens[i] >= begin; };

    result.singleTimestampEnding = count >= 2 && !isTimestamp(count - 2) && isTimestamp(count - 1);
    // A cut goes between every two consecutive timestamps.
    std::vector<size_t> cuts;
    // For [<0.00>, hello, <1.00>, <1.00>, world, <2.00>] the only pair is at 2 and 3, so the cut
    // is at 3. The lone final timestamp adds a cut at 6, which gives two segments of three tokens
    // each.
    for (size_t i = 1; i < count; ++i) {
        if (isTimestamp(i - 1) && isTimestamp(i)) cuts.push_back(i);
    }
    if (!cuts.empty()) {
        if (result.singleTimestampEnding) cuts.push_back(count);
        size_t last = 0;
        for (size_t cut : cuts) {
            TimedTokens segment;
            segment.tokens.assign(tokens.begin() + static_cast<long>(last), tokens.begin() + static_cast<long>(cut));
            segment.startSeconds = windowStartSeconds + 0.02f * static_cast<float>(segment.tokens.front() - begin);
            segment.endSeconds = windowStartSeconds + 0.02f * static_cast<float>(segment.tokens.back() - begin);
            result.segments.push_back(std::move(segment));
            last = cut;
        }
        if (result.singleTimestampEnding) {
            result.seekAdvanceFrames = windowFrameCount;
        } else {
            // Restart at the end of the last complete segment: the unfinished
            // tail is decoded again with the next window.
            result.seekAdvanceFrames = 2 * (tokens[last - 1] - begin);
            if (result.seekAdvanceFrames <= 0) {
                result.seekAdvanceFrames = windowFrameCount;  // never stand still
            }
        }
        return result;
    }
    // With no pair of timestamps the whole list is one segment. It lasts the whole window (3000
    // frames is 30 s) unless its last timestamp is past timestampBegin, in which case that
    // timestamp gives the end.
    float duration = static_cast<float>(windowFrameCount) / 100.0f;
    for (size_t i = count; i-- > 0;) {
        if (isTimestamp(i)) {
            if (tokens[i] != begin) duration = 0.02f * static_cast<float>(tokens[i] - begin);
            break;
        }
    }
    // An empty list gives no segment, but the whole window is still passed over.
    if (count > 0) {
        TimedTokens segment;
        segment.tokens = tokens;
        segment.startSeconds = windowStartSeconds;
        segment.endSeconds = windowStartSeconds + duration;
        result.segments.push_back(std::move(segment));
    }
    result.seekAdvanceFrames = windowFrameCount;
    return result;
}

}  // namespace vellumark::whisper
