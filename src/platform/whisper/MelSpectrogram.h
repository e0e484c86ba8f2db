#pragma once

// The audio front end: the normalised log-mel spectrogram of 16 kHz mono
// samples followed by 30 s of silence, 100 frames per second, and the
// extraction of 3000-frame windows from it.

#include "ThreadPool.h"

#include <cstddef>
#include <vector>

namespace vellumark::whisper {

constexpr int sampleRateHertz = 16000;
constexpr int fftSize = 400;
constexpr int hopLength = 160;
constexpr int windowFrameCount = 3000;  // 30 s
constexpr int windowSampleCount = 480000;

class MelSpectrogram {
public:
    // `filters` holds [bandCount][201] weights as stored in the model file.
    static MelSpectrogram compute(const float* samples, size_t sampleCount, const std::vector<float>& filters,
                                  int bandCount, ThreadPool& pool);

    int bandCount() const { return bandCount_; }
    // Frames of audio plus the 30 s of padding: floor((samples + 480000) / 160).
    int frameCount() const { return frameCount_; }
    // Frames that hold the audio itself.
    int contentFrameCount() const { return frameCount_ - windowFrameCount; }
    // [band][frame] values.
    const std::vector<float>& values() const { return values_; }
    float value(int band, int frame) const { return values_[static_cast<size_t>(band) * static_cast<size_t>(frameCount_) + static_cast<size_t>(frame)]; }

    // Writes [bandCount][3000] values starting at `firstFrame`: min(3000,
    // frameLimit, contentFrameCount - firstFrame) frames, the rest 0.
    void extractWindow(int firstFrame, float* output, int frameLimit = windowFrameCount) const;

private:
    int bandCount_ = 0;
    int frameCount_ = 0;
    std::vector<float> values_;
};

}  // namespace vellumark::whisper
