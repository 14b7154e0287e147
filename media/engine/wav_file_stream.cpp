/*
 * Reads 16-bit PCM from a RIFF WAVE file as an InStream. Open checks the RIFF header, walks the
 * chunks to read the format and stops at the data chunk, recording its offset and size. Read
 * copies only from that region and rewinds to its start when looping, and Rewind seeks back there.
 * Open must succeed before Read, which relies on the recorded offset and size.
 */
#include "wav_file_stream.h"

#include <cstring>

namespace tovan::engine {

namespace {

// Assembles a little-endian value, casting b[3] first so the shift by 24 stays unsigned; for
// example, the bytes 0x44 0xAC 0 0 give 68 + 44032 = 44100.
uint32_t Little32(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint16_t Little16(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

}  // namespace

bool WavFileStream::Open(const std::string& path, bool loop) {
    m_file.open(path, std::ios::binary);
    char riff[12];
    if (!m_file.read(riff, sizeof(riff)) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        return false;
    }
    bool haveFormat = false;
    // Walk the chunks: "fmt " describes the samples, "data" holds them; others are skipped.
    for (char chunk[8]; m_file.read(chunk, sizeof(chunk));) {
        const uint32_t size = Little32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            char format[16];
            // The first 16 bytes of the format hold the encoding (1 for integer PCM), the
            // channels, the rate and, at offset 14, the bits per sample; a shorter chunk fails.
            if (size < sizeof(format) || !m_file.read(format, sizeof(format))) {
                return false;
            }
            const uint16_t encoding = Little16(format);
            m_channels = Little16(format + 2);
            m_sampleRate = static_cast<int>(Little32(format + 4));
            const uint16_t bits = Little16(format + 14);
            if (encoding != 1 || bits != 16 || m_channels < 1 || m_channels > 8 ||
                m_sampleRate < 8000 || m_sampleRate > 192000) {
                return false;
            }
            haveFormat = true;
            // Skips any extension past 16 bytes plus the pad byte of an odd-sized chunk; sizes 17
            // and 18 both skip 2.
            m_file.seekg(size - sizeof(format) + (size & 1), std::ios::cur);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                return false;
            }
            m_dataStart = m_file.tellg();
            m_dataBytes = size;
            m_loop = loop;
            // Fewer than two data bytes cannot hold one sample, so Open fails.
            return m_dataBytes >= 2;
        } else {
            m_file.seekg(size + (size & 1), std::ios::cur);
        }
    }
    return false;
}

int WavFileStream::Read(void* buffer, size_t length) {
    auto* out = static_cast<char*>(buffer);
    size_t filled = 0;
    while (filled < length) {
        if (m_dataRead >= m_dataBytes) {
            if (!m_loop || Rewind() != 0) {
                break;
            }
        }
        // Reads stop at the end of the data chunk, so chunks after it are never played as sound.
        const size_t want = std::min<size_t>(length - filled, m_dataBytes - m_dataRead);
        if (!m_file.read(out + filled, static_cast<std::streamsize>(want))) {
            const auto got = static_cast<size_t>(m_file.gcount());
            filled += got;
            m_dataRead = m_dataBytes;  // a file shorter than it says: treat the rest as gone
            m_file.clear();
            if (got == 0) {
                break;
            }
            continue;
        }
        filled += want;
        m_dataRead += static_cast<uint32_t>(want);
    }
    // Only a pass that got no bytes returns 0, which ends the stream; a short final read is padded
    // with silence below and reported as the full length.
    if (filled == 0) {
        return 0;
    }
    std::memset(out + filled, 0, length - filled);  // the last chunk of a file that ends
    return static_cast<int>(length);
}

int WavFileStream::Rewind() {
    m_file.clear();
    m_file.seekg(m_dataStart);
    m_dataRead = 0;
    return m_file ? 0 : -1;
}

}  // namespace tovan::engine
