#pragma once

// The token vocabulary of a Whisper model: byte strings of the ordinary
// tokens as stored in the model file, and the special tokens synthesised
// after them (end of text, start of transcript, languages, task tokens,
// timestamps), whose ids depend on the vocabulary size.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumark::whisper {

struct SpecialTokens {
    int32_t endOfText = 0;
    int32_t startOfTranscript = 0;
    int32_t firstLanguage = 0;
    int32_t languageCount = 0;
    int32_t translate = 0;
    int32_t transcribe = 0;
    int32_t startOfLanguageModel = 0;
    int32_t startOfPrevious = 0;
    int32_t noSpeech = 0;
    int32_t noTimestamps = 0;
    int32_t timestampBegin = 0;
    int32_t timestampEnd = 0;  // <|30.00|>, the last id of the vocabulary
    int32_t space = 220;
};

enum class SpecialTokenMode {
    Keep,  // special tokens appear as "<|name|>"
    Skip,  // only ordinary tokens are decoded
};

class Vocabulary {
public:
    Vocabulary() = default;
    // `tokens` holds the byte strings of ordinary ids 0..tokens.size()-1.
    Vocabulary(int32_t vocabularySize, std::vector<std::string> tokens);

    // Ids of the special tokens for a vocabulary of the given size (51864, 51865 or 51866).
    static SpecialTokens specialTokensForSize(int32_t vocabularySize);
    static bool isMultilingualSize(int32_t vocabularySize) { return vocabularySize >= 51865; }

    int32_t size() const { return size_; }
    bool isMultilingual() const { return isMultilingualSize(size_); }
    const SpecialTokens& special() const { return special_; }
    int32_t storedTokenCount() const { return static_cast<int32_t>(tokens_.size()); }

    bool isTimestamp(int32_t token) const { return token >= special_.timestampBegin && token <= special_.timestampEnd; }
    bool isSpecial(int32_t token) const { return token >= special_.endOfText; }
    float timestampSeconds(int32_t token) const { return 0.02f * static_cast<float>(token - special_.timestampBegin); }

    // Raw bytes of an ordinary token, or the "<|name|>" text of a special token.
    std::string tokenText(int32_t token) const;
    // Concatenated text of the tokens; invalid UTF-8 is replaced by U+FFFD.
    std::string decode(const std::vector<int32_t>& tokens, SpecialTokenMode mode = SpecialTokenMode::Skip) const;
    std::string decode(const int32_t* tokens, size_t count, SpecialTokenMode mode) const;

    // Language handling: the two- or three-letter codes in token order.
    static const std::vector<std::string_view>& languageCodes();
    // Token id of a language code, none when the model does not know it.
    std::optional<int32_t> languageToken(std::string_view code) const;
    std::string languageCode(int32_t languageTokenId) const;

    // The non-speech symbol tokens suppressed when a suppress list holds -1.
    const std::vector<int32_t>& nonSpeechTokens() const;

private:
    int32_t size_ = 0;
    SpecialTokens special_;
    std::vector<std::string> tokens_;
};

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);
// True when the bytes are complete, valid UTF-8.
bool isCompleteUtf8(std::string_view bytes);

}  // namespace vellumark::whisper
