#pragma once

#include "platform/whisper/ModelFileWriter.h"

#include <string>

// A random-weight model file whose decoder is steered to decode like a
// trained model on speech: every 30 s window gives one confident pass at
// temperature 0 of about a hundred distinct words between <|0.00|> and
// <|30.00|>, then the end of text. A model that is random throughout never
// passes the fallback thresholds: each window then runs all six
// temperatures to the token limit (6 x 224 decoding steps where a trained
// model takes about 100), which measures a workload no lecture has.
//
// Only values change, never shapes or types, so every window costs what it
// costs with any model of the shape: the encoder, every decoder layer and the
// word alignment run in full. The steering lies in the decoder's positional
// embedding, whose rows are made large enough to outweigh what the random
// layers add, and in the embedding rows of the scripted tokens: the token at
// each position of the text context is fixed, in a cycle that gives 100 text
// tokens per window once the previous text fills its half of the context.
class ScriptedDecoderModel
{
public:
    static constexpr int textTokensPerWindow = 100;

    // Writes the file of the shape; false with a message when it cannot.
    static bool write(const std::string& path, vellumark::whisper::ModelShape shape, std::string* error);
};
