/*
 * Converts between the engine's tensor types, the raw type ids in tensor records and the file-type
 * numbers in the header, gives block sizes for each type, and turns load errors and transcription
 * statuses into messages. rowByteSize combines valuesPerBlock and bytesPerBlock.
 * matrixTypeForFileType and fileTypeForMatrixType use a numbering that differs from TensorType's,
 * and they invert each other.
 */
#include "WhisperTypes.h"

namespace vellumark::whisper {

// The raw id is cast before the switch, so any id that is not one of the seven listed enumerators,
// such as 4 or 5, reaches the final false.
bool isSupportedTensorType(int32_t rawType)
{
    switch (static_cast<TensorType>(rawType)) {
    case TensorType::F32:
    case TensorType::F16:
    case TensorType::Q4_0:
    case TensorType::Q4_1:
    case TensorType::Q5_0:
    case TensorType::Q5_1:
    case TensorType::Q8_0:
        return true;
    }
    return false;
}

int valuesPerBlock(TensorType type)
{
    // Any type other than F32 and F16 counts as 32 values per block, including values outside the
    // enum.
    return (type == TensorType::F32 || type == TensorType::F16) ? 1 : 32;
}

// A value outside the listed cases yields 0 bytes.
int bytesPerBlock(TensorType type)
{
    switch (type) {
    case TensorType::F32: return 4;
    case TensorType::F16: return 2;
    case TensorType::Q4_0: return 18;
    case TensorType::Q4_1: return 20;
    case TensorType::Q5_0: return 22;
    case TensorType::Q5_1: return 24;
    case TensorType::Q8_0: return 34;
    }
    return 0;
}

size_t rowByteSize(TensorType type, int64_t valueCount)
{
    // The integer division drops a partial block, so valueCount should be a multiple of the block
    // size. For example, 384 Q5_0 values make 12 blocks of 22 bytes, or 264 bytes, and 384 F16
    // values make 768 bytes.
    return static_cast<size_t>(valueCount / valuesPerBlock(type)) * static_cast<size_t>(bytesPerBlock(type));
}

const char* tensorTypeName(TensorType type)
{
    switch (type) {
    case TensorType::F32: return "f32";
    case TensorType::F16: return "f16";
    case TensorType::Q4_0: return "q4_0";
    case TensorType::Q4_1: return "q4_1";
    case TensorType::Q5_0: return "q5_0";
    case TensorType::Q5_1: return "q5_1";
    case TensorType::Q8_0: return "q8_0";
    }
    return "unknown";
}

bool matrixTypeForFileType(int32_t rawFileType, TensorType& type)
{
    // The remainder by 1000 strips the thousands part that fileTypeForMatrixType adds, so 2007
    // maps to Q8_0 just as 7 does. A negative raw value leaves a negative remainder and returns
    // false.
    switch (rawFileType % 1000) {
    case 0: type = TensorType::F32; return true;
    case 1: type = TensorType::F16; return true;
    case 2: type = TensorType::Q4_0; return true;
    case 3: type = TensorType::Q4_1; return true;
    case 7: type = TensorType::Q8_0; return true;
    case 8: type = TensorType::Q5_0; return true;
    case 9: type = TensorType::Q5_1; return true;
    default: return false;
    }
}

int32_t fileTypeForMatrixType(TensorType type)
{
    // Quantized types get 2000 added, which the % 1000 in matrixTypeForFileType removes again; for
    // example, Q5_0 gives 2008, and 2008 reads back as Q5_0. Any other value falls back to 1.
    switch (type) {
    case TensorType::F32: return 0;
    case TensorType::F16: return 1;
    case TensorType::Q4_0: return 2002;
    case TensorType::Q4_1: return 2003;
    case TensorType::Q8_0: return 2007;
    case TensorType::Q5_0: return 2008;
    case TensorType::Q5_1: return 2009;
    }
    return 1;
}

// Returns a static literal for each enumerator, and a fixed fallback for values outside the enum.
const char* describeLoadError(LoadError error)
{
    switch (error) {
    case LoadError::None: return "no error";
    case LoadError::CannotOpenFile: return "the model file cannot be opened";
    case LoadError::WrongMagic: return "not a Whisper model file (wrong magic number)";
    case LoadError::TruncatedHeader: return "the model file ends inside its header";
    case LoadError::InvalidDimensions: return "the model file's dimensions are invalid";
    case LoadError::UnsupportedFileType: return "the model file's weight type is not supported";
    case LoadError::InvalidMelFilters: return "the model file's mel filter block is invalid";
    case LoadError::InvalidVocabulary: return "the model file's vocabulary block is invalid";
    case LoadError::InvalidTensorHeader: return "a tensor record of the model file is invalid";
    case LoadError::UnknownTensor: return "the model file holds a tensor of unknown name";
    case LoadError::DuplicateTensor: return "the model file holds a tensor twice";
    case LoadError::WrongTensorShape: return "a tensor of the model file has the wrong shape";
    case LoadError::WrongTensorType: return "a tensor of the model file has the wrong type";
    case LoadError::TruncatedTensorData: return "the model file ends inside a tensor's data";
    case LoadError::MissingTensor: return "the model file lacks a tensor";
    case LoadError::OutOfMemory: return "not enough memory to load the model";
    }
    return "unknown error";
}

const char* describeTranscribeStatus(TranscribeStatus status)
{
    switch (status) {
    case TranscribeStatus::Ok: return "ok";
    case TranscribeStatus::Aborted: return "transcription aborted";
    case TranscribeStatus::InvalidAudio: return "the audio is empty or invalid";
    case TranscribeStatus::UnknownLanguage: return "the language is not known to the model";
    case TranscribeStatus::InvalidParameters: return "invalid transcription parameters";
    }
    return "unknown status";
}

}  // namespace vellumark::whisper
