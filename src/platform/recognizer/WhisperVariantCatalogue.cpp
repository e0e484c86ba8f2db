#include "WhisperVariantCatalogue.h"

#include <array>
#include <utility>

namespace vellumark {

std::optional<QString> WhisperVariantCatalogue::fileName(const QString& modelId)
{
    static const std::array<std::pair<const char*, const char*>, 5> files = {{
        {"openai_whisper-tiny", "ggml-tiny.bin"},
        {"openai_whisper-base", "ggml-base.bin"},
        {"openai_whisper-small", "ggml-small-q8_0.bin"},
        {"openai_whisper-medium", "ggml-medium-q8_0.bin"},
        {"openai_whisper-large-v3_turbo", "ggml-large-v3-turbo-q8_0.bin"},
    }};
    for (const auto& [id, file] : files) {
        if (modelId == QLatin1String(id))
            return QString::fromLatin1(file);
    }
    return std::nullopt;
}

} // namespace vellumark
