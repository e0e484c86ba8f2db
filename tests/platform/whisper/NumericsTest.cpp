// The front end, encoder and decoder against the NumPy reference
// (reference.py) on a small random-weight model.

#include "WhisperTestSupport.h"

#include "platform/whisper/Decoder.h"
#include "platform/whisper/Encoder.h"
#include "platform/whisper/MelSpectrogram.h"
#include "platform/whisper/Model.h"
#include "platform/whisper/RunState.h"
#include "platform/whisper/TensorMath.h"
#include "platform/whisper/ProductRows.h"
#include "platform/whisper/RowProductInput.h"
#include "platform/whisper/ThreadPool.h"
#include "platform/whisper/WeightMatrix.h"
#include "platform/whisper/Float16.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

using namespace vellumark::whisper;
using namespace vellumark::whisper::testing;

// Each instance runs the test on a model whose matrices are stored in the TensorType given by the
// instantiation below: F32, F16 or Q8_0.
class Numerics : public ::testing::TestWithParam<TensorType> {};

TEST_P(Numerics, FrontEndEncoderAndDecoderMatchTheReference)
{
    TemporaryFolder folder;
    // The reference script reads this same model file, so both sides see identical weights; the
    // fixed seed keeps the model the same from run to run.
    ModelFileWriterParams params = ModelFileWriter::defaultParams(ModelShape::Test, GetParam());
    params.seed = 7;
    const std::string modelPath = folder.file("model.bin");
    ASSERT_TRUE(ModelFileWriter::write(modelPath, params));
    // The 5 s clip is 80000 samples, as the frame count checked below shows. It is written raw so
    // that the reference reads exactly these samples.
    const std::vector<float> audio = makeTestAudio(5.0);
    writeFloats(folder.file("audio.f32"), audio);

    auto model = Model::load(modelPath);
    ASSERT_TRUE(model);
    const SpecialTokens& s = model->vocabulary().special();
    // The token sequence mixes the vocabulary's special tokens, plain ids and a timestamp 75 steps
    // past timestampBegin. The decoder's logits are checked at every one of these ten positions.
    const std::vector<int32_t> tokens{s.startOfTranscript, s.firstLanguage, s.transcribe, s.timestampBegin,
                                      300, 1701, 40000, 220, 50256, s.timestampBegin + 75};
    std::ostringstream tokenList;
    // Joins the ids with commas and no trailing comma, for example "a,b,c", so the whole list
    // passes as one argument.
    for (size_t i = 0; i < tokens.size(); ++i) tokenList << (i ? "," : "") << tokens[i];
    // The script gets the model, the audio, the token list and the folder, and writes mel.f32,
    // encoder.f32 and logits.f32 there for the reads below. A nonzero exit status fails the test
    // and prints the command.
    const std::string command = std::string(VELLUMARK_WHISPER_PYTHON) + " " + VELLUMARK_WHISPER_REFERENCE_SCRIPT + " " +
                                modelPath + " " + folder.file("audio.f32") + " " + tokenList.str() + " " + folder.file("");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    // The state supplies the pool, the encoder output and the decoder cache that every later step
    // reads or writes.
    RunState state(*model, 2);
    // Front end: 5 s of audio plus 30 s of padding.
    const MelSpectrogram mel = MelSpectrogram::compute(audio.data(), audio.size(), model->melFilters(), 80, state.pool());
    // At 160 samples a frame, (80000 + 480000) / 160 = 3500 frames.
    ASSERT_EQ(mel.frameCount(), (80000 + 480000) / 160);
    const std::vector<float> referenceMel = readFloats(folder.file("mel.f32"));
    ASSERT_EQ(referenceMel.size(), mel.values().size());
    EXPECT_LT(maximumAbsoluteDifference(mel.values().data(), referenceMel.data(), referenceMel.size()), 1e-3f);

    // Encoder on the first window (500 frames of audio, the rest zeros).
    std::vector<float> window(80 * windowFrameCount);
    // The window starts at frame 0. Only 80000 / 160 = 500 of its frames come from audio.
    mel.extractWindow(0, window.data());
    Encoder::run(state, window.data());
    const std::vector<float> referenceEncoder = readFloats(folder.file("encoder.f32"));
    // The encoder output of the test model shape is 1500 rows of 64 values.
    ASSERT_EQ(referenceEncoder.size(), 1500u * 64u);
    EXPECT_LT(maximumAbsoluteDifference(state.encoderOutput.data(), referenceEncoder.data(), referenceEncoder.size()), 2e-3f);

    // Decoder: all positions in one pass (matrix-product path), then the same
    // tokens as a prefill of four followed by single steps over the cache.
    Decoder::prepareCrossAttention(state);
    // The reference file holds one row of vocabularySize logits for each token, in token order.
    const std::vector<float> referenceLogits = readFloats(folder.file("logits.f32"));
    const size_t vocabularySize = 51865;
    ASSERT_EQ(referenceLogits.size(), tokens.size() * vocabularySize);
    // The buffer holds two rows, one for each row index that the first run asks for.
    std::vector<float> logits(2 * vocabularySize);
    const int count = static_cast<int>(tokens.size());
    // The run returns logits only for rows 0 and count - 1, in that order, so only the first and
    // last reference rows are compared.
    const int firstAndLast[2] = {0, count - 1};
    // Clears the cache so that the ten tokens take positions 0 to 9.
    Decoder::resetCache(state);
    ASSERT_TRUE(Decoder::run(state, tokens.data(), count, firstAndLast, 2, logits.data()));
    EXPECT_LT(maximumAbsoluteDifference(logits.data(), referenceLogits.data(), vocabularySize), 2e-3f);
    // The second output row is set against the reference row of the last token.
    EXPECT_LT(maximumAbsoluteDifference(logits.data() + vocabularySize, referenceLogits.data() + (count - 1) * vocabularySize,
                                        vocabularySize), 2e-3f);

    // Without this reset, the positions cached by the full pass would stay, and the prefill would
    // be placed after them.
    Decoder::resetCache(state);
    const int lastPrefillRow = 3;
    // A four-token prefill that reports only row 3. Its logits must match reference row 3.
    ASSERT_TRUE(Decoder::run(state, tokens.data(), 4, &lastPrefillRow, 1, logits.data()));
    EXPECT_LT(maximumAbsoluteDifference(logits.data(), referenceLogits.data() + 3 * vocabularySize, vocabularySize), 2e-3f);
    // Each step adds one token at the next cached position. For example, position 4 goes in after
    // the four prefilled positions and is compared with reference row 4.
    for (int position = 4; position < count; ++position) {
        SCOPED_TRACE(position);
        const int row = 0;
        // Row 0 is the only row a one-token run has.
        ASSERT_TRUE(Decoder::run(state, &tokens[static_cast<size_t>(position)], 1, &row, 1, logits.data()));
        EXPECT_LT(maximumAbsoluteDifference(logits.data(), referenceLogits.data() + static_cast<size_t>(position) * vocabularySize,
                                            vocabularySize), 2e-3f);
    }
    // The cache holds 4 prefilled positions plus 6 single steps, 10 in all, equal to count.
    EXPECT_EQ(state.cachedPositionCount, count);
}

