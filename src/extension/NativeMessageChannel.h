#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace vellumark {

// The framing browsers use with a native-messaging host: every message, in
// either direction, is a 32-bit length in the machine's byte order followed
// by that many bytes. Works on raw file descriptors, so nothing is buffered
// between a reply and the browser.
class NativeMessageChannel
{
public:
    enum class ReadStatus {
        message,    // a whole message, in Frame::body
        oversized,  // a whole message larger than the channel keeps; its body was discarded
        endOfInput, // the input ended before the first byte of a header
        truncated,  // the input ended, or failed, inside a header or a body
    };

    struct Frame
    {
        ReadStatus status = ReadStatus::endOfInput;
        QByteArray body;
    };

    // Bodies longer than maximumKeptBytes are read in fixed chunks and
    // dropped, never allocated, whatever length their header declares.
    NativeMessageChannel(int inputDescriptor, int outputDescriptor, qsizetype maximumKeptBytes);

    Frame read();
    // Writes one framed message; false when the output is gone.
    bool write(QByteArrayView body);

private:
    // Reads up to size bytes; fewer only at the end of the input or on an error.
    qsizetype readFully(char* data, qsizetype size);
    bool discard(std::uint32_t size);
    bool writeFully(const char* data, qsizetype size);

    int m_inputDescriptor;
    int m_outputDescriptor;
    qsizetype m_maximumKeptBytes;
};

} // namespace vellumark
