/*
 * Writes complete Whisper model files in the ggml layout, filled with generated values. write
 * emits a magic number and eleven dimension integers, then the mel filter table from melFilters,
 * then the token list from syntheticVocabulary, then one record per tensor listed by
 * TensorInventory::describe. Each tensor is filled row by row by generateRow and packed by
 * quantizeRow. expectedFileSize repeats the same type choice and record sizes without writing
 * anything, so the two must be changed together. The same params, seed included, always give the
 * same bytes.
 */
#include "ModelFileWriter.h"

#include "Float16.h"
#include "TensorInventory.h"
#include "Vocabulary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vellumark::whisper {

namespace {

class RandomGenerator {
public:
    // The seed is multiplied and offset before use; next then advances the state by a fixed odd
    // step and scrambles each output with xor-shift and multiply rounds, so one seed always yields
    // the same sequence.
    explicit RandomGenerator(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1).
    float symmetric() { return static_cast<float>(next() >> 40) * (2.0f / 16777216.0f) - 1.0f; }

private:
    uint64_t state_;
};

// Folds each byte of the name into the hash by xor, then multiply; write xors the result with the
// seed so that every tensor name gets its own random stream.
uint64_t hashName(const std::string& name)
{
    uint64_t hash = 1469598103934665603ull;
    for (char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

// Emits the low byte first, so the file is little-endian whatever the host byte order.
void writeInt(FILE* file, int32_t value)
{
    uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    std::fwrite(bytes, 1, 4, file);
}

// Stores the half-precision bits low byte first at `target`, which needs two bytes.
void writeHalf(uint8_t* target, float value)
{
    const uint16_t half = floatToHalf(value);
    target[0] = static_cast<uint8_t>(half);
    target[1] = static_cast<uint8_t>(half >> 8);
}

// Little-endian, four bytes at `target`, the layout used for the high-bit word of five-bit blocks.
void writeUint32(uint8_t* target, uint32_t value)
{
    for (int k = 0; k < 4; ++k) {
        target[k] = static_cast<uint8_t>(value >> (8 * k));
    }
}

// Fills one row of a tensor with the values the generator gives it.
void generateRow(const std::string& name, int64_t rowIndex, int64_t rowLength, int64_t columnsInFile,
                 float matrixSpread, RandomGenerator& random, float* row)
{
    // Layer-norm weights are names containing "ln" and ending in ".weight"; they get values in
    // [0.9, 1.1), while biases get values in [-0.05, 0.05).
    const bool isNormWeight = name.size() > 7 && name.find("ln") != std::string::npos &&
                              name.compare(name.size() - 7, 7, ".weight") == 0;
    if (name == "encoder.positional_embedding") {
        // Sinusoids: the first half sin, the second half cos.
        const int64_t half = rowLength / 2;
        // Frequencies fall geometrically from 1 at i = 0 to 1/10000 at i = half - 1; with 64
        // features, half is 32 and the step is log(10000)/31. The row index is the position, so
        // each row is fixed and uses no random values.
        const double increment = std::log(10000.0) / static_cast<double>(half - 1);
        for (int64_t i = 0; i < half; ++i) {
            const double angle = static_cast<double>(rowIndex) * std::exp(-increment * static_cast<double>(i));
            row[i] = static_cast<float>(std::sin(angle));
            row[i + half] = static_cast<float>(std::cos(angle));
        }
        return;
    }
    for (int64_t i = 0; i < rowLength; ++i) {
        const float r = random.symmetric();
        if (isNormWeight) {
            row[i] = 1.0f + 0.1f * r;
        } else if (name.find("bias") != std::string::npos || name.find("_ln.bias") != std::string::npos) {
            row[i] = 0.05f * r;
        } else if (name == "decoder.positional_embedding") {
            row[i] = 0.1f * r;
        } else {
            // Matrix values lie in [-s, s) with s = matrixSpread / sqrt(columnsInFile); with 64
            // columns and a spread of 1 that is [-0.125, 0.125).
            row[i] = matrixSpread * r / std::sqrt(static_cast<float>(columnsInFile));
        }
    }
}

}  // namespace

ModelDimensions ModelFileWriter::dimensionsForShape(ModelShape shape)
{
    ModelDimensions d;
    // Audio and text sides always share the state size and head count; only the layer counts are
    // set apart.
    auto set = [&d](int32_t state, int32_t heads, int32_t audioLayers, int32_t textLayers) {
        d.audioStateSize = d.textStateSize = state;
        d.audioHeadCount = d.textHeadCount = heads;
        d.audioLayerCount = audioLayers;
        d.textLayerCount = textLayers;
    };
    switch (shape) {
    case ModelShape::Test: set(64, 2, 2, 2); break;
    case ModelShape::Tiny: set(384, 6, 4, 4); break;
    case ModelShape::Base: set(512, 8, 6, 6); break;
    case ModelShape::Small: set(768, 12, 12, 12); break;
    }
    return d;
}

ModelFileWriterParams ModelFileWriter::defaultParams(ModelShape shape, TensorType matrixType)
{
    ModelFileWriterParams params;
    params.dimensions = dimensionsForShape(shape);
    params.matrixType = matrixType;
    // The header's file type is derived from the matrix type so the two cannot disagree.
    params.dimensions.fileType = fileTypeForMatrixType(matrixType);
    return params;
}

std::vector<float> ModelFileWriter::melFilters(int bandCount)
{
    // Linear below 1000 Hz at 3 mels per 200 Hz, logarithmic above with 27 mels per factor of 6.4;
    // melToHertz is its inverse.
    auto hertzToMel = [](double f) {
        const double minLogHertz = 1000.0, minLogMel = 15.0, logStep = std::log(6.4) / 27.0;
        return f < minLogHertz ? f / (200.0 / 3.0) : minLogMel + std::log(f / minLogHertz) / logStep;
    };
    auto melToHertz = [](double m) {
        const double minLogHertz = 1000.0, minLogMel = 15.0, logStep = std::log(6.4) / 27.0;
        return m < minLogMel ? m * (200.0 / 3.0) : minLogHertz * std::exp(logStep * (m - minLogMel));
    };
    // bandCount + 2 edges, evenly spaced in mels from 0 to the mel value of 8000 Hz; band m rises
    // from edge m, peaks at edge m + 1 and falls to edge m + 2.
    std::vector<double> edges(static_cast<size_t>(bandCount + 2));
    const double maxMel = hertzToMel(8000.0);
    for (int i = 0; i < bandCount + 2; ++i) {
        edges[static_cast<size_t>(i)] = melToHertz(maxMel * i / (bandCount + 1));
    }
    std::vector<float> filters(static_cast<size_t>(bandCount) * 201);
    for (int m = 0; m < bandCount; ++m) {
        const double low = edges[static_cast<size_t>(m)], centre = edges[static_cast<size_t>(m + 1)],
                     high = edges[static_cast<size_t>(m + 2)];
        for (int k = 0; k < 201; ++k) {
            // Bin k sits at 40k Hz, so the 201 bins span 0 to 8000 Hz.
            const double f = 40.0 * k;
            const double weight = std::max(0.0, std::min((f - low) / (centre - low), (high - f) / (high - centre)));
            // A triangle with peak 1 over a base of (high - low) has area (high - low)/2, so
            // scaling by 2/(high - low) gives every band unit area.
            filters[static_cast<size_t>(m) * 201 + static_cast<size_t>(k)] = static_cast<float>(weight * 2.0 / (high - low));
        }
    }
    return filters;
}

std::vector<std::string> ModelFileWriter::syntheticVocabulary(bool multilingual)
{
    std::vector<std::string> tokens;
    // 256 byte tokens, 50000 generated words for ids 256 to 50255, and one final token: 50257 in
    // all, whatever the vocabulary size in the dimensions.
    tokens.reserve(50257);
    // The 256 single bytes in the byte-level order: printable ranges first, then the rest.
    std::vector<bool> used(256, false);
    auto addRange = [&](int first, int last) {
        for (int b = first; b <= last; ++b) {
            tokens.emplace_back(1, static_cast<char>(b));
            used[static_cast<size_t>(b)] = true;
        }
    };
    addRange('!', '~');
    addRange(0xA1, 0xAC);
    addRange(0xAE, 0xFF);
    for (int b = 0; b < 256; ++b) {
        if (!used[static_cast<size_t>(b)]) {
            tokens.emplace_back(1, static_cast<char>(b));
        }
    }
    // Synthetic words for the merged tokens, alternately with a leading space.
    static const char consonants[] = "bcdfghjklmnprstvwz";
    static const char vowels[] = "aeiou";
    // Each id is written in mixed radix 18 and 5 as consonant-vowel pairs, least significant
    // first; id 256 gives " guda" (even, so a leading space) and id 257 gives "huda".
    for (int id = 256; id < 50256; ++id) {
        std::string word = (id % 2 == 0) ? " " : "";
        int value = id;
        do {
            word += consonants[value % 18];
            value /= 18;
            word += vowels[value % 5];
            value /= 5;
        } while (value > 0);
        tokens.push_back(word);
    }
    // The last token depends only on the multilingual flag.
    tokens.push_back(multilingual ? std::string() : std::string("<|endoftext|>"));
    return tokens;
}

void ModelFileWriter::quantizeRow(TensorType type, const float* values, int64_t valueCount, uint8_t* output)
{
    switch (type) {
    case TensorType::F32:
        std::memcpy(output, values, static_cast<size_t>(valueCount) * 4);
        return;
    case TensorType::F16:
        for (int64_t i = 0; i < valueCount; ++i) {
            writeHalf(output + 2 * i, values[i]);
        }
        return;
    default:
        break;
    }
    // Block types pack 32 values per block of bytesPerBlock(type) bytes; values after the last
    // full block are not written.
    const int blockBytes = bytesPerBlock(type);
    for (int64_t b = 0; b < valueCount / 32; ++b) {
        const float* x = values + b * 32;
        uint8_t* block = output + b * blockBytes;
        float minimum = x[0], maximum = x[0], signedMax = x[0];
        for (int j = 0; j < 32; ++j) {
            minimum = std::min(minimum, x[j]);
            maximum = std::max(maximum, x[j]);
            if (std::fabs(x[j]) > std::fabs(signedMax)) signedMax = x[j];
        }
        if (type == TensorType::Q8_0) {
            // The scale maps the largest magnitude to 127; a block whose largest magnitude is 12.7
            // gets scale 0.1, and 5.0 is stored as 50. An all-zero block gets scale 0 and all-zero
            // codes.
            const float scale = std::max(std::fabs(minimum), std::fabs(maximum)) / 127.0f;
            writeHalf(block, scale);
            for (int j = 0; j < 32; ++j) {
                const float q = scale > 0 ? std::nearbyint(x[j] / scale) : 0.0f;
                block[2 + j] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(q, -127.0f, 127.0f)));
            }
        } else if (type == TensorType::Q5_0 || type == TensorType::Q5_1 || type == TensorType::Q4_0 ||
                   type == TensorType::Q4_1) {
            const bool fiveBits = type == TensorType::Q5_0 || type == TensorType::Q5_1;
            const bool withMinimum = type == TensorType::Q5_1 || type == TensorType::Q4_1;
            const int levels = fiveBits ? 32 : 16;
            float scale, offset;
            if (withMinimum) {
                // With a minimum, codes run from minimum in steps covering the whole range;
                // without one, the value of largest magnitude maps to code 0. For four bits,
                // signedMax = 2.0 gives scale -0.25, so 2.0 becomes 0 + 8 minus 8 = 0 and -2.0
                // becomes 16, clamped to 15.
                scale = (maximum - minimum) / static_cast<float>(levels - 1);
                offset = minimum;
            } else {
                scale = signedMax / static_cast<float>(-levels / 2);
                offset = 0.0f;
            }
            writeHalf(block, scale);
            if (withMinimum) writeHalf(block + 2, offset);
            // Block layout: scale, then the minimum for the _1 types, then for five-bit types the
            // 32-bit word of fifth bits, then 16 bytes of low nibbles.
            uint8_t* nibbles = block + (withMinimum ? 4 : 2) + (fiveBits ? 4 : 0);
            uint32_t highBits = 0;
            int units[32];
            for (int j = 0; j < 32; ++j) {
                float u = scale != 0.0f ? (x[j] - offset) / scale : 0.0f;
                if (!withMinimum) u += static_cast<float>(levels / 2);
                units[j] = std::clamp(static_cast<int>(std::nearbyint(u)), 0, levels - 1);
            }
            for (int j = 0; j < 16; ++j) {
                // Byte j holds value j in its low nibble and value j + 16 in its high nibble; the
                // fifth bit of value j goes to bit j of highBits.
                nibbles[j] = static_cast<uint8_t>((units[j] & 0x0f) | ((units[j + 16] & 0x0f) << 4));
                highBits |= static_cast<uint32_t>((units[j] >> 4) & 1) << j;
                highBits |= static_cast<uint32_t>((units[j + 16] >> 4) & 1) << (j + 16);
            }
            if (fiveBits) writeUint32(block + (withMinimum ? 4 : 2), highBits);
        }
    }
}