// Instances are named by tensorTypeName, so a failure shows which matrix type it hit.
INSTANTIATE_TEST_SUITE_P(MatrixTypes, Numerics, ::testing::Values(TensorType::F32, TensorType::F16, TensorType::Q8_0),
                         [](const auto& info) { return std::string(tensorTypeName(info.param)); });

TEST(FrontEnd, ClosedFormSignals)
{
    ThreadPool pool(2);
    // Each of the 80 bands is a row of 201 filter weights, as the indexing m * 201 below relies
    // on.
    const std::vector<float> filters = ModelFileWriter::melFilters(80);
    // Silence: every value sits at the floor, max - 8 = log10(1e-10)... i.e. all equal.
    {
        const std::vector<float> silence(16000, 0.0f);
        const MelSpectrogram mel = MelSpectrogram::compute(silence.data(), silence.size(), filters, 80, pool);
        // One second of silence gives (16000 + 480000) / 160 = 3100 frames. Only 100 of them carry
        // content.
        EXPECT_EQ(mel.frameCount(), (16000 + 480000) / 160);
        EXPECT_EQ(mel.contentFrameCount(), 100);
        // Every value equals (-10 + 4) / 4 = -1.5.
        for (float v : mel.values()) ASSERT_FLOAT_EQ(v, (-10.0f + 4.0f) / 4.0f);
    }
    // A 1 kHz tone peaks in the band whose filter weighs bin 25 (1000 Hz) most.
    {
        // Two seconds of tone give 200 content frames.
        std::vector<float> tone(32000);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 16000.0));
        const MelSpectrogram mel = MelSpectrogram::compute(tone.data(), tone.size(), filters, 80, pool);
        // The strict comparison keeps the lowest band when two bands weigh bin 25 equally.
        int expectedBand = 0;
        for (int m = 1; m < 80; ++m) {
            if (filters[m * 201 + 25] > filters[expectedBand * 201 + 25]) expectedBand = m;
        }
        int loudest = 0;
        for (int m = 1; m < 80; ++m) {
            // Frame 100 lies in the middle of the 200 content frames, away from both edges of the
            // tone.
            if (mel.value(m, 100) > mel.value(loudest, 100)) loudest = m;
        }
        EXPECT_EQ(loudest, expectedBand);
        // Windows past the content are padded with zeros, not the floor.
        std::vector<float> window(80 * windowFrameCount, -1.0f);
        // The window is filled with -1 first, so a zero proves a value was written. It is laid out
        // band by band. Index 49 is band 0 at frame 150 + 49 = 199, the last content frame, and
        // index 50 is the first frame past the content.
        mel.extractWindow(150, window.data());
        EXPECT_EQ(mel.contentFrameCount(), 200);
        EXPECT_FLOAT_EQ(window[49], mel.value(0, 199));
        EXPECT_EQ(window[50], 0.0f);
        EXPECT_EQ(window[2999], 0.0f);
    }
}

