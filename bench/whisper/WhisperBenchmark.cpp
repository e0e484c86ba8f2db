// Speed and memory of the Whisper engine on random-weight files with the
// exact shapes of tiny, base and small (f16):
//
//   Encoder/<shape>-<type>/<threads>       one 30 s window; speedup against 1 thread
//   DecoderFloor/<shape>-<type>/<threads>  the memory floor of a decoding step: the
//                                    threads sum exactly the bytes one step reads, in
//                                    place (decoder weights and the output projection
//                                    as stored, cross keys and values as stored, the
//                                    self cache at 224 tokens)
//   DecoderToken/<shape>-<type>/<threads>  one decoding step; tokens per second, CPU
//                                    time per token and the share of it the pool's
//                                    threads spent waiting (both over the whole loop,
//                                    the greedy choice between steps included), pool
//                                    jobs per token and the ratio to the floor
//                                    measured just before it in the same run
//   (f16 files of every shape, and small in q8_0 as the catalogue ships it)
//   RowKernel/<type>/<kernel>        one input row times a 768 x 3072 matrix (the
//                                    decoder's MLP down projection of small) on
//                                    each row kernel the CPU runs; GB/s of weights
//                                    and the speed-up against the portable loop
//                                    measured just before it
//   Transcribe120s/tiny              full transcription of 120 s, real-time factor
//   PeakMemory/<shape>               peak resident memory of a child process that
//                                    loads the model and decodes one window,
//                                    against the file size
//
// Model files are written once to $TMPDIR/vellumark-whisper-bench/.
//
//   whisper_benchmark --greedy-tokens   prints, for every file, the greedy
//   tokens of 64 raw decoding steps with each step's top-two logit margin, and
//   the tokens of a full transcription of 30 s (the check for kernel changes:
//   a token may only change where its margin is within the kernels' tolerance)

#include "platform/whisper/Whisper.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <sched.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace vellumark::whisper;

namespace {

const char* shapeName(ModelShape shape)
{
    switch (shape) {
    case ModelShape::Test: return "test";
    case ModelShape::Tiny: return "tiny";
    case ModelShape::Base: return "base";
    case ModelShape::Small: return "small";
    }
    return "?";
}

double encoderGigaFlops(ModelShape shape)
{
    switch (shape) {
    case ModelShape::Tiny: return 36.9;
    case ModelShape::Base: return 87.4;
    case ModelShape::Small: return 344.0;
    default: return 0.0;
    }
}

std::string modelPath(ModelShape shape, TensorType type = TensorType::F16)
{
    const auto folder = std::filesystem::temp_directory_path() / "vellumark-whisper-bench";
    std::filesystem::create_directories(folder);
    const ModelFileWriterParams params = ModelFileWriter::defaultParams(shape, type);
    const auto path = folder / (std::string("random-") + shapeName(shape) + "-" + tensorTypeName(type) + ".bin");
    if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != ModelFileWriter::expectedFileSize(params)) {
        ModelFileWriter::write(path.string(), params);
    }
    return path.string();
}

const Model& model(ModelShape shape, TensorType type = TensorType::F16)
{
    static std::map<std::pair<ModelShape, TensorType>, std::unique_ptr<Model>> models;
    auto& slot = models[{shape, type}];
    if (!slot) slot = Model::load(modelPath(shape, type));
    return *slot;
}

std::vector<float> speechLikeAudio(double seconds)
{
    std::vector<float> samples(static_cast<size_t>(seconds * 16000));
    std::mt19937 random(9);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double syllables = 0.5 + 0.5 * std::sin(2.0 * M_PI * 4.0 * t);
        samples[i] = static_cast<float>(syllables * 0.3 * std::sin(2.0 * M_PI * (180.0 + 40.0 * std::sin(t)) * t)) + noise(random);
    }
    return samples;
}

