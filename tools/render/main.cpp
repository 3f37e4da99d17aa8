// korvane-render: runs audio files through the Korvane Tilt plug-in from the command
// line, loading the CLAP bundle as a DAW does, one file into another or many into a
// folder in parallel, or measures and plots the response of a setting. This file
// reads the command line and puts the steps in order: every check that can fail fast
// (options, files, formats, output paths, parameters) comes before the long render,
// and every output is committed only once all of it has succeeded.
#include "tools/render/audiofile.h"
#include "tools/render/batch.h"
#include "tools/render/fail.h"
#include "tools/render/host.h"
#include "tools/render/infile.h"
#include "tools/render/interrupt.h"
#include "tools/render/outfile.h"
#include "tools/render/params.h"
#include "tools/render/presets.h"
#include "tools/render/plot.h"
#include "tools/render/progress.h"
#include "tools/render/render.h"
#include "tools/render/response.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef KVR_DEFAULT_PLUGIN
// Used when the build defines no path of its own. A bare name is looked up in the working folder:
// stat does so by itself, and bundleOpen puts "./" in front of it.
#define KVR_DEFAULT_PLUGIN "korvane-tilt.clap"
#endif

using namespace kvr;

namespace {

// Printed with fputs, not as a format string, so a percent sign needs no doubling. The ranges and
// defaults named here are repeated by hand from Args and parse, and the statuses from fail.h, so a
// change there has to be made here too.
const char USAGE[] =
    "usage: korvane-render [options] INPUT OUTPUT\n"
    "       korvane-render [options] -o FOLDER INPUT...\n"
    "       korvane-render [options] --response OUT.png|OUT.csv\n"
    "       korvane-render [options] --save-state FILE\n"
    "       korvane-render [--plugin PATH] [--state FILE] [--set ...] --list\n"
    "       korvane-render --version\n"
    "\n"
    "Runs INPUT (WAV, FLAC, AIFF, OGG; mono or stereo) through the Korvane Tilt plug-in\n"
    "into OUTPUT at the input's rate and channels. OUTPUT's extension picks the file\n"
    "type: .wav (32-bit float by default), .flac (24-bit), .aiff (32-bit float), .ogg.\n"
    "- is standard input or output (output: WAV unless --format says otherwise).\n"
    "With -o, every INPUT goes into FOLDER under its own name, several at once.\n"
    "\n"
    "options:\n"
    "  --set KEY=VALUE     set a parameter: KEY is an id, a name or a key from --list\n"
    "                      (tilt, bass, balance, filter, slope, control, pivot, level,\n"
    "                      output, oversampling); VALUE is in the plug-in's own words:\n"
    "                      --set tilt=+2 --set bass=\"Lift +6 dB\" --set bass=+6\n"
    "                      --set filter=f2 --set pivot=2k\n"
    "  --state FILE        load a saved state first (--set values then apply on top)\n"
    "  --preset NAME       start from one of the plug-in's factory presets (see --list)\n"
    "  --save-state FILE   write the resulting state\n"
    "  --response FILE     measure the setting's frequency response with low-level\n"
    "                      sines through the plug-in and write a plot (.png) or a\n"
    "                      table (.csv), beside the flat setting; may be repeated\n"
    "  --rate HZ           sample rate of the response measurement (default 48000)\n"
    "  -o, --output-dir D  render every INPUT into folder D, keeping its name\n"
    "  --format TYPE       wav, flac, aiff or ogg: the type of the outputs in a folder\n"
    "                      (default: the input's own) or on standard output\n"
    "  -j, --jobs N        files rendered at once with -o (default: one per core)\n"
    "  --bits B            output sample format: float, 16, 24 or 32\n"
    "  --dither D          tpdf or none: how 16/24/32-bit outputs are rounded\n"
    "                      (default: tpdf for 16 bits, none otherwise)\n"
    "  --block N           frames per process call (default 512)\n"
    "  --tail T            seconds of silence processed after the input, or auto\n"
    "                      (default: until the output stays below -100 dBFS, <= 5 s)\n"
    "  --force             replace existing outputs (they keep their permissions)\n"
    "  --allow-truncated   render what can be read of a damaged or cut-short input\n"
    "  --plugin PATH       the CLAP bundle (default: the one this build made)\n"
    "  --list              show the parameters, their keys, values and value texts\n"
    "  -q, --quiet         no progress display and no summary\n"
    "  --version           the program's, libsndfile's and the plug-in's versions\n"
    "  -h, --help          this text\n"
    "\n"
    "exit status: 0 done, 1 processing error, 2 bad command line, 3 missing or\n"
    "unreadable file (also damaged or cut short), 4 unsupported format, 5 unknown\n"
    "parameter or value, 6 plug-in does not load, 7 output cannot be written (also:\n"
    "exists without --force, is an input, a link or a device), 130 interrupted. On any\n"
    "error no output file is created or changed. With -o, every file that can be\n"
    "rendered is, and the status is that of the first file (in the order given) that\n"
    "failed.\n";

// inReadSmall shifts the limit right by 20 bits for its message, so this value reads as 1 MB.
constexpr size_t STATE_LIMIT = 1 << 20;  // far beyond any state; /dev/zero stops here

// Options as given, before any file is touched. An empty string or list stands for an option that
// was not used, and parse and run both rely on that.
struct Args {
    std::vector<std::string> files;
    std::vector<std::string> sets;
    std::vector<std::string> responses;
    std::string state, saveState, plugin, bits, outDir, format, dither, preset;
    double rate = 0.0;  // 0: not given
    uint32_t block = 512;
    // Negative means auto. It is also what parse stores for the word "auto", while a given number
    // has to be from 0 to 3600.
    double tail = -1.0;
    unsigned jobs = 0;  // 0: one per core
    bool list = false, quiet = false, help = false, version = false, force = false, allowTruncated = false;
};

double number(const std::string& opt, const std::string& v) {
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(v.c_str(), &end);
    // The empty text needs its own test, because strtod then stops at the terminating zero just as
    // it does after a complete number. *end catches trailing letters as in "512x", errno a value
    // out of range, and isfinite the words "inf" and "nan", which strtod accepts.
    if (v.empty() || *end != '\0' || errno != 0 || !std::isfinite(d))
        fail(EXIT_USAGE, opt + " needs a number, not \"" + v + "\"");
    return d;
}

// A whole number in [lo, hi], or EXIT_USAGE with `range` in the message.
long wholeNumber(const std::string& opt, const std::string& v, long lo, long hi, const std::string& range) {
    const double d = number(opt, v);
    // Going through a double means that "1e3" is accepted as 1000, while "1.5" is refused. The
    // bounds are tested before the conversion below, since converting a double that does not fit a
    // long is undefined.
    if (d != std::floor(d) || d < double(lo) || d > double(hi)) fail(EXIT_USAGE, opt + " takes " + range);
    return long(d);
}

bool batch(const Args& a) { return !a.outDir.empty(); }
// True when the run writes audio: any number of files into a folder, or exactly one input and one
// output.
bool audioOut(const Args& a) { return batch(a) || a.files.size() == 2; }

// Reads the options in order, then checks how they combine. Nothing here opens a file or loads the
// plug-in, so a wrong command line fails at once with EXIT_USAGE. When a single-valued option is
// repeated, the last one counts; --set, --response and the file names accumulate.
Args parse(int argc, char** argv) {
    Args a;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is shorter than two characters, so it counts as a file name: standard input
        // or output. After "--", names that begin with a dash are files too.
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
        // Only long options can carry their value after "=". The split is at the first one, so
        // "--set=tilt=+2" gives the option --set and the value "tilt=+2".
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            val = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasVal = true;
        }
        // Takes the value after "=", or else the next argument, moving i past it. Each branch
        // below must call it once at most, or it would swallow a further argument.
        auto value = [&]() -> std::string {
            if (hasVal) return val;
            if (i + 1 >= argc) fail(EXIT_USAGE, arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--set") {
            a.sets.push_back(value());
        } else if (arg == "--state") {
            a.state = value();
        } else if (arg == "--preset") {
            a.preset = value();
            // An empty name must be refused here, because further on an empty preset means that
            // none was asked for.
            if (a.preset.empty()) fail(EXIT_USAGE, "--preset needs a name (see --list)");
        } else if (arg == "--save-state") {
            a.saveState = value();
        } else if (arg == "--response") {
            a.responses.push_back(value());
        } else if (arg == "--rate") {
            a.rate = double(wholeNumber(arg, value(), 8000, 768000, "a whole number of Hz from 8000 to 768000"));
        } else if (arg == "--bits") {
            a.bits = value();
            if (a.bits != "float" && a.bits != "16" && a.bits != "24" && a.bits != "32")
                fail(EXIT_USAGE, "--bits takes float, 16, 24 or 32, not \"" + a.bits + "\"");
        } else if (arg == "--dither") {
            a.dither = value();
            if (a.dither != "tpdf" && a.dither != "none")
                fail(EXIT_USAGE, "--dither takes tpdf or none, not \"" + a.dither + "\"");
        } else if (arg == "--block") {
            a.block = uint32_t(wholeNumber(arg, value(), 1, 65536, "1 to 65536 frames"));
        } else if (arg == "--tail") {
            const std::string v = value();
            // The explicit range test is needed because a negative number would otherwise be taken
            // for auto.
            a.tail = v == "auto" ? -1.0 : number(arg, v);
            if (v != "auto" && (a.tail < 0.0 || a.tail > 3600.0))
                fail(EXIT_USAGE, "--tail takes auto or 0 to 3600 seconds");
        } else if (arg == "--plugin") {
            a.plugin = value();
        } else if (arg == "-o" || arg == "--output-dir") {
            a.outDir = value();
            // batch() decides by whether outDir is empty, so an empty folder would silently turn
            // the run into one with a single file. folderJob also relies on it when it looks at
            // the last character.
            if (a.outDir.empty()) fail(EXIT_USAGE, arg + " needs a folder");
        } else if (arg == "--format") {
            a.format = value();
            // The type is stored in lower case, so "--format WAV" works. The cast is needed
            // because tolower is undefined for negative char values.
            for (char& c : a.format) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (!containerOf(a.format))
                fail(EXIT_USAGE, "--format takes wav, flac, aiff or ogg, not \"" + a.format + "\"");
        } else if (arg == "-j" || arg == "--jobs") {
            a.jobs = unsigned(wholeNumber(arg, value(), 1, 1024, "1 to 1024 files at once"));
        } else if (arg == "--force" && !hasVal) {
            // Switches take no value. One written as "--force=1" matches no branch and ends up as
            // an unknown option.
            a.force = true;
        } else if (arg == "--allow-truncated" && !hasVal) {
            a.allowTruncated = true;
        } else if (arg == "--list" && !hasVal) {
            a.list = true;
        } else if ((arg == "--quiet" || arg == "-q") && !hasVal) {
            a.quiet = true;
        } else if ((arg == "--help" || arg == "-h") && !hasVal) {
            a.help = true;
        } else if (arg == "--version" && !hasVal) {
            a.version = true;
        } else {
            fail(EXIT_USAGE, "unknown option " + arg + " (see --help)");
        }
    }
    // Help and version skip the checks on combinations, so they work beside options that would
    // conflict. An unknown option or a malformed value has already failed above.
    if (a.help || a.version) return a;

