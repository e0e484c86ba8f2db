/*
 * Checks the model loader and the weight storage behind it. ModelFileWriter generates synthetic
 * model files in a temporary folder. Model::load must read them in every matrix type, or fail with
 * the LoadError that matches a damaged header, vocabulary or tensor, naming the tensor as detail
 * where one applies. WeightMatrix tests compare hand-packed blocks with known values, then each
 * row-product kernel the CPU supports with a plain double-precision loop over dequantized rows.
 * Vocabulary tests pin the special token ids for each vocabulary size and the byte-level decoding
 * of token text.
 */
#include "WhisperTestSupport.h"

#include "platform/whisper/Float16.h"
#include "platform/whisper/Model.h"
#include "platform/whisper/ModelFileWriter.h"
#include "platform/whisper/TensorInventory.h"
#include "platform/whisper/WeightMatrix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

using namespace vellumark::whisper;
using vellumark::whisper::testing::TemporaryFolder;

namespace {

// Writer settings for the small test shape in the chosen matrix type, F16 unless one is given.
ModelFileWriterParams testParams(TensorType type = TensorType::F16)
{
    return ModelFileWriter::defaultParams(ModelShape::Test, type);
}

// A failed write is recorded with the writer's error, but the path is still returned. The caller
// then goes on and its own checks fail.
std::string writeModel(const TemporaryFolder& folder, const std::string& name, const ModelFileWriterParams& params)
{
    const std::string path = folder.file(name);
    std::string error;
    EXPECT_TRUE(ModelFileWriter::write(path, params, &error)) << error;
    return path;
}

// Overwrites four bytes at offset in place, in the value's in-memory byte order. Opening for both
// reading and writing keeps the rest of the file intact.
void patchInt(const std::string& path, long offset, int32_t value)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.write(reinterpret_cast<const char*>(&value), 4);
}

// How far a product of a weight row with an input row may move on q8_0 rows
// multiplied on AVX-512 or AVX2, which round every input value to a 16-bit
// step of the largest magnitude among its 32 (half a step at most): the sum
// of |weight| times half that step. Zero for every other kernel and type.
double inputRoundingBound(TensorType type, RowKernel kernel, const float* weights, const float* input, int columns)
{
    // Only q8_0 on a vector kernel rounds its inputs, and only whole 32-value blocks are summed.
    // The step is largest / 32767, so half a step is largest / 65534. For example, a block whose
    // largest input is 2.0 adds |w| × 2 / 65534 for each weight.
    if (type != TensorType::Q8_0 || kernel == RowKernel::Portable) return 0.0;
    double bound = 0.0;
    for (int block = 0; block + 32 <= columns; block += 32) {
        float largest = 0.0f;
        for (int c = block; c < block + 32; ++c) largest = std::max(largest, std::abs(input[c]));
        for (int c = block; c < block + 32; ++c) bound += std::abs(static_cast<double>(weights[c])) * largest / 65534.0;
    }
    return bound;
}

}  // namespace

TEST(ModelLoader, LoadsGeneratedFilesOfEveryMatrixType)
{
    TemporaryFolder folder;
    for (TensorType type : {TensorType::F32, TensorType::F16, TensorType::Q8_0, TensorType::Q5_0, TensorType::Q5_1}) {
        SCOPED_TRACE(tensorTypeName(type));
        const ModelFileWriterParams params = testParams(type);
        const std::string path = writeModel(folder, "model.bin", params);
        // The writer's own size prediction must match the file before loading is tried.
        EXPECT_EQ(std::filesystem::file_size(path), ModelFileWriter::expectedFileSize(params));
        // Preset to a failure value, so the None check shows that load wrote it.
        LoadError error = LoadError::OutOfMemory;
        auto model = Model::load(path, &error);
        ASSERT_TRUE(model) << describeLoadError(error);
        EXPECT_EQ(error, LoadError::None);
        EXPECT_EQ(model->matrixType(), type);
        // The test shape has audio state 64, two encoder and two decoder layers, 51865 embedding
        // rows for 50257 stored token texts, and an 80 × 201 mel filter block.
        EXPECT_EQ(model->dimensions().audioStateSize, 64);
        EXPECT_EQ(model->encoderLayers().size(), 2u);
        EXPECT_EQ(model->decoderLayers().size(), 2u);
        EXPECT_EQ(model->tokenEmbedding().type(), type);
        EXPECT_EQ(model->tokenEmbedding().rowCount(), 51865);
        EXPECT_EQ(model->vocabulary().storedTokenCount(), 50257);
        EXPECT_EQ(model->vocabulary().tokenText(220), " ");
        EXPECT_EQ(model->melFilters().size(), 80u * 201u);
        // Unknown shape: every head of the second half of the decoder layers.
        EXPECT_EQ(model->alignmentHeads(), (std::vector<AlignmentHead>{{1, 0}, {1, 1}}));
    }
}

