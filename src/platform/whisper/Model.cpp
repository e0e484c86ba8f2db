/*
 * Loads a model file into a Model. ModelLoader::run reads and checks the header dimensions, then
 * the mel filters, the vocabulary and the tensor records. It then binds named tensors to the
 * encoder and decoder weight structures and picks the alignment heads. Every failure is thrown as
 * a LoadFailure holding a LoadError and a detail string. Model::load turns that, or
 * std::bad_alloc, into a null result with the error reported. Tensor bytes live in 64-byte aligned
 * blocks recorded in Model::buffers_ as they are allocated, so the Model destructor frees them
 * whether or not loading finished.
 */
#include "Model.h"

#include "Float16.h"
#include "TensorInventory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

namespace vellumark::whisper {

namespace {

// Compared with the first four bytes of the file read as a little-endian 32-bit integer.
constexpr uint32_t fileMagic = 0x67676d6c;

// One tensor record as read: its stored type, its raw bytes inside a Model buffer and its shape as
// given in the file.
struct LoadedTensor {
    TensorType type = TensorType::F32;
    const uint8_t* data = nullptr;
    std::vector<int32_t> shape;
};

// Thrown anywhere inside ModelLoader and caught only in Model::load, which copies both fields to
// its out-parameters.
struct LoadFailure {
    LoadError error;
    std::string detail;
};

}  // namespace

// Reads a model file record by record; every read is checked so that a
// truncated or foreign file ends in a LoadError, never in a crash.
class ModelLoader {
public:
    explicit ModelLoader(FILE* file) : file_(file) {}

    // The order is fixed by the file, since each step reads on from where the previous one
    // stopped. bindWeights also needs the filled tensor map and the layer counts from the header.
    void run(Model& model)
    {
        readHeader(model);
        readMelFilters(model);
        readVocabulary(model);
        readTensors(model);
        bindWeights(model);
    }

private:
    bool readBytes(void* target, size_t size)
    {
        // A zero size succeeds without calling fread, so empty token strings are accepted.
        return size == 0 || std::fread(target, 1, size, file_) == size;
    }

    // errorOnEnd lets each caller report which section of the file ran short.
    int32_t readInt(LoadError errorOnEnd)
    {
        uint8_t bytes[4];
        if (!readBytes(bytes, 4)) {
            throw LoadFailure{errorOnEnd, {}};
        }
        return static_cast<int32_t>(readUint32(bytes));
    }

    void readHeader(Model& model)
    {
        uint8_t magic[4];
        if (!readBytes(magic, 4)) {
            throw LoadFailure{LoadError::TruncatedHeader, {}};
        }
        if (readUint32(magic) != fileMagic) {
            throw LoadFailure{LoadError::WrongMagic, {}};
        }
        ModelDimensions& d = model.dimensions_;
        d.vocabularySize = readInt(LoadError::TruncatedHeader);
        d.audioContextLength = readInt(LoadError::TruncatedHeader);
        d.audioStateSize = readInt(LoadError::TruncatedHeader);
        d.audioHeadCount = readInt(LoadError::TruncatedHeader);
        d.audioLayerCount = readInt(LoadError::TruncatedHeader);
        d.textContextLength = readInt(LoadError::TruncatedHeader);
        d.textStateSize = readInt(LoadError::TruncatedHeader);
        d.textHeadCount = readInt(LoadError::TruncatedHeader);
        d.textLayerCount = readInt(LoadError::TruncatedHeader);
        d.melBandCount = readInt(LoadError::TruncatedHeader);
        d.fileType = readInt(LoadError::TruncatedHeader);

        // Only audioContextLength 1500 passes, which the encoder's fixed 3000-frame windows rely
        // on. Text and audio widths must be equal, and each width must split evenly into heads.
        const bool valid = d.vocabularySize >= 51864 && d.vocabularySize <= 51866 && d.audioContextLength == 1500 &&
                           d.audioStateSize > 0 && d.audioStateSize <= 8192 && d.audioStateSize % 32 == 0 &&
                           d.audioHeadCount > 0 && d.audioStateSize % d.audioHeadCount == 0 &&
                           d.audioLayerCount > 0 && d.audioLayerCount <= 128 && d.textContextLength >= 16 &&
                           d.textContextLength <= 4096 && d.textStateSize == d.audioStateSize &&
                           d.textHeadCount > 0 && d.textStateSize % d.textHeadCount == 0 && d.textLayerCount > 0 &&
                           d.textLayerCount <= 128 && d.melBandCount > 0 && d.melBandCount <= 256;
        if (!valid) {
            throw LoadFailure{LoadError::InvalidDimensions, {}};
        }
        // The file type also sets model.matrixType_; an unknown one is reported with its number as
        // the detail.
        if (d.fileType < 0 || !matrixTypeForFileType(d.fileType, model.matrixType_)) {
            throw LoadFailure{LoadError::UnsupportedFileType, std::to_string(d.fileType)};
        }
    }

