// korvane-render: runs audio files through the Korvane Tilt plug-in from the command
// line, loading the CLAP bundle as a DAW does, or measures and plots the response of a
// setting. This file reads the command line and puts the steps in order: every check
// that can fail fast (options, files, formats, parameters) comes before the long
// render, and every output is committed only once all of it has succeeded.
#include "tools/render/audiofile.h"
#include "tools/render/fail.h"
#include "tools/render/host.h"
#include "tools/render/outfile.h"
#include "tools/render/params.h"
#include "tools/render/plot.h"
#include "tools/render/progress.h"
#include "tools/render/render.h"
#include "tools/render/response.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef KVR_DEFAULT_PLUGIN
#define KVR_DEFAULT_PLUGIN "korvane-tilt.clap"
#endif

using namespace kvr;

namespace {

const char USAGE[] =
    "usage: korvane-render [options] INPUT OUTPUT\n"
    "       korvane-render [options] --response OUT.png|OUT.csv\n"
    "       korvane-render [options] --save-state FILE\n"
    "       korvane-render [--plugin PATH] --list\n"
    "\n"
    "Runs INPUT (WAV, FLAC, AIFF, OGG; mono or stereo) through the Korvane Tilt plug-in\n"
    "into OUTPUT at the input's rate and channels. OUTPUT's extension picks the file\n"
    "type: .wav (32-bit float by default), .flac (24-bit), .aiff (32-bit float), .ogg.\n"
    "\n"
    "options:\n"
    "  --set KEY=VALUE     set a parameter: KEY is an id, a name or a key from --list\n"
    "                      (tilt, bass, balance, filter, slope, control, pivot, level,\n"
    "                      output); VALUE is in the plug-in's own words or a number:\n"
    "                      --set tilt=+2 --set bass=\"Lift +6 dB\" --set pivot=2k\n"
    "  --state FILE        load a saved state first (--set values then apply on top)\n"
    "  --save-state FILE   write the resulting state\n"
    "  --response FILE     measure the setting's frequency response with low-level\n"
    "                      sines through the plug-in and write a plot (.png) or a\n"
    "                      table (.csv), beside the flat setting; may be repeated\n"
    "  --rate HZ           sample rate of the response measurement (default 48000)\n"
    "  --bits B            output sample format: float, 16, 24 or 32\n"
    "  --block N           frames per process call (default 512)\n"
    "  --tail T            seconds of silence processed after the input, or auto\n"
    "                      (default: until the output stays below -100 dBFS, <= 5 s)\n"
    "  --plugin PATH       the CLAP bundle (default: the one this build made)\n"
    "  --list              show the parameters, their keys, values and value texts\n"
    "  -q, --quiet         no progress bar and no summary\n"
    "  -h, --help          this text\n"
    "\n"
    "exit status: 0 done, 1 processing error, 2 bad command line, 3 missing or\n"
    "unreadable file, 4 unsupported format, 5 unknown parameter or value, 6 plug-in\n"
    "does not load, 7 output cannot be written, 130 interrupted. On any error no\n"
    "output file is created or changed.\n";

struct Args {
    std::vector<std::string> files;
    std::vector<std::string> sets;
    std::vector<std::string> responses;
    std::string state, saveState, plugin, bits;
    double rate = 48000.0;
    uint32_t block = 512;
    double tail = -1.0;
    bool list = false, quiet = false, help = false;
};

double number(const std::string& opt, const std::string& v) {
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || errno != 0 || !std::isfinite(d))
        fail(EXIT_USAGE, opt + " needs a number, not \"" + v + "\"");
    return d;
}