TEST(ModelLoader, TinyShapedFileHasThePublishedLayout)
{
    // Same tensor count as the published tiny model and the tiny alignment heads.
    const ModelDimensions tiny = ModelFileWriter::dimensionsForShape(ModelShape::Tiny);
    // 167 and 479 are the tensor counts that describe gives for the tiny and small dimensions.
    EXPECT_EQ(TensorInventory::describe(tiny).size(), 167u);
    EXPECT_EQ(TensorInventory::describe(ModelFileWriter::dimensionsForShape(ModelShape::Small)).size(), 479u);
    std::string name;
    EXPECT_EQ(Model::alignmentHeadsFor(tiny, &name),
              (std::vector<AlignmentHead>{{2, 2}, {3, 0}, {3, 2}, {3, 3}, {3, 4}, {3, 5}}));
    EXPECT_EQ(name, "tiny");
    // Changing only the vocabulary size to 51864 turns the base dimensions into the base.en entry,
    // with five heads.
    ModelDimensions baseEnglish = ModelFileWriter::dimensionsForShape(ModelShape::Base);
    baseEnglish.vocabularySize = 51864;
    EXPECT_EQ(Model::alignmentHeadsFor(baseEnglish, &name).size(), 5u);
    EXPECT_EQ(name, "base.en");
}

// Either edit may be null. editParams alters the writer's settings before the file is written, and
// editFile damages the written file. An empty expectedDetail means the detail string is not
// compared.
struct BadFileCase {
    const char* label;
    std::function<void(ModelFileWriterParams&)> editParams;
    std::function<void(const std::string& path)> editFile;
    LoadError expected;
    const char* expectedDetail;
};

