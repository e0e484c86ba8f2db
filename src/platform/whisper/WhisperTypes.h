#pragma once

// Basic types shared by every part of the Whisper engine: tensor types,
// model dimensions and the error values reported by the loader and the
// transcriber.

#include <cstddef>
#include <cstdint>

namespace vellumark::whisper {

// ggml tensor type ids as stored in a tensor record.
enum class TensorType : int32_t {
    F32 = 0,
    F16 = 1,
    Q4_0 = 2,
    Q4_1 = 3,
    Q5_0 = 6,
    Q5_1 = 7,
    Q8_0 = 8,
};

// File-level type stored in the header (a different numbering from TensorType).
enum class FileType : int32_t {
    AllF32 = 0,
    MostlyF16 = 1,
    Q4_0 = 2,
    Q4_1 = 3,
    Q8_0 = 7,
    Q5_0 = 8,
    Q5_1 = 9,
};

bool isSupportedTensorType(int32_t rawType);
// Number of values in one block (1 for F32/F16, 32 for the quantized types).
int valuesPerBlock(TensorType type);
// Bytes used by one block.
int bytesPerBlock(TensorType type);
// Bytes used by a row of `valueCount` values (valueCount a multiple of the block size).
size_t rowByteSize(TensorType type, int64_t valueCount);
const char* tensorTypeName(TensorType type);
// The matrix tensor type a file of this file type uses; false when unsupported.
bool matrixTypeForFileType(int32_t rawFileType, TensorType& type);
int32_t fileTypeForMatrixType(TensorType type);

struct ModelDimensions {
    int32_t vocabularySize = 51865;
    int32_t audioContextLength = 1500;
    int32_t audioStateSize = 384;
    int32_t audioHeadCount = 6;
    int32_t audioLayerCount = 4;
    int32_t textContextLength = 448;
    int32_t textStateSize = 384;
    int32_t textHeadCount = 6;
    int32_t textLayerCount = 4;
    int32_t melBandCount = 80;
    int32_t fileType = 1;  // raw header value, quantization version included
};

// Every way loading a model file can fail.
enum class LoadError {
    None = 0,
    CannotOpenFile,
    WrongMagic,
    TruncatedHeader,
    InvalidDimensions,
    UnsupportedFileType,
    InvalidMelFilters,
    InvalidVocabulary,
    InvalidTensorHeader,
    UnknownTensor,
    DuplicateTensor,
    WrongTensorShape,
    WrongTensorType,
    TruncatedTensorData,
    MissingTensor,
    OutOfMemory,
};

const char* describeLoadError(LoadError error);

// Outcome of a transcription.
enum class TranscribeStatus {
    Ok = 0,
    Aborted,
    InvalidAudio,
    UnknownLanguage,
    InvalidParameters,
};

const char* describeTranscribeStatus(TranscribeStatus status);

}  // namespace vellumark::whisper