Args parse(int argc, char** argv) {
    Args a;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            a.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        std::string val;
        bool hasVal = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            val = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasVal = true;
        }
        auto value = [&]() -> std::string {
            if (hasVal) return val;
            if (i + 1 >= argc) fail(EXIT_USAGE, arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--set") {
            a.sets.push_back(value());
        } else if (arg == "--state") {
            a.state = value();
        } else if (arg == "--save-state") {
            a.saveState = value();
        } else if (arg == "--response") {
            a.responses.push_back(value());
        } else if (arg == "--rate") {
            a.rate = number(arg, value());
            if (a.rate < 8000.0 || a.rate > 768000.0) fail(EXIT_USAGE, "--rate takes 8000 to 768000 Hz");
        } else if (arg == "--bits") {
            a.bits = value();
        } else if (arg == "--block") {
            const double b = number(arg, value());
            if (b < 1.0 || b > 65536.0 || b != std::floor(b)) fail(EXIT_USAGE, "--block takes 1 to 65536 frames");
            a.block = uint32_t(b);
        } else if (arg == "--tail") {
            const std::string v = value();
            a.tail = v == "auto" ? -1.0 : number(arg, v);
            if (v != "auto" && (a.tail < 0.0 || a.tail > 3600.0))
                fail(EXIT_USAGE, "--tail takes auto or 0 to 3600 seconds");
        } else if (arg == "--plugin") {
            a.plugin = value();
        } else if (arg == "--list" && !hasVal) {
            a.list = true;
        } else if ((arg == "--quiet" || arg == "-q") && !hasVal) {
            a.quiet = true;
        } else if ((arg == "--help" || arg == "-h") && !hasVal) {
            a.help = true;
        } else {
            fail(EXIT_USAGE, "unknown option " + arg + " (see --help)");
        }
    }
    if (a.help) return a;
    if (a.files.size() == 1) fail(EXIT_USAGE, "missing OUTPUT after " + a.files[0] + " (see --help)");
    if (a.files.size() > 2) fail(EXIT_USAGE, "one INPUT and one OUTPUT, not " + std::to_string(a.files.size()) + " files");
    if (a.files.empty() && a.responses.empty() && a.saveState.empty() && !a.list)
        fail(EXIT_USAGE, "nothing to do (see --help)");
    return a;
}

std::string pluginPath(const Args& a) {
    if (!a.plugin.empty()) return a.plugin;
    struct stat st {};
    if (stat(KVR_DEFAULT_PLUGIN, &st) == 0) return KVR_DEFAULT_PLUGIN;
    // The build folder may be gone; the installed copy is the next best.
    const char* home = std::getenv("HOME");
    for (const std::string& p : {std::string(home ? home : "") + "/.clap/korvane-tilt.clap",
                                 std::string("/usr/lib/clap/korvane-tilt.clap")})
        if (stat(p.c_str(), &st) == 0) return p;
    return KVR_DEFAULT_PLUGIN;
}

std::string readText(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) fail(EXIT_INPUT, "cannot read " + path + ": " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) fail(EXIT_INPUT, "cannot read " + path + ": is a folder");
    if (st.st_size > (1 << 20)) fail(EXIT_INPUT, "cannot read " + path + ": larger than 1 MB, not a state");
    std::ifstream f(path, std::ios::binary);
    if (!f) fail(EXIT_INPUT, "cannot read " + path + ": " + std::strerror(errno));
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string dbfs(float peak) {
    if (!(peak > 0.0f)) return "-inf dBFS";
    char b[32];
    std::snprintf(b, sizeof(b), "%.2f dBFS", 20.0 * std::log10(double(peak)));
    return b;
}

std::string peaks(const float* p, uint32_t channels) {
    if (channels == 1) return dbfs(p[0]);
    return dbfs(p[0]) + " L, " + dbfs(p[1]) + " R";
}

