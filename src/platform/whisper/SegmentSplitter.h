#pragma once

// Cuts the tokens decoded for one window into timed segments and says how
// far the next window starts.

#include "Vocabulary.h"

#include <cstdint>
#include <vector>

namespace vellumark::whisper {

struct TimedTokens {
    std::vector<int32_t> tokens;  // start timestamp, text, end timestamp
    float startSeconds = 0.0f;
    float endSeconds = 0.0f;
};

struct WindowSplit {
    std::vector<TimedTokens> segments;
    int seekAdvanceFrames = 0;
    bool singleTimestampEnding = false;
};

class SegmentSplitter {
public:
    // `tokens` are the window's result tokens (end-of-text excluded);
    // `windowFrameCount` the frames of audio in the window (at most 3000).
    static WindowSplit split(const Vocabulary& vocabulary, const std::vector<int32_t>& tokens,
                             float windowStartSeconds, int windowFrameCount);
};

}  // namespace vellumark::whisper
