#include "Decoder.h"

#include "TensorMath.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <type_traits>
#include <vector>

namespace vellumark::whisper {

namespace {

inline void pausePolitely()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Keys and values of one attention: `Element` is float (the self-attention
// cache, [position][d]) or an f16 bit pattern (the cross-attention keys and
// values, [head][position][headSize]). Position p of head h starts at
// base + h * headStride + p * positionStride.
template <class Element>
struct AttentionJob {
    const float* queries;   // [rows][d]
    const Element* keys;
    const Element* values;
    size_t headStride;
    size_t positionStride;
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

// What one span of positions contributes to one (row, head): the largest
// score, the sum of e^(score - largest) and the values weighted by those
// terms. Spans combine exactly into the softmax over all positions.
struct PartialAttention {
    float largest;
    float sum;
};

template <class Element>
void attendSpan(const AttentionJob<Element>& job, int row, int head, int first, int count, PartialAttention& partial,
                float* weighted)
{
    thread_local std::vector<float> scores;
    if (scores.size() < static_cast<size_t>(count)) scores.resize(static_cast<size_t>(count));
    const float* q = job.queries + static_cast<size_t>(row) * static_cast<size_t>(job.d) + static_cast<size_t>(head * job.headSize);
    const size_t offset = static_cast<size_t>(head) * job.headStride + static_cast<size_t>(first) * job.positionStride;
    const Element* keys = job.keys + offset;
    const Element* values = job.values + offset;
    if constexpr (std::is_same_v<Element, float>) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, count, job.headSize, job.scale, keys, static_cast<int>(job.positionStride), q, 1,
                    0.0f, scores.data(), 1);
    } else {
        TensorMath::halfRowDots(q, keys, job.positionStride, count, job.headSize, job.scale, scores.data());
    }
    if (job.captureIndex != nullptr && job.captureIndex[head] >= 0) {
        float* target = job.captureTarget +
                        (static_cast<size_t>(job.captureIndex[head]) * static_cast<size_t>(job.rows) + static_cast<size_t>(row)) *
                            static_cast<size_t>(job.keyCount) +
                        static_cast<size_t>(first);
        std::copy(scores.begin(), scores.begin() + count, target);
    }
    const float largest = TensorMath::maximum(scores.data(), count);
    partial = PartialAttention{largest, TensorMath::exponentiate(scores.data(), count, largest)};
    if constexpr (std::is_same_v<Element, float>) {
        cblas_sgemv(CblasRowMajor, CblasTrans, count, job.headSize, 1.0f, values, static_cast<int>(job.positionStride),
                    scores.data(), 1, 0.0f, weighted, 1);
    } else {
        TensorMath::halfRowsWeightedSum(scores.data(), values, job.positionStride, count, job.headSize, weighted);
    }
}

// Every (row, head) split over spans of positions, so that all threads have
// work even when there are fewer heads than threads; the spans are combined
// once all are done.
template <class Element>
class AttentionSpans {
public:
    AttentionSpans(const AttentionJob<Element>& job, int threadCount)
        : job_(job)
    {
        const int pairs = job.rows * job.heads;
        const int longest = job.firstPosition < 0 ? job.keyCount : std::min(job.keyCount, job.firstPosition + job.rows);
        // About four spans a thread: enough for the threads to finish close
        // together, each span still a long enough read (small: 128 KiB of
        // cross keys and values) that starting it costs little.
        const int wanted = (threadCount * 4 + pairs - 1) / pairs;
        spanCount_ = std::max(1, std::min(wanted, longest / 64));
        span_ = (job.keyCount + spanCount_ - 1) / spanCount_;
        taskCount_ = static_cast<size_t>(pairs) * static_cast<size_t>(spanCount_);
        partials().assign(taskCount_, PartialAttention{-INFINITY, 0.0f});
        weighted().resize(taskCount_ * static_cast<size_t>(job.headSize));
        partialData_ = partials().data();
        weightedData_ = weighted().data();
    }

    size_t taskCount() const { return taskCount_; }
    // The head task `task` attends with.
    int headOf(size_t task) const { return pairOf(task) % job_.heads; }

    void run(size_t task) const
    {
        const int pair = pairOf(task);
        const int row = pair / job_.heads, head = pair % job_.heads;
        const int visible = job_.firstPosition < 0 ? job_.keyCount : std::min(job_.keyCount, job_.firstPosition + row + 1);
        const int first = static_cast<int>(task % static_cast<size_t>(spanCount_)) * span_;
        const int count = std::min(span_, visible - first);
        if (count <= 0) return;
        attendSpan(job_, row, head, first, count, partialData_[task], weightedData_ + task * static_cast<size_t>(job_.headSize));
    }