TEST(ModelLoader, RejectsBadFilesWithTheMatchingError)
{
    // The missing-tensor case relies on editTensor returning false for the named tensor to leave
    // it out of the file.
    const auto dropTensor = [](const char* victim) {
        return [victim](ModelFileWriterParams& p) {
            p.editTensor = [victim](std::string& name, std::vector<int32_t>&, TensorType&) { return name != victim; };
        };
    };
    // A negative size cuts that many bytes off the end, while zero or a positive size is an
    // absolute length.
    const auto truncateTo = [](long size) {
        return [size](const std::string& path) {
            std::filesystem::resize_file(path, size < 0 ? std::filesystem::file_size(path) + size : size);
        };
    };
    // The offsets follow a 48-byte header with fields patched at 4, 28 and 44, then two 4-byte mel
    // dimensions at 48 and 52, then 80 × 201 four-byte filter values, then the vocabulary count. A
    // cut inside the vocabulary still reports TruncatedHeader. The last tensor holds 64 four-byte
    // values, so a 100-byte cut ends inside its data and a 4 × 64 + 20 byte cut ends inside its
    // record header.
    const std::vector<BadFileCase> cases = {
        {"wrong magic", nullptr, [](const std::string& p) { patchInt(p, 0, 0x46554747); }, LoadError::WrongMagic, ""},
        {"empty file", nullptr, truncateTo(0), LoadError::TruncatedHeader, ""},
        {"cut inside the header", nullptr, truncateTo(30), LoadError::TruncatedHeader, ""},
        {"cut inside the vocabulary", nullptr, truncateTo(48 + 8 + 80 * 201 * 4 + 5000), LoadError::TruncatedHeader, ""},
        {"cut inside the last tensor", nullptr, truncateTo(-100), LoadError::TruncatedTensorData, "decoder.ln.bias"},
        {"cut inside a record header", nullptr, truncateTo(-(4 * 64 + 16 + 4)), LoadError::InvalidTensorHeader, ""},
        {"vocabulary size unknown", nullptr, [](const std::string& p) { patchInt(p, 4, 50000); }, LoadError::InvalidDimensions, ""},
        {"text state differs from audio state", nullptr, [](const std::string& p) { patchInt(p, 28, 128); }, LoadError::InvalidDimensions, ""},
        {"unsupported file type", nullptr, [](const std::string& p) { patchInt(p, 44, 12); }, LoadError::UnsupportedFileType, "12"},
        {"mel block of the wrong size", nullptr, [](const std::string& p) { patchInt(p, 52, 200); }, LoadError::InvalidMelFilters, ""},
        {"vocabulary count too large", nullptr, [](const std::string& p) { patchInt(p, 48 + 8 + 80 * 201 * 4, 60000); }, LoadError::InvalidVocabulary, ""},
        {"missing tensor", dropTensor("decoder.blocks.1.mlp.2.bias"), nullptr, LoadError::MissingTensor, "decoder.blocks.1.mlp.2.bias"},
        {"wrong shape",
         [](ModelFileWriterParams& p) {
             p.editTensor = [](std::string& name, std::vector<int32_t>& shape, TensorType&) {
                 if (name == "encoder.blocks.0.attn.query.weight") shape = {64, 32};
                 return true;
             };
         },
         nullptr, LoadError::WrongTensorShape, "encoder.blocks.0.attn.query.weight"},
        {"bias stored as f16",
         [](ModelFileWriterParams& p) {
             p.editTensor = [](std::string& name, std::vector<int32_t>&, TensorType& type) {
                 if (name == "encoder.conv1.bias") type = TensorType::F16;
                 return true;
             };
         },
         nullptr, LoadError::WrongTensorType, "encoder.conv1.bias"},
        {"unknown tensor",
         [](ModelFileWriterParams& p) {
             p.editTensor = [](std::string& name, std::vector<int32_t>&, TensorType&) {
                 if (name == "decoder.ln.weight") name = "decoder.norm.weight";
                 return true;
             };
         },
         nullptr, LoadError::UnknownTensor, "decoder.norm.weight"},
        {"tensor twice",
         [](ModelFileWriterParams& p) {
             p.editTensor = [](std::string& name, std::vector<int32_t>&, TensorType&) {
                 if (name == "encoder.blocks.0.attn.key.weight") name = "encoder.blocks.0.attn.query.weight";
                 return true;
             };
         },
         nullptr, LoadError::DuplicateTensor, "encoder.blocks.0.attn.query.weight"},
    };
    // Each case rewrites bad.bin from fresh params, so earlier damage does not carry over.
    TemporaryFolder folder;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        ModelFileWriterParams params = testParams();
        if (testCase.editParams) testCase.editParams(params);
        const std::string path = writeModel(folder, "bad.bin", params);
        if (testCase.editFile) testCase.editFile(path);
        // Preset to None, so each expected error must come from load itself.
        LoadError error = LoadError::None;
        std::string detail;
        EXPECT_EQ(Model::load(path, &error, &detail), nullptr);
        EXPECT_EQ(error, testCase.expected) << describeLoadError(error) << " " << detail;
        // Cases with no tensor name or value to report leave expectedDetail empty, so only the
        // others compare detail.
        if (*testCase.expectedDetail) {
            EXPECT_EQ(detail, testCase.expectedDetail);
        }
    }

    // A foreign file and a missing one.
    const std::string text = folder.file("notes.txt");
    // Plain text fails the magic check before any later one, and an absent path fails before
    // anything is read. error is reused, so the second load must overwrite WrongMagic.
    std::ofstream(text) << "just some text, definitely not a model file\n";
    LoadError error = LoadError::None;
    EXPECT_EQ(Model::load(text, &error), nullptr);
    EXPECT_EQ(error, LoadError::WrongMagic);
    EXPECT_EQ(Model::load(folder.file("absent.bin"), &error), nullptr);
    EXPECT_EQ(error, LoadError::CannotOpenFile);
}

