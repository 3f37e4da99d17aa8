// Audio files through libsndfile: any file it reads (WAV, FLAC, AIFF, OGG, ...) in,
// the output container chosen by the output's extension, written through a temporary
// beside the target (outfile.h). Reading and writing stream in blocks, so a file of
// any length needs the same memory.
#pragma once

#include "tools/render/outfile.h"

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace kvr {

struct SndIn {
    std::string path;
    SNDFILE* sf = nullptr;
    SF_INFO info{};

    SndIn() = default;
    ~SndIn();
    SndIn(const SndIn&) = delete;
    SndIn& operator=(const SndIn&) = delete;
};

// Opens an input; throws EXIT_INPUT (missing, unreadable, damaged) or EXIT_FORMAT
// (not an audio format libsndfile knows, or neither mono nor stereo).
void sndInOpen(SndIn& in, const std::string& path);

// Reads up to `frames` interleaved frames; returns how many came (0 at the end).
size_t sndRead(SndIn& in, float* interleaved, size_t frames);

// The libsndfile format for an output path: the container from the extension (.wav,
// .flac, .aif/.aiff, .ogg/.oga) and the sample format from `bits` ("float", "16",
// "24", "32"; empty = 32-bit float, or 24-bit for FLAC). A WAV that could outgrow the
// format's 4 GB (`frames` is the most the render can write) becomes RF64, the WAV
// of the broadcast world. Throws EXIT_FORMAT.
int outputFormat(const std::string& path, const std::string& bits, int channels, int rate, int64_t frames);

// "32-bit float WAV", "16-bit PCM FLAC", "Vorbis OGG".
std::string formatName(int format);

struct SndOut {
    OutFile file;
    SNDFILE* sf = nullptr;
    int format = 0;

    SndOut() = default;
    ~SndOut();
    SndOut(const SndOut&) = delete;
    SndOut& operator=(const SndOut&) = delete;
};

// Opens the temporary of an output. Integer formats clip instead of wrapping.
void sndOutOpen(SndOut& out, const std::string& path, int format, int channels, int rate);

// Writes interleaved frames; throws EXIT_OUTPUT.
void sndWrite(SndOut& out, const float* interleaved, size_t frames);

// Closes the file (header finished) and renames it over the target.
void sndOutCommit(SndOut& out);

}  // namespace kvr
