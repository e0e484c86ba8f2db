#pragma once

// Reads 16 kHz mono 16-bit PCM WAVE files into float samples (int16 / 32768).

#include <string>
#include <vector>

namespace vellumark::whisper {

enum class WaveError {
    None = 0,
    CannotOpenFile,
    NotWave,
    UnsupportedFormat,  // not PCM, not 16-bit, not mono or not 16 kHz
    Truncated,
};

const char* describeWaveError(WaveError error);

class WaveFile {
public:
    static WaveError read(const std::string& path, std::vector<float>& samples);
    // Writes samples (clipped to [-1, 1]) as a 16 kHz mono 16-bit file; false on failure.
    static bool write(const std::string& path, const std::vector<float>& samples);
};

}  // namespace vellumark::whisper
