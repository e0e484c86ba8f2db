#pragma once

// The decoding loop: log-mel front end, 30-second windows, language
// detection, temperature fallback, timestamp segments, seeking and word
// timings.

#include "Model.h"
#include "RunState.h"
#include "TranscribeParams.h"
#include "TranscriptionResult.h"
#include "WhisperTypes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vellumark::whisper {

// The outcome of decoding one window at one temperature.
struct DecodeAttempt {
    std::vector<int32_t> tokens;  // sampled tokens, end-of-text excluded
    float temperature = 0.0f;
    float sumLogProbability = 0.0f;
    float averageLogProbability = 0.0f;
    float firstTokenLogProbability = 0.0f;
    float compressionRatio = 0.0f;
    float noSpeechProbability = 0.0f;
};

class Transcriber {
public:
    // Transcribes 16 kHz mono samples with an existing run state.
    static TranscribeStatus transcribe(RunState& state, const float* samples, size_t sampleCount,
                                       const TranscribeParams& params, TranscriptionResult& result);
    // Same with a run state of params.threadCount threads made for the call.
    static TranscribeStatus transcribe(const Model& model, const float* samples, size_t sampleCount,
                                       const TranscribeParams& params, TranscriptionResult& result);

    // Whether an attempt is rejected and the next temperature is tried:
    // too repetitive (compression ratio), too unlikely (average or first-token
    // log-probability), unless the window is judged silent.
    static bool needsFallback(const DecodeAttempt& attempt, const TranscribeParams& params);
    // Whether an accepted attempt's window is skipped as silence.
    static bool isSilent(const DecodeAttempt& attempt, const TranscribeParams& params);
    // UTF-8 length over zlib-compressed length (default level).
    static float compressionRatio(std::string_view text);
    // The language token with the highest probability for the encoded window in `state`.
    static int32_t detectLanguage(RunState& state);
};

}  // namespace vellumark::whisper
