/*
 * Gives the engine's tests a private folder under the system temporary directory that is removed
 * with its contents when the object dies, and repeatable 16 kHz test audio. It also offers raw
 * float file reading and writing, and a worst-case difference measure for comparing outputs. Only
 * the folder holds state; files made through file() last as long as the folder object.
 */
#pragma once

// Helpers shared by the engine's tests: a private temporary folder, small
// generated models and deterministic test audio.

#include "platform/whisper/ModelFileWriter.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vellumark::whisper::testing {

class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::random_device device;
        // Two random_device draws in the name keep concurrent test processes from sharing a
        // folder.
        path_ = std::filesystem::temp_directory_path() / ("vellumark-whisper-" + std::to_string(device()) + "-" + std::to_string(device()));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A few tones that come and go, plus a little noise: enough structure for
// every stage to see changing input.
inline std::vector<float> makeTestAudio(double seconds, uint32_t seed = 5)
{
    // At 16000 samples a second, for example, 5 s gives 80,000 samples.
    const size_t count = static_cast<size_t>(seconds * 16000.0);
    std::vector<float> samples(count);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // The envelope swings between 0 and 1 at 0.7 Hz, so the tones fade in and out.
        const double envelope = 0.5 + 0.5 * std::sin(2.0 * M_PI * 0.7 * t);
        samples[i] = static_cast<float>(envelope * (0.3 * std::sin(2.0 * M_PI * 440.0 * t) +
                                                    0.2 * std::sin(2.0 * M_PI * 1250.0 * t + 0.3))) + noise(random);
    }
    return samples;
}

inline std::vector<float> readFloats(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // Bytes past the last whole group of four are dropped, and floats are read in native byte
    // order.
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
}

inline void writeFloats(const std::string& path, const std::vector<float>& values)
{
    std::ofstream output(path, std::ios::binary);
    output.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

inline float maximumAbsoluteDifference(const float* a, const float* b, size_t count)
{
    float worst = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        const float difference = std::fabs(a[i] - b[i]);
        if (!(difference <= worst)) worst = difference;  // NaN counts as worst
    }
    return worst;
}

}  // namespace vellumark::whisper::testing