    void readMelFilters(Model& model)
    {
        const int32_t bandCount = readInt(LoadError::TruncatedHeader);
        const int32_t binCount = readInt(LoadError::TruncatedHeader);
        // The 201 bins must match the 400-point real DFT used by MelSpectrogram.
        if (bandCount != model.dimensions_.melBandCount || binCount != 201) {
            throw LoadFailure{LoadError::InvalidMelFilters, {}};
        }
        model.melFilters_.resize(static_cast<size_t>(bandCount) * 201);
        // The filter floats are copied byte for byte into the vector, so the file has to hold them
        // in the host's float layout.
        if (!readBytes(model.melFilters_.data(), model.melFilters_.size() * 4)) {
            throw LoadFailure{LoadError::TruncatedHeader, "mel filters"};
        }
    }

    void readVocabulary(Model& model)
    {
        const SpecialTokens special = Vocabulary::specialTokensForSize(model.dimensions_.vocabularySize);
        const int32_t count = readInt(LoadError::TruncatedHeader);
        // At most endOfText + 1 token strings are accepted; the special ids come from the
        // vocabulary size rather than from the file.
        if (count < 0 || count > special.endOfText + 1) {
            throw LoadFailure{LoadError::InvalidVocabulary, "token count " + std::to_string(count)};
        }
        std::vector<std::string> tokens(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            const int32_t length = readInt(LoadError::TruncatedHeader);
            // Each token is at most 4096 bytes, so a corrupt length cannot trigger a huge
            // allocation.
            if (length < 0 || length > 4096) {
                throw LoadFailure{LoadError::InvalidVocabulary, "token " + std::to_string(i)};
            }
            tokens[static_cast<size_t>(i)].resize(static_cast<size_t>(length));
            if (!readBytes(tokens[static_cast<size_t>(i)].data(), static_cast<size_t>(length))) {
                throw LoadFailure{LoadError::TruncatedHeader, "vocabulary"};
            }
        }
        model.vocabulary_ = Vocabulary(model.dimensions_.vocabularySize, std::move(tokens));
    }

    void* allocate(Model& model, const std::string& name, size_t bytes)
    {
        // aligned_alloc expects a size that is a multiple of the alignment, so 100 bytes become
        // 128 and 0 becomes 64.
        const size_t rounded = (bytes + 63) / 64 * 64;
        void* memory = std::aligned_alloc(64, rounded == 0 ? 64 : rounded);
        if (memory == nullptr) {
            throw LoadFailure{LoadError::OutOfMemory, name};
        }
        // Recorded before returning, so a failure later in the load still leaves the block to the
        // Model destructor.
        model.buffers_.emplace_back(name, memory);
        return memory;
    }