int run(const Args& a) {
    if (a.help) {
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    }
    installInterruptFlag();
    // Formats of every output first: a typo should not cost a long render.
    for (const std::string& r : a.responses) checkResponsePath(r);
    SndIn input;
    int outFormat = 0;
    if (!a.files.empty()) {
        sndInOpen(input, a.files[0]);
        const int64_t most = int64_t(input.info.frames) +
                             int64_t(std::ceil((a.tail < 0.0 ? TAIL_MAX_SECONDS : a.tail) * input.info.samplerate));
        outFormat = outputFormat(a.files[1], a.bits, input.info.channels, input.info.samplerate, most);
    } else if (!a.bits.empty()) {
        fail(EXIT_USAGE, "--bits applies to an audio OUTPUT only");
    }
    const std::string state = a.state.empty() ? "" : readText(a.state);

    Bundle bundle;
    bundleOpen(bundle, pluginPath(a));
    Instance inst;
    instCreate(inst, bundle);
    const std::vector<Param> ps = readParams(inst);
    if (!a.state.empty()) instLoadState(inst, state, "the state " + a.state);
    for (const std::string& s : a.sets) applySet(inst, ps, s);
    const std::string settings = settingsText(inst, ps);
    const std::string saved = instSaveState(inst);

    if (a.list) std::fputs(listText(inst, ps).c_str(), stdout);

    SndOut out;
    RenderStats st;
    if (!a.files.empty()) {
        sndOutOpen(out, a.files[1], outFormat, input.info.channels, input.info.samplerate);
        RenderOpts o;
        o.block = a.block;
        o.tail = a.tail;
        o.progress = !a.quiet;
        st = renderFile(inst, input, out, o);
    }
    std::vector<Response> measured;
    if (!a.responses.empty()) measured.push_back(measureResponse(bundle, saved, settings, a.rate));

    // Everything worked: now the outputs appear.
    if (!a.saveState.empty()) {
        OutFile f;
        outOpen(f, a.saveState);
        outWriteAll(f, saved);
        outCommit(f);
    }
    for (const std::string& r : a.responses) writeResponse(measured[0], r);
    if (!a.files.empty()) sndOutCommit(out);

    if (a.quiet) return EXIT_OK;
    if (!a.files.empty()) {
        const double secs = double(st.frames) / st.rate, tail = double(st.tailFrames) / st.rate;
        std::printf("%s -> %s\n", a.files[0].c_str(), a.files[1].c_str());
        std::printf("  plug-in   %s (%s)\n", bundle.path.c_str(), bundle.desc->version ? bundle.desc->version : "?");
        std::printf("  format    %d Hz, %s%s, %s in, %s out\n", input.info.samplerate,
                    st.channels == 1 ? "mono" : "stereo",
                    st.channels == 1 && !st.monoPorts ? " (through the stereo ports)" : "",
                    formatName(input.info.format).c_str(), formatName(outFormat).c_str());
        std::printf("  duration  %s + %s tail\n", durationText(secs).c_str(), durationText(tail).c_str());
        std::printf("  settings  %s\n", settings.c_str());
        std::printf("  peak in   %s\n", peaks(st.peakIn, st.channels).c_str());
        const int sub = outFormat & SF_FORMAT_SUBMASK;
        const bool pcm = sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32;
        const bool clipped = pcm && (st.peakOut[0] > 1.0f || st.peakOut[1] > 1.0f);
        std::printf("  peak out  %s%s\n", peaks(st.peakOut, st.channels).c_str(),
                    clipped ? "  (clipped at 0 dBFS in the file)" : "");
        std::printf("  speed     %.2f s for %s: %.0fx real time\n", st.wall, durationText(secs + tail).c_str(),
                    st.wall > 0.0 ? (secs + tail) / st.wall : 0.0);
    } else if (!a.responses.empty() || !a.saveState.empty()) {
        std::printf("settings  %s\n", settings.c_str());
    }
    for (const std::string& r : a.responses)
        std::printf("response  %s (%zu sines at %.0f dBFS, %.0f Hz)\n", r.c_str(), measured[0].freq.size(),
                    measured[0].levelDb, measured[0].rate);
    if (!a.saveState.empty()) std::printf("state     %s\n", a.saveState.c_str());
    return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const Fail& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "korvane-render: %s\n", f.msg.c_str());
        return f.code;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "korvane-render: out of memory\n");
        return EXIT_FAILED;
    }
}