// The processors this process may run on, as the engine counts "every core".
int allCores()
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (sched_getaffinity(0, sizeof processors, &processors) == 0 && CPU_COUNT(&processors) > 0) return CPU_COUNT(&processors);
    return static_cast<int>(std::thread::hardware_concurrency());
}

std::map<std::string, double>& singleThreadSeconds()
{
    static std::map<std::string, double> times;
    return times;
}

void reportSpeedup(benchmark::State& state, const std::string& key, int threads, double secondsPerIteration)
{
    if (threads == 1) {
        singleThreadSeconds()[key] = secondsPerIteration;
    } else if (singleThreadSeconds().count(key)) {
        state.counters["speedup_vs_1_thread"] = singleThreadSeconds()[key] / secondsPerIteration;
    }
}

// The log-mel input of one 30-second window of speech-like audio.
std::vector<float> melWindow(const Model& m, RunState& run)
{
    const std::vector<float> audio = speechLikeAudio(30.0);
    const MelSpectrogram mel = MelSpectrogram::compute(audio.data(), audio.size(), m.melFilters(), 80, run.pool());
    std::vector<float> window(80 * windowFrameCount);
    mel.extractWindow(0, window.data());
    return window;
}

void Encoder(benchmark::State& state, ModelShape shape, TensorType type)
{
    const Model& m = model(shape, type);
    const int threads = state.range(0) == 0 ? allCores() : static_cast<int>(state.range(0));
    RunState run(m, threads);
    const std::vector<float> window = melWindow(m, run);
    Encoder::run(run, window.data());  // warm-up: buffers and BLAS threads
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Encoder::run(run, window.data());
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double perWindow = total / static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
    state.counters["ms_per_window"] = perWindow * 1000.0;
    state.counters["GFLOP_per_s"] = encoderGigaFlops(shape) / perWindow;
    reportSpeedup(state, std::string("encoder-") + shapeName(shape) + tensorTypeName(type), threads, perWindow);
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The memory one single-token decoding step reads with `cachedTokens`
// positions in the self-attention cache, where it lies and in the order the
// step reads it: layer by layer the weights as stored, biases and norms, the
// cross keys and values as stored and the cached self keys and values, then
// the output projection (the token embedding) as stored.
struct MemoryRegion {
    const uint8_t* data;
    size_t size;
};

std::vector<MemoryRegion> decoderStepRegions(const RunState& run, int cachedTokens)
{
    const Model& m = run.model();
    const ModelDimensions& dims = m.dimensions();
    const size_t d = static_cast<size_t>(dims.textStateSize);
    std::vector<MemoryRegion> regions;
    auto add = [&regions](const void* data, size_t size) { regions.push_back({static_cast<const uint8_t*>(data), size}); };
    auto matrix = [&add](const WeightMatrix& w) { add(w.data(), w.rowBytes() * static_cast<size_t>(w.rowCount())); };
    auto floats = [&add](const float* data, size_t count) { add(data, count * sizeof(float)); };
    auto norm = [&floats, d](const LayerNormWeights& n) {
        floats(n.weight, d);
        floats(n.bias, d);
    };
    floats(m.decoderPositionalEmbedding(), d);  // one position's row
    for (size_t l = 0; l < m.decoderLayers().size(); ++l) {
        const DecoderLayerWeights& layer = m.decoderLayers()[l];
        norm(layer.attentionNorm);
        matrix(layer.attention.query);
        floats(layer.attention.queryBias, d);
        matrix(layer.attention.key);
        matrix(layer.attention.value);
        floats(layer.attention.valueBias, d);
        matrix(layer.attention.out);
        floats(layer.attention.outBias, d);
        norm(layer.crossAttentionNorm);
        matrix(layer.crossAttention.query);
        floats(layer.crossAttention.queryBias, d);
        matrix(layer.crossAttention.out);
        floats(layer.crossAttention.outBias, d);
        norm(layer.mlpNorm);
        matrix(layer.mlp.up);
        floats(layer.mlp.upBias, 4 * d);
        matrix(layer.mlp.down);
        floats(layer.mlp.downBias, d);
        add(run.crossKeys[l].data(), run.crossKeys[l].size() * sizeof(run.crossKeys[l][0]));
        add(run.crossValues[l].data(), run.crossValues[l].size() * sizeof(run.crossValues[l][0]));
        add(run.selfKeys[l].data(), static_cast<size_t>(cachedTokens) * d * sizeof(run.selfKeys[l][0]));
        add(run.selfValues[l].data(), static_cast<size_t>(cachedTokens) * d * sizeof(run.selfValues[l][0]));
    }
    norm(m.decoderFinalNorm());
    matrix(m.tokenEmbedding());
    return regions;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) uint64_t sumBytesAvx2(const uint8_t* data, size_t size)
{
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        // Fetched ahead like the engine's kernels fetch their weights, so the
        // floor is what the memory gives, not what the hardware prefetcher alone gets.
        _mm_prefetch(reinterpret_cast<const char*>(data + i + 4096), _MM_HINT_T1);
        _mm_prefetch(reinterpret_cast<const char*>(data + i + 4096 + 64), _MM_HINT_T1);
        for (int k = 0; k < 4; ++k) {
            sums[k] = _mm256_add_epi32(sums[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32 * k)));
        }
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes),
                       _mm256_add_epi32(_mm256_add_epi32(sums[0], sums[1]), _mm256_add_epi32(sums[2], sums[3])));
    uint64_t total = 0;
    for (uint32_t lane : lanes) total += lane;
    for (; i < size; ++i) total += data[i];
    return total;
}
#endif

