#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

namespace vellumark {

// Writes the sound of a media file as an M4A file (AAC-LC in an MPEG-4
// container). Every audio stream of the source is decoded and mixed on the
// media timeline, at the source's sample rate (the nearest rate AAC allows
// when it has none of them) with at most two channels, and encoded with
// FFmpeg's own AAC encoder. A source whose only audio stream is AAC already
// is copied packet by packet without re-encoding.
//
// The file is written beside the destination under a temporary name and
// renamed over it once complete, so a failed or stopped export leaves the
// destination as it was. Blocking: call it off the GUI thread.
class AudioExporter
{
public:
    enum class FailureKind {
        // Nothing could be set up: no source, no audio stream, no decoder,
        // no encoder or no output file.
        setup,
        // Reading, encoding or writing failed on the way.
        writing,
        // The stop token was triggered.
        stopped,
    };

    struct Failure
    {
        FailureKind kind = FailureKind::setup;
        // Technical detail for the console.
        QString detail;
    };

    // Fraction of the source written, 0 to 1; called on the exporting thread.
    using ProgressFunction = std::function<void(double fraction)>;

    // Nothing on success. The stop token is checked between packets. The
    // audio is written to a new file beside the destination, named by the
    // template (its last six characters "XXXXXX", made unique), and takes
    // the destination's name once it is whole.
    static std::optional<Failure> exportM4A(const QString& sourcePath, const QString& destinationPath, const QString& temporaryTemplate,
                                            std::stop_token stopToken = {}, const ProgressFunction& progress = {});

    // The bit rate used for the given channel count.
    static int bitRateForChannels(int channelCount);
    // The AAC sample rate used for a source rate.
    static int encoderSampleRate(int sourceRateHertz);
};

} // namespace vellumark