    void combine() const
    {
        const int pairs = job_.rows * job_.heads;
        for (int pair = 0; pair < pairs; ++pair) {
            const PartialAttention* spans = partialData_ + static_cast<size_t>(pair) * static_cast<size_t>(spanCount_);
            float largest = -INFINITY;
            for (int k = 0; k < spanCount_; ++k) largest = std::max(largest, spans[k].largest);
            float* out = job_.output + static_cast<size_t>(pair / job_.heads) * static_cast<size_t>(job_.d) +
                         static_cast<size_t>((pair % job_.heads) * job_.headSize);
            std::fill(out, out + job_.headSize, 0.0f);
            float total = 0.0f;
            for (int k = 0; k < spanCount_; ++k) {
                if (spans[k].sum == 0.0f) continue;  // an empty span (beyond the causal limit)
                const float factor = TensorMath::exp(spans[k].largest - largest);
                total += spans[k].sum * factor;
                const float* part = weightedData_ + (static_cast<size_t>(pair) * static_cast<size_t>(spanCount_) +
                                                     static_cast<size_t>(k)) * static_cast<size_t>(job_.headSize);
                for (int i = 0; i < job_.headSize; ++i) out[i] += factor * part[i];
            }
            const float inverse = 1.0f / total;
            for (int i = 0; i < job_.headSize; ++i) out[i] *= inverse;
        }
    }

private:
    int pairOf(size_t task) const { return static_cast<int>(task / static_cast<size_t>(spanCount_)); }
    // Kept a thread, so that a step allocates nothing.
    static std::vector<PartialAttention>& partials()
    {
        thread_local std::vector<PartialAttention> values;
        return values;
    }
    static std::vector<float>& weighted()
    {
        thread_local std::vector<float> values;
        return values;
    }