    void readTensors(Model& model)
    {
        const std::vector<TensorDescription> expected = TensorInventory::describe(model.dimensions_);
        // byName points into `expected`, which is not modified for the rest of the function, so
        // the pointers stay valid.
        std::map<std::string, const TensorDescription*> byName;
        for (const auto& description : expected) {
            byName[description.name] = &description;
        }
        while (true) {
            uint8_t first[4];
            const size_t got = std::fread(first, 1, 4, file_);
            // End of file exactly at a record boundary is the normal end; a partial record header
            // is an error.
            if (got == 0 && std::feof(file_)) {
                break;
            }
            if (got != 4) {
                throw LoadFailure{LoadError::InvalidTensorHeader, "record header"};
            }
            const int32_t dimensionCount = static_cast<int32_t>(readUint32(first));
            const int32_t nameLength = readInt(LoadError::InvalidTensorHeader);
            const int32_t rawType = readInt(LoadError::InvalidTensorHeader);
            // Dimension count and name length are bounded before either is used to size a vector
            // or string.
            if (dimensionCount < 1 || dimensionCount > 4 || nameLength < 1 || nameLength > 512) {
                throw LoadFailure{LoadError::InvalidTensorHeader, {}};
            }
            std::vector<int32_t> shape(static_cast<size_t>(dimensionCount));
            for (auto& size : shape) {
                size = readInt(LoadError::InvalidTensorHeader);
            }
            std::string name(static_cast<size_t>(nameLength), '\0');
            if (!readBytes(name.data(), name.size())) {
                throw LoadFailure{LoadError::InvalidTensorHeader, {}};
            }
            const auto found = byName.find(name);
            if (found == byName.end()) {
                throw LoadFailure{LoadError::UnknownTensor, name};
            }
            // A second record with the same name is rejected rather than replacing the first.
            if (tensors_.count(name) != 0) {
                throw LoadFailure{LoadError::DuplicateTensor, name};
            }
            const TensorDescription& description = *found->second;
            // The shape must equal the inventory's shape exactly, dimension by dimension and in
            // the same order.
            if (shape != description.shape) {
                throw LoadFailure{LoadError::WrongTensorShape, name};
            }
            if (!isSupportedTensorType(rawType) ||
                !TensorInventory::typeAllowed(description.kind, static_cast<TensorType>(rawType))) {
                throw LoadFailure{LoadError::WrongTensorType, name};
            }
            const auto type = static_cast<TensorType>(rawType);
            // shape[0] is the length of one stored row and must be a whole number of the type's
            // blocks.
            if (shape[0] % valuesPerBlock(type) != 0) {
                throw LoadFailure{LoadError::WrongTensorShape, name};
            }
            // Bytes = the bytes of one shape[0]-value row times the row count elementCount /
            // shape[0].
            const size_t bytes = rowByteSize(type, shape[0]) * static_cast<size_t>(description.elementCount() / shape[0]);
            auto* data = static_cast<uint8_t*>(allocate(model, name, bytes));
            if (!readBytes(data, bytes)) {
                throw LoadFailure{LoadError::TruncatedTensorData, name};
            }
            // weightBytes_ sums the raw tensor bytes as stored, before any conversion.
            model.weightBytes_ += bytes;
            tensors_[name] = LoadedTensor{type, data, shape};
        }
        // After the last record, every described tensor must have appeared; the first absent one
        // is named in the detail.
        for (const auto& description : expected) {
            if (tensors_.count(description.name) == 0) {
                throw LoadFailure{LoadError::MissingTensor, description.name};
            }
        }
    }

    // Hands out the raw bytes as floats; the memory stays owned by Model::buffers_.
    const float* vector(const std::string& name) { return reinterpret_cast<const float*>(tensors_.at(name).data); }

    WeightMatrix matrix(const std::string& name)
    {
        const LoadedTensor& tensor = tensors_.at(name);
        // The row length shape[0] and the row count shape[1] are passed in the opposite order from
        // the file's shape.
        return WeightMatrix(tensor.type, tensor.shape[1], tensor.shape[0], tensor.data);
    }

    std::vector<float> convolution(const std::string& name)
    {
        const LoadedTensor& tensor = tensors_.at(name);
        int64_t count = 1;
        for (int32_t size : tensor.shape) {
            count *= size;
        }
        std::vector<float> values(static_cast<size_t>(count));
        // All elements are dequantized as one run into a float vector that Model keeps.
        dequantizeRow(tensor.type, tensor.data, count, values.data());
        return values;
    }

    LayerNormWeights norm(const std::string& prefix) { return {vector(prefix + ".weight"), vector(prefix + ".bias")}; }

    AttentionWeights attention(const std::string& prefix)
    {
        AttentionWeights weights;
        weights.query = matrix(prefix + "query.weight");
        weights.queryBias = vector(prefix + "query.bias");
        weights.key = matrix(prefix + "key.weight");
        weights.value = matrix(prefix + "value.weight");
        weights.valueBias = vector(prefix + "value.bias");
        weights.out = matrix(prefix + "out.weight");
        weights.outBias = vector(prefix + "out.bias");
        return weights;
    }