// Reads every byte of `data` once (32-bit integer sums, so no float slow paths).
uint64_t sumBytes(const uint8_t* data, size_t size)
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return sumBytesAvx2(data, size);
#endif
    uint64_t total = 0;
    for (size_t i = 0; i < size; ++i) total += data[i];
    return total;
}

// The memory floor of a decoding step: the run's threads sum every byte the
// step reads (the self cache at 224 tokens), in place, in chunks of 256 KiB,
// so that the floor reads the memory the step reads, wherever it lies.
class FloorSweep {
public:
    explicit FloorSweep(RunState& run)
        : run_(run)
    {
        const size_t chunk = 256 * 1024;
        for (const MemoryRegion& region : decoderStepRegions(run, 224)) {
            for (size_t offset = 0; offset < region.size; offset += chunk) {
                chunks_.push_back({region.data + offset, std::min(chunk, region.size - offset)});
            }
            size_ += region.size;
        }
        seconds();  // a first sweep, not counted
    }

    size_t size() const { return size_; }

    // One sweep; its wall time.
    double seconds()
    {
        const auto start = std::chrono::steady_clock::now();
        run_.pool().parallelFor(chunks_.size(), 1, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) benchmark::DoNotOptimize(sumBytes(chunks_[i].data, chunks_[i].size));
        });
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    RunState& run_;
    std::vector<MemoryRegion> chunks_;
    size_t size_ = 0;
};

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::map<std::string, double>& floorSeconds()
{
    static std::map<std::string, double> times;
    return times;
}

std::string floorKey(ModelShape shape, TensorType type, int threads)
{
    return std::string(shapeName(shape)) + tensorTypeName(type) + "/" + std::to_string(threads);
}

void DecoderFloor(benchmark::State& state, ModelShape shape, TensorType type)
{
    const Model& m = model(shape, type);
    const int threads = state.range(0) == 0 ? allCores() : static_cast<int>(state.range(0));
    RunState run(m, threads);
    FloorSweep floor(run);
    std::vector<double> times;
    for (auto _ : state) times.push_back(floor.seconds());
    // The median: the floor should not move with a neighbour's burst of load.
    const double median = medianOf(times);
    floorSeconds()[floorKey(shape, type, threads)] = median;
    state.counters["threads"] = threads;
    state.counters["MB_per_step"] = static_cast<double>(floor.size()) / 1e6;
    state.counters["floor_ms"] = median * 1000.0;
    state.counters["GB_per_s"] = static_cast<double>(floor.size()) / median / 1e9;
}

