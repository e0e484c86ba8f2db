#pragma once

// Options of a transcription. defaultTranscribeParams() gives the values the
// application uses for every transcription.

#include "Vocabulary.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark::whisper {

enum class Task {
    Transcribe,
    Translate,
};

enum class TimestampMode {
    WithTimestamps,
    WithoutTimestamps,
};

enum class WordTimestampMode {
    Off,
    On,
};

enum class PromptPrefillMode {
    Off,  // start from <|startoftranscript|> alone and let the model pick language and task
    On,   // force <|startoftranscript|>, language and task tokens
};

enum class SuppressBlankMode {
    Off,
    On,  // forbid " " and end-of-text as the first sampled token
};

enum class PreviousTextMode {
    Ignore,
    Condition,  // earlier windows' tokens are the prompt of the next window
};

// What a progress report carries: the text decoded so far in the current
// window (special tokens included) and the window's index, counted from 0.
struct ProgressReport {
    std::string_view windowText;
    int windowIndex = 0;
    float windowStartSeconds = 0.0f;
    int sampledTokenCount = 0;
};

// Called after every decoding step, on the transcribing thread.
using ProgressCallback = void (*)(const ProgressReport& report, void* userData);
// Checked before every decoding step and every window; returning true stops the run.
using AbortCallback = bool (*)(void* userData);

struct TranscribeParams {
    Task task = Task::Transcribe;
    // Language code ("en", "de", ...); empty means detect it from the first window.
    std::string language;

    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    // Most tokens sampled per window.
    int sampleLength = 224;
    // Candidates kept when sampling at a temperature above 0.
    int topCandidateCount = 5;

    PromptPrefillMode promptPrefill = PromptPrefillMode::On;
    SpecialTokenMode specialTokens = SpecialTokenMode::Keep;
    TimestampMode timestamps = TimestampMode::WithTimestamps;
    WordTimestampMode wordTimestamps = WordTimestampMode::On;
    // Latest allowed first timestamp; negative means no limit.
    float maximumInitialTimestampSeconds = -1.0f;
    // Ranges to transcribe, as start/end pairs in seconds (an odd last start
    // runs to the end of the audio); empty means the whole audio.
    std::vector<float> clipTimestampsSeconds;
    // Remaining audio shorter than this after the first window is not decoded.
    float windowClipTimeSeconds = 1.0f;
    std::vector<int32_t> promptTokens;
    std::vector<int32_t> prefixTokens;
    SuppressBlankMode suppressBlank = SuppressBlankMode::Off;
    // Extra token ids to forbid; -1 stands for the model's non-speech symbols.
    std::vector<int32_t> suppressTokens;
    PreviousTextMode previousText = PreviousTextMode::Condition;

    // Thresholds; a NaN disables the corresponding check.
    float compressionRatioThreshold = 2.4f;
    float logProbabilityThreshold = -1.0f;
    float firstTokenLogProbabilityThreshold = -1.5f;
    float noSpeechThreshold = 0.6f;

    // Threads used by Transcriber::transcribe(const Model&, ...); 0 = every core.
    int threadCount = 0;

    // Seed of the sampler used above temperature 0 (runs are reproducible).
    uint64_t seed = 0;

    ProgressCallback progressCallback = nullptr;
    void* progressUserData = nullptr;
    AbortCallback abortCallback = nullptr;
    void* abortUserData = nullptr;
};

TranscribeParams defaultTranscribeParams();

}  // namespace vellumark::whisper