uint64_t ModelFileWriter::expectedFileSize(const ModelFileWriterParams& params)
{
    const ModelDimensions& d = params.dimensions;
    // Header: 48 bytes for the magic and eleven dimensions, 8 for the filter table's two sizes, 4
    // per filter value, and 4 for the token count.
    uint64_t size = 48 + 8 + 4ull * static_cast<uint64_t>(d.melBandCount) * 201 + 4;
    for (const auto& token : syntheticVocabulary(Vocabulary::isMultilingualSize(d.vocabularySize))) {
        size += 4 + token.size();
    }
    for (const auto& tensor : TensorInventory::describe(d)) {
        // Must pick the same type as write: matrices take the matrix type, convolutions F32 only
        // when matrices are F32 and F16 otherwise, all else F32.
        TensorType type = tensor.kind == TensorKind::Matrix ? params.matrixType
                          : tensor.kind == TensorKind::Convolution
                              ? (params.matrixType == TensorType::F32 ? TensorType::F32 : TensorType::F16)
                              : TensorType::F32;
        // Each record has three integers (dimension count, name length, type), one integer per
        // dimension, the name, and one packed row of shape[0] values per remaining element group.
        size += 12 + 4 * tensor.shape.size() + tensor.name.size() +
                rowByteSize(type, tensor.shape[0]) * static_cast<uint64_t>(tensor.elementCount() / tensor.shape[0]);
    }
    return size;
}