    if (a.list && (!a.files.empty() || !a.responses.empty() || !a.saveState.empty() || batch(a)))
        fail(EXIT_USAGE, "--list only shows the parameters; give it without files, --response or --save-state");
    if (batch(a)) {
        if (a.files.empty()) fail(EXIT_USAGE, "-o " + a.outDir + " needs at least one INPUT");
        for (const std::string& f : a.files)
            if (f == "-") fail(EXIT_USAGE, "standard input has no name to keep in a folder; use - OUTPUT");
    } else {
        // No files at all passes this test, since --response, --save-state and --list need none;
        // the check for nothing to do follows below.
        if (a.files.size() == 1)
            fail(EXIT_USAGE, "missing OUTPUT after " + a.files[0] + " (or -o FOLDER; see --help)");
        if (a.files.size() > 2)
            fail(EXIT_USAGE, "one INPUT and one OUTPUT, not " + std::to_string(a.files.size()) +
                                 " files (-o FOLDER takes several inputs)");
    }
    if (a.files.empty() && a.responses.empty() && a.saveState.empty() && !a.list)
        fail(EXIT_USAGE, "nothing to do (see --help)");

    // Standard input may already carry the audio, and standard output too, so "-" is kept out of
    // the other files.
    for (const std::string* p : {&a.state, &a.saveState})
        if (*p == "-") fail(EXIT_USAGE, "- stands for audio only, not for a state");
    if (!a.preset.empty() && !a.state.empty())
        fail(EXIT_USAGE, "--preset and --state each give a whole setting: give one of them");
    for (const std::string& r : a.responses)
        if (r == "-") fail(EXIT_USAGE, "- stands for audio only, not for a response");
    if (a.rate > 0.0 && a.responses.empty())
        fail(EXIT_USAGE, "--rate applies to --response only (a file renders at its own rate)");
    if (!audioOut(a)) {
        if (!a.bits.empty()) fail(EXIT_USAGE, "--bits applies to an audio OUTPUT only");
        if (!a.dither.empty()) fail(EXIT_USAGE, "--dither applies to an audio OUTPUT only");
    }
    if (!a.format.empty() && !batch(a) && !(a.files.size() == 2 && a.files[1] == "-"))
        fail(EXIT_USAGE, "--format applies to -o FOLDER and to - (a named OUTPUT's extension gives its type)");
    if (a.jobs && !batch(a)) fail(EXIT_USAGE, "--jobs applies to -o FOLDER only");
    // What the type of the output says about --bits and --dither, where it is known.
    int container = 0;
    // Stays 0 in a folder run without --format, where each output can have its own type, and for
    // an unknown extension, which run refuses later as EXIT_FORMAT. The two checks below then do
    // not apply.
    if (!a.format.empty())
        container = containerOf(a.format);
    else if (a.files.size() == 2 && !batch(a))
        container = a.files[1] == "-" ? SF_FORMAT_WAV : containerOf(extensionOf(a.files[1]));
    if (container == SF_FORMAT_OGG && !a.bits.empty())
        fail(EXIT_USAGE, "--bits does not apply to an OGG Vorbis output");
    // FLAC has no float format here, so it counts as integer unless float was asked for; the
    // others do only when --bits names a width. With --dither tpdf and no --bits, out.flac passes
    // and out.wav, which defaults to float, is refused.
    const bool integer =
        container == SF_FORMAT_FLAC ? a.bits != "float" : (a.bits == "16" || a.bits == "24" || a.bits == "32");
    if (container && !a.dither.empty() && !integer)
        fail(EXIT_USAGE, "--dither applies to 16-, 24- and 32-bit outputs (see --bits)");
    return a;
}

