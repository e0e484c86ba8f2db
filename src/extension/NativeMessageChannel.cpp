/*
 * Reads and writes length-prefixed messages directly on two descriptors. read takes a four-byte
 * header, then either reads the whole body or, when the declared length is above the maximum,
 * reads and drops it in 64 KiB chunks. readFully and writeFully repeat interrupted and partial
 * system calls. Nothing is buffered between calls, so each read starts at the next header.
 */
#include "extension/NativeMessageChannel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace vellumark {

namespace {
constexpr qsizetype headerBytes = sizeof(std::uint32_t);
constexpr qsizetype discardChunkBytes = 64 * 1024;
} // namespace

NativeMessageChannel::NativeMessageChannel(int inputDescriptor, int outputDescriptor, qsizetype maximumKeptBytes)
    : m_inputDescriptor(inputDescriptor)
    , m_outputDescriptor(outputDescriptor)
    , m_maximumKeptBytes(maximumKeptBytes)
{
}

NativeMessageChannel::Frame NativeMessageChannel::read()
{
    Frame frame;
    std::array<char, headerBytes> header {};
    const qsizetype headerRead = readFully(header.data(), headerBytes);
    // No bytes at all before a header means a clean end; a partial header means truncation.
    if (headerRead == 0) {
        frame.status = ReadStatus::endOfInput;
        return frame;
    }
    if (headerRead < headerBytes) {
        frame.status = ReadStatus::truncated;
        return frame;
    }
    std::uint32_t declaredBytes = 0;
    // The header is copied in native byte order, as the framing uses, and memcpy needs no
    // alignment.
    std::memcpy(&declaredBytes, header.data(), headerBytes);

    // Example: a header declaring 2,000,000 bytes with a maximum of 1,000,000 is discarded instead
    // of allocated.
    if (qsizetype(declaredBytes) > m_maximumKeptBytes) {
        // Only a body that is fully drained counts as oversized. If the input ends while
        // discarding, the next header cannot be found, so the frame is reported as truncated.
        frame.status = discard(declaredBytes) ? ReadStatus::oversized : ReadStatus::truncated;
        return frame;
    }
    frame.body.resize(qsizetype(declaredBytes));
    if (readFully(frame.body.data(), frame.body.size()) < frame.body.size()) {
        // A partial body is cleared, so a truncated frame never carries data.
        frame.body.clear();
        frame.status = ReadStatus::truncated;
        return frame;
    }
    frame.status = ReadStatus::message;
    return frame;
}

bool NativeMessageChannel::write(QByteArrayView body)
{
    const auto size = std::uint32_t(body.size());
    std::array<char, headerBytes> header {};
    std::memcpy(header.data(), &size, headerBytes);
    // The body is written only after the whole header, and false is returned as soon as either
    // part fails.
    return writeFully(header.data(), headerBytes) && writeFully(body.data(), body.size());
}

qsizetype NativeMessageChannel::readFully(char* data, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t count = ::read(m_inputDescriptor, data + done, size_t(size - done));
        // EINTR repeats the same read. End of input (0) or any other error stops the loop and
        // returns what was read so far.
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += count;
    }
    return done;
}

bool NativeMessageChannel::discard(std::uint32_t size)
{
    // A fixed buffer is reused for every chunk, so even a declared length near 4 GiB never grows
    // memory.
    std::array<char, discardChunkBytes> chunk;
    qint64 left = size;
    while (left > 0) {
        const qsizetype wanted = qsizetype(std::min<qint64>(left, discardChunkBytes));
        if (readFully(chunk.data(), wanted) < wanted)
            return false;
        left -= wanted;
    }
    return true;
}

bool NativeMessageChannel::writeFully(const char* data, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t count = ::write(m_outputDescriptor, data + done, size_t(size - done));
        if (count < 0 && errno == EINTR)
            continue;
        // A zero-byte write or any error other than EINTR counts as lost output. Because the
        // caller ignores SIGPIPE, a closed pipe shows up here as a failed write instead of a
        // signal.
        if (count <= 0)
            return false;
        done += count;
    }
    return true;
}

} // namespace vellumark
