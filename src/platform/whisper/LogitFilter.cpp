/*
 * Builds the suppress list and applies the per-step token rules to one row of logits, forbidding a
 * token by setting its logit to -infinity. apply works in a fixed order: blank and listed
 * suppressions, then, only when timestamps are enabled, the pairing and ordering rules. The last
 * step may force a timestamp, and it reads the logits as the earlier steps left them.
 */
#include "LogitFilter.h"

#include "TensorMath.h"

#include <algorithm>
#include <cmath>

namespace vellumark::whisper {

LogitFilter::LogitFilter(const Vocabulary& vocabulary, LogitFilterSettings settings)
    : vocabulary_(vocabulary), settings_(std::move(settings))
{
}

std::vector<int32_t> LogitFilter::suppressList(const Vocabulary& vocabulary, const std::vector<int32_t>& requested)
{
    std::vector<int32_t> list;
    for (int32_t token : requested) {
        // -1 stands for the whole non-speech set; any other id outside [0, size) is dropped
        // without error.
        if (token == -1) {
            const auto& symbols = vocabulary.nonSpeechTokens();
            list.insert(list.end(), symbols.begin(), symbols.end());
        } else if (token >= 0 && token < vocabulary.size()) {
            list.push_back(token);
        }
    }
    const SpecialTokens& s = vocabulary.special();
    // The whole inclusive id range from startOfTranscript to noTimestamps is always added.
    for (int32_t token = s.startOfTranscript; token <= s.noTimestamps; ++token) {
        list.push_back(token);
    }
    // Sorting and removing repeats makes duplicate or overlapping requests harmless.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

void LogitFilter::apply(float* logits, const int32_t* sampled, int sampledCount) const
{
    const SpecialTokens& s = vocabulary_.special();
    const int32_t size = vocabulary_.size();
    const float forbidden = -INFINITY;
    auto forbidRange = [&](int32_t first, int32_t end) {
        for (int32_t t = std::max(first, 0); t < std::min(end, size); ++t) logits[t] = forbidden;
    };

    // Applies only to the first sampled token: the window may not start with a space or end at
    // once.
    if (settings_.suppressBlank && sampledCount == 0) {
        logits[s.space] = forbidden;
        logits[s.endOfText] = forbidden;
    }
    for (int32_t token : settings_.suppressTokens) {
        logits[token] = forbidden;
    }
    if (!settings_.timestamps) {
        return;
    }
    logits[s.noTimestamps] = forbidden;

    // With fewer than two sampled tokens the penultimate counts as a timestamp, so a lone first
    // timestamp is treated like a closed pair.
    const bool lastWasTimestamp = sampledCount >= 1 && sampled[sampledCount - 1] >= s.timestampBegin;
    const bool penultimateWasTimestamp = sampledCount < 2 || sampled[sampledCount - 2] >= s.timestampBegin;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp) {
            forbidRange(s.timestampBegin, size);  // a pair is closed: text or end next
        } else {
            forbidRange(0, s.endOfText);  // a segment was closed: a timestamp or the end next
        }
    }
    // Timestamps never go back; after a closing timestamp the next one may repeat it.
    for (int i = sampledCount - 1; i >= 0; --i) {
        if (sampled[i] >= s.timestampBegin) {
            // Example: if the latest timestamp is timestampBegin+50 and just closed a segment, ids
            // timestampBegin to +49 are forbidden and +50 may repeat; after text, +50 is forbidden
            // as well.
            const int32_t last = (lastWasTimestamp && !penultimateWasTimestamp) ? sampled[i] : sampled[i] + 1;
            forbidRange(s.timestampBegin, last);
            break;
        }
    }
    if (sampledCount == 0) {
        // The first sampled token must be a timestamp, so every id below timestampBegin is
        // forbidden.
        forbidRange(0, s.timestampBegin);
        if (settings_.maximumInitialTimestampIndex >= 0) {
            // An index of 50 leaves only timestampBegin to timestampBegin+50 allowed.
            forbidRange(s.timestampBegin + settings_.maximumInitialTimestampIndex + 1, size);
        }
    }

    // When the timestamps together are likelier than any single text token, force a timestamp.
    const float maximum = TensorMath::maximum(logits, size);
    // If everything is already forbidden, the sums below would be zero, so the step stops here.
    if (maximum == -INFINITY) return;
    const double logTotal = std::log(TensorMath::sumExp(logits, size, maximum)) + maximum;
    const double timestampSum = TensorMath::sumExp(logits + s.timestampBegin, size - s.timestampBegin, maximum);
    // If every timestamp is forbidden there is nothing to force, and log(0) is avoided.
    if (timestampSum <= 0.0) return;
    // Both values are log-probabilities under the softmax of the filtered logits; a timestamp mass
    // of 0.6 against a best text token at 0.3 forbids all text.
    const double timestampLogProbability = std::log(timestampSum) + maximum - logTotal;
    const double maximumTextLogProbability = static_cast<double>(TensorMath::maximum(logits, s.timestampBegin)) - logTotal;
    if (timestampLogProbability > maximumTextLogProbability) {
        forbidRange(0, s.timestampBegin);
    }
}

}  // namespace vellumark::whisper