    const AttentionJob<Element>& job_;
    int spanCount_ = 1;
    int span_ = 0;
    size_t taskCount_ = 0;
    PartialAttention* partialData_ = nullptr;
    float* weightedData_ = nullptr;
};

template <class Element>
void attend(ThreadPool& pool, const AttentionJob<Element>& job)
{
    const AttentionSpans<Element> spans(job, pool.threadCount());
    pool.parallelFor(spans.taskCount(), 1, [&](size_t begin, size_t end) {
        for (size_t task = begin; task < end; ++task) spans.run(task);
    }, ThreadPool::Chunks::Shrinking);
    spans.combine();
}

// The products that make an attention's queries (and, for the self
// attention, its new keys and values), then the attention, in one job of the
// pool: a head's spans start as soon as the rows of that head are written in
// every product, instead of after a second hand-over to the threads. Each
// product's output rows are laid out head after head (headSize rows each).
template <class Element>
void projectThenAttend(ThreadPool& pool, const float* input, const LinearProduct* products, int productCount,
                       const AttentionJob<Element>& job)
{
    if (job.rows >= 8) {
        TensorMath::linearGroup(pool, input, job.rows, products, productCount);
        attend(pool, job);
        return;
    }
    const AttentionSpans<Element> spans(job, pool.threadCount());
    // Rows written a head, on a line of their own each.
    struct alignas(64) HeadRows {
        std::atomic<size_t> written{0};
    };
    thread_local std::vector<HeadRows> heads;
    if (heads.size() < static_cast<size_t>(job.heads)) heads = std::vector<HeadRows>(static_cast<size_t>(job.heads));
    for (int h = 0; h < job.heads; ++h) heads[static_cast<size_t>(h)].written.store(0, std::memory_order_relaxed);
    struct Context {
        const AttentionSpans<Element>& spans;
        HeadRows* heads;
        size_t headSize;
        size_t rowsAHead;  // of every product together
    } context{spans, heads.data(), static_cast<size_t>(job.headSize), static_cast<size_t>(productCount) * static_cast<size_t>(job.headSize)};
    TensorMath::DependentTasks then;
    then.rowsDone = [](void* raw, int, size_t begin, size_t end) {
        auto* c = static_cast<Context*>(raw);
        while (begin < end) {
            const size_t head = begin / c->headSize;
            const size_t last = std::min(end, (head + 1) * c->headSize);
            c->heads[head].written.fetch_add(last - begin, std::memory_order_release);
            begin = last;
        }
    };
    then.task = [](void* raw, size_t task) {
        auto* c = static_cast<Context*>(raw);
        const std::atomic<size_t>& written = c->heads[c->spans.headOf(task)].written;
        // The rows are being written by threads that are running: wait for them.
        int spins = 0;
        while (written.load(std::memory_order_acquire) < c->rowsAHead) {
            if (++spins < 256) {
                pausePolitely();
            } else {
                std::this_thread::yield();
            }
        }
        c->spans.run(task);
    };
    then.taskCount = spans.taskCount();
    then.context = &context;
    // Heads in turn, so that the first heads are ready early, for threads
    // that have run out of rows; one thread reads each product through.
    then.interleavedRows = pool.threadCount() > 1 ? static_cast<size_t>(job.headSize) : 0;
    TensorMath::linearGroupThen(pool, input, job.rows, products, productCount, then);
    spans.combine();
}

}  // namespace

void Decoder::prepareCrossAttention(RunState& state)
{
    const Model& model = state.model();
    const ModelDimensions& dims = model.dimensions();
    const int positions = dims.audioContextLength;
    const size_t d = static_cast<size_t>(dims.textStateSize);
    const size_t headSize = d / static_cast<size_t>(dims.textHeadCount);
    // Products in f32, then stored as f16 head by head.
    std::vector<float>& products = state.encoderBuffers[4];
    if (products.size() < 2 * static_cast<size_t>(positions) * d) products.resize(2 * static_cast<size_t>(positions) * d);
    float* keys = products.data();
    float* values = keys + static_cast<size_t>(positions) * d;
    for (size_t l = 0; l < model.decoderLayers().size(); ++l) {
        const DecoderLayerWeights& layer = model.decoderLayers()[l];
        TensorMath::linear(state.pool(), state.encoderOutput.data(), positions, layer.crossAttention.key, nullptr, keys);
        TensorMath::linear(state.pool(), state.encoderOutput.data(), positions, layer.crossAttention.value,
                           layer.crossAttention.valueBias, values);
        uint16_t* keyTarget = state.crossKeys[l].data();
        uint16_t* valueTarget = state.crossValues[l].data();
        state.pool().parallelFor(static_cast<size_t>(positions), 64, [&](size_t begin, size_t end) {
            for (size_t p = begin; p < end; ++p) {
                for (size_t h = 0; h < static_cast<size_t>(dims.textHeadCount); ++h) {
                    const size_t target = (h * static_cast<size_t>(positions) + p) * headSize;
                    TensorMath::toHalf(keys + p * d + h * headSize, headSize, keyTarget + target);
                    TensorMath::toHalf(values + p * d + h * headSize, headSize, valueTarget + target);
                }
            }
        });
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
        const LinearProduct queryKeyValue[3] = {
            {&layer.attention.query, layer.attention.queryBias, query},
            {&layer.attention.key, nullptr, keyCache + static_cast<size_t>(start) * ds},
            {&layer.attention.value, layer.attention.valueBias, valueCache + static_cast<size_t>(start) * ds},
        };
        projectThenAttend(pool, normed, queryKeyValue, 3,
                          AttentionJob<float>{query, keyCache, valueCache, static_cast<size_t>(headSize), ds, attended, d,
                                              headSize, heads, start, start + count, scale, nullptr, nullptr, count});
        TensorMath::linear(pool, attended, count, layer.attention.out, layer.attention.outBias, projected);
        TensorMath::add(pool, x, projected, rowsSize);

        TensorMath::layerNorm(pool, x, count, d, layer.crossAttentionNorm, normed);
        const LinearProduct crossQuery{&layer.crossAttention.query, layer.crossAttention.queryBias, query};
        projectThenAttend(pool, normed, &crossQuery, 1, AttentionJob<uint16_t>{query, state.crossKeys[l].data(), state.crossValues[l].data(),
                                            static_cast<size_t>(audioPositions) * static_cast<size_t>(headSize),
                                            static_cast<size_t>(headSize), attended, d, headSize, heads, -1, audioPositions, scale,
                                  capture == AlignmentCapture::On ? captureIndex.data() + l * static_cast<size_t>(heads) : nullptr,
                                  state.alignmentScores.data(), count});
        TensorMath::linear(pool, attended, count, layer.crossAttention.out, layer.crossAttention.outBias, projected);
        TensorMath::add(pool, x, projected, rowsSize);

        TensorMath::layerNorm(pool, x, count, d, layer.mlpNorm, normed);
        const LinearProduct up{&layer.mlp.up, layer.mlp.upBias, hidden, LinearProduct::Activation::Gelu};
        TensorMath::linearGroup(pool, normed, count, &up, 1);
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
