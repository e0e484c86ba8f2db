/*
 * Translates the application's decoding options into the whisper engine's parameter block. It
 * starts from the engine's defaults and overwrites each field the options carry, copying token
 * lists into standard vectors and turning absent optional values into sentinel numbers. Fields the
 * options do not carry keep the engine's defaults.
 */
#include "DecodingOptions.h"

#include <cmath>

namespace vellumark {

namespace {

// Copies element by element; an empty list gives an empty vector.
std::vector<int32_t> toTokens(const QList<int>& tokens)
{
    return std::vector<int32_t>(tokens.begin(), tokens.end());
}

// An unset threshold becomes NaN, and every ordered comparison with NaN is false, so no value can
// pass or fail against it.
float thresholdOrDisabled(const std::optional<float>& threshold)
{
    return threshold.value_or(std::nanf(""));
}

} // namespace

whisper::TranscribeParams DecodingOptions::engineParameters() const
{
    whisper::TranscribeParams parameters = whisper::defaultTranscribeParams();
    parameters.task = task;
    parameters.language = language.toStdString();
    parameters.temperature = temperature;
    parameters.temperatureIncrementOnFallback = temperatureIncrementOnFallback;
    parameters.temperatureFallbackCount = temperatureFallbackCount;
    parameters.sampleLength = sampleLength;
    parameters.topCandidateCount = topK;
    parameters.promptPrefill = prefillPrompt;
    parameters.specialTokens = specialTokens;
    parameters.timestamps = timestamps;
    parameters.wordTimestamps = wordTimestamps;
    parameters.maximumInitialTimestampSeconds = maximumInitialTimestampSeconds.value_or(-1.0f);
    parameters.windowClipTimeSeconds = windowClipTimeSeconds;
    parameters.promptTokens = toTokens(promptTokens);
    parameters.prefixTokens = toTokens(prefixTokens);
    parameters.suppressBlank = suppressBlank;
    parameters.suppressTokens = toTokens(suppressTokens);
    parameters.compressionRatioThreshold = thresholdOrDisabled(compressionRatioThreshold);
    parameters.logProbabilityThreshold = thresholdOrDisabled(logProbabilityThreshold);
    parameters.firstTokenLogProbabilityThreshold = thresholdOrDisabled(firstTokenLogProbabilityThreshold);
    parameters.noSpeechThreshold = thresholdOrDisabled(noSpeechThreshold);
    parameters.threadCount = threadCount;
    return parameters;
}

} // namespace vellumark
