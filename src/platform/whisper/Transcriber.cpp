/*
 * Turns audio samples into timed text segments, one window at a time. The log-mel spectrogram is
 * cut into windows that start at a seek position. Each window is encoded, and a prompt of earlier
 * text plus start tokens is fed to the decoder once. WindowDecoder then samples tokens from that
 * point, retrying at rising temperatures while needsFallback rejects the result. Accepted tokens
 * are split into segments, which addWordTimings can give word times, and the seek moves on by the
 * frames the split or the last word covers. Every step shares one RunState whose decoder cache is
 * reset for the prefill, for language detection and for word alignment, so these steps must keep
 * the order of the main loop.
 */
#include "Transcriber.h"

#include "Decoder.h"
#include "Encoder.h"
#include "LogitFilter.h"
#include "MelSpectrogram.h"
#include "SegmentSplitter.h"
#include "TensorMath.h"
#include "WordAligner.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace vellumark::whisper {

namespace {

// A threshold set to NaN turns its check off; every other value, infinities included, keeps it on.
bool enabled(float threshold)
{
    return !std::isnan(threshold);
}

// Strips whitespace from both ends, as judged by std::isspace on unsigned bytes; all-whitespace
// text comes back empty, which is how blank segments are found.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Everything one window's decoding needs besides the run state.
struct WindowContext {
    const TranscribeParams& params;
    const Vocabulary& vocabulary;
    const LogitFilter& filter;
    // Cache positions filled by the prefill; each attempt rewinds the cache to this count.
    int prefillLength = 0;
    // Logits after the last prefilled token, vocabularySize floats, which seed the first sampling
    // step of every attempt.
    const float* prefillLogits = nullptr;
    int windowIndex = 0;
    float windowStartSeconds = 0.0f;
};

// Samples one window's tokens after the shared prefill, reusing its logit and token buffers across
// attempts and windows.
class WindowDecoder {
public:
    WindowDecoder(RunState& state, int vocabularySize)
        : state_(state), logits_(static_cast<size_t>(vocabularySize))
    {
        sampled_.reserve(512);
    }

    // Returns false when aborted.
    bool decode(const WindowContext& context, float temperature, uint64_t seed, DecodeAttempt& attempt)
    {
        const TranscribeParams& params = context.params;
        const Vocabulary& vocabulary = context.vocabulary;
        const int32_t endOfText = vocabulary.special().endOfText;
        const int vocabularySize = vocabulary.size();
        const int contextLength = state_.model().dimensions().textContextLength;
        // The caller seeds this per window and per attempt, so runs with the same seed sample the
        // same tokens.
        std::mt19937_64 random(seed);

        // Rewinding the position count drops whatever an earlier attempt appended to the cache, so
        // every temperature continues from the same prefill without feeding it again.
        state_.cachedPositionCount = context.prefillLength;
        std::copy(context.prefillLogits, context.prefillLogits + vocabularySize, logits_.begin());
        sampled_.clear();
        attempt = DecodeAttempt{};
        attempt.temperature = temperature;
        bool ended = false;
        for (int step = 0; step < params.sampleLength; ++step) {
            if (params.abortCallback && params.abortCallback(params.abortUserData)) {
                return false;
            }
            // The filter is given every token sampled so far in this window, so its rules can
            // depend on that history.
            context.filter.apply(logits_.data(), sampled_.data(), static_cast<int>(sampled_.size()));
            // Log-probabilities of the filtered logits score the choice.
            float maximum = -INFINITY;
            int32_t best = 0;
            for (int t = 0; t < vocabularySize; ++t) {
                if (logits_[static_cast<size_t>(t)] > maximum) {
                    maximum = logits_[static_cast<size_t>(t)];
                    best = t;
                }
            }
            // logTotal is the log of the sum of exp over the filtered logits, shifted by the
            // maximum; a logit minus logTotal is that token's log-probability. For example, logits
            // 2 and 0 give logTotal ≈ 2.127, so the first token scores ≈ -0.127.
            const float logTotal = static_cast<float>(std::log(TensorMath::sumExp(logits_.data(), vocabularySize, maximum))) + maximum;
            int32_t token = best;
            // At temperature 0 the argmax is kept, with the lowest id winning ties. Above 0 a
            // token is drawn from the top candidates, but it is still scored with the unscaled
            // log-probability.
            if (temperature > 0.0f) {
                token = sampleTopCandidates(temperature, params.topCandidateCount, random);
            }
            const float logProbability = logits_[static_cast<size_t>(token)] - logTotal;
            attempt.sumLogProbability += logProbability;
            if (step == 0) attempt.firstTokenLogProbability = logProbability;
            sampled_.push_back(token);
            // The report text is decoded from all sampled tokens at every step, special tokens
            // kept, and it exists only for the duration of the callback.
            if (params.progressCallback) {
                const std::string text = vocabulary.decode(sampled_.data(), sampled_.size(), SpecialTokenMode::Keep);
                ProgressReport report;
                report.windowText = text;
                report.windowIndex = context.windowIndex;
                report.windowStartSeconds = context.windowStartSeconds;
                report.sampledTokenCount = static_cast<int>(sampled_.size());
                params.progressCallback(report, params.progressUserData);
            }
            // End-of-text stops the loop before it is fed to the decoder; its log-probability
            // stays in sumLogProbability.
            if (token == endOfText) {
                ended = true;
                break;
            }
            // Stops when the step budget is used up or the cache has no free position left for the
            // next token within textContextLength.
            if (step + 1 >= params.sampleLength || state_.cachedPositionCount + 1 > contextLength) {
                break;
            }
            const int row = 0;
            // Feeds the chosen token and takes the logits of its single position as the next
            // step's input.
            Decoder::run(state_, &token, 1, &row, 1, logits_.data());
        }
        // The trailing end-of-text, when present, is left out of the tokens.
        attempt.tokens.assign(sampled_.begin(), sampled_.end() - (ended ? 1 : 0));
        // The divisor is the token count plus one. For example, 3 tokens plus end-of-text with a
        // sum of -2.0 give -0.5.
        attempt.averageLogProbability = attempt.sumLogProbability / static_cast<float>(attempt.tokens.size() + 1);
        const std::string text = vocabulary.decode(attempt.tokens, SpecialTokenMode::Skip);
        // Scored on the trimmed text without special tokens, so text that repeats itself raises
        // the ratio that needsFallback tests.
        attempt.compressionRatio = Transcriber::compressionRatio(trimmed(text));
        return true;
    }