bool ModelFileWriter::write(const std::string& path, const ModelFileWriterParams& params, std::string* error)
{
    const ModelDimensions& d = params.dimensions;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        if (error) *error = "cannot create " + path;
        return false;
    }
    // Closes the file on every return path, including the error returns below.
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, &std::fclose);
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    writeInt(file, 0x67676d6c);
    for (int32_t value : {d.vocabularySize, d.audioContextLength, d.audioStateSize, d.audioHeadCount,
                          d.audioLayerCount, d.textContextLength, d.textStateSize, d.textHeadCount,
                          d.textLayerCount, d.melBandCount, d.fileType}) {
        writeInt(file, value);
    }
    writeInt(file, d.melBandCount);
    writeInt(file, 201);
    const std::vector<float> filters = melFilters(d.melBandCount);
    std::fwrite(filters.data(), 4, filters.size(), file);
    const std::vector<std::string> tokens = syntheticVocabulary(Vocabulary::isMultilingualSize(d.vocabularySize));
    writeInt(file, static_cast<int32_t>(tokens.size()));
    for (const auto& token : tokens) {
        writeInt(file, static_cast<int32_t>(token.size()));
        std::fwrite(token.data(), 1, token.size(), file);
    }

    std::vector<float> row;
    std::vector<uint8_t> packed;
    for (const auto& description : TensorInventory::describe(d)) {
        std::string name = description.name;
        std::vector<int32_t> shape = description.shape;
        TensorType type = description.kind == TensorKind::Matrix ? params.matrixType
                          : description.kind == TensorKind::Convolution
                              ? (params.matrixType == TensorType::F32 ? TensorType::F32 : TensorType::F16)
                              : TensorType::F32;
        // The hook may rewrite name, shape and type in these copies; the record and payload follow
        // the edited values, while the seed, the generated values and the column count below still
        // come from the unedited description.
        if (params.editTensor && !params.editTensor(name, shape, type)) {
            continue;
        }
        writeInt(file, static_cast<int32_t>(shape.size()));
        writeInt(file, static_cast<int32_t>(name.size()));
        writeInt(file, static_cast<int32_t>(type));
        int64_t elementCount = 1;
        for (int32_t size : shape) {
            writeInt(file, size);
            elementCount *= size;
        }
        std::fwrite(name.data(), 1, name.size(), file);
        // Weights depend on the seed and the tensor's name only, so files of
        // different types hold the same values up to quantization.
        RandomGenerator random(params.seed ^ hashName(description.name));
        const int64_t rowLength = shape[0];
        const int64_t rowCount = elementCount / rowLength;
        row.resize(static_cast<size_t>(rowLength));
        // The extra 64 bytes are slack past the packed row; only rowByteSize bytes are written.
        packed.resize(rowByteSize(type, rowLength) + 64);
        // For convolutions the spread divides by the product of the first two dimensions, for
        // other tensors by the row length.
        const int64_t columns = description.kind == TensorKind::Convolution
                                    ? static_cast<int64_t>(description.shape[0]) * description.shape[1]
                                    : description.shape[0];
        for (int64_t r = 0; r < rowCount; ++r) {
            generateRow(description.name, r, rowLength, columns, params.weightScale, random, row.data());
            quantizeRow(type, row.data(), rowLength, packed.data());
            std::fwrite(packed.data(), 1, rowByteSize(type, rowLength), file);
        }
    }
    // Write errors are checked only once, after all output, through the stream's error flag.
    if (std::ferror(file)) {
        if (error) *error = "write error on " + path;
        return false;
    }
    return true;
}

}  // namespace vellumark::whisper
