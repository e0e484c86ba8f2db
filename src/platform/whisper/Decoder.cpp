#include "Decoder.h"

#include "TensorMath.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

namespace vellumark::whisper {

namespace {

struct AttentionJob {
    const float* queries;   // [rows][d]
    const float* keys;      // [positions][d]
    const float* values;    // [positions][d]
    float* output;          // [rows][d]
    int d;
    int headSize;
    int heads;
    int firstPosition;      // causal: row r sees keys 0..firstPosition + r; -1 = all keys
    int keyCount;
    float scale;
    const int* captureIndex;  // per head, -1 when not captured
    float* captureTarget;     // [captured head][rows][keyCount]
    int rows;
};

void attendOne(const AttentionJob& job, int row, int head)
{
    thread_local std::vector<float> scores;
    const int visible = job.firstPosition < 0 ? job.keyCount : std::min(job.keyCount, job.firstPosition + row + 1);
    if (scores.size() < static_cast<size_t>(visible)) scores.resize(static_cast<size_t>(visible));
    const size_t d = static_cast<size_t>(job.d);
    const size_t offset = static_cast<size_t>(head * job.headSize);
    const float* q = job.queries + static_cast<size_t>(row) * d + offset;
    cblas_sgemv(CblasRowMajor, CblasNoTrans, visible, job.headSize, job.scale, job.keys + offset, job.d, q, 1, 0.0f,
                scores.data(), 1);
    if (job.captureIndex != nullptr && job.captureIndex[head] >= 0) {
        float* target = job.captureTarget +
                        (static_cast<size_t>(job.captureIndex[head]) * static_cast<size_t>(job.rows) + static_cast<size_t>(row)) *
                            static_cast<size_t>(job.keyCount);
        std::copy(scores.begin(), scores.begin() + visible, target);
    }
    TensorMath::softmax(scores.data(), visible);
    float* out = job.output + static_cast<size_t>(row) * d + offset;
    cblas_sgemv(CblasRowMajor, CblasTrans, visible, job.headSize, 1.0f, job.values + offset, job.d, scores.data(), 1,
                0.0f, out, 1);
}

void attend(ThreadPool& pool, const AttentionJob& job)
{
    pool.parallelFor(static_cast<size_t>(job.rows) * static_cast<size_t>(job.heads), 1, [&](size_t begin, size_t end) {
        for (size_t task = begin; task < end; ++task) {
            attendOne(job, static_cast<int>(task / static_cast<size_t>(job.heads)), static_cast<int>(task % static_cast<size_t>(job.heads)));
        }
    });
}

}  // namespace

void Decoder::prepareCrossAttention(RunState& state)
{
    const Model& model = state.model();
    const int positions = model.dimensions().audioContextLength;
    for (size_t l = 0; l < model.decoderLayers().size(); ++l) {
        const DecoderLayerWeights& layer = model.decoderLayers()[l];
        TensorMath::linear(state.pool(), state.encoderOutput.data(), positions, layer.crossAttention.key, nullptr,
                           state.crossKeys[l].data());
        TensorMath::linear(state.pool(), state.encoderOutput.data(), positions, layer.crossAttention.value,
                           layer.crossAttention.valueBias, state.crossValues[l].data());
    }
}

bool Decoder::run(RunState& state, const int32_t* tokens, int count, const int* logitRows, int logitRowCount,
                  float* logits, AlignmentCapture capture)
{
    const Model& model = state.model();
    const ModelDimensions& dims = model.dimensions();
    ThreadPool& pool = state.pool();
    const int d = dims.textStateSize;
    const size_t ds = static_cast<size_t>(d);
    const int heads = dims.textHeadCount;
    const int headSize = d / heads;
    const int start = state.cachedPositionCount;
    if (count <= 0 || start + count > dims.textContextLength) {
        return false;
    }
    const int audioPositions = dims.audioContextLength;
    float* x = state.decoderBuffers[0].data();
    float* normed = state.decoderBuffers[1].data();
    float* query = state.decoderBuffers[2].data();
    float* attended = state.decoderBuffers[3].data();
    float* hidden = state.decoderBuffers[4].data();
    float* projected = state.decoderBuffers[5].data();

    const WeightMatrix& embedding = model.tokenEmbedding();
    for (int r = 0; r < count; ++r) {
        float* row = x + static_cast<size_t>(r) * ds;
        dequantizeRow(embedding.type(), embedding.row(tokens[r]), d, row);
        const float* position = model.decoderPositionalEmbedding() + static_cast<size_t>(start + r) * ds;
        for (int i = 0; i < d; ++i) row[i] += position[i];
    }

    // Which captured slot each (layer, head) writes to.
    const auto& alignmentHeads = model.alignmentHeads();
    std::vector<int> captureIndex;
    if (capture == AlignmentCapture::On) {
        captureIndex.assign(static_cast<size_t>(dims.textLayerCount * heads), -1);
        for (size_t i = 0; i < alignmentHeads.size(); ++i) {
            captureIndex[static_cast<size_t>(alignmentHeads[i].layer * heads + alignmentHeads[i].head)] = static_cast<int>(i);
        }
        state.alignmentScores.assign(alignmentHeads.size() * static_cast<size_t>(count) * static_cast<size_t>(audioPositions), 0.0f);
    }

    const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
    const size_t rowsSize = static_cast<size_t>(count) * ds;
    for (size_t l = 0; l < model.decoderLayers().size(); ++l) {
        const DecoderLayerWeights& layer = model.decoderLayers()[l];
        float* keyCache = state.selfKeys[l].data();
        float* valueCache = state.selfValues[l].data();

        TensorMath::layerNorm(pool, x, count, d, layer.attentionNorm, normed);
        TensorMath::linear(pool, normed, count, layer.attention.query, layer.attention.queryBias, query);
        TensorMath::linear(pool, normed, count, layer.attention.key, nullptr, keyCache + static_cast<size_t>(start) * ds);
        TensorMath::linear(pool, normed, count, layer.attention.value, layer.attention.valueBias, valueCache + static_cast<size_t>(start) * ds);
        attend(pool, AttentionJob{query, keyCache, valueCache, attended, d, headSize, heads, start, start + count, scale,
                                  nullptr, nullptr, count});
        TensorMath::linear(pool, attended, count, layer.attention.out, layer.attention.outBias, projected);
        TensorMath::add(pool, x, projected, rowsSize);

        TensorMath::layerNorm(pool, x, count, d, layer.crossAttentionNorm, normed);
        TensorMath::linear(pool, normed, count, layer.crossAttention.query, layer.crossAttention.queryBias, query);
        attend(pool, AttentionJob{query, state.crossKeys[l].data(), state.crossValues[l].data(), attended, d, headSize, heads,
                                  -1, audioPositions, scale,
                                  capture == AlignmentCapture::On ? captureIndex.data() + l * static_cast<size_t>(heads) : nullptr,
                                  state.alignmentScores.data(), count});
        TensorMath::linear(pool, attended, count, layer.crossAttention.out, layer.crossAttention.outBias, projected);
        TensorMath::add(pool, x, projected, rowsSize);

        TensorMath::layerNorm(pool, x, count, d, layer.mlpNorm, normed);
        TensorMath::linear(pool, normed, count, layer.mlp.up, layer.mlp.upBias, hidden);
        TensorMath::gelu(pool, hidden, rowsSize * 4);
        TensorMath::linear(pool, hidden, count, layer.mlp.down, layer.mlp.downBias, projected);
        TensorMath::add(pool, x, projected, rowsSize);
    }
    state.cachedPositionCount = start + count;

    if (logitRowCount > 0) {
        // Final norm of the requested rows only, then the tied projection.
        for (int i = 0; i < logitRowCount; ++i) {
            std::copy(x + static_cast<size_t>(logitRows[i]) * ds, x + static_cast<size_t>(logitRows[i] + 1) * ds,
                      query + static_cast<size_t>(i) * ds);
        }
        TensorMath::layerNorm(pool, query, logitRowCount, d, model.decoderFinalNorm(), normed);
        TensorMath::linear(pool, normed, logitRowCount, embedding, nullptr, logits);
    }
    return true;
}

}  // namespace vellumark::whisper
