#pragma once

// The on-device Whisper engine in one include.
//
//   LoadError error;
//   auto model = Model::load(path, &error);          // shared, read-only
//   RunState state(*model, threadCount);             // one per concurrent run
//   TranscribeParams params = defaultTranscribeParams();
//   TranscriptionResult result;
//   Transcriber::transcribe(state, samples.data(), samples.size(), params, result);

#include "Decoder.h"
#include "Encoder.h"
#include "MelSpectrogram.h"
#include "Model.h"
#include "ModelFileWriter.h"
#include "RunState.h"
#include "TranscribeParams.h"
#include "Transcriber.h"
#include "TranscriptionResult.h"
#include "Vocabulary.h"
#include "WaveFile.h"
#include "WhisperTypes.h"
