/*
 * Runs the audio encoder over one log-mel window. The two convolutions become matrix products by
 * first copying each kernel's inputs into rows of `columns`. The positional embedding is then
 * added, and each pre-norm block adds self-attention and then an MLP to x as residuals. Six
 * scratch vectors from RunState::encoderBuffers are reused across windows and only ever grow.
 * Several of them serve more than one step, so the sizing at the top must cover the largest use of
 * each. The last layer norm writes the [1500][d] features into RunState::encoderOutput.
 */
#include "Encoder.h"

#include "MelSpectrogram.h"
#include "TensorMath.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

namespace vellumark::whisper {

namespace {

// Grows a scratch buffer but never shrinks it, so buffers sized by the first window are reused
// unchanged by later windows of the same model.
void ensureSize(std::vector<float>& buffer, size_t size)
{
    if (buffer.size() < size) buffer.resize(size);
}

}  // namespace

void Encoder::run(RunState& state, const float* melWindow)
{
    const Model& model = state.model();
    const ModelDimensions& dims = model.dimensions();
    ThreadPool& pool = state.pool();
    const int d = dims.audioStateSize;
    const int bands = dims.melBandCount;
    const int positions = dims.audioContextLength;  // 1500
    // conv2 has stride 2, so 3000 mel frames give 1500 positions. The loader accepts only
    // audioContextLength 1500, so frames also equals windowFrameCount, the row stride used to read
    // melWindow.
    const int frames = 2 * positions;               // 3000
    const int heads = dims.audioHeadCount;
    const int headSize = d / heads;
    const size_t ds = static_cast<size_t>(d);

    auto& columns = state.encoderBuffers[0];
    auto& hidden = state.encoderBuffers[1];
    auto& x = state.encoderBuffers[2];
    auto& normed = state.encoderBuffers[3];
    auto& qkv = state.encoderBuffers[4];
    auto& attended = state.encoderBuffers[5];
    // columns serves both im2col steps: 3000×3×bands values for conv1 and 1500×3×d for conv2.
    ensureSize(columns, std::max(static_cast<size_t>(frames) * 3 * static_cast<size_t>(bands),
                                 static_cast<size_t>(positions) * 3 * ds));
    // hidden holds conv1's [3000][d] output and later the MLP's [1500][4d] expansion; for example
    // d=384 needs max(1,152,000, 2,304,000) floats.
    ensureSize(hidden, std::max(static_cast<size_t>(frames) * ds, static_cast<size_t>(positions) * 4 * ds));
    ensureSize(x, static_cast<size_t>(positions) * ds);
    ensureSize(normed, static_cast<size_t>(positions) * ds);
    ensureSize(qkv, static_cast<size_t>(positions) * 3 * ds);
    ensureSize(attended, static_cast<size_t>(positions) * ds);

    // conv1 (kernel 3, stride 1, padding 1) as im2col + one product:
    // columns[t][i*3+k] = mel[i][t+k-1].
    pool.parallelFor(static_cast<size_t>(frames), 64, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* row = columns.data() + t * 3 * static_cast<size_t>(bands);
            for (int i = 0; i < bands; ++i) {
                const float* mel = melWindow + static_cast<size_t>(i) * windowFrameCount;
                for (int k = 0; k < 3; ++k) {
                    // source is the mel frame under kernel tap k. t=0, k=0 gives -1 and t=2999,
                    // k=2 gives 3000, and both read as zero padding.
                    const long source = static_cast<long>(t) + k - 1;
                    row[i * 3 + k] = (source < 0 || source >= frames) ? 0.0f : mel[source];
                }
            }
        }
    });
    // [3000][3·bands] times the transposed [d][3·bands] weight gives [3000][d]. The i*3+k column
    // order has to agree with how each weight row of length 3·bands is laid out, so changing one
    // means changing the other.
    TensorMath::multiplyTransposed(pool, columns.data(), frames, model.convolution1Weight().data(), d, 3 * bands, hidden.data());
    TensorMath::addBias(pool, hidden.data(), frames, d, model.convolution1Bias());
    TensorMath::gelu(pool, hidden.data(), static_cast<size_t>(frames) * ds);

    // conv2 (kernel 3, stride 2, padding 1): columns[t][i*3+k] = hidden[2t+k-1][i].
    pool.parallelFor(static_cast<size_t>(positions), 32, [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            float* row = columns.data() + t * 3 * ds;
            for (int k = 0; k < 3; ++k) {
                // Position 0 reads frames -1 (padding), 0 and 1; position 1499 reads 2997 to 2999,
                // so only the left edge ever pads.
                const long source = 2 * static_cast<long>(t) + k - 1;
                // An out-of-range tap yields a null row pointer, so the inner loop writes zeros
                // for the whole tap.
                const float* input = (source < 0 || source >= frames) ? nullptr : hidden.data() + static_cast<size_t>(source) * ds;
                for (int i = 0; i < d; ++i) {
                    row[i * 3 + k] = input ? input[i] : 0.0f;
                }
            }
        }
    });
    TensorMath::multiplyTransposed(pool, columns.data(), positions, model.convolution2Weight().data(), d, 3 * d, x.data());
    TensorMath::addBias(pool, x.data(), positions, d, model.convolution2Bias());
    TensorMath::gelu(pool, x.data(), static_cast<size_t>(positions) * ds);
    // The embedding is added after conv2's GELU and before the first block, over all positions×d
    // values.
    TensorMath::add(pool, x.data(), model.encoderPositionalEmbedding(), static_cast<size_t>(positions) * ds);

    const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
    // query, key and value are three consecutive positions×d blocks inside qkv, which is why qkv
    // was sized 3×positions×d.
    const size_t block = static_cast<size_t>(positions) * ds;
    float* query = qkv.data();
    float* key = qkv.data() + block;
    float* value = qkv.data() + 2 * block;
    for (const EncoderLayerWeights& layer : model.encoderLayers()) {
        TensorMath::layerNorm(pool, x.data(), positions, d, layer.attentionNorm, normed.data());
        TensorMath::linear(pool, normed.data(), positions, layer.attention.query, layer.attention.queryBias, query);
        // The key projection takes no bias.
        TensorMath::linear(pool, normed.data(), positions, layer.attention.key, nullptr, key);
        TensorMath::linear(pool, normed.data(), positions, layer.attention.value, layer.attention.valueBias, value);
        // One task per head and block of queries: scores, softmax and the
        // weighted values stay in the thread's cache.
        constexpr int queryBlock = 64;
        // With 1500 positions this gives 24 blocks, and the last one holds 1500 − 23·64 = 28
        // queries.
        const int blocks = (positions + queryBlock - 1) / queryBlock;
        pool.parallelFor(static_cast<size_t>(heads * blocks), 1, [&](size_t begin, size_t end) {
            // Per-thread score scratch of 64×positions floats, kept between calls so each thread
            // allocates it once.
            thread_local std::vector<float> scores;
            if (scores.size() < static_cast<size_t>(queryBlock) * static_cast<size_t>(positions)) {
                scores.resize(static_cast<size_t>(queryBlock) * static_cast<size_t>(positions));
            }
            for (size_t task = begin; task < end; ++task) {
                // task = h·blocks + block index; with 24 blocks, task 50 is head 2 with queries
                // starting at 64.
                const int h = static_cast<int>(task) / blocks;
                const int first = (static_cast<int>(task) % blocks) * queryBlock;
                const int count = std::min(queryBlock, positions - first);
                const size_t offset = static_cast<size_t>(h * headSize);
                const size_t rowOffset = static_cast<size_t>(first) * ds;
                // scale·Q·Kᵀ for one head. The offset selects the head's headSize columns within
                // each d-wide row, and the leading dimension d skips the other heads. The result
                // is count×positions scores.
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, count, positions, headSize, scale,
                            query + rowOffset + offset, d, key + offset, d, 0.0f, scores.data(), positions);
                for (int r = 0; r < count; ++r) {
                    TensorMath::softmax(scores.data() + static_cast<size_t>(r) * static_cast<size_t>(positions), positions);
                }
                // The weighted values go straight into this head's slice of attended. Tasks cover
                // disjoint row blocks and column slices, so no two tasks write the same float.
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, count, headSize, positions, 1.0f, scores.data(),
                            positions, value + offset, d, 0.0f, attended.data() + rowOffset + offset, d);
            }
        });
        // The output projection lands in normed, which is free at this point, and is then added to
        // x as the residual.
        TensorMath::linear(pool, attended.data(), positions, layer.attention.out, layer.attention.outBias, normed.data());
        TensorMath::add(pool, x.data(), normed.data(), block);

        TensorMath::layerNorm(pool, x.data(), positions, d, layer.mlpNorm, normed.data());
        TensorMath::linear(pool, normed.data(), positions, layer.mlp.up, layer.mlp.upBias, hidden.data());
        // GELU over the whole [positions][4d] expansion in hidden.
        TensorMath::gelu(pool, hidden.data(), block * 4);
        TensorMath::linear(pool, hidden.data(), positions, layer.mlp.down, layer.mlp.downBias, normed.data());
        TensorMath::add(pool, x.data(), normed.data(), block);
    }
    // The final norm reads x after the last block and is the only write to encoderOutput.
    TensorMath::layerNorm(pool, x.data(), positions, d, model.encoderFinalNorm(), state.encoderOutput.data());
}

}  // namespace vellumark::whisper