void DecoderToken(benchmark::State& state, ModelShape shape, TensorType type)
{
    const Model& m = model(shape, type);
    const int threads = state.range(0) == 0 ? allCores() : static_cast<int>(state.range(0));
    RunState run(m, threads);
    const std::vector<float> window = melWindow(m, run);
    Encoder::run(run, window.data());
    Decoder::prepareCrossAttention(run);
    const SpecialTokens& s = m.vocabulary().special();
    const std::vector<int32_t> prefill{s.startOfTranscript, s.firstLanguage, s.transcribe, s.timestampBegin};
    std::vector<float> logits(static_cast<size_t>(m.dimensions().vocabularySize));
    const int lastRow = 3, row = 0;
    Decoder::resetCache(run);
    Decoder::run(run, prefill.data(), 4, &lastRow, 1, logits.data());
    int32_t token = 1000;
    std::vector<double> times;
    // Processor time and waiting over the whole loop: the processor time of
    // another thread is brought up to date only when it is switched out, so
    // reading it around each step would leave out what workers ran up to
    // their sleep after it, while their waiting would be counted.
    const double cpuStart = processCpuSeconds();
    const uint64_t waitingBefore = run.pool().waitingNanoseconds();
    const uint64_t jobsBefore = run.pool().jobCount();
    for (auto _ : state) {
        if (run.cachedPositionCount >= 4 + 100) run.cachedPositionCount = 4;  // a typical window length
        const auto start = std::chrono::steady_clock::now();
        Decoder::run(run, &token, 1, &row, 1, logits.data());
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        token = static_cast<int32_t>(std::max_element(logits.begin(), logits.begin() + s.endOfText) - logits.begin());
    }
    // Let the workers spin out and sleep, so that their time is counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double cpu = processCpuSeconds() - cpuStart;
    double total = 0.0;
    for (double t : times) total += t;
    const double perToken = total / static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
    state.counters["tokens_per_s"] = 1.0 / perToken;
    state.counters["median_ms"] = medianOf(times) * 1000.0;
    state.counters["cpu_ms_per_token"] = cpu / static_cast<double>(state.iterations()) * 1000.0;
    if (cpu > 0.0) state.counters["wait_share"] = static_cast<double>(run.pool().waitingNanoseconds() - waitingBefore) * 1e-9 / cpu;
    state.counters["jobs_per_token"] = static_cast<double>(run.pool().jobCount() - jobsBefore) / static_cast<double>(state.iterations());

    const auto floor = floorSeconds().find(floorKey(shape, type, threads));
    if (floor != floorSeconds().end()) state.counters["median_to_floor"] = medianOf(times) / floor->second;
    reportSpeedup(state, std::string("decoder-") + shapeName(shape) + tensorTypeName(type), threads, perToken);
}

const char* rowKernelName(RowKernel kernel)
{
    switch (kernel) {
    case RowKernel::Portable: return "portable";
    case RowKernel::Avx2: return "avx2";
    case RowKernel::Avx512: return "avx512";
    }
    return "?";
}

void RowKernelProduct(benchmark::State& state, TensorType type, RowKernel kernel)
{
    if (!rowKernelSupported(kernel)) {
        state.SkipWithError("this CPU lacks the kernel");
        return;
    }
    const int rows = 768, columns = 3072;
    std::mt19937 random(4);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const size_t rowBytes = rowByteSize(type, columns);
    std::vector<uint8_t> packed(rowBytes * rows);
    std::vector<float> values(columns), input(columns), output(rows);
    for (int r = 0; r < rows; ++r) {
        for (float& v : values) v = uniform(random);
        ModelFileWriter::quantizeRow(type, values.data(), columns, packed.data() + r * rowBytes);
    }
    for (float& v : input) v = uniform(random);
    const WeightMatrix matrix(type, rows, columns, packed.data());
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        matrix.multiplyRows(0, rows, input.data(), columns, 1, output.data(), rows, kernel);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(output.data());
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    static std::map<TensorType, double> portableSeconds;
    if (kernel == RowKernel::Portable) portableSeconds[type] = median;
    state.counters["GB_per_s"] = static_cast<double>(packed.size()) / median / 1e9;
    if (kernel != RowKernel::Portable && portableSeconds.count(type)) {
        state.counters["speedup_vs_portable"] = portableSeconds[type] / median;
    }
}

