/*
 * Produces a 16-bit PCM WAVE file in three steps that must run in order. open() truncates the file
 * and writes a 44-byte header with zero sizes. write() appends converted samples and counts their
 * bytes. finish() seeks back and rewrites the header with the final count. Every failure goes
 * through fail(), which records the reason and closes the file, so later write() or finish() calls
 * report that same reason.
 */
#include "WaveFileWriter.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace vellumark {

namespace {
constexpr int64_t headerByteCount = 44;
// The RIFF size fields are 32-bit.
constexpr int64_t largestDataByteCount = int64_t(std::numeric_limits<uint32_t>::max()) - (headerByteCount - 8);

void putLittleEndian32(char* destination, uint32_t value)
{
    qToLittleEndian<quint32>(value, destination);
}

void putLittleEndian16(char* destination, uint16_t value)
{
    qToLittleEndian<quint16>(value, destination);
}
} // namespace

WaveFileWriter::WaveFileWriter(QString filePath, int sampleRateHertz, int channelCount)
    : m_file(std::move(filePath))
    , m_sampleRateHertz(sampleRateHertz)
    , m_channelCount(channelCount)
{
}

bool WaveFileWriter::fail(const QString& reason)
{
    m_errorString = reason;
    if (m_file.isOpen())
        m_file.close();
    return false;
}

// The header is built in a zeroed buffer and written at the current position. open() calls this
// right after truncation, and finish() calls it after seeking to 0.
bool WaveFileWriter::writeHeader(uint32_t dataByteCount)
{
    char header[headerByteCount] = {};
    const uint16_t bytesPerSample = 2;
    // One 16-bit sample per channel makes a stereo block 4 bytes long, which at 48000 Hz gives a
    // byte rate of 192000.
    const uint16_t blockAlign = uint16_t(m_channelCount * bytesPerSample);
    std::memcpy(header, "RIFF", 4);
    putLittleEndian32(header + 4, uint32_t(headerByteCount - 8 + dataByteCount));
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    putLittleEndian32(header + 16, 16);
    putLittleEndian16(header + 20, 1); // integer PCM
    putLittleEndian16(header + 22, uint16_t(m_channelCount));
    putLittleEndian32(header + 24, uint32_t(m_sampleRateHertz));
    putLittleEndian32(header + 28, uint32_t(m_sampleRateHertz) * blockAlign);
    putLittleEndian16(header + 32, blockAlign);
    putLittleEndian16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    putLittleEndian32(header + 40, dataByteCount);
    return m_file.write(header, headerByteCount) == headerByteCount;
}

bool WaveFileWriter::open()
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(m_file.errorString());
    if (!writeHeader(0))
        return fail(m_file.errorString());
    return true;
}

bool WaveFileWriter::write(const float* samples, int64_t sampleCount)
{
    if (!m_file.isOpen())
        return fail(m_errorString.isEmpty() ? QStringLiteral("the file is not open") : m_errorString);
    // Two bytes per sample. sampleCount counts interleaved samples of all channels, not frames.
    const int64_t byteCount = sampleCount * 2;
    if (m_dataByteCount + byteCount > largestDataByteCount)
        return fail(QStringLiteral("the sound is too long for a WAVE file"));
    m_conversion.resize(size_t(sampleCount));
    for (int64_t index = 0; index < sampleCount; ++index) {
        // NaN from a broken decoder becomes silence.
        const float sample = std::isnan(samples[index]) ? 0.0f : samples[index];
        // Rounds to the nearest step of 1/32768 and clamps the result. 1.0 gives 32768, which is
        // limited to 32767, and -1.0 gives -32768 unchanged.
        const float limited = std::fmin(std::fmax(std::nearbyint(sample * 32768.0f), -32768.0f), 32767.0f);
        m_conversion[size_t(index)] = qToLittleEndian<qint16>(qint16(limited));
    }
    if (m_file.write(reinterpret_cast<const char*>(m_conversion.data()), byteCount) != byteCount)
        return fail(m_file.errorString());
    m_dataByteCount += byteCount;
    return true;
}

bool WaveFileWriter::finish()
{
    if (!m_file.isOpen())
        return fail(m_errorString.isEmpty() ? QStringLiteral("the file is not open") : m_errorString);
    // The first flush writes the buffered samples before the position moves back to offset 0. The
    // second flush pushes out the rewritten header.
    if (!m_file.flush() || !m_file.seek(0) || !writeHeader(uint32_t(m_dataByteCount)) || !m_file.flush())
        return fail(m_file.errorString());
    m_file.close();
    // A failure while closing shows only in error() afterwards, so it is checked after close().
    if (m_file.error() != QFileDevice::NoError)
        return fail(m_file.errorString());
    return true;
}

} // namespace vellumark