    // Draws a token from the highest logits, each with probability proportional to exp((logit -
    // top) / temperature); logits at -infinity never take part.
    int32_t sampleTopCandidates(float temperature, int candidateCount, std::mt19937_64& random)
    {
        // One pass keeps the `count` largest logits in descending order (ties: lower id first).
        constexpr int maximumCandidates = 64;
        // candidateCount is clamped to 1..64 so that it fits the fixed arrays.
        const int count = std::clamp(candidateCount, 1, maximumCandidates);
        int32_t candidates[maximumCandidates];
        int kept = 0;
        for (int32_t t = 0; t < static_cast<int32_t>(logits_.size()); ++t) {
            const float value = logits_[static_cast<size_t>(t)];
            // A value is skipped when the list is full and the value is not above the smallest one
            // kept, so among equal values the lower id stays.
            if (value == -INFINITY || (kept == count && value <= logits_[static_cast<size_t>(candidates[kept - 1])])) continue;
            // Insertion step: a new entry goes at the end, or replaces the smallest entry when the
            // list is full, then moves up past smaller logits. With count 2 and logits {1, 3, 2},
            // the list goes {0}, then {1, 0}, then {1, 2}.
            int position = kept < count ? kept++ : kept - 1;
            while (position > 0 && logits_[static_cast<size_t>(candidates[position - 1])] < value) {
                candidates[position] = candidates[position - 1];
                --position;
            }
            candidates[position] = t;
        }
        // When every logit is filtered out, token 0 is returned.
        if (kept == 0) return 0;
        const float top = logits_[static_cast<size_t>(candidates[0])];
        double weights[maximumCandidates];
        double total = 0.0;
        for (int i = 0; i < kept; ++i) {
            // Weights are taken relative to the top logit, so the largest weight is 1 and exp
            // cannot overflow. For example, logits 3 and 2 at temperature 0.5 weigh 1 and e^-2 ≈
            // 0.135.
            weights[i] = std::exp(static_cast<double>(logits_[static_cast<size_t>(candidates[i])] - top) / temperature);
            total += weights[i];
        }
        // pick lies in [0, total); subtracting the weights in order finds the candidate it lands
        // on.
        std::uniform_real_distribution<double> uniform(0.0, total);
        double pick = uniform(random);
        for (int i = 0; i < kept; ++i) {
            pick -= weights[i];
            if (pick <= 0.0) return candidates[i];
        }
        // Reached when rounding leaves pick above zero after the last weight.
        return candidates[kept - 1];
    }

private:
    RunState& state_;
    std::vector<float> logits_;
    std::vector<int32_t> sampled_;
};

// Word timings for the segments of one window, assigned to the segments in order.
void addWordTimings(RunState& state, const Vocabulary& vocabulary, const std::vector<int32_t>& startSequence,
                    std::vector<TimedTokens>& splitSegments, std::vector<std::vector<Word>>& segmentWords,
                    int windowFrames, float windowStartSeconds, const std::string& language, float& lastSpeechSeconds)
{
    const SpecialTokens& special = vocabulary.special();
    // Each segment gets a word list, which stays empty if alignment is skipped below.
    segmentWords.assign(splitSegments.size(), {});
    std::vector<int32_t> textTokens;
    // Ids below endOfText are text tokens; timestamps and other special tokens are left out of the
    // alignment.
    for (const auto& segment : splitSegments) {
        for (int32_t token : segment.tokens) {
            if (token < special.endOfText) textTokens.push_back(token);
        }
    }
    if (textTokens.empty()) return;
    // The alignment sequence is the start tokens, noTimestamps, all text of the window, then
    // endOfText, fed in one batch.
    std::vector<int32_t> tokens = startSequence;
    tokens.push_back(special.noTimestamps);
    tokens.insert(tokens.end(), textTokens.begin(), textTokens.end());
    tokens.push_back(special.endOfText);
    const Model& model = state.model();
    // When the sequence does not fit the text context or the model has no alignment heads, the
    // segments keep empty word lists.
    if (static_cast<int>(tokens.size()) > model.dimensions().textContextLength || model.alignmentHeads().empty()) return;
    // The window's sampling is finished, so its cache is cleared for this pass, which captures
    // attention scores instead of producing logits.
    Decoder::resetCache(state);
    Decoder::run(state, tokens.data(), static_cast<int>(tokens.size()), nullptr, 0, nullptr, AlignmentCapture::On);
    const int audioPositions = model.dimensions().audioContextLength;
    // Audio columns the window covers, at two mel frames per column: 600 frames give 300, capped
    // at audioContextLength and never below 1.
    const int columns = std::max(1, std::min(windowFrames / 2, audioPositions));
    // Built from the captured scores of the alignment heads, starting at row startSequence.size()
    // and spanning the text tokens plus one row.
    const std::vector<float> matrix = WordAligner::alignmentMatrix(
        state.alignmentScores.data(), static_cast<int>(model.alignmentHeads().size()), static_cast<int>(tokens.size()),
        audioPositions, windowFrames, static_cast<int>(startSequence.size()), static_cast<int>(textTokens.size()) + 1);
    std::vector<TimedWord> words = WordAligner::timeWords(vocabulary, textTokens, matrix, columns, language);
    // The median word duration is used twice: words longer than twice the median at sentence ends
    // are trimmed, and fitToSegment receives it too.
    const float medianSeconds = WordAligner::medianDuration(words);
    WordAligner::trimLongWordsAtSentenceEnds(words, 2.0f * medianSeconds);

    // wordIndex runs across segments, so words are handed out in order. Each segment takes words
    // until their token counts reach or pass its own text-token count; any overshoot is not
    // carried into the next segment's count.
    size_t wordIndex = 0;
    for (size_t s = 0; s < splitSegments.size(); ++s) {
        int segmentTextTokens = 0;
        for (int32_t token : splitSegments[s].tokens) {
            if (token < special.endOfText) ++segmentTextTokens;
        }
        int taken = 0;
        std::vector<Word>& target = segmentWords[s];
        while (wordIndex < words.size() && taken < segmentTextTokens) {
            Word word = words[wordIndex].word;
            taken += words[wordIndex].tokenCount;
            ++wordIndex;
            // Aligned times are relative to the window; adding the window start makes them
            // absolute.
            word.startSeconds += windowStartSeconds;
            word.endSeconds += windowStartSeconds;
            target.push_back(std::move(word));
        }
        WordAligner::mergePunctuation(target);
        // lastSpeechSeconds is passed by reference and shared by every segment and window of the
        // run.
        WordAligner::fitToSegment(target, splitSegments[s].startSeconds, splitSegments[s].endSeconds, medianSeconds,
                                  lastSpeechSeconds);
    }
}

}  // namespace