// The f16 attention kernels (cross-attention keys and values) against the
// plain loop: head widths that take the 16-lane path (64, 128), the 8-lane
// path (8, 24, 72) and the portable one (12), row counts around the kernels'
// groups of four and two, rows further apart than their width and misaligned.
TEST(AttentionKernels, HalfRowProductsMatchThePlainLoop)
{
    // A fixed seed makes any failing width and row count reproducible.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    for (int width : {8, 12, 24, 64, 72, 128}) {
        for (int rowCount : {1, 2, 3, 4, 5, 9, 250}) {
            SCOPED_TRACE(::testing::Message() << width << " wide, " << rowCount << " rows");
            // Five extra halves a row keep the rows further apart than their width.
            const size_t stride = static_cast<size_t>(width) + 5;
            // One spare element lets firstRow start one half in, so the rows are misaligned.
            std::vector<uint16_t> rows(stride * static_cast<size_t>(rowCount) + 1);
            for (uint16_t& h : rows) h = floatToHalf(uniform(random));
            const uint16_t* firstRow = rows.data() + 1;
            std::vector<float> query(static_cast<size_t>(width) + 1), weights(static_cast<size_t>(rowCount) + 1);
            for (float& v : query) v = uniform(random);
            for (float& v : weights) v = uniform(random);
            // The query and the weights also start one element in, misaligned as well.
            const float* q = query.data() + 1;
            const float* w = weights.data() + 1;

            // NaN prefill makes any output the kernel leaves unwritten fail the comparison.
            std::vector<float> scores(static_cast<size_t>(rowCount), NAN);
            // Each dot product is scaled by 0.125 before it is stored.
            TensorMath::halfRowDots(q, firstRow, stride, rowCount, width, 0.125f, scores.data());
            std::vector<float> sums(static_cast<size_t>(width), NAN);
            TensorMath::halfRowsWeightedSum(w, firstRow, stride, rowCount, width, sums.data());

            for (int j = 0; j < rowCount; ++j) {
                double expected = 0.0, magnitude = 0.0;
                for (int i = 0; i < width; ++i) {
                    const double term = static_cast<double>(q[i]) * halfToFloat(firstRow[static_cast<size_t>(j) * stride + i]);
                    expected += term;
                    magnitude += std::abs(term);
                }
                // The tolerance scales with the sum of absolute terms, because rounding error
                // grows with that sum even when the signed total cancels to near zero.
                ASSERT_NEAR(scores[static_cast<size_t>(j)], 0.125 * expected, 1e-6 * magnitude) << "row " << j;
            }
            for (int i = 0; i < width; ++i) {
                double expected = 0.0, magnitude = 0.0;
                for (int j = 0; j < rowCount; ++j) {
                    const double term = static_cast<double>(w[j]) * halfToFloat(firstRow[static_cast<size_t>(j) * stride + i]);
                    expected += term;
                    magnitude += std::abs(term);
                }
                ASSERT_NEAR(sums[static_cast<size_t>(i)], expected, 1e-6 * magnitude) << "column " << i;
            }
        }
    }
    // Conversion rounds to nearest even like the scalar one, on every path.
    const float values[] = {1.0f + 1.0f / 4096.0f, 1.0f + 3.0f / 4096.0f, 65504.0f, 70000.0f, 5.9604644775390625e-8f, -0.0f,
                            3.0e-5f, -1.0e-8f, 0.1f};
    std::vector<float> source;
    // The nine values are repeated three times, giving 27 inputs. Each result must equal the
    // scalar floatToHalf of the same input.
    for (int repeat = 0; repeat < 3; ++repeat) source.insert(source.end(), std::begin(values), std::end(values));
    std::vector<uint16_t> converted(source.size());
    TensorMath::toHalf(source.data(), source.size(), converted.data());
    for (size_t i = 0; i < source.size(); ++i) EXPECT_EQ(converted[i], floatToHalf(source[i])) << source[i];
}

