/*
 * Makes the state of a run: a thread pool of the requested size, and buffers sized from the
 * model's dimensions here so that later passes reuse them.
 */
#include "RunState.h"

#include "TensorMath.h"

#include "platform/threads/ComputeThreadBudget.h"

#include <iterator>

namespace vellumark::whisper {

RunState::RunState(const Model& model, int threadCount) : model_(model)
{
    // Every processor the process may run on.
    if (threadCount <= 0) threadCount = ComputeThreadBudget::processorCount();
    pool_ = std::make_unique<ThreadPool>(threadCount);
    // OpenBLAS is held to one thread so that sgemm calls made inside this pool's tasks start no
    // threads of their own.
    TensorMath::useSingleThreadedMatrixProducts();

    const ModelDimensions& d = model.dimensions();
    const size_t audio = static_cast<size_t>(d.audioContextLength);
    const size_t state = static_cast<size_t>(d.audioStateSize);
    const size_t textState = static_cast<size_t>(d.textStateSize);
    encoderOutput.assign(audio * state, 0.0f);
    crossKeys.assign(static_cast<size_t>(d.textLayerCount), std::vector<uint16_t>(audio * textState));
    crossValues.assign(static_cast<size_t>(d.textLayerCount), std::vector<uint16_t>(audio * textState));
    selfKeys.assign(static_cast<size_t>(d.textLayerCount),
                    std::vector<float>(static_cast<size_t>(d.textContextLength) * textState));
    selfValues.assign(static_cast<size_t>(d.textLayerCount),
                      std::vector<float>(static_cast<size_t>(d.textContextLength) * textState));
    // Two rows of vocabularySize scores.
    logits.assign(static_cast<size_t>(d.vocabularySize) * 2, 0.0f);
    // Decoder buffers: up to textContextLength rows of d values (4d for the MLP).
    for (size_t i = 0; i < std::size(decoderBuffers); ++i) {
        // Buffer 4 holds the MLP's widened rows. With 448 positions and a state of 512 it gets
        // 917,504 floats and the others 229,376 each. encoderBuffers and alignmentScores are not
        // sized here.
        decoderBuffers[i].assign(static_cast<size_t>(d.textContextLength) * (i == 4 ? 4 : 1) * textState, 0.0f);
    }
}

}  // namespace vellumark::whisper
