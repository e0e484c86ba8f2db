/*
 * Pulls a media file's sound through AudioReader in fixed-size float chunks and hands each chunk
 * to WaveFileWriter, which writes into a TemporaryAudioFile. Every failure becomes a
 * TranscriptionError and returns early. The temporary file is held only by a local shared pointer,
 * so on those early returns its folder is removed as the pointer is dropped. The steps run in a
 * fixed order: open the asset, check for audio, make the folder, open the reader, open the writer,
 * pump the chunks, then finish.
 */
#include "AudioExtractor.h"

#include "platform/media/AudioReader.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/WaveFileWriter.h"

#include <QDebug>

#include <vector>

namespace vellumark {

namespace {
// Each read asks for 16384 samples, about 1.02 seconds at 16 kHz.
constexpr int64_t chunkSampleCount = 16384;
} // namespace

AudioExtractionResult AudioExtractor::extract(const QString& mediaPath)
{
    auto asset = MediaAsset::open(mediaPath);
    if (!asset)
        return TranscriptionError(asset.error());
    // The duration is read here because the asset is moved into the reader further down.
    const double durationSeconds = asset.value().durationSeconds();
    if (asset.value().audioStreams().isEmpty())
        return TranscriptionError(TranscriptionError::Code::noAudioTrack, mediaPath);

    QString folderError;
    std::shared_ptr<TemporaryAudioFile> file = TemporaryAudioFile::create(&folderError);
    if (!file)
        return TranscriptionError(TranscriptionError::Code::audioWriteFailed, folderError);

    // The asset is moved in at this point, so nothing below may use asset again.
    auto reader = AudioReader::open(std::move(asset).value(), sampleRateHertz);
    if (!reader) {
        // A header no real sound has is the read error, like one found while reading.
        const bool implausible = reader.error().kind() == MediaErrorKind::implausibleAudioFormat;
        return TranscriptionError(implausible ? TranscriptionError::Code::audioReadError
                                              : TranscriptionError::Code::couldNotStartReading,
                                  reader.error().detail());
    }

    WaveFileWriter writer(file->filePath(), sampleRateHertz, 1);
    if (!writer.open())
        return TranscriptionError(TranscriptionError::Code::audioWriteFailed, writer.errorString());

    std::vector<float> chunk(chunkSampleCount);
    while (true) {
        auto read = reader.value().read(chunk.data(), chunkSampleCount);
        if (!read)
            return TranscriptionError(TranscriptionError::Code::audioReadError, read.error().detail());
        // A read that returns zero samples marks the end of the stream.
        if (read.value() == 0)
            break;
        if (!writer.write(chunk.data(), read.value()))
            return TranscriptionError(TranscriptionError::Code::audioWriteFailed, writer.errorString());
    }
    if (!writer.finish())
        return TranscriptionError(TranscriptionError::Code::audioWriteFailed, writer.errorString());
    // Ownership of the temporary file passes into the result, together with the duration read
    // before the asset was moved.
    return ExtractedAudio(std::move(file), durationSeconds);
}

} // namespace vellumark
