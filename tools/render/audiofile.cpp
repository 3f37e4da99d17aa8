// Audio file input and output through libsndfile (see audiofile.h).
#include "tools/render/audiofile.h"

#include "tools/render/fail.h"
#include "tools/render/header.h"
#include "tools/render/infile.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kvr {

namespace {

// The tags both sides may have; the software tag names the program that wrote a
// file, which is no longer the one that wrote the input.
const int TAG_IDS[] = {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM,       SF_STR_DATE,  SF_STR_TRACKNUMBER,
                       SF_STR_GENRE, SF_STR_COMMENT, SF_STR_COPYRIGHT, SF_STR_LICENSE};

std::string seconds(int64_t frames, int rate) {
    char b[32];
    // A rate of zero or less is taken as 1, so the division cannot fail: 66150 frames at 44100 Hz
    // give "1.50 s".
    std::snprintf(b, sizeof(b), "%.2f s", double(frames) / double(rate > 0 ? rate : 1));
    return b;
}

// A writer that keeps nothing: the probe of outputFormat.
struct Sink {
    // `pos` is where the next write lands, `len` the furthest end reached so far. A writer that
    // goes back to finish its header lowers `pos` but leaves `len` alone.
    sf_count_t pos = 0, len = 0;
};
sf_count_t sinkLen(void* u) { return static_cast<Sink*>(u)->len; }
sf_count_t sinkSeek(sf_count_t off, int whence, void* u) {
    Sink* s = static_cast<Sink*>(u);
    // The three cases follow lseek: from the start, from the current place, otherwise from the
    // end.
    s->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? s->pos + off : s->len + off;
    return s->pos;
}
// The sink is opened for writing only, so there is nothing to hand back.
sf_count_t sinkRead(void*, sf_count_t, void*) { return 0; }
sf_count_t sinkWrite(const void*, sf_count_t n, void* u) {
    Sink* s = static_cast<Sink*>(u);
    s->pos += n;
    // Only a write past the old end grows the file: with 100 bytes written, going back to 0 and
    // writing 44 leaves `pos` at 44 and `len` at 100.
    s->len = std::max(s->len, s->pos);
    return n;
}
sf_count_t sinkTell(void* u) { return static_cast<Sink*>(u)->pos; }

}  // namespace

// Also cleans up after an open that threw halfway, since each member keeps its empty value until
// it is set. libsndfile goes first because it still uses the descriptor.
SndIn::~SndIn() {
    if (sf) sf_close(sf);
    if (fd >= 0) close(fd);
}

void sndInOpen(SndIn& in, const std::string& path, bool allowTruncated) {
    in.path = path;
    in.name = inName(path);
    in.fd = inOpenAudio(path);
    // Read before libsndfile tries the file, because the codec found here explains a failed open
    // and the frame count is compared with libsndfile's own.
    const Header h = readHeader(in.fd);
    in.ogg = h.ogg;
    in.info = SF_INFO{};
    // SF_FALSE leaves the descriptor ours: sf_close does not close it, the destructor of SndIn
    // does.
    in.sf = sf_open_fd(in.fd, SFM_READ, &in.info, SF_FALSE);
    if (!in.sf) {
        // Without a handle, libsndfile keeps the error of a failed open globally; both values are
        // taken at once, before another call can replace them.
        const int err = sf_error(nullptr);
        const std::string why = sf_strerror(nullptr);
        // The codec is tested first since it gives the most exact message; a codec number of 85 is
        // shown as 0x0055.
        if (h.wavCodec >= 0 && !wavCodecDecodable(h.wavCodec)) {
            char tag[16];
            std::snprintf(tag, sizeof(tag), "0x%04X", unsigned(h.wavCodec));
            fail(EXIT_FORMAT, in.name + ": unsupported format (a WAV holding " + wavCodecName(h.wavCodec) +
                                  ", codec " + tag + ", which libsndfile does not decode)");
        }
        // These two errors mean a kind of file libsndfile does not take; whatever else stopped the
        // open is put down to the file's contents.
        if (err == SF_ERR_UNRECOGNISED_FORMAT || err == SF_ERR_UNSUPPORTED_ENCODING)
            fail(EXIT_FORMAT, in.name + ": unsupported format (" + why + ")");
        fail(EXIT_INPUT, "cannot read " + in.name + ": damaged or malformed (" + why + ")");
    }
    if (in.info.channels < 1 || in.info.channels > 2)
        fail(EXIT_FORMAT, in.name + ": " + std::to_string(in.info.channels) +
                              " channels are not supported (the plug-in takes mono or stereo)");
    // Besides refusing odd files, this keeps the rate above zero for the code that later divides
    // by it.
    if (in.info.samplerate < 1000 || in.info.samplerate > 1536000)
        fail(EXIT_FORMAT,
             in.name + ": a sample rate of " + std::to_string(in.info.samplerate) + " Hz is not supported");
    // SF_COUNT_MAX is how libsndfile says that it could not find the length.
    const bool known = in.info.frames >= 0 && in.info.frames != SF_COUNT_MAX;
    // The header's own count wins over libsndfile's. If a 48 kHz header says 96000 frames and
    // libsndfile counts 48000, the promise is 96000 and the check below reports 2.00 s against
    // 1.00 s. When the header says nothing the two are equal, and only sndInCheckWhole can find a
    // shortage.
    in.promised = h.frames >= 0 ? h.frames : known ? int64_t(in.info.frames) : -1;
    if (allowTruncated) return;
    // What can be told before reading: libsndfile counts what the file holds.
    if (known && in.promised > int64_t(in.info.frames))
        fail(EXIT_INPUT, in.name + ": cut short: its header promises " + seconds(in.promised, in.info.samplerate) +
                             ", the file holds " + seconds(in.info.frames, in.info.samplerate) +
                             " (--allow-truncated renders what there is)");
    if (in.ogg && !known)
        fail(EXIT_INPUT, in.name + ": cut short: the Ogg stream ends without its last page" +
                             " (--allow-truncated renders what there is)");
}

