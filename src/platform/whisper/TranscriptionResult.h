#pragma once

// What a transcription returns: segments with their text (special tokens
// kept unless asked otherwise), times in seconds from the start of the audio
// and word timings.

#include <cstdint>
#include <string>
#include <vector>

namespace vellumark::whisper {

struct Word {
    std::string text;  // with its leading space, e.g. " Hello"
    float startSeconds = 0.0f;
    float endSeconds = 0.0f;
};

struct Segment {
    // e.g. "<|0.00|> Hello world.<|2.40|>"
    std::string text;
    float startSeconds = 0.0f;
    float endSeconds = 0.0f;
    std::vector<Word> words;
    std::vector<int32_t> tokens;  // timestamps included
    int windowIndex = 0;
    float temperature = 0.0f;
    float averageLogProbability = 0.0f;
    float compressionRatio = 0.0f;
    float noSpeechProbability = 0.0f;
};

struct TranscriptionResult {
    std::string language;  // given or detected
    std::vector<Segment> segments;
    int windowCount = 0;  // windows decoded
};

}  // namespace vellumark::whisper