void Transcribe120s(benchmark::State& state, int fallbackCount)
{
    const Model& m = model(ModelShape::Tiny);
    RunState run(m, allCores());
    const std::vector<float> audio = speechLikeAudio(120.0);
    TranscribeParams params = defaultTranscribeParams();
    params.temperatureFallbackCount = fallbackCount;
    struct Count {
        long steps = 0;
    } count;
    params.progressCallback = [](const ProgressReport&, void* user) { ++static_cast<Count*>(user)->steps; };
    params.progressUserData = &count;
    TranscriptionResult result;
    double total = 0.0;
    int windows = 0;
    for (auto _ : state) {
        count.steps = 0;
        const auto start = std::chrono::steady_clock::now();
        Transcriber::transcribe(run, audio.data(), audio.size(), params, result);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        windows = result.windowCount;
    }
    const double perRun = total / static_cast<double>(state.iterations());
    state.counters["seconds"] = perRun;
    state.counters["real_time_factor"] = perRun / 120.0;
    state.counters["windows"] = windows;
    state.counters["decoding_steps"] = static_cast<double>(count.steps);
}

// Runs in a child process: load, make a run state, decode one window and
// print the peak resident memory (VmHWM, kB) of this process.
int peakMemoryChild(const char* path)
{
    {
        auto m = Model::load(path);
        if (!m) return 1;
        RunState run(*m, allCores());
        const std::vector<float> audio = speechLikeAudio(30.0);
        TranscribeParams params = defaultTranscribeParams();
        params.temperatureFallbackCount = 0;
        params.sampleLength = 32;
        TranscriptionResult result;
        Transcriber::transcribe(run, audio.data(), audio.size(), params, result);
    }
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 1;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) std::printf("%s", line + 6);
    }
    std::fclose(status);
    return 0;
}

std::string selfPath;

