// Writes a Whisper model file with random weights.
//
//   vellumark-whisper-make-model <output.bin> [test|tiny|base|small] [f32|f16|q8_0|q5_0|q5_1] [seed]

#include "platform/whisper/ModelFileWriter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vellumark::whisper;

// Exits with 2 for bad arguments, 1 when the writer fails, and 0 after writing.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output.bin> [test|tiny|base|small] [f32|f16|q8_0|q5_0|q5_1] [seed]\n", argv[0]);
        return 2;
    }
    // Without further arguments, the shape is tiny and the type is f16.
    const std::string shapeName = argc > 2 ? argv[2] : "tiny";
    const std::string typeName = argc > 3 ? argv[3] : "f16";
    ModelShape shape;
    if (shapeName == "test") shape = ModelShape::Test;
    else if (shapeName == "tiny") shape = ModelShape::Tiny;
    else if (shapeName == "base") shape = ModelShape::Base;
    else if (shapeName == "small") shape = ModelShape::Small;
    else {
        std::fprintf(stderr, "unknown shape %s\n", shapeName.c_str());
        return 2;
    }
    // The only names accepted here are f32, f16, q8_0, q5_0 and q5_1.
    TensorType type;
    if (typeName == "f32") type = TensorType::F32;
    else if (typeName == "f16") type = TensorType::F16;
    else if (typeName == "q8_0") type = TensorType::Q8_0;
    else if (typeName == "q5_0") type = TensorType::Q5_0;
    else if (typeName == "q5_1") type = TensorType::Q5_1;
    else {
        std::fprintf(stderr, "unknown type %s\n", typeName.c_str());
        return 2;
    }
    ModelFileWriterParams params = ModelFileWriter::defaultParams(shape, type);
    // strtoull returns 0 for a non-numeric seed instead of reporting an error.
    if (argc > 4) params.seed = std::strtoull(argv[4], nullptr, 10);
    std::string error;
    // On failure, the writer's message is printed from `error`.
    if (!ModelFileWriter::write(argv[1], params, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
