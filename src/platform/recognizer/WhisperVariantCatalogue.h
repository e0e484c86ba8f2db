#pragma once

#include <QString>

#include <optional>

namespace vellumark {

// Which file of the hub repository holds each catalogue model.
class WhisperVariantCatalogue
{
public:
    static constexpr const char* repository = "ggerganov/whisper.cpp";

    // "openai_whisper-tiny" -> "ggml-tiny.bin", ...; none for an unknown id.
    static std::optional<QString> fileName(const QString& modelId);
};

} // namespace vellumark
