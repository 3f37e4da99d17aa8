// Header fields of WAV, RF64 and AIFF files (see header.h). RIFF chunks are
// little-endian, AIFF chunks big-endian; both are padded to an even length.
#include "tools/render/header.h"

#include <unistd.h>

#include <cstring>

namespace kvr {

namespace {

uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
uint32_t be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool readAt(int fd, uint64_t at, unsigned char* buf, size_t n) { return pread(fd, buf, n, off_t(at)) == ssize_t(n); }

// Codecs whose data length divided by the block size is the frame count.
bool linearCodec(int tag) { return tag == 1 || tag == 3 || tag == 6 || tag == 7; }

constexpr int MAX_CHUNKS = 4096;  // a bound on the walk through a hostile file

Header riff(int fd, bool rf64) {
    Header h;
    int tag = -1;
    uint32_t blockAlign = 0;
    int64_t fact = -1, data = -1;
    uint64_t ds64Data = 0;
    bool streamed = false;
    uint64_t at = 12;
    unsigned char ck[8];
    for (int i = 0; i < MAX_CHUNKS && readAt(fd, at, ck, 8); ++i) {
        const uint32_t size = le32(ck + 4);
        unsigned char b[40] = {};
        const size_t want = size < sizeof(b) ? size : sizeof(b);
        if (std::memcmp(ck, "fmt ", 4) == 0 && readAt(fd, at + 8, b, want) && want >= 14) {
            tag = le16(b);
            blockAlign = le16(b + 12);
            if (tag == 0xFFFE && want >= 26) tag = le16(b + 24);  // the sub-format GUID's first field
        } else if (std::memcmp(ck, "fact", 4) == 0 && want >= 4 && readAt(fd, at + 8, b, 4)) {
            fact = le32(b);
        } else if (std::memcmp(ck, "ds64", 4) == 0 && want >= 16 && readAt(fd, at + 8, b, 16)) {
            ds64Data = le64(b + 8);
        } else if (std::memcmp(ck, "data", 4) == 0) {
            // RF64 keeps the true size in ds64; a plain WAV written to a pipe by a
            // streaming program says 0xFFFFFFFF: its length is unknown, not promised.
            if (rf64 && size == 0xFFFFFFFFu)
                data = int64_t(ds64Data);
            else if (size == 0xFFFFFFFFu)
                streamed = true;
            else
                data = size;
            break;
        }
        at += 8 + uint64_t(size) + (size & 1);
    }
    h.wavCodec = tag;
    if (streamed) return h;
    if (data >= 0 && linearCodec(tag) && blockAlign > 0)
        h.frames = data / int64_t(blockAlign);
    else if (fact >= 0)
        h.frames = fact;
    return h;
}

Header aiff(int fd) {
    Header h;
    uint64_t at = 12;
    unsigned char ck[8];
    for (int i = 0; i < MAX_CHUNKS && readAt(fd, at, ck, 8); ++i) {
        const uint32_t size = be32(ck + 4);
        unsigned char b[6];
        if (std::memcmp(ck, "COMM", 4) == 0 && size >= 6 && readAt(fd, at + 8, b, 6)) {
            h.frames = be32(b + 2);  // numChannels (2 bytes), numSampleFrames (4 bytes)
            break;
        }
        at += 8 + uint64_t(size) + (size & 1);
    }
    return h;
}

}  // namespace

Header readHeader(int fd) {
    unsigned char head[12] = {};
    if (!readAt(fd, 0, head, 12)) return {};
    if ((std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0 ||
         std::memcmp(head, "BW64", 4) == 0) &&
        std::memcmp(head + 8, "WAVE", 4) == 0)
        return riff(fd, std::memcmp(head, "RIFF", 4) != 0);
    if (std::memcmp(head, "FORM", 4) == 0 &&
        (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
        return aiff(fd);
    Header h;
    h.ogg = std::memcmp(head, "OggS", 4) == 0;
    return h;
}

bool wavCodecDecodable(int tag) {
    switch (tag) {
    case 0x0001:  // PCM
    case 0x0002:  // Microsoft ADPCM
    case 0x0003:  // IEEE float
    case 0x0006:  // A-law
    case 0x0007:  // µ-law
    case 0x0011:  // IMA ADPCM
    case 0x0031:  // GSM 6.10
    case 0x0040:  // G.721 ADPCM
    case 0x0055:  // MPEG layer 3
        return true;
    default:
        return false;
    }
}

const char* wavCodecName(int tag) {
    switch (tag) {
    case 0x674F:
    case 0x6750:
    case 0x6751:
    case 0x676F:
    case 0x6770:
    case 0x6771: return "Vorbis";
    case 0xF1AC: return "FLAC";
    case 0x0050: return "MPEG";
    case 0x00FF:
    case 0x1600:
    case 0x1601:
    case 0x1602:
    case 0x1610: return "AAC";
    case 0x0161:
    case 0x0162:
    case 0x0163: return "WMA";
    case 0x2000: return "AC-3";
    case 0x2001: return "DTS";
    case 0x704F:
    case 0x7050: return "Opus";
    default: return "an unknown codec";
    }
}

}  // namespace kvr
