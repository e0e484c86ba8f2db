#pragma once

// The audio encoder: two convolutions, the sinusoidal positions and the
// pre-norm transformer blocks, from a [bands][3000] log-mel window to
// [1500][d] features in RunState::encoderOutput.

#include "RunState.h"

namespace vellumark::whisper {

class Encoder {
public:
    static void run(RunState& state, const float* melWindow);
};

}  // namespace vellumark::whisper
