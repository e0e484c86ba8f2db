#include "Decoder.h"

#include "ProductRows.h"
#include "RowProductInput.h"
#include "TensorMath.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace vellumark::whisper {

namespace {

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
    if constexpr (!std::is_same_v<Element, float>) {
        // The kernels read ahead of where they are, not where they start: the
        // first 4 KiB of the keys and of the values (read once the scores are
        // made) are asked for now, so neither stream starts by waiting.
        const size_t bytes = std::min<size_t>(4096, static_cast<size_t>(count) * job.positionStride * sizeof(Element));
        for (size_t at = 0; at < bytes; at += 64) {
            __builtin_prefetch(reinterpret_cast<const char*>(keys) + at, 0, 3);
            __builtin_prefetch(reinterpret_cast<const char*>(values) + at, 0, 2);
        }
    }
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
// work even when there are fewer heads than threads; the task that finishes a
// (row, head)'s last span combines its spans, so the combining is shared out
// too and no thread waits for one thread to combine them all.
template <class Element>
class AttentionSpans {
public:
    AttentionSpans() = default;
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
    }

    size_t taskCount() const { return taskCount_; }
    int rows() const { return job_.rows; }
    // Floats of storage the spans need (useStorage).
    size_t weightedSize() const { return taskCount_ * static_cast<size_t>(job_.headSize); }
    int pairCount() const { return job_.rows * job_.heads; }
    // Where the spans keep what they found until they are combined:
    // taskCount() partials, weightedSize() floats, and a count of finished
    // spans for each of pairCount() (row, head) pairs.
    void useStorage(PartialAttention* partials, float* weighted, std::atomic<int>* spansFinished)
    {
        partialData_ = partials;
        weightedData_ = weighted;
        spansFinished_ = spansFinished;
    }
    // Before the tasks run.
    void resetCounts() const
    {
        for (int pair = 0; pair < pairCount(); ++pair) spansFinished_[pair].store(0, std::memory_order_relaxed);
    }
    // The head task `task` attends with.
    int headOf(size_t task) const { return pairOf(task) % job_.heads; }

    void run(size_t task) const
    {
        const int pair = pairOf(task);
        const int row = pair / job_.heads, head = pair % job_.heads;
        const int visible = job_.firstPosition < 0 ? job_.keyCount : std::min(job_.keyCount, job_.firstPosition + row + 1);
        const int first = static_cast<int>(task % static_cast<size_t>(spanCount_)) * span_;
        const int count = std::min(span_, visible - first);
        if (count <= 0) {
            // Beyond the causal limit: a span that adds nothing.
            partialData_[task] = PartialAttention{-INFINITY, 0.0f};
        } else {
            attendSpan(job_, row, head, first, count, partialData_[task], weightedData_ + task * static_cast<size_t>(job_.headSize));
        }
        if (spansFinished_[pair].fetch_add(1, std::memory_order_acq_rel) + 1 == spanCount_) combine(pair);
    }

private:
    // The spans of one (row, head) combined into its output.
    void combine(int pair) const
    {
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

    int pairOf(size_t task) const { return static_cast<int>(task / static_cast<size_t>(spanCount_)); }

    AttentionJob<Element> job_{};
    int spanCount_ = 1;
    int span_ = 0;
    size_t taskCount_ = 0;
    PartialAttention* partialData_ = nullptr;
    float* weightedData_ = nullptr;
    std::atomic<int>* spansFinished_ = nullptr;
};

// Storage for the spans of attentions that run one after another, kept a
// thread so that a step allocates nothing.
struct SpanStorage {
    std::vector<PartialAttention> partials;
    std::vector<float> weighted;
    std::unique_ptr<std::atomic<int>[]> spansFinished;
    size_t pairCapacity = 0;