// The path given, else the first that exists of the built-in default, the user's folder and the
// system folder. If none does, the default is returned all the same, so that bundleOpen fails with
// a message naming it.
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

// A peak as dBFS, signed ("+1.25", "-6.02", "0.00") and bounded: a float file can hold
// 1e30, which says nothing more useful than "above +100".
std::string dbfs(float peak) {
    // Written as a negated comparison so that NaN takes this path along with 0; the test for 100
    // dB below is negated for the same reason.
    if (!(peak > 0.0f)) return "-inf dBFS";
    const double db = 20.0 * std::log10(double(peak));
    if (!(db < 100.0)) return "above +100 dBFS";
    char b[32];
    std::snprintf(b, sizeof(b), "%+.2f", db);
    // "%+.2f" gives "+0.00" or "-0.00" for a level that rounds to zero; comparing from the second
    // character drops the sign in both cases. A peak of 0.5 gives -6.0206 and so "-6.02 dBFS".
    if (std::strcmp(b + 1, "0.00") == 0) return "0.00 dBFS";
    return std::string(b) + " dBFS";
}

std::string peaks(const float* p, uint32_t channels) {
    if (channels == 1) return dbfs(p[0]);
    return dbfs(p[0]) + " L, " + dbfs(p[1]) + " R";
}

