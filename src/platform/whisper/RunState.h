#pragma once

// The mutable state of one transcription run: thread pool, encoder output,
// cross-attention keys and values of the current window, the decoder's
// self-attention cache and every scratch buffer. Buffers are sized once when
// the state is made, so the decoding loop does not allocate. One RunState
// serves one run at a time; make one per thread to run several at once over
// the same Model.

#include "Model.h"
#include "ThreadPool.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vellumark::whisper {

class RunState {
public:
    // threadCount <= 0 means every core.
    RunState(const Model& model, int threadCount);

    const Model& model() const { return model_; }
    ThreadPool& pool() { return *pool_; }
    int threadCount() const { return pool_->threadCount(); }

    // Encoder output of the current window, [1500][d].
    std::vector<float> encoderOutput;
    // Cross-attention keys and values per decoder layer as f16 bit patterns,
    // [head][1500][headSize] each: half the bytes a decoding step reads.
    std::vector<std::vector<uint16_t>> crossKeys;
    std::vector<std::vector<uint16_t>> crossValues;
    // Self-attention cache per decoder layer, [textContextLength][d] each.
    std::vector<std::vector<float>> selfKeys;
    std::vector<std::vector<float>> selfValues;
    int cachedPositionCount = 0;

    // Pre-softmax cross-attention scores of the alignment heads captured by
    // the last decoder pass that asked for them: [head][row][1500].
    std::vector<float> alignmentScores;

    // Scratch.
    std::vector<float> encoderBuffers[6];
    std::vector<float> decoderBuffers[6];
    std::vector<float> logits;

private:
    const Model& model_;
    std::unique_ptr<ThreadPool> pool_;
};

}  // namespace vellumark::whisper