int printGreedyTokens()
{
    const std::pair<ModelShape, TensorType> files[] = {{ModelShape::Tiny, TensorType::F16},
                                                       {ModelShape::Base, TensorType::F16},
                                                       {ModelShape::Small, TensorType::F16},
                                                       {ModelShape::Small, TensorType::Q8_0}};
    for (const auto& [shape, type] : files) {
        const Model& m = model(shape, type);
        RunState run(m, allCores());
        const std::vector<float> window = melWindow(m, run);
        Encoder::run(run, window.data());
        Decoder::prepareCrossAttention(run);
        const SpecialTokens& s = m.vocabulary().special();
        std::vector<int32_t> tokens{s.startOfTranscript, s.firstLanguage, s.transcribe, s.timestampBegin};
        std::vector<float> logits(static_cast<size_t>(m.dimensions().vocabularySize));
        const int lastRow = 3, row = 0;
        Decoder::resetCache(run);
        Decoder::run(run, tokens.data(), 4, &lastRow, 1, logits.data());
        std::printf("%s-%s greedy (token:margin)", shapeName(shape), tensorTypeName(type));
        for (int step = 0; step < 64; ++step) {
            const auto best = std::max_element(logits.begin(), logits.end());
            const float top = *best;
            *best = -INFINITY;
            const float second = *std::max_element(logits.begin(), logits.end());
            const auto token = static_cast<int32_t>(best - logits.begin());
            std::printf(" %d:%.2g", token, static_cast<double>(top - second));
            Decoder::run(run, &token, 1, &row, 1, logits.data());
        }
        std::printf("\n");
        const std::vector<float> audio = speechLikeAudio(30.0);
        TranscribeParams params = defaultTranscribeParams();
        params.temperatureFallbackCount = 0;
        TranscriptionResult result;
        Transcriber::transcribe(run, audio.data(), audio.size(), params, result);
        std::printf("%s-%s transcription 30 s:", shapeName(shape), tensorTypeName(type));
        for (const Segment& segment : result.segments) {
            for (int32_t token : segment.tokens) std::printf(" %d", token);
            std::printf(" |");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}

void PeakMemory(benchmark::State& state, ModelShape shape)
{
    const std::string path = modelPath(shape);
    double peakBytes = 0.0;
    for (auto _ : state) {
        // A fresh process, so that nothing this one has loaded counts.
        const std::string command = "'" + selfPath + "' --peak-memory-child '" + path + "'";
        FILE* child = popen(command.c_str(), "r");
        long kilobytes = 0;
        if (child == nullptr || std::fscanf(child, "%ld", &kilobytes) != 1) state.SkipWithError("child failed");
        if (child != nullptr && pclose(child) != 0) state.SkipWithError("child failed");
        peakBytes = static_cast<double>(kilobytes) * 1024.0;
    }
    const double fileBytes = static_cast<double>(std::filesystem::file_size(path));
    state.counters["file_MB"] = fileBytes / 1e6;
    state.counters["peak_MB"] = peakBytes / 1e6;
    state.counters["peak_to_file"] = peakBytes / fileBytes;
}

void registerAll()
{
    const std::pair<ModelShape, TensorType> files[] = {{ModelShape::Tiny, TensorType::F16},
                                                       {ModelShape::Base, TensorType::F16},
                                                       {ModelShape::Small, TensorType::F16},
                                                       {ModelShape::Small, TensorType::Q8_0}};
    for (const auto& [shape, type] : files) {
        const std::string name = std::string(shapeName(shape)) + "-" + tensorTypeName(type);
        benchmark::RegisterBenchmark(("Encoder/" + name).c_str(), Encoder, shape, type)
            ->Arg(1)->Arg(0)->ArgName("threads(0=all)")->Iterations(shape == ModelShape::Small ? 1 : 2)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("DecoderFloor/" + name).c_str(), DecoderFloor, shape, type)
            ->Arg(1)->Arg(0)->ArgName("threads(0=all)")->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("DecoderToken/" + name).c_str(), DecoderToken, shape, type)
            ->Arg(1)->Arg(0)->ArgName("threads(0=all)")->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    for (TensorType type : {TensorType::F16, TensorType::Q8_0, TensorType::Q5_0}) {
        for (RowKernel kernel : {RowKernel::Portable, RowKernel::Avx2, RowKernel::Avx512}) {
            const std::string name = std::string("RowKernel/") + tensorTypeName(type) + "/" + rowKernelName(kernel);
            benchmark::RegisterBenchmark(name.c_str(), RowKernelProduct, type, kernel)
                ->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
        }
    }
    benchmark::RegisterBenchmark("Transcribe120s/tiny/fallbacks:5", Transcribe120s, 5)
        ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    benchmark::RegisterBenchmark("Transcribe120s/tiny/fallbacks:0", Transcribe120s, 0)
        ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    for (ModelShape shape : {ModelShape::Tiny, ModelShape::Base, ModelShape::Small}) {
        benchmark::RegisterBenchmark((std::string("PeakMemory/") + shapeName(shape)).c_str(), PeakMemory, shape)
            ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--peak-memory-child") == 0) {
        return peakMemoryChild(argv[2]);
    }
    if (argc == 2 && std::strcmp(argv[1], "--greedy-tokens") == 0) {
        return printGreedyTokens();
    }
    selfPath = std::filesystem::canonical("/proc/self/exe").string();
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
