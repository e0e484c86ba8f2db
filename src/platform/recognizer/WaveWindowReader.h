#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <vector>

namespace vellumark {

// Reads a 16 kHz mono 16-bit PCM WAVE file a stretch at a time, so that the
// memory a recognition needs does not grow with the length of the sound.
class WaveWindowReader
{
public:
    static constexpr int sampleRateHertz = 16000;

    // Reads the header; false with a reason when the file is not such a
    // WAVE file or is shorter than its data chunk says.
    bool open(const QString& path);
    QString errorString() const { return m_errorString; }

    int64_t sampleCount() const { return m_sampleCount; }
    // Samples [first, first + count) as floats (int16 / 32768), clipped to
    // the file; false when the file cannot be read.
    bool read(int64_t first, int64_t count, std::vector<float>& samples);

private:
    bool fail(const QString& reason);

    QFile m_file;
    int64_t m_dataOffset = 0;
    int64_t m_sampleCount = 0;
    QString m_errorString;
    std::vector<int16_t> m_buffer;
};

} // namespace vellumark