// Hand-worked blocks: byte order, nibble order and the fifth bit.
TEST(WeightMatrix, DequantizesHandWorkedBlocks)
{
    // f16: 1, -2, smallest subnormal, largest finite, infinity.
    {
        const uint8_t bytes[] = {0x00, 0x3C, 0x00, 0xC0, 0x01, 0x00, 0xFF, 0x7B, 0x00, 0x7C};
        float values[5];
        dequantizeRow(TensorType::F16, bytes, 5, values);
        EXPECT_EQ(values[0], 1.0f);
        EXPECT_EQ(values[1], -2.0f);
        EXPECT_EQ(values[2], 5.9604644775390625e-8f);
        EXPECT_EQ(values[3], 65504.0f);
        EXPECT_TRUE(std::isinf(values[4]));
        // floatToHalf must give back the same bit patterns that decoded above to the largest
        // finite value and the smallest subnormal.
        EXPECT_EQ(floatToHalf(65504.0f), 0x7BFF);
        EXPECT_EQ(floatToHalf(5.9604644775390625e-8f), 0x0001);
        EXPECT_EQ(floatToHalf(1.0f + 1.0f / 4096.0f), 0x3C00);  // ties round to even
    }
    // q8_0: scale 0.5, q[j] = j - 16.
    {
        // A q8_0 block is 34 bytes: a two-byte f16 scale followed by 32 signed bytes.
        uint8_t block[34] = {0x00, 0x38};
        // Casting through int8_t stores the two's complement byte, so j = 0 holds -16.
        for (int j = 0; j < 32; ++j) block[2 + j] = static_cast<uint8_t>(static_cast<int8_t>(j - 16));
        float values[32];
        dequantizeRow(TensorType::Q8_0, block, 32, values);
        for (int j = 0; j < 32; ++j) EXPECT_EQ(values[j], 0.5f * static_cast<float>(j - 16)) << j;
    }
    // q5_0 and q5_1: every nibble byte 0x21 (value j low nibble 1, value j+16
    // high nibble 2); the fifth bit set for values 0 and 16 only.
    {
        // A q5_0 block is 22 bytes: the two-byte scale, four bytes of fifth bits, then 16 bytes
        // holding two 4-bit values each. For value 0, nibble 1 plus fifth bit 16 gives 17, minus
        // the offset 16 gives 1, times 0.25 gives 0.25.
        uint8_t block[22] = {0x00, 0x34, 0x01, 0x00, 0x01, 0x00};  // scale 0.25, qh = bits 0 and 16
        for (int j = 0; j < 16; ++j) block[6 + j] = 0x21;
        float values[32];
        dequantizeRow(TensorType::Q5_0, block, 32, values);
        EXPECT_EQ(values[0], 0.25f * (17 - 16));
        EXPECT_EQ(values[16], 0.25f * (18 - 16));
        for (int j = 1; j < 16; ++j) {
            EXPECT_EQ(values[j], 0.25f * (1 - 16)) << j;
            EXPECT_EQ(values[j + 16], 0.25f * (2 - 16)) << j;
        }
    }
    {
        // q5_1 adds a two-byte minimum after the scale and has no offset of 16. Value 0 is 17 ×
        // 0.5 − 1 = 7.5, and value 1 is 1 × 0.5 − 1 = −0.5.
        uint8_t block[24] = {0x00, 0x38, 0x00, 0xBC, 0x01, 0x00, 0x01, 0x00};  // scale 0.5, minimum -1
        for (int j = 0; j < 16; ++j) block[8 + j] = 0x21;
        float values[32];
        dequantizeRow(TensorType::Q5_1, block, 32, values);
        EXPECT_EQ(values[0], 0.5f * 17 - 1.0f);
        EXPECT_EQ(values[16], 0.5f * 18 - 1.0f);
        for (int j = 1; j < 16; ++j) {
            EXPECT_EQ(values[j], 0.5f * 1 - 1.0f) << j;
            EXPECT_EQ(values[j + 16], 0.5f * 2 - 1.0f) << j;
        }
    }
}