// The buffer must hold `frames` times the channel count. A short or zero count is no error here:
// whether it was the true end is settled by sndInCheckWhole.
size_t sndRead(SndIn& in, float* interleaved, size_t frames) {
    const sf_count_t n = sf_readf_float(in.sf, interleaved, sf_count_t(frames));
    if (n < 0) fail(EXIT_INPUT, "cannot read " + in.name + ": " + sf_strerror(in.sf));
    return size_t(n);
}

// The tests run from the most telling cause to the least, and the first one that finds something
// gives the message; a decoder error would usually also show up as missing frames.
std::string sndInCheckWhole(SndIn& in, uint64_t framesRead, bool allowTruncated) {
    std::string why;
    if (sf_error(in.sf) != SF_ERR_NO_ERROR) {
        why = std::string("damaged or unreadable data (") + sf_strerror(in.sf) + ")";
    } else if ((in.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) {
        // libsndfile notes the FLAC decoder's complaints (lost sync, bad CRC) only
        // in its log, and stops there as if the file had ended.
        char log[8192] = {0};
        sf_command(in.sf, SFC_GET_LOG_INFO, log, sizeof(log));
        if (std::strstr(log, "ERROR")) why = "damaged (the FLAC decoder lost its way)";
    }
    // More frames than promised pass. With 480000 promised at 48 kHz and 240000 read, the message
    // says 10.00 s and 5.00 s.
    if (why.empty() && in.promised >= 0 && int64_t(framesRead) < in.promised)
        why = "cut short: it promises " + seconds(in.promised, in.info.samplerate) + ", only " +
              seconds(int64_t(framesRead), in.info.samplerate) + " could be read";
    // An Ogg stream of unknown length may have no promise to compare with, so the missing length
    // is itself the sign.
    if (why.empty() && in.ogg && (in.info.frames < 0 || in.info.frames == SF_COUNT_MAX))
        why = "cut short: the Ogg stream ends without its last page";
    if (why.empty()) return "";
    if (!allowTruncated) fail(EXIT_INPUT, in.name + ": " + why + " (--allow-truncated renders what there is)");
    return in.name + ": " + why + "; rendered the " + seconds(int64_t(framesRead), in.info.samplerate) + " there are";
}

Tags sndTags(const SndIn& in) {
    Tags t;
    for (int id : TAG_IDS) {
        const char* s = sf_get_string(in.sf, id);
        // Absent and empty tags are both left out. The text is copied, because the pointer belongs
        // to the open file while the tags may outlive it.
        if (s && *s) t.emplace_back(id, s);
    }
    return t;
}

// A dot counts only in the last part of the path: "Take.WAV" gives "wav", "a.b/take" gives "".
std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    // The cast matters for bytes above 127: tolower is undefined for negative values other than
    // EOF.
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// Expects lower case without the dot, as extensionOf returns it.
int containerOf(const std::string& type) {
    if (type == "wav") return SF_FORMAT_WAV;
    if (type == "flac") return SF_FORMAT_FLAC;
    if (type == "aif" || type == "aiff") return SF_FORMAT_AIFF;
    if (type == "ogg" || type == "oga") return SF_FORMAT_OGG;
    return 0;
}

int outputFormat(int container, const std::string& bits, int channels, int rate, int64_t frames) {
    int major = container, sub = 0;
    if (major == SF_FORMAT_OGG) {
        if (!bits.empty()) fail(EXIT_USAGE, "--bits does not apply to an OGG Vorbis output");
        sub = SF_FORMAT_VORBIS;
    } else if (bits.empty()) {
        // FLAC has no float samples, so its default is the deepest integer format that is in
        // common use.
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
        // Computed in double so that a long render cannot overflow. The limit stays below 2^32
        // bytes to leave room for headers and tags: stereo float takes 8 bytes a frame, so RF64
        // starts above 500 million frames, about 2.9 hours at 48 kHz.
        if (double(frames) * channels * bytes > 4.0e9) major = SF_FORMAT_RF64;
    }
    const std::string what = formatName(major | sub) + " at " + std::to_string(rate) + " Hz";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = major | sub;
    // Catches pairs that cannot exist, such as float in FLAC, and a container of 0 from an unknown
    // type name.
    if (!sf_format_check(&info)) fail(EXIT_FORMAT, "unsupported output format: " + what);
    // Some encoders refuse only once they see audio (Vorbis above 200 kHz): one frame
    // of silence into the sink tells.
    Sink sink;
    // The order of the callbacks is fixed by libsndfile: length, seek, read, write, tell. `sink`
    // must live until sf_close, which may still write.
    SF_VIRTUAL_IO io = {sinkLen, sinkSeek, sinkRead, sinkWrite, sinkTell};
    SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (!sf) fail(EXIT_FORMAT, "unsupported output format: " + what + " (" + sf_strerror(nullptr) + ")");
    // Two zeros are one frame of stereo, and enough for mono.
    const float silence[2] = {0.0f, 0.0f};
    const bool wrote = sf_writef_float(sf, silence, 1) == 1;
    // The text is taken while the handle exists. The close comes first in the condition below, so
    // it runs even when the write failed.
    const std::string why = sf_strerror(sf);
    if (sf_close(sf) != 0 || !wrote) fail(EXIT_FORMAT, "unsupported output format: " + what + " (" + why + ")");
    return major | sub;
}

// Only the sample format decides, not the container: 24-bit PCM is true in WAV and FLAC alike.
bool integerFormat(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32;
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
        // For containers not named above, libsndfile's own name is used; this query needs no open
        // file and returns 0 on success.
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

void sndOutOpen(SndOut& out, const std::string& path, const OutRules& rules, int format, int channels, int rate,
                Dither dither, const Tags& tags) {
    outOpen(out.file, path, rules);
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    // SF_TRUE gives the duplicate to libsndfile, which closes it in sf_close; `out.file` keeps its
    // own descriptor.
    out.sf = sf_open_fd(outDupFd(out.file), SFM_WRITE, &info, SF_TRUE);
    if (!out.sf) fail(EXIT_OUTPUT, "cannot write " + outName(path) + ": " + sf_strerror(nullptr));
    out.format = format;
    out.channels = channels;
    out.integer = integerFormat(format);
    if (out.integer) {
        const int sub = format & SF_FORMAT_SUBMASK;
        const int bits = sub == SF_FORMAT_PCM_16 ? 16 : sub == SF_FORMAT_PCM_24 ? 24 : 32;
        // The quantizer is set up once per file and then carried from block to block.
        quantInit(out.q, bits, dither == Dither::Tpdf || (dither == Dither::Default && bits == 16));
    }
    // A float WAV's PEAK chunk carries the time of writing: without it, the same render
    // gives the same bytes, alone, in a batch or tomorrow. (AIFF keeps its own: without
    // it libsndfile writes a broken header for a file of no frames.)
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_RF64)
        sf_command(out.sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Before the first frame: FLAC and Vorbis write their comments at the start.
    for (const auto& t : tags) sf_set_string(out.sf, t.first, t.second.c_str());
}

void sndWrite(SndOut& out, const float* interleaved, size_t frames) {
    if (frames == 0) return;
    sf_count_t wrote = 0;
    if (out.integer) {
        // Counts samples, not frames: 512 stereo frames need 1024. The vector is kept between
        // calls, so blocks of equal size allocate once.
        out.ints.resize(frames * size_t(out.channels));
        quantize(out.q, interleaved, out.ints.data(), out.ints.size());
        // libsndfile reads these ints at full 32-bit scale and keeps the upper bits for narrower
        // formats, so the values must arrive in that scale.
        wrote = sf_writef_int(out.sf, out.ints.data(), sf_count_t(frames));
    } else {
        wrote = sf_writef_float(out.sf, interleaved, sf_count_t(frames));
    }
    // A full disk, for one, shows up as a short count.
    if (wrote != sf_count_t(frames))
        fail(EXIT_OUTPUT, "cannot write " + outName(out.file.target) + ": " + sf_strerror(out.sf));
    out.frames += frames;
}

void sndOutCommit(SndOut& out) {
    // A FLAC encoder that never saw a frame writes nothing at all; its header alone is
    // a valid empty file.
    if (out.frames == 0 && (out.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        sf_command(out.sf, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    // Closing writes the final header (and for FLAC and OGG the last frames).
    const int err = sf_close(out.sf);
    // Cleared before the error is looked at: fail throws, and the destructor would otherwise close
    // the handle a second time.
    out.sf = nullptr;
    if (err != 0) fail(EXIT_OUTPUT, "cannot write " + outName(out.file.target) + ": " + sf_error_number(err));
    // Reached only after a good close, so a file that could not be finished does not replace the
    // target.
    outCommit(out.file);
}

}  // namespace kvr
