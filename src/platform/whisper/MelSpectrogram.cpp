/*
 * Turns samples into a normalised log-mel spectrogram. Frames of 400 samples every 160 samples are
 * windowed and transformed as matrix products with a precomputed Hann-weighted real DFT basis.
 * They are then squared into power, projected onto the mel filters and log-compressed. Chunks of
 * 256 frames run in parallel, and each chunk writes only its own frame columns of the
 * [band][frame] result. The global clamp and rescale read all values, so they follow the chunk
 * pass. extractWindow then copies 3000-frame windows with zero fill.
 */
#include "MelSpectrogram.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vellumark::whisper {

namespace {

// Rows are sample positions n and columns frequency bins k = 0..200, the fftSize/2 + 1 bins of a
// real 400-point DFT. A [frames][400] block times either matrix gives the real or the imaginary
// parts.
struct FourierBasis {
    std::vector<float> cosine;  // [400][201], periodic Hann window folded in
    std::vector<float> sine;

    FourierBasis() : cosine(static_cast<size_t>(fftSize) * 201), sine(static_cast<size_t>(fftSize) * 201)
    {
        for (int n = 0; n < fftSize; ++n) {
            // Periodic Hann: the divisor is fftSize, not fftSize − 1.
            const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * n / fftSize);
            for (int k = 0; k <= fftSize / 2; ++k) {
                // Taking n·k modulo fftSize keeps the angle below 2π before the cos and sin calls,
                // which keeps their arguments small.
                const double angle = 2.0 * M_PI * static_cast<double>((static_cast<long>(n) * k) % fftSize) / fftSize;
                cosine[static_cast<size_t>(n) * 201 + static_cast<size_t>(k)] = static_cast<float>(window * std::cos(angle));
                sine[static_cast<size_t>(n) * 201 + static_cast<size_t>(k)] = static_cast<float>(window * std::sin(angle));
            }
        }
    }
};

const FourierBasis& basis()
{
    // Built once on first use. Function-local static initialisation is thread-safe since C++11, so
    // concurrent first calls share one instance.
    static const FourierBasis instance;
    return instance;
}

}  // namespace