    template <class Element>
    void reserveFor(const AttentionSpans<Element>& spans)
    {
        if (partials.size() < spans.taskCount()) partials.resize(spans.taskCount());
        if (weighted.size() < spans.weightedSize()) weighted.resize(spans.weightedSize());
        if (pairCapacity < static_cast<size_t>(spans.pairCount())) {
            pairCapacity = static_cast<size_t>(spans.pairCount());
            spansFinished = std::make_unique<std::atomic<int>[]>(pairCapacity);
        }
    }
    // After reserveFor() for every spans that use it.
    template <class Element>
    void give(AttentionSpans<Element>& spans)
    {
        spans.useStorage(partials.data(), weighted.data(), spansFinished.get());
    }
};

// The products that make an attention's queries (and keys and values), then
// the attention, for many query rows (a prompt): each its own job.
template <class Element>
void attend(ThreadPool& pool, const float* input, const LinearProduct* products, int productCount, AttentionSpans<Element>& spans)
{
    TensorMath::linearGroup(pool, input, spans.rows(), products, productCount);
    thread_local SpanStorage storage;
    storage.reserveFor(spans);
    storage.give(spans);
    spans.resetCounts();
    pool.parallelFor(spans.taskCount(), 1, [&](size_t begin, size_t end) {
        for (size_t task = begin; task < end; ++task) spans.run(task);
    }, ThreadPool::Chunks::Shrinking);
}

// Rows of the products before an attention written a head (of every product
// together), each count on a line of its own.
struct alignas(64) HeadRows {
    std::atomic<size_t> written{0};
};

// One phase of a decoding step of few rows (see Decoder::run): what is made
// ready before its rows, the rows of its products, then, for the products of
// an attention's queries, that attention's spans, each as soon as its head's
// rows are written.
struct StepStage {
    ThreadPool* pool = nullptr;
    int rows = 0;  // input rows
    int width = 0;
    // Before the products: a layer norm of `normInput` (the rows `normRows`
    // names, or all) into `normOutput`, then `input` made ready for the products.
    const float* normInput = nullptr;
    const LayerNormWeights* norm = nullptr;
    const int* normRows = nullptr;
    float* normOutput = nullptr;
    RowProductInput* input = nullptr;
    ProductRows* products = nullptr;
    // After the products: an attention's spans.
    const AttentionSpans<float>* selfSpans = nullptr;
    const AttentionSpans<uint16_t>* crossSpans = nullptr;
    HeadRows* heads = nullptr;
    size_t headSize = 0;
    size_t rowsAHead = 0;  // of every product together

    // A layer norm of `source` into `target` before the products.
    void normFirst(const float* source, const LayerNormWeights& weights, float* target)
    {
        normInput = source;
        norm = &weights;
        normOutput = target;
    }

    static void prepare(void* raw)
    {
        auto* s = static_cast<StepStage*>(raw);
        if (s->norm != nullptr) {
            const size_t width = static_cast<size_t>(s->width);
            for (int r = 0; r < s->rows; ++r) {
                const size_t source = static_cast<size_t>(s->normRows != nullptr ? s->normRows[r] : r);
                TensorMath::layerNormRow(s->normInput + source * width, s->width, *s->norm, s->normOutput + static_cast<size_t>(r) * width);
            }
        }
        if (s->heads != nullptr) {
            const size_t headCount = s->products->rowCount() / s->rowsAHead;
            for (size_t h = 0; h < headCount; ++h) s->heads[h].written.store(0, std::memory_order_relaxed);
        }
        if (s->selfSpans != nullptr) s->selfSpans->resetCounts();
        if (s->crossSpans != nullptr) s->crossSpans->resetCounts();
        s->input->forget();
        for (int i = 0; i < s->products->productCount(); ++i) {
            s->input->prepareFor(s->products->product(i).weights->type(), bestRowKernel());
        }
    }

    static void rowsDone(void* raw, int, size_t begin, size_t end)
    {
        auto* s = static_cast<StepStage*>(raw);
        while (begin < end) {
            const size_t head = begin / s->headSize;
            const size_t last = std::min(end, (head + 1) * s->headSize);
            s->heads[head].written.fetch_add(last - begin, std::memory_order_release);
            begin = last;
        }
    }

    static void rowsOf(void* raw, size_t begin, size_t end) { static_cast<StepStage*>(raw)->products->run(begin, end); }
    static void prefetchOf(void* raw, size_t begin, size_t end) { static_cast<StepStage*>(raw)->products->prefetch(begin, end); }

    static void task(void* raw, size_t thread, size_t index)
    {
        auto* s = static_cast<StepStage*>(raw);
        const int head = s->selfSpans != nullptr ? s->selfSpans->headOf(index) : s->crossSpans->headOf(index);
        s->pool->waitUntilAtLeast(thread, s->heads[head].written, s->rowsAHead);
        if (s->selfSpans != nullptr) {
            s->selfSpans->run(index);
        } else {
            s->crossSpans->run(index);
        }
    }

