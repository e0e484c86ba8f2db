#pragma once

#include "platform/whisper/TranscribeParams.h"

#include <QList>
#include <QString>

#include <optional>

namespace vellumark {

// Options of one recognition. The defaults are the values the application
// uses for every transcription: transcribe, language detected, greedy
// decoding with five temperature fallbacks of 0.2, timestamps and word
// timestamps on, special tokens kept in the texts.
struct DecodingOptions
{
    whisper::Task task = whisper::Task::Transcribe;
    QString language;  // empty: detected from the first window
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;
    int topK = 5;
    whisper::PromptPrefillMode prefillPrompt = whisper::PromptPrefillMode::On;
    whisper::SpecialTokenMode specialTokens = whisper::SpecialTokenMode::Keep;
    whisper::TimestampMode timestamps = whisper::TimestampMode::WithTimestamps;
    whisper::WordTimestampMode wordTimestamps = whisper::WordTimestampMode::On;
    std::optional<float> maximumInitialTimestampSeconds;
    float windowClipTimeSeconds = 1.0f;
    QList<int> promptTokens;
    QList<int> prefixTokens;
    whisper::SuppressBlankMode suppressBlank = whisper::SuppressBlankMode::Off;
    QList<int> suppressTokens;
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbabilityThreshold = -1.0f;
    std::optional<float> firstTokenLogProbabilityThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    int threadCount = 0;  // 0: every core

    // The engine's parameters for these options (callbacks left unset).
    whisper::TranscribeParams engineParameters() const;
};

} // namespace vellumark
