/*
 * Reads and writes 16 kHz mono 16-bit PCM WAVE files as float samples. read walks the RIFF chunks
 * in file order and skips chunks it does not use. It needs a matching fmt chunk before the data
 * chunk and returns as soon as it reaches the data chunk. write emits a fixed 44-byte header
 * followed by the samples, clipped and rounded.
 */
#include "WaveFile.h"

#include "Float16.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vellumark::whisper {

const char* describeWaveError(WaveError error)
{
    // Values outside the enumerators fall through to the final return.
    switch (error) {
    case WaveError::None: return "no error";
    case WaveError::CannotOpenFile: return "the audio file cannot be opened";
    case WaveError::NotWave: return "not a WAVE file";
    case WaveError::UnsupportedFormat: return "the WAVE file is not 16 kHz mono 16-bit PCM";
    case WaveError::Truncated: return "the WAVE file is truncated";
    }
    return "unknown error";
}

WaveError WaveFile::read(const std::string& path, std::vector<float>& samples)
{
    // Cleared first, so every failure before the data chunk leaves samples empty.
    samples.clear();
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return WaveError::CannotOpenFile;
    uint8_t header[12];
    // Bytes 4..7, the RIFF size, are not checked.
    if (std::fread(header, 1, 12, file.get()) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        return WaveError::NotWave;
    }
    bool formatSeen = false;
    while (true) {
        uint8_t chunk[8];
        if (std::fread(chunk, 1, 8, file.get()) != 8) {
            // If the file ends before any fmt chunk the result is NotWave; if it ends after one,
            // the data chunk is missing and the result is Truncated.
            return formatSeen ? WaveError::Truncated : WaveError::NotWave;
        }
        const uint32_t size = readUint32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) return WaveError::NotWave;
            std::vector<uint8_t> format(size);
            if (std::fread(format.data(), 1, size, file.get()) != size) return WaveError::Truncated;
            const uint16_t encoding = readUint16(format.data());
            const uint16_t channels = readUint16(format.data() + 2);
            const uint32_t rate = readUint32(format.data() + 4);
            const uint16_t bits = readUint16(format.data() + 14);
            // The extensible format 0xFFFE counts as PCM when the first 16-bit field of its
            // sub-format, at offset 24, is 1; that field needs a chunk of at least 26 bytes.
            const bool extensiblePcm = encoding == 0xFFFE && size >= 26 && readUint16(format.data() + 24) == 1;
            if ((encoding != 1 && !extensiblePcm) || channels != 1 || rate != 16000 || bits != 16) {
                return WaveError::UnsupportedFormat;
            }
            formatSeen = true;
            // RIFF chunks are padded to an even length, so an odd-sized fmt chunk is followed by
            // one pad byte to skip.
            if (size % 2) std::fseek(file.get(), 1, SEEK_CUR);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!formatSeen) return WaveError::NotWave;
            std::vector<uint8_t> data(size);
            const size_t got = std::fread(data.data(), 1, size, file.get());
            // Samples come from whatever bytes were read, so a cut-off data chunk still returns
            // its whole samples along with Truncated; an odd last byte is dropped.
            samples.resize(got / 2);
            for (size_t i = 0; i < samples.size(); ++i) {
                // Read as signed and divided by 32768, samples lie in [-1, 1): -32768 gives -1 and
                // 32767 gives about 0.99997.
                samples[i] = static_cast<float>(static_cast<int16_t>(readUint16(data.data() + 2 * i))) / 32768.0f;
            }
            return got == size ? WaveError::None : WaveError::Truncated;
        } else {
            if (std::fseek(file.get(), static_cast<long>(size + (size % 2)), SEEK_CUR) != 0) return WaveError::Truncated;
        }
    }
}

bool WaveFile::write(const std::string& path, const std::vector<float>& samples)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return false;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    auto put32 = [&](uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, file.get());
    };
    auto put16 = [&](uint16_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        std::fwrite(b, 1, 2, file.get());
    };
    std::fwrite("RIFF", 1, 4, file.get());
    // The RIFF size is the file length minus 8, that is the 36 header bytes after this field plus
    // the data.
    put32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, file.get());
    put32(16);
    put16(1);
    put16(1);
    put32(16000);
    // A byte rate of 16000 × 2 and a block alignment of 2 bytes suit one 16-bit channel.
    put32(32000);
    put16(2);
    put16(16);
    std::fwrite("data", 1, 4, file.get());
    put32(dataBytes);
    for (float sample : samples) {
        const float clipped = std::clamp(sample, -1.0f, 1.0f);
        // Scaling by 32767 keeps the clamped range inside int16. The round trip with read's 32768
        // is close but not exact: 0.5 becomes lround(16383.5) = 16384 and reads back as 0.5, while
        // 1.0 reads back as 32767/32768.
        put16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(clipped * 32767.0f))));
    }
    // Returns false when any write so far set the stream's error flag.
    return std::ferror(file.get()) == 0;
}

}  // namespace vellumark::whisper
