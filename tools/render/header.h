// What an audio file's header says about itself, read from its bytes: how many frames
// it promises, so that a file cut short can be told from a whole one (libsndfile
// quietly shortens its count to what the file holds), and for a WAV the codec inside,
// so that a codec libsndfile does not decode can be told from a damaged file.
#pragma once

#include <cstdint>

namespace kvr {

struct Header {
    int64_t frames = -1;  // frames the header promises; -1 when it does not say
    int wavCodec = -1;    // a WAV's format tag (an extensible one's sub-format); -1 if none
    bool ogg = false;     // an Ogg stream: its length is known only from its last page
};

// Reads the header of the file open as fd (with pread: the offset is left alone).
// WAV, RF64 and AIFF promise a frame count in their header; others say nothing here.
Header readHeader(int fd);

// True for the WAV codecs libsndfile decodes.
bool wavCodecDecodable(int tag);

// A WAV codec's family for messages ("Vorbis", "AAC"), or "an unknown codec".
const char* wavCodecName(int tag);

}  // namespace kvr