// The row-product kernels (vectorised for f16 and q8_0) must agree with a
// plain product of the dequantized matrix, and the writer's quantizer must
// stay within half a step of the original values.
TEST(WeightMatrix, RowProductsMatchDequantizedValues)
{
    // The seed is fixed, so a failing value repeats from run to run. 96 columns make three
    // 32-value blocks.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const int rows = 37, columns = 96, inputs = 5;
    std::vector<float> original(rows * columns), input(inputs * columns);
    for (float& v : original) v = uniform(random);
    for (float& v : input) v = uniform(random);
    for (TensorType type : {TensorType::F32, TensorType::F16, TensorType::Q8_0, TensorType::Q5_0, TensorType::Q5_1}) {
        SCOPED_TRACE(tensorTypeName(type));
        // Each row is packed separately at a multiple of rowByteSize, the layout WeightMatrix is
        // given.
        std::vector<uint8_t> packed(rowByteSize(type, columns) * rows);
        for (int r = 0; r < rows; ++r) {
            ModelFileWriter::quantizeRow(type, original.data() + r * columns, columns, packed.data() + r * rowByteSize(type, columns));
        }
        const WeightMatrix matrix(type, rows, columns, packed.data());
        std::vector<float> values(rows * columns);
        matrix.dequantizeRows(0, rows, values.data());
        // Round-trip tolerance per value for originals drawn from [-1, 1]. f32 and f16 share 1e-3.
        const float step = type == TensorType::Q5_0 || type == TensorType::Q5_1 ? 2.0f / 31.0f
                           : type == TensorType::Q8_0                         ? 1.0f / 127.0f
                                                                              : 1e-3f;
        for (int i = 0; i < rows * columns; ++i) ASSERT_NEAR(values[i], original[i], step) << i;

        // Results are stored input-major: output[k × rows + r] is input k times weight row r, with
        // rows as the output stride.
        std::vector<float> output(inputs * rows, 0.0f);
        matrix.multiplyRows(0, rows, input.data(), columns, inputs, output.data(), rows);
        for (int k = 0; k < inputs; ++k) {
            for (int r = 0; r < rows; ++r) {
                double expected = 0.0;
                for (int c = 0; c < columns; ++c) expected += static_cast<double>(values[r * columns + c]) * input[k * columns + c];
                // The reference uses the dequantized values, not the originals, so only the
                // product arithmetic and the q8_0 input rounding are measured.
                const double rounding =
                    inputRoundingBound(type, bestRowKernel(), values.data() + r * columns, input.data() + k * columns, columns);
                EXPECT_NEAR(output[k * rows + r], expected, 1e-4 + rounding) << k << "," << r;
            }
        }
    }
}

