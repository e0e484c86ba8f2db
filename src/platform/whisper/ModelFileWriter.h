#pragma once

// Writes Whisper model files with random weights and the exact layout of a
// real file (header, mel filters, a synthetic vocabulary, every tensor).
// Used by tests, benchmarks and anyone who needs a loadable model without
// downloading one.

#include "WhisperTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vellumark::whisper {

enum class ModelShape {
    Test,   // very small: 64 features, 2 heads, 2+2 layers (fast tests)
    Tiny,   // 384 features, 6 heads, 4+4 layers
    Base,   // 512 features, 8 heads, 6+6 layers
    Small,  // 768 features, 12 heads, 12+12 layers
};

struct ModelFileWriterParams {
    ModelDimensions dimensions;
    TensorType matrixType = TensorType::F16;
    uint64_t seed = 1;
    // Spread of the random matrix weights, relative to 1/sqrt(input size).
    float weightScale = 1.0f;
    // Optional hook to build faulty files: called for every tensor before it
    // is written; it may change the name, shape or type written in the record
    // (the payload follows the changed shape and type). Returning false leaves
    // the tensor out.
    std::function<bool(std::string& name, std::vector<int32_t>& shape, TensorType& type)> editTensor;
};

class ModelFileWriter {
public:
    static ModelDimensions dimensionsForShape(ModelShape shape);
    static ModelFileWriterParams defaultParams(ModelShape shape, TensorType matrixType = TensorType::F16);

    // Writes the file; false (with a message in `error`) when it cannot be written.
    static bool write(const std::string& path, const ModelFileWriterParams& params, std::string* error = nullptr);

    // Size in bytes of the file `write` produces (without edits).
    static uint64_t expectedFileSize(const ModelFileWriterParams& params);

    // Building blocks, also useful to tests.
    static std::vector<float> melFilters(int bandCount);  // [bandCount][201], Slaney scale
    static std::vector<std::string> syntheticVocabulary(bool multilingual);
    // Quantizes `valueCount` values (a multiple of the block size) into `output`.
    static void quantizeRow(TensorType type, const float* values, int64_t valueCount, uint8_t* output);
};

}  // namespace vellumark::whisper