MelSpectrogram MelSpectrogram::compute(const float* samples, size_t sampleCount, const std::vector<float>& filters,
                                       int bandCount, ThreadPool& pool)
{
    MelSpectrogram result;
    result.bandCount_ = bandCount;
    const size_t paddedLength = sampleCount + windowSampleCount;
    // The count includes the appended 30 s of silence: 1 s of audio (16,000 samples) gives (16,000
    // + 480,000) / 160 = 3100 frames, 100 of them content.
    result.frameCount_ = static_cast<int>(paddedLength / hopLength);
    const size_t frames = static_cast<size_t>(result.frameCount_);
    result.values_.assign(static_cast<size_t>(bandCount) * frames, 0.0f);

    // Sample j of the centred signal: 200 samples of reflection on the left,
    // the audio, then zeros.
    auto centredSample = [&](size_t j) -> float {
        size_t index;
        if (j < fftSize / 2) {
            // Reflects around sample 0 without repeating it: j=0 reads sample 200 and j=199 reads
            // sample 1. Any index past the audio reads as 0.
            index = fftSize / 2 - j;
        } else {
            index = j - fftSize / 2;
        }
        return index < sampleCount ? samples[index] : 0.0f;
    };

    const FourierBasis& fourier = basis();
    constexpr size_t chunkFrames = 256;
    const size_t chunkCount = (frames + chunkFrames - 1) / chunkFrames;
    // Chunks of frames in parallel: window the frames, real DFT and power as
    // two products with the cos/sin basis, then the mel filters.
    pool.parallelFor(chunkCount, 1, [&](size_t beginChunk, size_t endChunk) {
        // Per-thread scratch, reused across chunks and across calls.
        thread_local std::vector<float> frameMatrix, real, imaginary, mel;
        frameMatrix.resize(chunkFrames * fftSize);
        real.resize(chunkFrames * 201);
        imaginary.resize(chunkFrames * 201);
        mel.resize(chunkFrames * static_cast<size_t>(bandCount));
        for (size_t chunk = beginChunk; chunk < endChunk; ++chunk) {
            const size_t first = chunk * chunkFrames;
            // The last chunk may be partial: 3100 frames make 13 chunks, and the last holds 3100 −
            // 12·256 = 28 frames.
            const size_t count = std::min(chunkFrames, frames - first);
            for (size_t f = 0; f < count; ++f) {
                // Frame f covers centred samples f·160 to f·160+399, which are audio samples
                // f·160−200 to f·160+199.
                const size_t start = (first + f) * hopLength;
                float* row = frameMatrix.data() + f * fftSize;
                // Fast copy when the whole frame lies inside the audio; otherwise each sample goes
                // through the reflection and zero rules.
                if (start >= fftSize / 2 && start + fftSize - fftSize / 2 <= sampleCount) {
                    std::memcpy(row, samples + start - fftSize / 2, fftSize * sizeof(float));
                } else {
                    for (int n = 0; n < fftSize; ++n) row[n] = centredSample(start + static_cast<size_t>(n));
                }
            }
            const int rows = static_cast<int>(count);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, 201, fftSize, 1.0f, frameMatrix.data(), fftSize,
                        fourier.cosine.data(), 201, 0.0f, real.data(), 201);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, 201, fftSize, 1.0f, frameMatrix.data(), fftSize,
                        fourier.sine.data(), 201, 0.0f, imaginary.data(), 201);
            for (size_t i = 0; i < count * 201; ++i) {
                // The power spectrum overwrites real. The sine's sign does not matter once
                // squared.
                real[i] = real[i] * real[i] + imaginary[i] * imaginary[i];
            }
            // Power [rows][201] times the transposed [bandCount][201] filters gives
            // [rows][bandCount].
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, bandCount, 201, 1.0f, real.data(), 201,
                        filters.data(), 201, 0.0f, mel.data(), bandCount);
            for (size_t f = 0; f < count; ++f) {
                for (int m = 0; m < bandCount; ++m) {
                    // Transposed into [band][frame]. The 1e-10 floor keeps log10 finite, so no
                    // value is below -10.
                    result.values_[static_cast<size_t>(m) * frames + first + f] =
                        std::log10(std::max(mel[f * static_cast<size_t>(bandCount) + static_cast<size_t>(m)], 1e-10f));
                }
            }
        }
    });
    float maximum = -INFINITY;
    for (float v : result.values_) maximum = std::max(maximum, v);
    // Values more than 8 below the global maximum are raised to that floor, then (v+4)/4 rescales.
    // A maximum of 2 gives a floor of -6, so -10 becomes -0.5 and 2 becomes 1.5.
    const float floor = maximum - 8.0f;
    pool.parallelFor(result.values_.size(), 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            result.values_[i] = (std::max(result.values_[i], floor) + 4.0f) / 4.0f;
        }
    });
    return result;
}

void MelSpectrogram::extractWindow(int firstFrame, float* output, int frameLimit) const
{
    // available is clamped to [0, 3000]. With 100 content frames from frame 0, each band copies
    // 100 frames and zeroes 2900; a firstFrame at or beyond the content copies nothing.
    const int available = std::max(0, std::min({windowFrameCount, frameLimit, contentFrameCount() - firstFrame}));
    for (int m = 0; m < bandCount_; ++m) {
        float* row = output + static_cast<size_t>(m) * windowFrameCount;
        if (available > 0) {
            std::memcpy(row, values_.data() + static_cast<size_t>(m) * static_cast<size_t>(frameCount_) + static_cast<size_t>(firstFrame),
                        static_cast<size_t>(available) * sizeof(float));
        }
        // The rest is filled with 0 rather than with the stored values of the padding frames.
        std::fill(row + available, row + windowFrameCount, 0.0f);
    }
}

}  // namespace vellumark::whisper
