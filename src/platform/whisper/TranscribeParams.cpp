/*
 * Supplies the stock options as a default-constructed TranscribeParams.
 */
#include "TranscribeParams.h"

namespace vellumark::whisper {

TranscribeParams defaultTranscribeParams()
{
    return TranscribeParams{};
}

}  // namespace vellumark::whisper