// "x.wav" gives ".", "/x.wav" gives "/" and "a/b/x.wav" gives "a/b", so the result can always be
// passed to realpath.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One name for each place an output can land: the real folder and the name in it,
// so that "x.wav", "./x.wav" and "sub/../x.wav" are one output.
std::string placeOf(const std::string& path) {
    char buf[PATH_MAX];
    const std::string dir = folderOf(path);
    // Only the folder is resolved, because the output itself need not exist yet and realpath fails
    // on a missing file. If the folder is missing too, its text is used as given.
    return std::string(realpath(dir.c_str(), buf) ? buf : dir.c_str()) + "/" + baseOf(path);
}

// Two outputs of one run that land on one file would overwrite each other: by place
// (folder and name) and, for files that exist, by device and inode.
void checkDistinct(const std::vector<std::string>& outs) {
    // Both maps point into outs, which therefore must not change while they are in use. They keep
    // the first name seen, so that the message can show both.
    std::map<std::string, const std::string*> places;
    std::map<std::pair<dev_t, ino_t>, const std::string*> files;
    for (const std::string& o : outs) {
        const std::string place = o == "-" ? "-" : placeOf(o);
        FileId id;
        const bool exists = o != "-" && fileIdOf(o, id);
        // The place catches outputs that do not exist yet, such as a/x.wav and b/x.wav rendered
        // into one folder. Device and inode catch two existing names of one file, such as hard
        // links, whose places differ.
        const std::string* other = places.count(place) ? places[place]
                                   : exists && files.count({id.dev, id.ino}) ? files[{id.dev, id.ino}]
                                                                             : nullptr;
        if (other && o == "-") fail(EXIT_USAGE, "standard output is named twice as an output");
        if (other) fail(EXIT_USAGE, *other + " and " + o + " are one file; each output needs its own");
        places[place] = &o;
        if (exists) files[{id.dev, id.ino}] = &o;
    }
}