    MlpWeights mlp(const std::string& prefix)
    {
        return {matrix(prefix + "mlp.0.weight"), vector(prefix + "mlp.0.bias"), matrix(prefix + "mlp.2.weight"),
                vector(prefix + "mlp.2.bias")};
    }

    // Frees a block that is no longer needed and nulls its entry, so the destructor's later
    // free(nullptr) does nothing.
    void releaseTensor(Model& model, const std::string& name)
    {
        for (auto& [bufferName, memory] : model.buffers_) {
            if (bufferName == name && memory != nullptr) {
                std::free(memory);
                memory = nullptr;
            }
        }
    }

    void bindWeights(Model& model)
    {
        // The convolution weights are converted first and released only afterwards, since
        // convolution() reads the raw bytes.
        model.convolution1Weight_ = convolution("encoder.conv1.weight");
        model.convolution2Weight_ = convolution("encoder.conv2.weight");
        releaseTensor(model, "encoder.conv1.weight");
        releaseTensor(model, "encoder.conv2.weight");
        model.convolution1Bias_ = vector("encoder.conv1.bias");
        model.convolution2Bias_ = vector("encoder.conv2.bias");
        model.encoderPositionalEmbedding_ = vector("encoder.positional_embedding");
        for (int32_t i = 0; i < model.dimensions_.audioLayerCount; ++i) {
            // The prefix ends with a dot, and the helpers append the rest of each name, as in
            // "attn.query.weight".
            const std::string prefix = "encoder.blocks." + std::to_string(i) + ".";
            EncoderLayerWeights layer;
            layer.attentionNorm = norm(prefix + "attn_ln");
            layer.attention = attention(prefix + "attn.");
            layer.mlpNorm = norm(prefix + "mlp_ln");
            layer.mlp = mlp(prefix);
            model.encoderLayers_.push_back(layer);
        }
        model.encoderFinalNorm_ = norm("encoder.ln_post");
        model.tokenEmbedding_ = matrix("decoder.token_embedding.weight");
        model.decoderPositionalEmbedding_ = vector("decoder.positional_embedding");
        for (int32_t i = 0; i < model.dimensions_.textLayerCount; ++i) {
            const std::string prefix = "decoder.blocks." + std::to_string(i) + ".";
            DecoderLayerWeights layer;
            layer.attentionNorm = norm(prefix + "attn_ln");
            layer.attention = attention(prefix + "attn.");
            layer.crossAttentionNorm = norm(prefix + "cross_attn_ln");
            layer.crossAttention = attention(prefix + "cross_attn.");
            layer.mlpNorm = norm(prefix + "mlp_ln");
            layer.mlp = mlp(prefix);
            model.decoderLayers_.push_back(layer);
        }
        model.decoderFinalNorm_ = norm("decoder.ln");
        // Also stores the matched model name, which is left empty when no table entry fits.
        model.alignmentHeads_ = Model::alignmentHeadsFor(model.dimensions_, &model.knownModelName_);
    }

    FILE* file_;
    std::map<std::string, LoadedTensor> tensors_;
};

Model::~Model()
{
    // Entries already released hold null, which free accepts.
    for (auto& buffer : buffers_) {
        std::free(buffer.second);
    }
}

std::unique_ptr<Model> Model::load(const std::string& path, LoadError* error, std::string* detail)
{
    // The out-parameters are optional and reset first, so a success reports None with an empty
    // detail.
    if (error) *error = LoadError::None;
    if (detail) detail->clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (error) *error = LoadError::CannotOpenFile;
        if (detail) *detail = path;
        return nullptr;
    }
    // A 1 MiB fully buffered stream turns the many small fixed-size reads into few system reads.
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    // Held by unique_ptr, so on any failure the partial model and its buffers are destroyed on
    // return.
    std::unique_ptr<Model> model(new Model());
    try {
        ModelLoader loader(file);
        loader.run(*model);
    } catch (const LoadFailure& failure) {
        std::fclose(file);
        if (error) *error = failure.error;
        if (detail) *detail = failure.detail;
        return nullptr;
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        if (error) *error = LoadError::OutOfMemory;
        return nullptr;
    }
    // The file is closed on each path, success or failure.
    std::fclose(file);
    return model;
}