// Ratio of text bytes to zlib-compressed bytes. Repetitive text compresses well and yields a high
// ratio: 240 bytes squeezed into 60 give 4.0, above the default 2.4. Empty text or a compression
// error gives 0.
float Transcriber::compressionRatio(std::string_view text)
{
    if (text.empty()) return 0.0f;
    // compressBound sizes the buffer for any input of this length, and compress2 writes the real
    // compressed length back into compressedLength.
    uLongf compressedLength = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> compressed(compressedLength);
    if (compress2(compressed.data(), &compressedLength, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
        return 0.0f;
    }
    return static_cast<float>(text.size()) / static_cast<float>(compressedLength);
}

// Asks for another attempt when the text is too repetitive, or when its average or first-token
// log-probability is too low.
bool Transcriber::needsFallback(const DecodeAttempt& attempt, const TranscribeParams& params)
{
    bool fallback = false;
    if (enabled(params.compressionRatioThreshold) && attempt.compressionRatio > params.compressionRatioThreshold) {
        fallback = true;
    }
    if (enabled(params.logProbabilityThreshold) && attempt.averageLogProbability < params.logProbabilityThreshold) {
        fallback = true;
    }
    if (enabled(params.firstTokenLogProbabilityThreshold) &&
        attempt.firstTokenLogProbability < params.firstTokenLogProbabilityThreshold) {
        fallback = true;
    }
    // Runs last, so it overrides every trigger above: a window with no-speech probability above
    // its threshold and a low average log-probability is accepted as silence. It applies only when
    // both thresholds are enabled.
    if (enabled(params.noSpeechThreshold) && attempt.noSpeechProbability > params.noSpeechThreshold &&
        enabled(params.logProbabilityThreshold) && attempt.averageLogProbability < params.logProbabilityThreshold) {
        fallback = false;  // silence: retrying at a higher temperature would only invent words
    }
    return fallback;
}

bool Transcriber::isSilent(const DecodeAttempt& attempt, const TranscribeParams& params)
{
    if (!enabled(params.noSpeechThreshold) || attempt.noSpeechProbability <= params.noSpeechThreshold) {
        return false;
    }
    return !(enabled(params.logProbabilityThreshold) && attempt.averageLogProbability > params.logProbabilityThreshold);
}

// Feeds startOfTranscript alone and picks the language token with the highest logit, the first one
// winning ties. The cache is reset before and after, so it is empty for the prefill that follows.
int32_t Transcriber::detectLanguage(RunState& state)
{
    const Vocabulary& vocabulary = state.model().vocabulary();
    const SpecialTokens& special = vocabulary.special();
    Decoder::resetCache(state);
    const int32_t start = special.startOfTranscript;
    const int row = 0;
    Decoder::run(state, &start, 1, &row, 1, state.logits.data());
    int32_t best = special.firstLanguage;
    for (int32_t token = special.firstLanguage; token < special.firstLanguage + special.languageCount; ++token) {
        if (state.logits[static_cast<size_t>(token)] > state.logits[static_cast<size_t>(best)]) best = token;
    }
    Decoder::resetCache(state);
    return best;
}

TranscribeStatus Transcriber::transcribe(const Model& model, const float* samples, size_t sampleCount,
                                         const TranscribeParams& params, TranscriptionResult& result)
{
    // A RunState is built for each call with the requested thread count.
    RunState state(model, params.threadCount);
    return transcribe(state, samples, sampleCount, params, result);
}

TranscribeStatus Transcriber::transcribe(RunState& state, const float* samples, size_t sampleCount,
                                         const TranscribeParams& params, TranscriptionResult& result)
{
    // The result is cleared first, so early failures return it empty.
    result = TranscriptionResult{};
    if (samples == nullptr || sampleCount == 0) {
        return TranscribeStatus::InvalidAudio;
    }
    // A temperatureFallbackCount of 0 means a single attempt; topCandidateCount is checked even
    // though it matters only above temperature 0.
    if (params.sampleLength <= 0 || params.temperatureFallbackCount < 0 || params.topCandidateCount < 1 ||
        params.temperature < 0.0f) {
        return TranscribeStatus::InvalidParameters;
    }
    const Model& model = state.model();
    const ModelDimensions& dims = model.dimensions();
    const Vocabulary& vocabulary = model.vocabulary();
    const SpecialTokens& special = vocabulary.special();
    // Prompt tokens must be text tokens because they follow startOfPrevious; prefix tokens may be
    // any id of the vocabulary.
    for (int32_t token : params.promptTokens) {
        if (token < 0 || token >= special.endOfText) return TranscribeStatus::InvalidParameters;
    }
    for (int32_t token : params.prefixTokens) {
        if (token < 0 || token >= dims.vocabularySize) return TranscribeStatus::InvalidParameters;
    }

    // -1 means the language is not yet known. A multilingual model with no language given detects
    // it on the first window decoded and reuses it for every later window.
    int32_t languageToken = -1;
    if (vocabulary.isMultilingual() && !params.language.empty()) {
        const auto token = vocabulary.languageToken(params.language);
        if (!token) return TranscribeStatus::UnknownLanguage;
        languageToken = *token;
        result.language = params.language;
    } else if (!vocabulary.isMultilingual()) {
        result.language = "en";
    }

    const MelSpectrogram mel = MelSpectrogram::compute(samples, sampleCount, model.melFilters(), dims.melBandCount, state.pool());
    const int contentFrames = mel.contentFrameCount();
    const bool timestamps = params.timestamps == TimestampMode::WithTimestamps;

    LogitFilterSettings filterSettings;
    filterSettings.timestamps = timestamps;
    filterSettings.suppressBlank = params.suppressBlank == SuppressBlankMode::On;
    filterSettings.suppressTokens = LogitFilter::suppressList(vocabulary, params.suppressTokens);
    // Seconds become a timestamp index by dividing by 0.02, so 1.0 s gives 50; -1 leaves the first
    // timestamp unlimited.
    filterSettings.maximumInitialTimestampIndex =
        params.maximumInitialTimestampSeconds >= 0.0f ? static_cast<int>(std::lround(params.maximumInitialTimestampSeconds / 0.02f)) : -1;
    const LogitFilter filter(vocabulary, filterSettings);

    // prefillLogits holds two rows of logits produced by the prefill.
    std::vector<float> window(static_cast<size_t>(dims.melBandCount) * windowFrameCount);
    std::vector<float> prefillLogits(static_cast<size_t>(dims.vocabularySize) * 2);
    std::vector<int32_t> allTokens = params.promptTokens;
    size_t promptStart = 0;
    WindowDecoder windowDecoder(state, dims.vocabularySize);
    // Seconds are converted at 100 frames a second, so the default 1.0 s becomes 100 frames; a
    // negative time counts as 0.
    const int clipFrames = static_cast<int>(std::lround(std::max(0.0f, params.windowClipTimeSeconds) * 100.0f));
    // Previous text is limited to half the text context minus one: a context of 448 allows 223
    // tokens.
    const int maximumPromptLength = dims.textContextLength / 2 - 1;

    // The frame ranges to decode: the whole audio, or the requested clips.
    std::vector<std::pair<int, int>> clips;
    // Each start/end pair becomes frames clamped to the content, and a missing end runs to the
    // content end. Empty or reversed ranges are dropped; if every pair is dropped, clips stays
    // empty and nothing is decoded.
    for (size_t i = 0; i < params.clipTimestampsSeconds.size(); i += 2) {
        const int start = std::clamp(static_cast<int>(std::lround(params.clipTimestampsSeconds[i] * 100.0f)), 0, contentFrames);
        const int end = i + 1 < params.clipTimestampsSeconds.size()
                            ? std::clamp(static_cast<int>(std::lround(params.clipTimestampsSeconds[i + 1] * 100.0f)), 0, contentFrames)
                            : contentFrames;
        if (start < end) clips.emplace_back(start, end);
    }
    if (params.clipTimestampsSeconds.empty()) clips.emplace_back(0, contentFrames);
    size_t clipIndex = 0;

    int seek = clips.empty() ? contentFrames : clips.front().first;
    int windowIndex = 0;
    float lastSpeechSeconds = 0.0f;
    while (clipIndex < clips.size()) {
        // When a clip is used up, the loop moves to the next clip without moving seek backwards,
        // so overlapping clips are not decoded twice.
        if (seek >= clips[clipIndex].second) {
            if (++clipIndex < clips.size()) seek = std::max(seek, clips[clipIndex].first);
            continue;
        }
        const int clipEnd = clips[clipIndex].second;
        if (params.abortCallback && params.abortCallback(params.abortUserData)) {
            result.windowCount = windowIndex;
            return TranscribeStatus::Aborted;
        }
        // After a clip's first window, a remainder shorter than clipFrames is skipped, for example
        // 60 frames left against a limit of 100.
        if (seek > clips[clipIndex].first && clipEnd - seek < clipFrames) {
            seek = clipEnd;
            continue;
        }
        // The last window of a clip may be shorter than windowFrameCount; segmentSize carries its
        // real length onward.
        const int segmentSize = std::min(windowFrameCount, clipEnd - seek);
        const float windowStartSeconds = static_cast<float>(seek) / 100.0f;
        mel.extractWindow(seek, window.data(), segmentSize);
        // Encoding and cross-attention are done once per window, then used by language detection,
        // the prefill, every attempt and word alignment.
        Encoder::run(state, window.data());
        Decoder::prepareCrossAttention(state);

        if (vocabulary.isMultilingual() && languageToken < 0) {
            languageToken = detectLanguage(state);
            result.language = vocabulary.languageCode(languageToken);
        }
        // The start sequence is startOfTranscript, followed by the language and task tokens when
        // prefill is on for a multilingual model; word alignment reuses it.
        std::vector<int32_t> startSequence{special.startOfTranscript};
        if (vocabulary.isMultilingual() && params.promptPrefill == PromptPrefillMode::On) {
            startSequence.push_back(languageToken);
            startSequence.push_back(params.task == Task::Translate ? special.translate : special.transcribe);
        }
        std::vector<int32_t> initial;
        // With conditioning, up to maximumPromptLength of the latest tokens since promptStart
        // follow startOfPrevious; on the first window these are promptTokens.
        if (params.previousText == PreviousTextMode::Condition && allTokens.size() > promptStart) {
            initial.push_back(special.startOfPrevious);
            const size_t available = allTokens.size() - promptStart;
            const size_t take = std::min(available, static_cast<size_t>(maximumPromptLength));
            initial.insert(initial.end(), allTokens.end() - static_cast<long>(take), allTokens.end());
        }
        // startIndex marks startOfTranscript, whose logits yield the no-speech probability.
        const int startIndex = static_cast<int>(initial.size());
        initial.insert(initial.end(), startSequence.begin(), startSequence.end());
        if (!timestamps) initial.push_back(special.noTimestamps);
        initial.insert(initial.end(), params.prefixTokens.begin(), params.prefixTokens.end());

        // Checked on every window because the previous-text part changes length; a failure returns
        // with the segments collected so far.
        if (static_cast<int>(initial.size()) >= dims.textContextLength) {
            return TranscribeStatus::InvalidParameters;  // a prefix that leaves no room to decode
        }
        // The initial tokens are fed once; every temperature restarts from here.
        Decoder::resetCache(state);
        // Logits are taken at two positions: startOfTranscript and the last initial token.
        const int rows[2] = {startIndex, static_cast<int>(initial.size()) - 1};
        Decoder::run(state, initial.data(), static_cast<int>(initial.size()), rows, 2, prefillLogits.data());
        std::vector<float> startLogits(prefillLogits.begin(), prefillLogits.begin() + dims.vocabularySize);
        // A softmax over the first row gives the probability of the noSpeech token.
        TensorMath::softmax(startLogits.data(), dims.vocabularySize);
        const float noSpeechProbability = startLogits[static_cast<size_t>(special.noSpeech)];

        // The context points at the second logit row, which every attempt copies in as its first
        // step.
        WindowContext context{params, vocabulary, filter, state.cachedPositionCount,
                              prefillLogits.data() + dims.vocabularySize, windowIndex, windowStartSeconds};
        DecodeAttempt attempt;
        // Each attempt raises the temperature by the increment; the defaults give 0.0, 0.2, ...
        // 1.0, six attempts in all. If every attempt needs a fallback, the last one is kept.
        for (int fallback = 0; fallback <= params.temperatureFallbackCount; ++fallback) {
            const float temperature = params.temperature + params.temperatureIncrementOnFallback * static_cast<float>(fallback);
            // Mixing the seed, the window index and the attempt number gives each attempt its own
            // repeatable random stream.
            const uint64_t seed = params.seed * 1000003ull + static_cast<uint64_t>(windowIndex) * 131ull + static_cast<uint64_t>(fallback);
            if (!windowDecoder.decode(context, temperature, seed, attempt)) {
                // On abort, the window being decoded is included in the count.
                result.windowCount = windowIndex + 1;
                return TranscribeStatus::Aborted;
            }
            // Set after decode because decode resets the attempt; needsFallback and isSilent both
            // read it.
            attempt.noSpeechProbability = noSpeechProbability;
            if (!needsFallback(attempt, params)) {
                break;
            }
        }

        // A silent window yields no segments and adds no previous text; seek passes over the whole
        // window.
        if (isSilent(attempt, params)) {
            seek += segmentSize;
            ++windowIndex;
            continue;
        }

        // Splitting at timestamps yields timed segments and the number of frames the window
        // consumed.
        WindowSplit split = SegmentSplitter::split(vocabulary, attempt.tokens, windowStartSeconds, segmentSize);
        std::vector<std::vector<Word>> segmentWords(split.segments.size());
        if (params.wordTimestamps == WordTimestampMode::On && !split.segments.empty()) {
            addWordTimings(state, vocabulary, startSequence, split.segments, segmentWords, segmentSize,
                           windowStartSeconds, result.language, lastSpeechSeconds);
        }
        int nextSeek = seek + split.seekAdvanceFrames;
        // With word timings the next window starts at the last word's end,
        // provided that word belongs to the window's last segment.
        if (params.wordTimestamps == WordTimestampMode::On && !split.singleTimestampEnding && !segmentWords.empty() &&
            !segmentWords.back().empty()) {
            const float lastWordEnd = segmentWords.back().back().endSeconds;
            // Only a last word that ends after the window start moves the seek; an end at 27.43 s
            // gives frame 2743.
            if (lastWordEnd > windowStartSeconds) {
                nextSeek = static_cast<int>(std::lround(lastWordEnd * 100.0f));
            }
        }
        for (size_t s = 0; s < split.segments.size(); ++s) {
            TimedTokens& timed = split.segments[s];
            const std::string plain = vocabulary.decode(timed.tokens, SpecialTokenMode::Skip);
            // A model may place timestamps past the end of the audio in the last window.
            const float contentEndSeconds = windowStartSeconds + static_cast<float>(segmentSize) / 100.0f;
            // Clamping can make both ends equal; such segments are dropped below, together with
            // segments whose text is blank.
            timed.startSeconds = std::min(timed.startSeconds, contentEndSeconds);
            timed.endSeconds = std::min(timed.endSeconds, contentEndSeconds);
            if (timed.startSeconds == timed.endSeconds || trimmed(plain).empty()) {
                continue;
            }
            Segment segment;
            // The stored text follows specialTokens, while the blank check above used text without
            // special tokens.
            segment.text = vocabulary.decode(timed.tokens, params.specialTokens);
            segment.startSeconds = timed.startSeconds;
            segment.endSeconds = timed.endSeconds;
            segment.words = std::move(segmentWords[s]);
            segment.tokens = timed.tokens;
            segment.windowIndex = windowIndex;
            segment.temperature = attempt.temperature;
            segment.averageLogProbability = attempt.averageLogProbability;
            segment.compressionRatio = attempt.compressionRatio;
            segment.noSpeechProbability = attempt.noSpeechProbability;
            // Only the tokens of kept segments become previous text for later windows.
            allTokens.insert(allTokens.end(), timed.tokens.begin(), timed.tokens.end());
            result.segments.push_back(std::move(segment));
        }
        // After ignoring previous text or after an attempt above temperature 0.5, promptStart
        // moves to the end, so the next window gets no earlier text as a prompt.
        if (params.previousText == PreviousTextMode::Ignore || attempt.temperature > 0.5f) {
            promptStart = allTokens.size();
        }
        // Seek advances at least one frame, so a window that consumed nothing cannot be decoded
        // forever.
        seek = std::max(nextSeek, seek + 1);
        ++windowIndex;
    }
    result.windowCount = windowIndex;
    return TranscribeStatus::Ok;
}

}  // namespace vellumark::whisper