// Every row-product kernel this CPU runs, for every type it has a path for,
// against the plain loop over the dequantized row: lengths with and without
// tails (f32 and f16 rows need not hold whole blocks; odd and even numbers of
// blocks), one to five input rows (the kernels group them), input blocks of
// zeros and of large values (q8_0 on AVX-512 and AVX2 scales its inputs by blocks), and weights,
// inputs and strides that start off any alignment.
TEST(WeightMatrix, RowKernelsMatchThePlainLoop)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const TensorType types[] = {TensorType::F32, TensorType::F16, TensorType::Q8_0, TensorType::Q5_0, TensorType::Q5_1};
    // The float lengths cover every remainder around 8, 16, 32 and 64, so the vector tails run.
    const int floatLengths[] = {1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 130, 389};
    // Block types need multiples of 32. 96 and 160 hold odd numbers of blocks (3 and 5), and 8224
    // holds 257.
    const int blockLengths[] = {32, 64, 96, 160, 384, 8224};  // the last longer than any Whisper row
    for (RowKernel kernel : {RowKernel::Portable, RowKernel::Avx2, RowKernel::Avx512}) {
        // Kernels this CPU cannot run are skipped, so on a machine with neither vector kernel only
        // Portable is checked.
        if (!rowKernelSupported(kernel)) continue;
        for (TensorType type : types) {
            const bool blocks = type != TensorType::F32 && type != TensorType::F16;
            for (int columns : blocks ? std::vector<int>(std::begin(blockLengths), std::end(blockLengths))
                                      : std::vector<int>(std::begin(floatLengths), std::end(floatLengths))) {
                for (int inputs = 1; inputs <= 5; ++inputs) {
                    SCOPED_TRACE(::testing::Message() << "kernel " << static_cast<int>(kernel) << ", " << tensorTypeName(type)
                                                      << ", " << columns << " columns, " << inputs << " input rows");
                    const int rows = 3;
                    const size_t rowBytes = rowByteSize(type, columns);
                    // One spare byte lets the matrix start at packed + 1, an odd address. Row 1 is
                    // scaled by 1000 to bring in large weights.
                    std::vector<uint8_t> packed(rowBytes * rows + 1);
                    std::vector<float> original(static_cast<size_t>(columns));
                    for (int r = 0; r < rows; ++r) {
                        for (float& v : original) v = uniform(random) * (r == 1 ? 1000.0f : 1.0f);
                        ModelFileWriter::quantizeRow(type, original.data(), columns, packed.data() + 1 + r * rowBytes);
                    }
                    const WeightMatrix matrix(type, rows, columns, packed.data() + 1);  // odd address
                    // A stride of columns + 3 and the +1 start of x misalign every input row.
                    const int stride = columns + 3;
                    std::vector<float> input(static_cast<size_t>(inputs * stride + 1));
                    for (float& v : input) v = uniform(random);
                    // A block of zeros and a block of large values among small ones.
                    if (inputs >= 3) {
                        // With three or more inputs, input row 1 gets a zero first block and input
                        // row 2 gets its second block multiplied by 10^4. With 32 columns or fewer
                        // the second loop does nothing.
                        for (int c = 0; c < std::min(columns, 32); ++c) input[1 + stride + c] = 0.0f;
                        for (int c = 32; c < std::min(columns, 64); ++c) input[1 + 2 * stride + c] *= 1e4f;
                    }
                    const float* x = input.data() + 1;

                    std::vector<float> values(static_cast<size_t>(rows * columns));
                    matrix.dequantizeRows(0, rows, values.data());
                    // Prefilled with NaN, so any slot the kernel leaves unwritten fails the
                    // comparison.
                    std::vector<float> output(static_cast<size_t>(inputs * rows), NAN);
                    matrix.multiplyRows(0, rows, x, stride, inputs, output.data(), rows, kernel);
                    for (int k = 0; k < inputs; ++k) {
                        for (int r = 0; r < rows; ++r) {
                            double expected = 0.0, magnitude = 0.0;
                            for (int c = 0; c < columns; ++c) {
                                const double term = static_cast<double>(values[r * columns + c]) * x[k * stride + c];
                                expected += term;
                                magnitude += std::abs(term);
                            }
                            const double rounding =
                                inputRoundingBound(type, kernel, values.data() + r * columns, x + k * stride, columns);
                            // The tolerance is relative to the sum of absolute terms, plus the
                            // q8_0 input rounding bound. The 1e-30 keeps the bound above zero when
                            // every term is zero.
                            ASSERT_NEAR(output[k * rows + r], expected, 1e-6 * magnitude + rounding + 1e-30)
                                << "input " << k << ", row " << r;
                        }
                    }
                }
            }
        }
    }
}

