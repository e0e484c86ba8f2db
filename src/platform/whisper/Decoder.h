#pragma once

// The text decoder: token and position embeddings, causal self-attention
// over a key/value cache, cross-attention over the window's encoder output,
// the MLP and the tied output projection to vocabulary logits.

#include "RunState.h"

#include <cstdint>

namespace vellumark::whisper {

enum class AlignmentCapture {
    Off,
    On,  // keep the pre-softmax cross-attention scores of the alignment heads
};

class Decoder {
public:
    // Computes the cross-attention keys and values of every decoder layer from
    // RunState::encoderOutput; once per window.
    static void prepareCrossAttention(RunState& state);

    // Forgets the self-attention cache (positions restart at 0).
    static void resetCache(RunState& state) { state.cachedPositionCount = 0; }

    // Feeds `count` tokens at positions cachedPositionCount... and appends
    // them to the cache. For each of the `logitRowCount` row indexes in
    // `logitRows` (0-based within this call), writes the vocabulary logits to
    // `logits` + i * vocabularySize. Returns false when the tokens do not fit
    // into the text context.
    static bool run(RunState& state, const int32_t* tokens, int count, const int* logitRows, int logitRowCount,
                    float* logits, AlignmentCapture capture = AlignmentCapture::Off);
};

}  // namespace vellumark::whisper