    ThreadPool::Phase phase()
    {
        ThreadPool::Phase phase;
        phase.context = this;
        phase.prepare = &StepStage::prepare;
        phase.rowCount = products->rowCount();
        phase.minimumChunk = products->minimumChunk();
        phase.rows = &StepStage::rowsOf;
        phase.prefetch = &StepStage::prefetchOf;
        if (selfSpans != nullptr || crossSpans != nullptr) {
            phase.taskCount = selfSpans != nullptr ? selfSpans->taskCount() : crossSpans->taskCount();
            phase.task = &StepStage::task;
            products->rowsDone = &StepStage::rowsDone;
            products->rowsDoneContext = this;
        }
        return phase;
    }
};

// A decoding step of few rows as one job of the pool, in six phases a layer
// (the self attention's products and the attention; its output projection;
// the cross query and the cross attention; its output projection; the MLP's
// up product; its down product) and one for the logits: the threads go from
// one phase to the next without the step going back to the calling thread,
// and each phase's norm is made by the thread that finished the phase before.
// `products` holds eight a layer, in the order Decoder::run makes them.
void runFewRows(RunState& state, int count, const LinearProduct* products, AttentionSpans<float>* selfSpans,
                AttentionSpans<uint16_t>* crossSpans, const int* logitRows, int logitRowCount, const LinearProduct& logitProduct)
{
    const Model& model = state.model();
    const ModelDimensions& dims = model.dimensions();
    ThreadPool& pool = state.pool();
    const int d = dims.textStateSize;
    const int heads = dims.textHeadCount;
    const size_t headSize = static_cast<size_t>(d / heads);
    const size_t layerCount = model.decoderLayers().size();
    float* x = state.decoderBuffers[0].data();
    float* normed = state.decoderBuffers[1].data();
    float* attended = state.decoderBuffers[3].data();
    float* hidden = state.decoderBuffers[4].data();

    RowProductInput normedInput(normed, d, count, d);
    RowProductInput attendedInput(attended, d, count, d);
    RowProductInput hiddenInput(hidden, 4 * static_cast<int64_t>(d), count, 4 * static_cast<int64_t>(d));
    RowProductInput logitInput(normed, d, logitRowCount, d);

    // The spans of every attention run one after another, so they share one storage.
    thread_local SpanStorage storage;
    for (size_t l = 0; l < layerCount; ++l) {
        storage.reserveFor(selfSpans[l]);
        storage.reserveFor(crossSpans[l]);
    }
    thread_local std::vector<HeadRows> headRows;
    if (headRows.size() < static_cast<size_t>(heads)) headRows = std::vector<HeadRows>(static_cast<size_t>(heads));

    const size_t stageCount = layerCount * 6 + (logitRowCount > 0 ? 1 : 0);
    thread_local std::vector<ProductRows> rows;
    thread_local std::vector<StepStage> stages;
    thread_local std::vector<ThreadPool::Phase> phases;
    rows.clear();
    rows.reserve(stageCount);
    stages.assign(stageCount, StepStage{});
    phases.clear();
    // Heads in turn, so that the first heads are ready early for threads that
    // have run out of rows; one thread reads each product through.
    const size_t interleavedRows = pool.threadCount() > 1 ? headSize : 0;
    auto addStage = [&](const LinearProduct* first, int productCount, RowProductInput& input, size_t interleave) -> StepStage& {
        rows.emplace_back(input, first, productCount, interleave, pool.threadCount());
        StepStage& stage = stages[phases.size()];
        stage.pool = &pool;
        stage.rows = count;
        stage.width = d;
        stage.input = &input;
        stage.products = &rows.back();
        stage.headSize = headSize;
        phases.emplace_back();
        return stage;
    };
    for (size_t l = 0; l < layerCount; ++l) {
        const DecoderLayerWeights& layer = model.decoderLayers()[l];
        const LinearProduct* p = products + l * 8;
        storage.give(selfSpans[l]);
        storage.give(crossSpans[l]);

        StepStage& selfAttention = addStage(p, 3, normedInput, interleavedRows);
        selfAttention.normFirst(x, layer.attentionNorm, normed);
        selfAttention.selfSpans = &selfSpans[l];
        selfAttention.heads = headRows.data();
        selfAttention.rowsAHead = 3 * headSize;

        addStage(p + 3, 1, attendedInput, 0);

        StepStage& crossAttention = addStage(p + 4, 1, normedInput, 0);
        crossAttention.normFirst(x, layer.crossAttentionNorm, normed);
        crossAttention.crossSpans = &crossSpans[l];
        crossAttention.heads = headRows.data();
        crossAttention.rowsAHead = headSize;

        addStage(p + 5, 1, attendedInput, 0);

        StepStage& up = addStage(p + 6, 1, normedInput, 0);
        up.normFirst(x, layer.mlpNorm, normed);

        addStage(p + 7, 1, hiddenInput, 0);
    }
    if (logitRowCount > 0) {
        // The final norm of the requested rows only, then the tied projection.
        StepStage& logits = addStage(&logitProduct, 1, logitInput, 0);
        logits.rows = logitRowCount;
        logits.normRows = logitRows;
        logits.normFirst(x, model.decoderFinalNorm(), normed);
    }
    for (size_t i = 0; i < phases.size(); ++i) phases[i] = stages[i].phase();
    pool.runPhases(phases.data(), phases.size());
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
    const size_t layerCount = model.decoderLayers().size();
    // The products and attentions of each layer: eight products (the self
    // attention's query, key and value, its output projection, the cross
    // query, its output projection, the MLP's up and down products).
    thread_local std::vector<LinearProduct> products;
    products.clear();
    thread_local std::vector<AttentionSpans<float>> selfSpans;
    thread_local std::vector<AttentionSpans<uint16_t>> crossSpans;
    selfSpans.resize(layerCount);
    crossSpans.resize(layerCount);
    // Few rows (a decoding step): every output of a product is added into
    // the residual stream as it is made; many rows: after the product.
    const bool fewRows = count < 8;
    float* residual = fewRows ? x : nullptr;
    for (size_t l = 0; l < layerCount; ++l) {
        const DecoderLayerWeights& layer = model.decoderLayers()[l];
        float* keyCache = state.selfKeys[l].data();
        float* valueCache = state.selfValues[l].data();
        products.push_back({&layer.attention.query, layer.attention.queryBias, query});
        products.push_back({&layer.attention.key, nullptr, keyCache + static_cast<size_t>(start) * ds});
        products.push_back({&layer.attention.value, layer.attention.valueBias, valueCache + static_cast<size_t>(start) * ds});
        products.push_back({&layer.attention.out, layer.attention.outBias, projected, LinearProduct::Activation::None, residual});
        products.push_back({&layer.crossAttention.query, layer.crossAttention.queryBias, query});
        products.push_back({&layer.crossAttention.out, layer.crossAttention.outBias, projected, LinearProduct::Activation::None, residual});
        products.push_back({&layer.mlp.up, layer.mlp.upBias, hidden, LinearProduct::Activation::Gelu});
        products.push_back({&layer.mlp.down, layer.mlp.downBias, projected, LinearProduct::Activation::None, residual});
        selfSpans[l] = AttentionSpans<float>(
            AttentionJob<float>{query, keyCache, valueCache, static_cast<size_t>(headSize), ds, attended, d, headSize, heads, start,
                                start + count, scale, nullptr, nullptr, count},
            pool.threadCount());
        crossSpans[l] = AttentionSpans<uint16_t>(
            AttentionJob<uint16_t>{query, state.crossKeys[l].data(), state.crossValues[l].data(),
                                   static_cast<size_t>(audioPositions) * static_cast<size_t>(headSize), static_cast<size_t>(headSize),
                                   attended, d, headSize, heads, -1, audioPositions, scale,
                                   capture == AlignmentCapture::On ? captureIndex.data() + l * static_cast<size_t>(heads) : nullptr,
                                   state.alignmentScores.data(), count},
            pool.threadCount());
    }
    const LinearProduct logitProduct{&embedding, nullptr, logits};
    if (fewRows) {
        runFewRows(state, count, products.data(), selfSpans.data(), crossSpans.data(), logitRows, logitRowCount, logitProduct);
        state.cachedPositionCount = start + count;
        return true;
    }

    const size_t rowsSize = static_cast<size_t>(count) * ds;
    for (size_t l = 0; l < layerCount; ++l) {
        const DecoderLayerWeights& layer = model.decoderLayers()[l];
        const LinearProduct* p = products.data() + l * 8;
        TensorMath::layerNorm(pool, x, count, d, layer.attentionNorm, normed);
        attend(pool, normed, p, 3, selfSpans[l]);
        TensorMath::linear(pool, attended, count, *p[3].weights, p[3].bias, projected);
        TensorMath::add(pool, x, projected, rowsSize);

        TensorMath::layerNorm(pool, x, count, d, layer.crossAttentionNorm, normed);
        attend(pool, normed, p + 4, 1, crossSpans[l]);
        TensorMath::linear(pool, attended, count, *p[5].weights, p[5].bias, projected);
        TensorMath::add(pool, x, projected, rowsSize);

        TensorMath::layerNorm(pool, x, count, d, layer.mlpNorm, normed);
        TensorMath::linearGroup(pool, normed, count, p + 6, 1);
        TensorMath::linear(pool, hidden, count, *p[7].weights, p[7].bias, projected);
        TensorMath::add(pool, x, projected, rowsSize);
    }
    state.cachedPositionCount = start + count;

    if (logitRowCount > 0) {
        // Final norm of the requested rows only, then the tied projection.
        for (int i = 0; i < logitRowCount; ++i) {
            TensorMath::layerNormRow(x + static_cast<size_t>(logitRows[i]) * ds, d, model.decoderFinalNorm(), normed + static_cast<size_t>(i) * ds);
        }
        TensorMath::linear(pool, normed, logitRowCount, embedding, nullptr, logits);
    }
    return true;
}

}  // namespace vellumark::whisper
