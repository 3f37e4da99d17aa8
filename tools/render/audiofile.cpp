// Audio file input and output through libsndfile (see audiofile.h).
#include "tools/render/audiofile.h"

#include "tools/render/fail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace kvr {

namespace {

std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

}  // namespace

SndIn::~SndIn() {
    if (sf) sf_close(sf);
}

void sndInOpen(SndIn& in, const std::string& path) {
    in.path = path;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) fail(EXIT_INPUT, "cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail(EXIT_INPUT, "cannot read " + path + ": is a folder");
    if (access(path.c_str(), R_OK) != 0) fail(EXIT_INPUT, "cannot read " + path + ": " + std::strerror(errno));
    in.info = SF_INFO{};
    in.sf = sf_open(path.c_str(), SFM_READ, &in.info);
    if (!in.sf) {
        const int err = sf_error(nullptr);
        const std::string why = sf_strerror(nullptr);
        if (err == SF_ERR_UNRECOGNISED_FORMAT || err == SF_ERR_UNSUPPORTED_ENCODING)
            fail(EXIT_FORMAT, path + ": unsupported format (" + why + ")");
        fail(EXIT_INPUT, "cannot read " + path + ": " + why);
    }
    if (in.info.channels < 1 || in.info.channels > 2)
        fail(EXIT_FORMAT, path + ": " + std::to_string(in.info.channels) +
                              " channels are not supported (the plug-in takes mono or stereo)");
    if (in.info.samplerate < 1000 || in.info.samplerate > 1536000)
        fail(EXIT_FORMAT, path + ": a sample rate of " + std::to_string(in.info.samplerate) + " Hz is not supported");
}

size_t sndRead(SndIn& in, float* interleaved, size_t frames) {
    const sf_count_t n = sf_readf_float(in.sf, interleaved, sf_count_t(frames));
    if (n < 0) fail(EXIT_INPUT, "cannot read " + in.path + ": " + sf_strerror(in.sf));
    return size_t(n);
}

int outputFormat(const std::string& path, const std::string& bits, int channels, int rate, int64_t frames) {
    const std::string ext = extensionOf(path);
    int major = 0;
    if (ext == "wav") {
        major = SF_FORMAT_WAV;
    } else if (ext == "flac") {
        major = SF_FORMAT_FLAC;
    } else if (ext == "aif" || ext == "aiff") {
        major = SF_FORMAT_AIFF;
    } else if (ext == "ogg" || ext == "oga") {
        major = SF_FORMAT_OGG;
    } else {
        fail(EXIT_FORMAT, "unsupported output format \"" + (ext.empty() ? path : "." + ext) +
                              "\" (use .wav, .flac, .aiff or .ogg)");
    }
    int sub = 0;
    if (major == SF_FORMAT_OGG) {
        if (!bits.empty()) fail(EXIT_FORMAT, "--bits does not apply to an OGG Vorbis output");
        sub = SF_FORMAT_VORBIS;
    } else if (bits.empty()) {
        sub = major == SF_FORMAT_FLAC ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
    } else if (bits == "float") {
        sub = SF_FORMAT_FLOAT;
    } else if (bits == "16") {
        sub = SF_FORMAT_PCM_16;
    } else if (bits == "24") {
        sub = SF_FORMAT_PCM_24;
    } else if (bits == "32") {
        sub = SF_FORMAT_PCM_32;
    } else {
        fail(EXIT_USAGE, "--bits takes float, 16, 24 or 32, not \"" + bits + "\"");
    }
    if (major == SF_FORMAT_WAV) {
        const int bytes = sub == SF_FORMAT_PCM_16 ? 2 : sub == SF_FORMAT_PCM_24 ? 3 : 4;
        if (double(frames) * channels * bytes > 4.0e9) major = SF_FORMAT_RF64;
    }
    SF_INFO probe{};
    probe.samplerate = rate;
    probe.channels = channels;
    probe.format = major | sub;
    if (!sf_format_check(&probe))
        fail(EXIT_FORMAT, "unsupported output format: " + formatName(major | sub) + " at " + std::to_string(rate) +
                              " Hz");
    return major | sub;
}

std::string formatName(int format) {
    std::string sub;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: sub = "8-bit PCM"; break;
    case SF_FORMAT_PCM_16: sub = "16-bit PCM"; break;
    case SF_FORMAT_PCM_24: sub = "24-bit PCM"; break;
    case SF_FORMAT_PCM_32: sub = "32-bit PCM"; break;
    case SF_FORMAT_FLOAT: sub = "32-bit float"; break;
    case SF_FORMAT_DOUBLE: sub = "64-bit float"; break;
    case SF_FORMAT_VORBIS: sub = "Vorbis"; break;
    case SF_FORMAT_OPUS: sub = "Opus"; break;
    default: sub = "compressed"; break;
    }
    std::string major;
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: major = "WAV"; break;
    case SF_FORMAT_RF64: major = "RF64 WAV"; break;
    case SF_FORMAT_AIFF: major = "AIFF"; break;
    case SF_FORMAT_FLAC: major = "FLAC"; break;
    case SF_FORMAT_OGG: major = "OGG"; break;
    default: {
        SF_FORMAT_INFO fi{};
        fi.format = format & SF_FORMAT_TYPEMASK;
        major = sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof(fi)) == 0 && fi.name ? fi.name : "audio";
    }
    }
    return sub + " " + major;
}

SndOut::~SndOut() {
    if (sf) sf_close(sf);  // before the temporary is removed
}

void sndOutOpen(SndOut& out, const std::string& path, int format, int channels, int rate) {
    outOpen(out.file, path);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    const int fd = outTakeFd(out.file);
    out.sf = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!out.sf) {
        close(fd);
        fail(EXIT_OUTPUT, "cannot write " + path + ": " + sf_strerror(nullptr));
    }
    out.format = format;
    const int sub = format & SF_FORMAT_SUBMASK;
    if (sub != SF_FORMAT_FLOAT && sub != SF_FORMAT_DOUBLE) sf_command(out.sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

void sndWrite(SndOut& out, const float* interleaved, size_t frames) {
    if (frames == 0) return;
    if (sf_writef_float(out.sf, interleaved, sf_count_t(frames)) != sf_count_t(frames))
        fail(EXIT_OUTPUT, "cannot write " + out.file.target + ": " + sf_strerror(out.sf));
}

void sndOutCommit(SndOut& out) {
    // Closing writes the final header (and for FLAC and OGG the last frames).
    const int err = sf_close(out.sf);
    out.sf = nullptr;
    if (err != 0) fail(EXIT_OUTPUT, "cannot write " + out.file.target + ": " + sf_error_number(err));
    outCommit(out.file);
}

}  // namespace kvr