// The output of an input in a folder: its own name, with the extension of the type.
Job folderJob(const std::string& in, const std::string& dir, const std::string& format) {
    const std::string base = baseOf(in);
    const std::string ext = extensionOf(base);
    const int own = containerOf(ext);
    // An explicit --format wins, then the input's own type, then WAV for a name whose extension is
    // missing or not known as an output type.
    const int type = !format.empty() ? containerOf(format) : own ? own : SF_FORMAT_WAV;
    std::string name = base;
    // A name whose extension already stands for the right type is kept letter for letter.
    // Otherwise the extension and its dot are cut off: "song.flac" with --format wav has 9 - 4 - 1
    // = 4 characters of stem and becomes "song.wav".
    if (own != type) {
        const std::string stem = ext.empty() ? base : base.substr(0, base.size() - ext.size() - 1);
        name = stem + (type == SF_FORMAT_FLAC   ? ".flac"
                       : type == SF_FORMAT_AIFF ? ".aiff"
                       : type == SF_FORMAT_OGG  ? ".ogg"
                                                : ".wav");
    }
    return {in, (dir.back() == '/' ? dir : dir + "/") + name};
}

// A failure's message names the file it is about; one that does not gets its input's.
std::string aboutFile(const Job& j, const std::string& msg) {
    // A plain search for either path in the text. In a folder run many files fail side by side, so
    // a message without a name could not be matched to its file.
    if (msg.find(j.in) != std::string::npos || msg.find(j.out) != std::string::npos) return msg;
    return inName(j.in) + ": " + msg;
}

int version(const Args& a) {
    std::printf("korvane-render %s (%s)\n", RENDER_VERSION, sf_version_string());
    Bundle b;
    const std::string path = pluginPath(a);
    // A plug-in that does not load is printed as part of the answer, and the status stays EXIT_OK:
    // the program's own version was still told.
    try {
        bundleOpen(b, path);
        std::printf("plug-in %s %s (%s)\n", b.desc->name ? b.desc->name : b.desc->id,
                    b.desc->version ? b.desc->version : "?", path.c_str());
    } catch (const Fail& f) {
        std::printf("plug-in: %s\n", f.msg.c_str());
    }
    return EXIT_OK;
}

