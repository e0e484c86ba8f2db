#pragma once

// The rules applied to the logits before every sampled token: suppression of
// blank starts and of listed tokens, and the timestamp rules that keep
// timestamps paired and increasing.

#include "Vocabulary.h"

#include <cstdint>
#include <vector>

namespace vellumark::whisper {

struct LogitFilterSettings {
    bool timestamps = true;
    bool suppressBlank = false;
    // Ids forbidden at every step (already expanded: no -1 here).
    std::vector<int32_t> suppressTokens;
    // Highest allowed first timestamp, in timestamp steps; negative = no limit.
    int maximumInitialTimestampIndex = -1;
};

class LogitFilter {
public:
    LogitFilter(const Vocabulary& vocabulary, LogitFilterSettings settings);

    // The suppress list for the given user list: -1 expands to the model's
    // non-speech symbols; the special tokens that never belong in a
    // transcript (start of transcript, previous-text and language-model
    // markers, task, language and no-speech tokens) are always added.
    static std::vector<int32_t> suppressList(const Vocabulary& vocabulary, const std::vector<int32_t>& requested);

    // Forbids tokens (sets their logit to -infinity) given the tokens sampled
    // so far in this window (after the initial tokens).
    void apply(float* logits, const int32_t* sampled, int sampledCount) const;

private:
    const Vocabulary& vocabulary_;
    LogitFilterSettings settings_;
};

}  // namespace vellumark::whisper
