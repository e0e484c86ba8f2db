#pragma once

// The list of tensors a Whisper model file must hold, with their shapes (in
// file order: fastest axis first) and the kind of type each one may have.

#include "WhisperTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vellumark::whisper {

enum class TensorKind {
    Matrix,       // any supported type (the file's matrix type)
    Convolution,  // f16 or f32
    Vector,       // f32 only (biases, norms, positional embeddings)
};

struct TensorDescription {
    std::string name;
    std::vector<int32_t> shape;  // ne[0], ne[1], ...
    TensorKind kind = TensorKind::Vector;

    int64_t elementCount() const;
};

class TensorInventory {
public:
    // Every tensor of a model with these dimensions, in the order the converter writes them.
    static std::vector<TensorDescription> describe(const ModelDimensions& dimensions);
    static bool typeAllowed(TensorKind kind, TensorType type);
};

}  // namespace vellumark::whisper
