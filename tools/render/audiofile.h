// Audio files through libsndfile: any file it reads (WAV, FLAC, AIFF, OGG, ...) in,
// checked to the last frame against what its header promises; out, the container
// chosen by a type name (an extension or --format), integer samples rounded and
// dithered here (quantize.h), tags carried over, written through a checked temporary
// (outfile.h). Reading and writing stream in blocks, so a file of any length needs
// the same memory.
#pragma once

#include "tools/render/outfile.h"
#include "tools/render/quantize.h"

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kvr {

// Text tags (title, artist, ...) as libsndfile names them: SF_STR_* and the text.
using Tags = std::vector<std::pair<int, std::string>>;

struct SndIn {
    std::string path;       // as given; "-" is standard input
    std::string name;       // as shown in messages
    int fd = -1;            // the file libsndfile reads (standard input copied first)
    SNDFILE* sf = nullptr;
    SF_INFO info{};
    int64_t promised = -1;  // frames the file promises to hold; -1 when it does not say
    bool ogg = false;       // an Ogg stream: an unknown length means its end is missing

    SndIn() = default;
    ~SndIn();
    SndIn(const SndIn&) = delete;
    SndIn& operator=(const SndIn&) = delete;
};

// Opens an input. Throws EXIT_INPUT (missing, unreadable, damaged, cut short: a file
// holding fewer frames than its header promises, or an Ogg stream without its end,
// unless allowTruncated) or EXIT_FORMAT (not an audio format libsndfile knows, a codec
// it does not decode, neither mono nor stereo).
void sndInOpen(SndIn& in, const std::string& path, bool allowTruncated);

// Reads up to `frames` interleaved frames; returns how many came (0 at the end).
size_t sndRead(SndIn& in, float* interleaved, size_t frames);

// After the last read: whether everything the file promised came, without a decoder
// error. Throws EXIT_INPUT if not, or with allowTruncated returns the warning ("" when
// the file was whole).
std::string sndInCheckWhole(SndIn& in, uint64_t framesRead, bool allowTruncated);

// The input's text tags.
Tags sndTags(const SndIn& in);

// The extension of a path in lower case ("wav"), "" if none.
std::string extensionOf(const std::string& path);

// The container a type name means: wav, flac, aif/aiff, ogg/oga; 0 for any other.
int containerOf(const std::string& type);

// How integer outputs are rounded: TPDF dither by default for 16 bits, plain rounding
// otherwise; --dither names either for any integer output.
enum class Dither { Default, None, Tpdf };

// The libsndfile format of an output: `container` (from containerOf) with the sample
// format from `bits` ("float", "16", "24", "32"; empty = 32-bit float, or 24-bit for
// FLAC). A WAV that could outgrow the format's 4 GB (`frames` is the most the render
// can write) becomes RF64, the WAV of the broadcast world. The format is tried on a
// writer that discards what it gets, so that whatever libsndfile would refuse at
// this rate and channel count is known before the render: EXIT_FORMAT; --bits for a
// Vorbis output is EXIT_USAGE.
int outputFormat(int container, const std::string& bits, int channels, int rate, int64_t frames);

// True for formats written as integers (rounded and dithered here).
bool integerFormat(int format);

// "32-bit float WAV", "16-bit PCM FLAC", "Vorbis OGG".
std::string formatName(int format);

struct SndOut {
    OutFile file;
    SNDFILE* sf = nullptr;
    int format = 0;
    int channels = 0;
    bool integer = false;
    Quantizer q;
    std::vector<int32_t> ints;  // converted samples of one block
    uint64_t frames = 0;        // frames written

    SndOut() = default;
    ~SndOut();
    SndOut(const SndOut&) = delete;
    SndOut& operator=(const SndOut&) = delete;
};

// Checks the target and opens its temporary (outfile.h), then the writer; `tags` are
// set where the format has room for them (others are dropped silently).
void sndOutOpen(SndOut& out, const std::string& path, const OutRules& rules, int format, int channels, int rate,
                Dither dither, const Tags& tags);

// Writes interleaved frames; throws EXIT_OUTPUT.
void sndWrite(SndOut& out, const float* interleaved, size_t frames);

// Closes the file (header finished) and renames it over the target.
void sndOutCommit(SndOut& out);

}  // namespace kvr