// Puts the run in order: output paths, the input file, the state, the plug-in and its settings,
// temporaries for the outputs, the render, the measurement, and last the commits and the summary.
// A Fail thrown at any step unwinds to main; in a folder run, a file's own failure is kept in its
// JobResult instead.
int run(const Args& a) {
    if (a.help) {
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    }
    if (a.version) return version(a);
    // Installed before the first file is opened, so that from there on a signal raises the flag
    // and the temporaries are cleaned up by unwinding.
    installInterruptFlag();

    // Outputs: their types, their distinctness, where they go.
    for (const std::string& r : a.responses) checkResponsePath(r);
    std::vector<Job> jobs;
    if (batch(a)) {
        struct stat st {};
        if (stat(a.outDir.c_str(), &st) != 0)
            fail(EXIT_OUTPUT, "cannot write into " + a.outDir + ": " + std::strerror(errno));
        if (!S_ISDIR(st.st_mode)) fail(EXIT_OUTPUT, "cannot write into " + a.outDir + ": not a folder");
        for (const std::string& in : a.files) jobs.push_back(folderJob(in, a.outDir, a.format));
    } else if (a.files.size() == 2) {
        jobs.push_back({a.files[0], a.files[1]});
    }
    std::vector<std::string> outs = a.responses;
    if (!a.saveState.empty()) outs.push_back(a.saveState);
    for (const Job& j : jobs) outs.push_back(j.out);
    // Audio, state and response outputs are compared together, before any temporary exists, so a
    // state cannot land on an audio output either.
    checkDistinct(outs);

    JobOpts jo;
    jo.container = containerOf(a.format);  // 0: each output's own, by its extension
    jo.render.block = a.block;
    jo.render.tail = a.tail;
    jo.bits = a.bits;
    jo.dither = a.dither == "tpdf" ? Dither::Tpdf : a.dither == "none" ? Dither::None : Dither::Default;
    jo.rules.force = a.force;
    jo.allowTruncated = a.allowTruncated;
    for (const Job& j : jobs) {
        FileId id;
        // All inputs go into the one list of rules shared by every job, so that an output is held
        // against the other jobs' inputs as well as its own. A missing input is skipped here and
        // reported when it is opened.
        if (j.in != "-" && fileIdOf(j.in, id)) jo.rules.inputs.push_back(id);
    }
    FileId stateId;
    if (!a.state.empty() && fileIdOf(a.state, stateId)) jo.rules.inputs.push_back(stateId);
    // The state and response outputs are checked now; their temporaries come later.
    for (const std::string& o : a.responses) outCheck(o, jo.rules);
    if (!a.saveState.empty()) outCheck(a.saveState, jo.rules);

    // A single file: its input and output are opened and checked first.
    std::unique_ptr<JobFiles> single;
    if (!batch(a) && !jobs.empty()) {
        const std::string& out = jobs[0].out;
        // For a single file the type is settled here, so an unknown extension stops the run before
        // the input is opened. Standard output has no extension and falls back to WAV.
        jo.container = out == "-" ? containerOf(a.format.empty() ? "wav" : a.format) : containerOf(extensionOf(out));
        if (!jo.container)
            fail(EXIT_FORMAT, "unsupported output format \"" +
                                  (extensionOf(out).empty() ? out : "." + extensionOf(out)) +
                                  "\" (use .wav, .flac, .aiff or .ogg)");
        single.reset(new JobFiles);
        jobOpen(*single, jobs[0], jo);
    }
    // Read before the plug-in loads, so that a missing or oversized file is reported first.
    const std::string state = a.state.empty() ? "" : inReadSmall(a.state, STATE_LIMIT, "a state");

    Bundle bundle;
    bundleOpen(bundle, pluginPath(a));
    // Declared after bundle, so it is destroyed before it: the plug-in's destroy must run while
    // the library is still initialised and open. Keep this order.
    Instance inst;
    instCreate(inst, bundle);
    const std::vector<Param> ps = readParams(inst);
    const std::vector<PresetInfo> presets = discoverPresets(bundle);
    // A preset or a state replaces the whole setting, so it comes first and the --set values
    // change single parameters on top of it. The other way round, they would be lost.
    if (!a.preset.empty()) loadPreset(inst, presets, a.preset);
    if (!a.state.empty()) instLoadState(inst, state, "the state " + a.state);
    for (const std::string& s : a.sets) applySet(inst, ps, s);
    const std::string note = roundSteppedTilt(inst, ps);
    const std::string settings = settingsText(inst, ps);
    // Taken after all changes to the setting and before any audio runs. The batch workers, the
    // response measurement and --save-state all use this text; a single file is rendered by inst
    // itself.
    const std::string saved = instSaveState(inst);

    // Comes after the setting is complete, so the list shows the values that --state and --set
    // lead to.
    if (a.list) {
        std::fputs(listText(inst, ps).c_str(), stdout);
        std::fputs(presetListText(presets).c_str(), stdout);
        return EXIT_OK;
    }

    // Every other output's temporary, before the long work.
    OutFile stateOut;
    // Opening the temporaries now brings out a folder that cannot be written before the render and
    // not after it. They hold nothing until the end of the run.
    if (!a.saveState.empty()) outOpen(stateOut, a.saveState, jo.rules);
    std::vector<std::unique_ptr<OutFile>> responseOuts;
    for (const std::string& r : a.responses) {
        responseOuts.emplace_back(new OutFile);
        outOpen(*responseOuts.back(), r, jo.rules);
    }
    // The summary goes where the audio does not.
    FILE* sum = single && jobs[0].out == "-" ? stderr : stdout;
    Progress bar;

    JobResult one;
    std::vector<JobResult> results(jobs.size());
    if (single) {
        const double rate = single->in.info.samplerate;
        const sf_count_t frames = single->in.info.frames;
        // A negative count or SF_COUNT_MAX stands for an unknown length, which the display gets as
        // 0 seconds. Otherwise 480000 frames at 48000 Hz are 10 seconds.
        progressStart(bar, frames >= 0 && frames != SF_COUNT_MAX ? double(frames) / rate : 0.0, 0, !a.quiet);
        try {
            jobRender(inst, *single, jo, one, [&](uint64_t n) { progressUpdate(bar, double(n) / rate, 0); });
        } catch (...) {
            // The display is taken down before the error leaves, so that main's message starts on
            // a clean line.
            progressClear(bar);
            throw;
        }
        progressClear(bar);
        if (!one.message.empty()) std::fprintf(stderr, "korvane-render: warning: %s\n", one.message.c_str());
    } else if (batch(a)) {
        // Every file's checks before any render; a file that fails them is reported
        // and left out, the others go on.
        std::vector<double> seconds(jobs.size(), 0.0);
        for (size_t i = 0; i < jobs.size(); ++i) {
            // Outside the try block, so an interrupt ends the run instead of being recorded as
            // this file's failure.
            checkInterrupt();
            try {
                seconds[i] = jobCheck(jobs[i], jo);
            } catch (const Fail& f) {
                // Any code other than -1 makes runBatch pass over this job, and its duration stays
                // 0, so it adds nothing to the total of the progress display.
                results[i].code = f.code;
                results[i].message = f.msg;
                // Standard output is buffered and standard error is not; flushing first keeps
                // their lines in order when both go to one place.
                std::fflush(stdout);
                std::fprintf(stderr, "korvane-render: %s\n", aboutFile(jobs[i], f.msg).c_str());
            }
        }
        if (!a.quiet) std::fprintf(stdout, "settings  %s\n", settings.c_str());
        if (!a.quiet && !note.empty()) std::fprintf(stdout, "note      %s\n", note.c_str());
        double total = 0.0;
        for (double s : seconds) total += s;
        progressStart(bar, total, jobs.size(), !a.quiet);
        // hardware_concurrency may return 0 when the count is unknown, and the batch needs at
        // least one worker.
        const unsigned workers = a.jobs ? a.jobs : std::max(1u, std::thread::hardware_concurrency());
        // Called on this thread as each job ends, so it can print without a lock. The lines come
        // in the order the jobs finish, not in the order given.
        auto report = [&](size_t i) {
            const JobResult& r = results[i];
            const Job& j = jobs[i];
            if (r.code != EXIT_OK) {
                std::fflush(stdout);
                std::fprintf(stderr, "korvane-render: %s\n", aboutFile(j, r.message).c_str());
                return;
            }
            if (!r.message.empty()) {
                std::fflush(stdout);
                std::fprintf(stderr, "korvane-render: warning: %s\n", r.message.c_str());
            }
            if (a.quiet) return;
            // The speed counts the tail as well: 10 s of input with 0.5 s of tail done in 0.1 s is
            // shown as 105x. A measured time of 0 is shown as 0x to avoid the division.
            const double secs = double(r.st.frames) / r.st.rate, tail = double(r.st.tailFrames) / r.st.rate;
            std::printf("%s -> %s  %s + %s tail, peak out %s, %.0fx real time\n", j.in.c_str(), j.out.c_str(),
                        durationText(secs).c_str(), durationText(tail).c_str(),
                        peaks(r.st.peakOut, r.st.channels).c_str(), r.st.wall > 0.0 ? (secs + tail) / r.st.wall : 0.0);
            std::fflush(stdout);
        };
        // A job left out by its checks has a code already; the others are -1 until run.
        runBatch(bundle, saved, jobs, jo, seconds, results, workers, bar, report);
    }

    size_t rendered = 0, failed = 0, left = 0;
    int firstFailure = EXIT_OK;
    // Walks the jobs in the order given, so firstFailure does not depend on which worker finished
    // first. For a single file, the entry here stays at -1, since its result is in one; the counts
    // are used by folder runs alone.
    for (const JobResult& r : results) {
        if (r.code == EXIT_OK) ++rendered;
        else if (r.code == -1) ++left;
        else {
            ++failed;
            if (firstFailure == EXIT_OK) firstFailure = r.code;
        }
    }
    // Returns before the state and the responses are committed, so an interrupted folder run
    // leaves neither.
    if (batch(a) && interrupted()) {
        std::fflush(stdout);
        std::fprintf(stderr, "korvane-render: interrupted; %zu of %zu files rendered, the others not written\n",
                     rendered, jobs.size());
        return EXIT_INTERRUPTED;
    }
    // Holds one measurement at most. All --response files are written from it, so a .png and a
    // .csv of one run show the same numbers.
    std::vector<Response> measured;
    if (!a.responses.empty())
        measured.push_back(measureResponse(bundle, saved, settings, a.rate > 0.0 ? a.rate : 48000.0));

    // Everything worked: now the outputs appear.
    if (!a.saveState.empty()) {
        // Writes the state captured before the render, not what the plug-in holds after
        // processing.
        outWriteAll(stateOut, saved);
        outCommit(stateOut);
    }
    for (auto& o : responseOuts) {
        writeResponse(measured[0], *o);
        outCommit(*o);
    }
    // The audio of a single file comes last, once the state and response outputs are in place. In
    // a folder run, single is null.
    if (single) sndOutCommit(single->out);

    if (batch(a)) {
        if (!a.quiet) {
            if (failed == 0 && left == 0)
                std::printf("%zu file%s rendered\n", rendered, rendered == 1 ? "" : "s");
            else
                std::printf("%zu of %zu files rendered, %zu failed\n", rendered, jobs.size(), failed + left);
        }
    } else if (a.quiet) {
        // A single file that failed has left by exception, so reaching this point without a folder
        // means success.
        return EXIT_OK;
    } else if (single) {
        const RenderStats& st = one.st;
        const double secs = double(st.frames) / st.rate, tail = double(st.tailFrames) / st.rate;
        std::fprintf(sum, "%s -> %s\n", inName(jobs[0].in).c_str(), outName(jobs[0].out).c_str());
        std::fprintf(sum, "  plug-in   %s (%s)\n", bundle.path.c_str(),
                     bundle.desc->version ? bundle.desc->version : "?");
        std::fprintf(sum, "  format    %d Hz, %s%s, %s in, %s out\n", single->in.info.samplerate,
                     st.channels == 1 ? "mono" : "stereo",
                     st.channels == 1 && !st.monoPorts ? " (through the stereo ports)" : "",
                     formatName(one.inFormat).c_str(), formatName(one.outFormat).c_str());
        std::fprintf(sum, "  duration  %s + %s tail\n", durationText(secs).c_str(), durationText(tail).c_str());
        std::fprintf(sum, "  settings  %s\n", settings.c_str());
        if (!note.empty()) std::fprintf(sum, "  note      %s\n", note.c_str());
        std::fprintf(sum, "  peak in   %s\n", peaks(st.peakIn, st.channels).c_str());
        // Only integer formats are limited to full scale; a float file keeps higher values. A peak
        // of 1.25 is +1.94 dBFS and is marked as clipped in a 16-bit file, but not in a float one.
        const bool clipped = integerFormat(one.outFormat) && (st.peakOut[0] > 1.0f || st.peakOut[1] > 1.0f);
        std::fprintf(sum, "  peak out  %s%s\n", peaks(st.peakOut, st.channels).c_str(),
                     clipped ? "  (clipped at 0 dBFS in the file)" : "");
        std::fprintf(sum, "  speed     %.2f s for %s: %.0fx real time\n", st.wall, durationText(secs + tail).c_str(),
                     st.wall > 0.0 ? (secs + tail) / st.wall : 0.0);
    } else if (!a.responses.empty() || !a.saveState.empty()) {
        std::printf("settings  %s\n", settings.c_str());
        if (!note.empty()) std::printf("note      %s\n", note.c_str());
    }
    // Applies to folder runs too, after their count of files. With audio on standard output, sum
    // is standard error, so these lines do not end up in the sound.
    if (!a.quiet) {
        for (const std::string& r : a.responses)
            std::fprintf(sum, "response  %s (%zu sines at %.0f dBFS, %.0f Hz)\n", r.c_str(), measured[0].freq.size(),
                         measured[0].levelDb, measured[0].rate);
        if (!a.saveState.empty()) std::fprintf(sum, "state     %s\n", a.saveState.c_str());
    }
    // Can differ from EXIT_OK only after a folder run; the other kinds of run report a failure by
    // throwing.
    return firstFailure;
}

}  // namespace

// The one place where a Fail ends. By the time a handler runs, the objects of run have been
// destroyed, and with them temporaries, the plug-in and open files.
int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const Fail& f) {
        std::fflush(stdout);
        // An interrupt may surface as any failed call (an open or a read cut short).
        if (interrupted() && f.code != EXIT_INTERRUPTED) {
            // An interrupt that showed up as some other error gets the interrupt's message and
            // status, since the error itself was only a consequence. A Fail that already carries
            // EXIT_INTERRUPTED goes on below with its own text.
            std::fprintf(stderr, "korvane-render: interrupted; no output written\n");
            return EXIT_INTERRUPTED;
        }
        std::fprintf(stderr, "korvane-render: %s\n", f.msg.c_str());
        return f.code;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "korvane-render: out of memory\n");
        return EXIT_FAILED;
    }
}
