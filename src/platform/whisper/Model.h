#pragma once

// A loaded Whisper model: dimensions, mel filters, vocabulary and weights.
// A Model is immutable once loaded and may be shared by any number of
// RunState objects on any threads.

#include "Vocabulary.h"
#include "WeightMatrix.h"
#include "WhisperTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vellumark::whisper {

struct LayerNormWeights {
    const float* weight = nullptr;
    const float* bias = nullptr;
};

struct AttentionWeights {
    WeightMatrix query;
    const float* queryBias = nullptr;
    WeightMatrix key;  // no bias
    WeightMatrix value;
    const float* valueBias = nullptr;
    WeightMatrix out;
    const float* outBias = nullptr;
};

struct MlpWeights {
    WeightMatrix up;  // [4d][d]
    const float* upBias = nullptr;
    WeightMatrix down;  // [d][4d]
    const float* downBias = nullptr;
};

struct EncoderLayerWeights {
    LayerNormWeights attentionNorm;
    AttentionWeights attention;
    LayerNormWeights mlpNorm;
    MlpWeights mlp;
};

struct DecoderLayerWeights {
    LayerNormWeights attentionNorm;
    AttentionWeights attention;
    LayerNormWeights crossAttentionNorm;
    AttentionWeights crossAttention;
    LayerNormWeights mlpNorm;
    MlpWeights mlp;
};

// A (decoder layer, head) pair whose cross-attention follows the speech.
struct AlignmentHead {
    int layer = 0;
    int head = 0;
    bool operator==(const AlignmentHead&) const = default;
};


class Model {
public:
    // Loads a ggml Whisper model file. On failure returns null and sets
    // `error` (and `detail`, e.g. the tensor name, when given).
    static std::unique_ptr<Model> load(const std::string& path, LoadError* error = nullptr,
                                       std::string* detail = nullptr);

    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    const ModelDimensions& dimensions() const { return dimensions_; }
    const Vocabulary& vocabulary() const { return vocabulary_; }
    TensorType matrixType() const { return matrixType_; }
    // Name of the matching published model ("tiny", "base.en", ...), empty when unknown.
    const std::string& knownModelName() const { return knownModelName_; }
    // Alignment heads of the known model, or all heads of the second half of
    // the decoder layers when the model is not one of the published ones.
    const std::vector<AlignmentHead>& alignmentHeads() const { return alignmentHeads_; }
    // Bytes of weights held in memory.
    size_t weightBytes() const { return weightBytes_; }

    // [melBandCount][201] filters.
    const std::vector<float>& melFilters() const { return melFilters_; }

    const std::vector<float>& convolution1Weight() const { return convolution1Weight_; }  // [d][M][3]
    const float* convolution1Bias() const { return convolution1Bias_; }
    const std::vector<float>& convolution2Weight() const { return convolution2Weight_; }  // [d][d][3]
    const float* convolution2Bias() const { return convolution2Bias_; }
    const float* encoderPositionalEmbedding() const { return encoderPositionalEmbedding_; }  // [1500][d]
    const std::vector<EncoderLayerWeights>& encoderLayers() const { return encoderLayers_; }
    const LayerNormWeights& encoderFinalNorm() const { return encoderFinalNorm_; }

    const WeightMatrix& tokenEmbedding() const { return tokenEmbedding_; }  // [vocabulary][d]
    const float* decoderPositionalEmbedding() const { return decoderPositionalEmbedding_; }  // [448][d]
    const std::vector<DecoderLayerWeights>& decoderLayers() const { return decoderLayers_; }
    const LayerNormWeights& decoderFinalNorm() const { return decoderFinalNorm_; }

    static std::vector<AlignmentHead> alignmentHeadsFor(const ModelDimensions& dimensions, std::string* modelName);

private:
    Model() = default;
    friend class ModelLoader;

    ModelDimensions dimensions_;
    TensorType matrixType_ = TensorType::F16;
    Vocabulary vocabulary_;
    std::string knownModelName_;
    std::vector<AlignmentHead> alignmentHeads_;
    std::vector<float> melFilters_;
    std::vector<std::pair<std::string, void*>> buffers_;  // owned aligned allocations
    size_t weightBytes_ = 0;

    std::vector<float> convolution1Weight_;
    const float* convolution1Bias_ = nullptr;
    std::vector<float> convolution2Weight_;
    const float* convolution2Bias_ = nullptr;
    const float* encoderPositionalEmbedding_ = nullptr;
    std::vector<EncoderLayerWeights> encoderLayers_;
    LayerNormWeights encoderFinalNorm_;

    WeightMatrix tokenEmbedding_;
    const float* decoderPositionalEmbedding_ = nullptr;
    std::vector<DecoderLayerWeights> decoderLayers_;
    LayerNormWeights decoderFinalNorm_;
};

}  // namespace vellumark::whisper