// Products followed by tasks in one phase of the pool: every output row is
// written once and reported once, and a task that waits for the rows it reads
// (as the decoder's attention waits for its head) finds them written, whether
// the rows are handed out product after product or interleaved, on one thread
// or many.
TEST(ProductRows, RowsThenDependentTasksInOnePhase)
{
    // One scenario gives the thread count, the row count of each product and the interleaving
    // width handed to ProductRows.
    struct Case {
        int threads;
        std::vector<int> rowCounts;  // of each product
        size_t interleavedRows;      // ignored by the products when their row counts differ
    };
    // The cases cover one thread, three threads without interleaving, three and eight threads with
    // it, a single 384-row product and two products of unequal size.
    const Case cases[] = {
        {1, {96, 96, 96}, 32}, {3, {96, 96, 96}, 0}, {3, {96, 96, 96}, 32}, {8, {96, 96, 96}, 32},
        {8, {384}, 64},        {8, {96, 160}, 32},
    };
    const int columns = 1536;  // 3 KiB f16 rows: several rows a chunk
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.rowCounts.size() << " products, interleaved "
                                          << c.interleavedRows);
        ThreadPool pool(c.threads);
        std::vector<float> input(columns);
        for (float& v : input) v = uniform(random);
        const size_t productCount = c.rowCounts.size();
        std::vector<std::vector<uint8_t>> packed(productCount);
        // These vectors are sized once and never grow, so the pointers that products keep to the
        // matrices and outputs stay valid.
        std::vector<WeightMatrix> matrices(productCount);
        std::vector<std::vector<float>> outputs(productCount);
        std::vector<LinearProduct> products(productCount);
        std::vector<float> row(columns);
        for (size_t p = 0; p < productCount; ++p) {
            const size_t rowBytes = rowByteSize(TensorType::F16, columns);
            packed[p].resize(rowBytes * static_cast<size_t>(c.rowCounts[p]));
            for (int r = 0; r < c.rowCounts[p]; ++r) {
                for (float& v : row) v = uniform(random);
                ModelFileWriter::quantizeRow(TensorType::F16, row.data(), columns, packed[p].data() + static_cast<size_t>(r) * rowBytes);
            }
            matrices[p] = WeightMatrix(TensorType::F16, c.rowCounts[p], columns, packed[p].data());
            // NaN marks an output row as not yet written, which is what the tasks check for.
            outputs[p].assign(static_cast<size_t>(c.rowCounts[p]), NAN);
            products[p] = LinearProduct{&matrices[p], nullptr, outputs[p].data()};
        }
        // Task t reads rows [32 t, 32 t + 32) of the first product.
        const size_t taskCount = static_cast<size_t>(c.rowCounts[0] / 32);
        struct Context {
            const std::vector<std::vector<float>>* outputs = nullptr;
            std::vector<size_t> offsets;                // of each product's rows among all
            std::unique_ptr<std::atomic<int>[]> reported;   // a count a row
            std::unique_ptr<std::atomic<size_t>[]> blockRows;  // rows of the first product written, a block of 32
            std::unique_ptr<std::atomic<int>[]> taskRuns;
            std::atomic<int> unwrittenReads{0};
            ThreadPool* pool = nullptr;
        } context;
        context.outputs = &outputs;
        // Offsets place each product's rows in one flat index. For {96, 160} the offsets are 0 and
        // 96, and the total is 256.
        size_t total = 0;
        for (int count : c.rowCounts) {
            context.offsets.push_back(total);
            total += static_cast<size_t>(count);
        }
        // make_unique value-initialises the atomics, so every counter starts at zero.
        context.reported = std::make_unique<std::atomic<int>[]>(total);
        context.blockRows = std::make_unique<std::atomic<size_t>[]>(taskCount);
        context.taskRuns = std::make_unique<std::atomic<int>[]>(taskCount);
        RowProductInput prepared(input.data(), columns, 1, columns);
        ProductRows rows(prepared, products.data(), static_cast<int>(productCount), c.interleavedRows, c.threads);
        // Counts every reported row for the exactly-once check. For the first product it also adds
        // to the row's block of 32, with release ordering, so a thread that reads that counter
        // with acquire ordering also sees the output writes made before it.
        rows.rowsDone = [](void* raw, int product, size_t begin, size_t end) {
            auto* x = static_cast<Context*>(raw);
            for (size_t r = begin; r < end; ++r) {
                x->reported[x->offsets[static_cast<size_t>(product)] + r].fetch_add(1);
                if (product == 0) x->blockRows[r / 32].fetch_add(1, std::memory_order_release);
            }
        };
        rows.rowsDoneContext = &context;
        context.pool = &pool;
        // The phase from rows() carries its own callbacks. Because the context is replaced with
        // Both, the rows and prefetch callbacks are wrapped again to reach ProductRows through it.
        ThreadPool::Phase phase = rows.phase();
        phase.taskCount = taskCount;
        // The tasks take the phase's context; a task needs the rows' and its own.
        struct Both {
            ProductRows* rows;
            Context* context;
        } both{&rows, &context};
        phase.context = &both;
        phase.rows = [](void* raw, size_t begin, size_t end) { static_cast<Both*>(raw)->rows->run(begin, end); };
        phase.prefetch = [](void* raw, size_t begin, size_t end) { static_cast<Both*>(raw)->rows->prefetch(begin, end); };
        phase.task = [](void* raw, size_t thread, size_t task) {
            auto* x = static_cast<Both*>(raw)->context;
            // Blocks until all 32 rows of this task's block have been reported.
            x->pool->waitUntilAtLeast(thread, x->blockRows[task], 32);
            for (size_t r = 32 * task; r < 32 * task + 32; ++r) {
                // A NaN seen here means the task read a row before it was written.
                if (std::isnan((*x->outputs)[0][r])) x->unwrittenReads.fetch_add(1);
            }
            x->taskRuns[task].fetch_add(1);
        };
        pool.runPhases(&phase, 1);

        // Every row must be reported exactly once, and every task must run exactly once.
        for (size_t r = 0; r < total; ++r) ASSERT_EQ(context.reported[r].load(), 1) << "row " << r;
        for (size_t t = 0; t < taskCount; ++t) ASSERT_EQ(context.taskRuns[t].load(), 1) << "task " << t;
        EXPECT_EQ(context.unwrittenReads.load(), 0);
        for (size_t p = 0; p < productCount; ++p) {
            std::vector<float> expected(static_cast<size_t>(c.rowCounts[p]));
            // The expected values come from multiplying the matrix directly. The tolerance is
            // relative, with a floor of 1e-4.
            matrices[p].multiplyRows(0, c.rowCounts[p], input.data(), columns, 1, expected.data(), c.rowCounts[p]);
            for (size_t r = 0; r < expected.size(); ++r) ASSERT_NEAR(outputs[p][r], expected[r], 1e-4f * (1.0f + std::abs(expected[r])));
        }
    }
}