TEST(Vocabulary, SpecialTokenIdsForEachVocabularySize)
{
    // One row per vocabulary size. In 51864 every id is one lower than in 51865. 51866 shifts
    // translate and each later id up by one to make room for a 100th language, which the yue
    // lookup detects.
    struct Case {
        int32_t size;
        int32_t endOfText, startOfTranscript, english, translate, transcribe, noSpeech, noTimestamps, timestampBegin,
            languageCount;
        bool knowsCantonese;
    };
    const Case cases[] = {
        {51864, 50256, 50257, 50258, 50357, 50358, 50361, 50362, 50363, 99, false},
        {51865, 50257, 50258, 50259, 50358, 50359, 50362, 50363, 50364, 99, false},
        {51866, 50257, 50258, 50259, 50359, 50360, 50363, 50364, 50365, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Vocabulary vocabulary(c.size, {});
        const SpecialTokens& s = vocabulary.special();
        EXPECT_EQ(s.endOfText, c.endOfText);
        EXPECT_EQ(s.startOfTranscript, c.startOfTranscript);
        EXPECT_EQ(s.firstLanguage, c.english);
        EXPECT_EQ(s.translate, c.translate);
        EXPECT_EQ(s.transcribe, c.transcribe);
        EXPECT_EQ(s.noSpeech, c.noSpeech);
        EXPECT_EQ(s.noTimestamps, c.noTimestamps);
        EXPECT_EQ(s.timestampBegin, c.timestampBegin);
        EXPECT_EQ(s.timestampEnd, c.size - 1);
        EXPECT_EQ(s.languageCount, c.languageCount);
        EXPECT_EQ(vocabulary.languageToken("yue").has_value(), c.knowsCantonese);
        // The last timestamp reads 30.00 and begin + 120 reads 2.40, which means 1500 steps of
        // 0.02 s. For 51865 that is 51864 − 50364 = 1500.
        EXPECT_EQ(vocabulary.tokenText(s.timestampEnd), "<|30.00|>");
        EXPECT_EQ(vocabulary.tokenText(s.timestampBegin + 120), "<|2.40|>");
        EXPECT_EQ(vocabulary.tokenText(s.firstLanguage + 2), "<|de|>");
        EXPECT_EQ(vocabulary.tokenText(s.endOfText), "<|endoftext|>");
    }
}

TEST(Vocabulary, DecodesBytesAcrossTokensAndKeepsOrSkipsSpecialTokens)
{
    // A character split over two tokens, an invalid byte, and timestamps.
    const Vocabulary vocabulary(51865, {" Caf", "\xC3", "\xA9", "\xFF", " ok"});
    const int32_t begin = vocabulary.special().timestampBegin;
    // Keep spells timestamps in their text form and Skip drops them. Tokens 1 and 2 are joined
    // before their bytes are read as text.
    const std::vector<int32_t> tokens{begin, 0, 1, 2, 4, begin + 120};
    EXPECT_EQ(vocabulary.decode(tokens, SpecialTokenMode::Keep), "<|0.00|> Caf\xC3\xA9 ok<|2.40|>");
    EXPECT_EQ(vocabulary.decode(tokens, SpecialTokenMode::Skip), " Caf\xC3\xA9 ok");
    // Token 1 alone lacks its continuation byte and token 3 is an invalid byte. Each comes out as
    // the same three-byte sequence, followed by " ok".
    EXPECT_EQ(vocabulary.decode({1, 3, 4}, SpecialTokenMode::Skip), "\xEF\xBF\xBD\xEF\xBF\xBD ok");
}
