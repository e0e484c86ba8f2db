/*
 * Maps Whisper token ids to text and language codes. Ordinary ids look up the stored byte strings,
 * while special ids are computed from the vocabulary size alone. The constructor derives the
 * special ids through specialTokensForSize and trims the stored strings so that none sits on a
 * special id; tokenText, decode and the language lookups all read those ids. Decoding joins token
 * bytes before it repairs invalid UTF-8. One validator of single UTF-8 sequences backs both
 * sanitizeUtf8 and isCompleteUtf8, so the two always agree on what is valid.
 */
#include "Vocabulary.h"

#include <cstdio>

namespace vellumark::whisper {

namespace {

// Returned by nonSpeechTokens when the vocabulary is multilingual; the ids are used as listed and
// derived from nothing here.
const std::vector<int32_t> multilingualNonSpeech = {
    1, 2, 7, 8, 9, 10, 14, 25, 26, 27, 28, 29, 31, 58, 59, 60, 61, 62, 63, 90, 91, 92, 93, 359, 503, 522, 542,
    873, 893, 902, 918, 922, 931, 1350, 1853, 1982, 2460, 2627, 3246, 3253, 3268, 3536, 3846, 3961, 4183, 4667,
    6585, 6647, 7273, 9061, 9383, 10428, 10929, 11938, 12033, 12331, 12562, 13793, 14157, 14635, 15265, 15618,
    16553, 16604, 18362, 18956, 20075, 21675, 22520, 26130, 26161, 26435, 28279, 29464, 31650, 32302, 32470,
    36865, 42863, 47425, 49870, 50254};

// Returned by nonSpeechTokens for vocabularies of fewer than 51865 entries.
const std::vector<int32_t> englishNonSpeech = {
    1, 2, 7, 8, 9, 10, 14, 25, 26, 27, 28, 29, 31, 58, 59, 60, 61, 62, 63, 90, 91, 92, 93, 357, 366, 438, 532,
    685, 705, 796, 930, 1058, 1220, 1267, 1279, 1303, 1343, 1377, 1391, 1635, 1782, 1875, 2162, 2361, 2488,
    3467, 4008, 4211, 4600, 4808, 5299, 5855, 6329, 7203, 9609, 9959, 10563, 10786, 11420, 11709, 11907, 13163,
    13697, 13700, 14808, 15306, 16410, 16791, 17992, 19203, 19510, 20724, 22305, 22935, 27007, 30109, 30420,
    33409, 34949, 40283, 40493, 40549, 47282, 49146};

// Length of the valid UTF-8 sequence starting at `bytes[index]`, 0 when invalid or incomplete.
size_t validSequenceLength(std::string_view bytes, size_t index)
{
    const auto lead = static_cast<unsigned char>(bytes[index]);
    size_t length;
    uint32_t codePoint;
    // An ASCII byte is always a complete one-byte sequence.
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2;
        codePoint = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        codePoint = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as invalid: E2 82 at the very end fails
    // here because the lead byte asks for three bytes.
    if (index + length > bytes.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[index + k]);
        if ((next & 0xc0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six payload bits below those already gathered.
        codePoint = (codePoint << 6) | (next & 0x3f);
    }
    // The smallest code point for each length rejects overlong forms: C0 80 decodes to 0, below
    // 0x80, and yields 0. Values above 0x10FFFF and the UTF-16 surrogates D800..DFFF, such as ED
    // A0 80, are rejected as well.
    static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < minimum[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string sanitizeUtf8(std::string_view bytes)
{
    std::string result;
    result.reserve(bytes.size());
    size_t index = 0;
    while (index < bytes.size()) {
        const size_t length = validSequenceLength(bytes, index);
        // Only one byte is skipped per failure, so every byte that cannot start a valid sequence
        // gets its own U+FFFD. A trailing E2 82 becomes two replacements, because 82 on its own is
        // a stray continuation byte.
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            ++index;
        } else {
            result.append(bytes.substr(index, length));
            index += length;
        }
    }
    return result;
}

// Empty input is complete; the first invalid or truncated sequence ends the scan with false.
bool isCompleteUtf8(std::string_view bytes)
{
    size_t index = 0;
    while (index < bytes.size()) {
        const size_t length = validSequenceLength(bytes, index);
        if (length == 0) {
            return false;
        }
        index += length;
    }
    return true;
}

Vocabulary::Vocabulary(int32_t vocabularySize, std::vector<std::string> tokens)
    : size_(vocabularySize), special_(specialTokensForSize(vocabularySize)), tokens_(std::move(tokens))
{
    // Stored strings at or past endOfText are dropped, so storedTokenCount never exceeds endOfText
    // and no special id is ever answered with a stored string.
    if (static_cast<int32_t>(tokens_.size()) > special_.endOfText) {
        tokens_.resize(static_cast<size_t>(special_.endOfText));
    }
}

SpecialTokens Vocabulary::specialTokensForSize(int32_t vocabularySize)
{
    SpecialTokens special;
    const bool multilingual = isMultilingualSize(vocabularySize);
    special.endOfText = multilingual ? 50257 : 50256;
    special.startOfTranscript = special.endOfText + 1;
    special.firstLanguage = special.startOfTranscript + 1;
    // For 51865 entries: endOfText 50257, firstLanguage 50259, 51865 - 51765 - 1 = 99 languages,
    // translate 50358, noTimestamps 50363, timestampBegin 50364 and timestampEnd 51864. For 51866
    // there are 100 languages and every id from translate on moves up by one. For 51864 there are
    // 99 languages and every id is one lower. All three sizes leave 1501 timestamp ids.
    special.languageCount = vocabularySize - 51765 - (multilingual ? 1 : 0);
    special.translate = special.firstLanguage + special.languageCount;
    special.transcribe = special.translate + 1;
    special.startOfLanguageModel = special.transcribe + 1;
    special.startOfPrevious = special.startOfLanguageModel + 1;
    special.noSpeech = special.startOfPrevious + 1;
    special.noTimestamps = special.noSpeech + 1;
    special.timestampBegin = special.noTimestamps + 1;
    special.timestampEnd = vocabularySize - 1;
    return special;
}

const std::vector<std::string_view>& Vocabulary::languageCodes()
{
    // The table holds one hundred codes in token order; with a 99-language vocabulary the last
    // code, yue, is never reached, because lookups stop at languageCount.
    static const std::vector<std::string_view> codes = {
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
    return codes;
}

std::optional<int32_t> Vocabulary::languageToken(std::string_view code) const
{
    const auto& codes = languageCodes();
    // The loop is bounded by both the model's language count and the table size, so a code past
    // the model's languages yields none even though the table holds it.
    for (int32_t index = 0; index < special_.languageCount && index < static_cast<int32_t>(codes.size()); ++index) {
        if (codes[static_cast<size_t>(index)] == code) {
            return special_.firstLanguage + index;
        }
    }
    return std::nullopt;
}

std::string Vocabulary::languageCode(int32_t languageTokenId) const
{
    const int32_t index = languageTokenId - special_.firstLanguage;
    // Ids outside the model's languages give an empty string rather than a code.
    if (index < 0 || index >= special_.languageCount || index >= static_cast<int32_t>(languageCodes().size())) {
        return {};
    }
    return std::string(languageCodes()[static_cast<size_t>(index)]);
}

std::string Vocabulary::tokenText(int32_t token) const
{
    if (token >= 0 && token < special_.endOfText) {
        // Ordinary ids past the stored strings decode to nothing.
        return token < static_cast<int32_t>(tokens_.size()) ? tokens_[static_cast<size_t>(token)] : std::string();
    }
    if (token == special_.endOfText) return "<|endoftext|>";
    if (token == special_.startOfTranscript) return "<|startoftranscript|>";
    if (token >= special_.firstLanguage && token < special_.translate) return "<|" + languageCode(token) + "|>";
    if (token == special_.translate) return "<|translate|>";
    if (token == special_.transcribe) return "<|transcribe|>";
    if (token == special_.startOfLanguageModel) return "<|startoflm|>";
    if (token == special_.startOfPrevious) return "<|startofprev|>";
    if (token == special_.noSpeech) return "<|nospeech|>";
    if (token == special_.noTimestamps) return "<|notimestamps|>";
    if (isTimestamp(token)) {
        // Integer formatting: the text must not depend on the process's locale.
        const int centiseconds = 2 * (token - special_.timestampBegin);
        char buffer[32];
        // Timestamps step by 20 ms: timestampBegin + 150 gives 300 centiseconds and "<|3.00|>",
        // and timestampEnd, 1500 steps on, gives "<|30.00|>".
        std::snprintf(buffer, sizeof buffer, "<|%d.%02d|>", centiseconds / 100, centiseconds % 100);
        return buffer;
    }
    // Negative ids and ids past timestampEnd give an empty string.
    return {};
}

std::string Vocabulary::decode(const int32_t* tokens, size_t count, SpecialTokenMode mode) const
{
    // Ordinary tokens are joined as bytes first (a character may span tokens);
    // each run of ordinary bytes is then sanitised as a whole.
    std::string result;
    std::string run;
    for (size_t i = 0; i < count; ++i) {
        const int32_t token = tokens[i];
        // In Skip mode a special token leaves the run open, so bytes that lie on both sides of it
        // are still sanitised together.
        if (!isSpecial(token)) {
            run += tokenText(token);
            continue;
        }
        if (mode == SpecialTokenMode::Keep) {
            // The pending run is repaired and flushed before the special token's text is appended,
            // so the "<|name|>" text never takes part in the UTF-8 repair.
            result += sanitizeUtf8(run);
            run.clear();
            result += tokenText(token);
        }
    }
    result += sanitizeUtf8(run);
    return result;
}

std::string Vocabulary::decode(const std::vector<int32_t>& tokens, SpecialTokenMode mode) const
{
    return decode(tokens.data(), tokens.size(), mode);
}

const std::vector<int32_t>& Vocabulary::nonSpeechTokens() const
{
    return isMultilingual() ? multilingualNonSpeech : englishNonSpeech;
}

}  // namespace vellumark::whisper
