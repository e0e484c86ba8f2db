#include "WaveWindowReader.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace vellumark {

bool WaveWindowReader::fail(const QString& reason)
{
    m_errorString = reason;
    m_file.close();
    return false;
}

bool WaveWindowReader::open(const QString& path)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("the audio file cannot be opened"));
    char riff[12];
    if (m_file.read(riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return fail(QStringLiteral("not a WAVE file"));
    bool formatSeen = false;
    while (true) {
        char chunk[8];
        if (m_file.read(chunk, 8) != 8)
            return fail(formatSeen ? QStringLiteral("the WAVE file is truncated") : QStringLiteral("not a WAVE file"));
        const uint32_t size = qFromLittleEndian<quint32>(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > 1024)
                return fail(QStringLiteral("not a WAVE file"));
            const QByteArray format = m_file.read(size);
            if (format.size() != qsizetype(size))
                return fail(QStringLiteral("the WAVE file is truncated"));
            const char* bytes = format.constData();
            const uint16_t encoding = qFromLittleEndian<quint16>(bytes);
            const uint16_t channels = qFromLittleEndian<quint16>(bytes + 2);
            const uint32_t rate = qFromLittleEndian<quint32>(bytes + 4);
            const uint16_t bits = qFromLittleEndian<quint16>(bytes + 14);
            const bool extensiblePcm = encoding == 0xFFFE && size >= 26 && qFromLittleEndian<quint16>(bytes + 24) == 1;
            if ((encoding != 1 && !extensiblePcm) || channels != 1 || rate != uint32_t(sampleRateHertz) || bits != 16)
                return fail(QStringLiteral("the WAVE file is not 16 kHz mono 16-bit PCM"));
            formatSeen = true;
            if (size % 2)
                m_file.skip(1);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!formatSeen)
                return fail(QStringLiteral("not a WAVE file"));
            m_dataOffset = m_file.pos();
            if (m_file.size() - m_dataOffset < int64_t(size))
                return fail(QStringLiteral("the WAVE file is truncated"));
            m_sampleCount = int64_t(size) / 2;
            return true;
        } else if (!m_file.seek(m_file.pos() + int64_t(size) + int64_t(size % 2))) {
            return fail(QStringLiteral("the WAVE file is truncated"));
        }
    }
}

bool WaveWindowReader::read(int64_t first, int64_t count, std::vector<float>& samples)
{
    first = std::clamp<int64_t>(first, 0, m_sampleCount);
    count = std::clamp<int64_t>(count, 0, m_sampleCount - first);
    samples.resize(size_t(count));
    m_buffer.resize(size_t(count));
    if (count == 0)
        return true;
    const int64_t byteCount = count * 2;
    if (!m_file.seek(m_dataOffset + first * 2)
        || m_file.read(reinterpret_cast<char*>(m_buffer.data()), byteCount) != byteCount)
        return fail(QStringLiteral("the WAVE file cannot be read"));
    for (size_t index = 0; index < samples.size(); ++index)
        samples[index] = float(qFromLittleEndian<qint16>(m_buffer[index])) / 32768.0f;
    return true;
}

} // namespace vellumark