// Matches the audio width, the audio and text layer counts and whether the vocabulary is
// English-only against the table. The first match supplies its (layer, head) pairs and its name.
std::vector<AlignmentHead> Model::alignmentHeadsFor(const ModelDimensions& d, std::string* modelName)
{
    struct Known {
        const char* name;
        int32_t state, audioLayers, textLayers;
        bool english;
        std::vector<AlignmentHead> heads;
    };
    static const std::vector<Known> known = {
        {"tiny.en", 384, 4, 4, true, {{1, 0}, {2, 0}, {2, 5}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}}},
        {"tiny", 384, 4, 4, false, {{2, 2}, {3, 0}, {3, 2}, {3, 3}, {3, 4}, {3, 5}}},
        {"base.en", 512, 6, 6, true, {{3, 3}, {4, 7}, {5, 1}, {5, 5}, {5, 7}}},
        {"base", 512, 6, 6, false, {{3, 1}, {4, 2}, {4, 3}, {4, 7}, {5, 1}, {5, 2}, {5, 4}, {5, 6}}},
        {"small.en", 768, 12, 12, true,
         {{6, 6}, {7, 0}, {7, 3}, {7, 8}, {8, 2}, {8, 5}, {8, 7}, {9, 0}, {9, 4}, {9, 8},
          {9, 10}, {10, 0}, {10, 1}, {10, 2}, {10, 3}, {10, 6}, {10, 11}, {11, 2}, {11, 4}}},
        {"small", 768, 12, 12, false,
         {{5, 3}, {5, 9}, {8, 0}, {8, 4}, {8, 7}, {8, 8}, {9, 0}, {9, 7}, {9, 9}, {10, 5}}},
        {"medium.en", 1024, 24, 24, true,
         {{11, 4}, {14, 1}, {14, 12}, {14, 14}, {15, 4}, {16, 0}, {16, 4}, {16, 9}, {17, 12},
          {17, 14}, {18, 7}, {18, 10}, {18, 15}, {20, 0}, {20, 3}, {20, 9}, {20, 14}, {21, 12}}},
        {"medium", 1024, 24, 24, false, {{13, 15}, {15, 4}, {15, 15}, {16, 1}, {20, 0}, {23, 4}}},
        {"large-v3-turbo", 1280, 32, 4, false, {{2, 4}, {2, 11}, {3, 3}, {3, 6}, {3, 11}, {3, 14}}},
    };
    // English-only versus multilingual is decided from the vocabulary size alone.
    const bool english = !Vocabulary::isMultilingualSize(d.vocabularySize);
    for (const auto& entry : known) {
        if (entry.state == d.audioStateSize && entry.audioLayers == d.audioLayerCount &&
            entry.textLayers == d.textLayerCount && entry.english == english) {
            if (modelName) *modelName = entry.name;
            return entry.heads;
        }
    }
    // The 1280-wide, 32/32-layer shape is matched only with vocabulary size 51866; with any other
    // vocabulary size that shape falls through to the generic list.
    if (d.audioStateSize == 1280 && d.audioLayerCount == 32 && d.textLayerCount == 32 && d.vocabularySize == 51866) {
        if (modelName) *modelName = "large-v3";
        return {{7, 0}, {10, 17}, {12, 18}, {13, 12}, {16, 1}, {17, 14}, {19, 11}, {21, 4}, {24, 1}, {25, 6}};
    }
    // Unknown model (e.g. a generated test model): every head of the second
    // half of the decoder layers.
    if (modelName) modelName->clear();
    std::vector<AlignmentHead> heads;
    // Layers start at textLayerCount/2: 4 layers with 6 heads give layers 2 and 3, which is 12
    // heads; with 5 layers, layers 2 to 4.
    for (int layer = d.textLayerCount / 2; layer < d.textLayerCount; ++layer) {
        for (int head = 0; head < d.textHeadCount; ++head) {
            heads.push_back({layer, head});
        }
    }
    return heads;
}

}  // namespace vellumark::whisper
