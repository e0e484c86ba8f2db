// Transcribes a 16 kHz mono 16-bit WAVE file and prints the segments.
//
//   vellumark-whisper-transcribe <model.bin> <audio.wav> [threads]

#include "platform/whisper/Whisper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace vellumark::whisper;

// Exits with 1 when loading, reading or transcription fails, and 2 for missing arguments. Segments
// go to stdout and everything else goes to stderr.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <model.bin> <audio.wav> [threads]\n", argv[0]);
        return 2;
    }
    LoadError loadError;
    std::string detail;
    // `detail` adds text after the error's fixed message.
    auto model = Model::load(argv[1], &loadError, &detail);
    if (!model) {
        std::fprintf(stderr, "%s %s\n", describeLoadError(loadError), detail.c_str());
        return 1;
    }
    std::vector<float> samples;
    const WaveError waveError = WaveFile::read(argv[2], samples);
    if (waveError != WaveError::None) {
        std::fprintf(stderr, "%s\n", describeWaveError(waveError));
        return 1;
    }
    TranscribeParams params = defaultTranscribeParams();
    // A missing or non-numeric thread count gives 0, because atoi returns 0 when it cannot parse.
    params.threadCount = argc > 3 ? std::atoi(argv[3]) : 0;
    TranscriptionResult result;
    // The timing covers transcription only, not model loading or reading the audio.
    const auto start = std::chrono::steady_clock::now();
    const TranscribeStatus status = Transcriber::transcribe(*model, samples.data(), samples.size(), params, result);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != TranscribeStatus::Ok) {
        std::fprintf(stderr, "%s\n", describeTranscribeStatus(status));
        return 1;
    }
    for (const auto& segment : result.segments) {
        std::printf("[%7.2f - %7.2f] %s\n", segment.startSeconds, segment.endSeconds, segment.text.c_str());
    }
    // The summary goes to stderr, so stdout holds only the segment lines.
    std::fprintf(stderr, "language %s, %d windows, %.2f s\n", result.language.c_str(), result.windowCount, seconds);
    return 0;
}
