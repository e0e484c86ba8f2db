#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

namespace vellumark {

// Writes a RIFF WAVE file of 16-bit signed little-endian PCM from float
// samples (interleaved when there are several channels). Samples beyond
// -1...1 are limited to the 16-bit range instead of wrapping around. The
// sizes in the header are filled in by finish(); a file that is never
// finished is not a valid WAVE file and should be removed by its owner.
class WaveFileWriter
{
public:
    WaveFileWriter(QString filePath, int sampleRateHertz, int channelCount);

    WaveFileWriter(const WaveFileWriter&) = delete;
    WaveFileWriter& operator=(const WaveFileWriter&) = delete;

    // Creates the file (replacing any file of that name) and writes the header.
    bool open();
    bool write(const float* samples, int64_t sampleCount);
    // Completes the header and closes the file.
    bool finish();

    QString filePath() const { return m_file.fileName(); }
    int64_t dataByteCount() const { return m_dataByteCount; }
    QString errorString() const { return m_errorString; }

private:
    bool fail(const QString& reason);
    bool writeHeader(uint32_t dataByteCount);

    QFile m_file;
    int m_sampleRateHertz = 0;
    int m_channelCount = 0;
    int64_t m_dataByteCount = 0;
    QString m_errorString;
    std::vector<int16_t> m_conversion;
};

} // namespace vellumark
