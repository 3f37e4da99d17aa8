// Every way a render can fail ends with one clear line on stderr, its own exit status,
// and no file created or changed: not the output, not a temporary beside it, not the
// permissions, links or inodes of anything in the folder. Hostile inputs (cut short,
// damaged, an unsupported codec, a device), outputs that must not be written (an
// input, an existing file without --force, a link, a device, a read-only file, a file
// with other hard links), bad command lines; interrupts wherever the program waits.
#include "cli.h"

#include <dlfcn.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

using namespace rt;

namespace {

// A WAV whose fmt chunk names the Vorbis codec (format tag 0x674F), which libsndfile
// does not decode.
void writeVorbisWav(const std::string& path) {
    auto le = [](std::string& s, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
    };
    std::string fmt;
    le(fmt, 0x674F, 2);   // format tag
    le(fmt, 2, 2);        // channels
    le(fmt, 44100, 4);    // rate
    le(fmt, 16000, 4);    // bytes per second
    le(fmt, 1, 2);        // block align
    le(fmt, 0, 2);        // bits
    le(fmt, 0, 2);        // extra bytes
    const std::string data(1000, '\1');
    std::string body = "WAVEfmt ";
    le(body, uint32_t(fmt.size()), 4);
    body += fmt + "data";
    le(body, uint32_t(data.size()), 4);
    body += data;
    std::string file = "RIFF";
    le(file, uint32_t(body.size()), 4);
    std::ofstream(path, std::ios::binary) << file << body;
}

// A sine with a little noise, so that a FLAC's frames are full of data to damage.
std::vector<float> busySine(int fs, double seconds) {
    std::vector<float> x = sine(441.0, fs, 0.3, size_t(seconds * fs));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.01f, 0.01f);
    for (float& v : x) v += u(rng);
    return x;
}

// The files every error case starts from.
struct Scene {
    TempDir d;
    std::vector<std::string> before;
    std::string state;  // snapshot of everything, which no failed run may change

    Scene() {
        const int fs = 44100;
        writeAudio(d / "good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, fs, {sine(440, fs, 0.3, 8820)});
        writeAudio(d / "existing.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, fs, {sine(220, fs, 0.3, 4410)});
        writeAudio(d / "three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, fs,
                   {sine(440, fs, 0.3, 4410), sine(440, fs, 0.3, 4410), sine(440, fs, 0.3, 4410)});
        writeAudio(d / "hirate.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 384000, {sine(440, 384000, 0.3, 19200)});
        // Cut short: a 2 s WAV with 0.57 s of its data, a 2 s AIFF with 60 % of its bytes,
        // a 3 s OGG with 60 % of its bytes (its last page gone).
        writeAudio(d / "truncated.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, fs, {sine(440, fs, 0.3, 2 * fs)});
        EXPECT_EQ(truncate((d / "truncated.wav").c_str(), 44 + off_t(0.57 * fs) * 2), 0);
        writeAudio(d / "truncated.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, fs, {sine(440, fs, 0.3, 2 * fs)});
        EXPECT_EQ(truncate((d / "truncated.aiff").c_str(), off_t(0.6 * 2 * 2 * fs)), 0);
        writeAudio(d / "truncated.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, fs, {busySine(fs, 3.0)});
        struct stat st {};
        stat((d / "truncated.ogg").c_str(), &st);
        EXPECT_EQ(truncate((d / "truncated.ogg").c_str(), st.st_size * 6 / 10), 0);
        // Damaged: 4000 bytes of noise in the middle of a 10 s FLAC.
        writeAudio(d / "damaged.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, fs, {busySine(fs, 10.0)});
        {
            std::string f = slurp(d / "damaged.flac");
            std::mt19937 rng(11);
            for (size_t i = f.size() / 2; i < f.size() / 2 + 4000; ++i) f[i] = char(rng() & 0xFF);
            std::ofstream(d / "damaged.flac", std::ios::binary) << f;
        }
        writeVorbisWav(d / "vorbis.wav");
        std::ofstream(d / "notaudio.wav") << "this is not a sound file\n";
        std::ofstream(d / "big.state") << std::string(70000, '0');  // more than the plug-in takes
        mkdir((d / "sub").c_str(), 0755);
        mkdir((d / "folder.wav").c_str(), 0755);
        EXPECT_EQ(symlink("existing.wav", (d / "link.wav").c_str()), 0);
        writeAudio(d / "pair-a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, fs, {sine(330, fs, 0.3, 4410)});
        EXPECT_EQ(link((d / "pair-a.wav").c_str(), (d / "pair-b.wav").c_str()), 0);
        writeAudio(d / "readonly.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, fs, {sine(110, fs, 0.3, 4410)});
        chmod((d / "readonly.wav").c_str(), 0444);
        before = d.list();
        state = now();
    }
    std::string now() const {
        return snapshot(d.path, d.list()) + "sub holds " + std::to_string(TempDir::listOf(d / "sub").size());
    }
    // Paths in the case's arguments are relative to the scene's folder.
    std::vector<std::string> args(const std::vector<std::string>& rel) const {
        std::vector<std::string> a;
        for (const std::string& s : rel) a.push_back(s.rfind("@", 0) == 0 ? d / s.substr(1) : s);
        return a;
    }
};

// A shared library that is not a CLAP plug-in: libsndfile itself.
std::string notAPlugin() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&sf_open), &info);
    return info.dli_fname ? info.dli_fname : "";
}

}  // namespace

TEST(RenderErrors, EachFailureHasItsStatusAndChangesNoFile) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  // "@name" is a file of the scene
        int code;
        const char* says;
    } cases[] = {
        // Inputs.
        {"missing input", {"@nothere.wav", "@out.wav"}, 3, "No such file"},
        {"input is a folder", {"@sub", "@out.wav"}, 3, "is a folder"},
        {"input is a device", {"/dev/zero", "@out.wav"}, 3, "is a device"},
        {"input is not audio", {"@notaudio.wav", "@out.wav"}, 4, "unsupported format"},
        {"a WAV holding Vorbis", {"@vorbis.wav", "@out.wav"}, 4, "Vorbis, codec 0x674F, which libsndfile does not"},
        {"three channels", {"@three.wav", "@out.wav"}, 4, "3 channels are not supported"},
        {"WAV cut short", {"@truncated.wav", "@out.wav"}, 3, "promises 2.00 s, the file holds 0.57 s"},
        {"AIFF cut short", {"@truncated.aiff", "@out.wav"}, 3, "truncated.aiff: cut short"},
        {"OGG cut short", {"@truncated.ogg", "@out.wav"}, 3, "ends without its last page"},
        {"FLAC damaged in the middle", {"@damaged.flac", "@out.wav"}, 3, "(--allow-truncated renders what there is)"},
        // Output types.
        {"unknown output type", {"@good.wav", "@out.mp3"}, 4, "unsupported output format \".mp3\""},
        {"no output type", {"@good.wav", "@out"}, 4, "unsupported output format"},
        {"float FLAC", {"@good.wav", "@out.flac", "--bits", "float"}, 4, "unsupported output format"},
        {"384 kHz into Vorbis", {"@hirate.wav", "@out.ogg"}, 4, "unsupported output format: Vorbis OGG at 384000 Hz"},
        {"response type", {"--response", "@r.jpg"}, 4, "unsupported response format"},
        // Parameters, plug-in, state.
        {"unknown parameter", {"@good.wav", "@out.wav", "--set", "volume=3"}, 5, "unknown parameter"},
        {"unknown value", {"@good.wav", "@out.wav", "--set", "bass=Lift +12 dB"}, 5, "unknown value"},
        {"value out of range", {"@good.wav", "@out.wav", "--set", "tilt=7"}, 5, "outside its range"},
        {"missing plug-in", {"@good.wav", "@out.wav", "--plugin", "@none.clap"}, 6, "does not load"},
        {"plug-in is a text", {"@good.wav", "@out.wav", "--plugin", "@notaudio.wav"}, 6, "does not load"},
        {"library without clap_entry", {"@good.wav", "@out.wav", "--plugin", notAPlugin()}, 6, "has no clap_entry"},
        {"missing state", {"@good.wav", "@out.wav", "--state", "@none.state"}, 3, "No such file"},
        {"state is a folder", {"@good.wav", "@out.wav", "--state", "@sub"}, 3, "is a folder"},
        {"state without end", {"--state", "/dev/zero", "--save-state", "@s.state"}, 3, "larger than 1 MB"},
        {"state refused", {"@good.wav", "@out.wav", "--state", "@big.state"}, 5, "the plug-in refused the state"},
        // Outputs that must not be written.
        {"output exists", {"@good.wav", "@existing.wav"}, 7, "existing.wav: exists (--force replaces it)"},
        {"output is the input", {"@good.wav", "@good.wav", "--force"}, 7, "is an input of this run"},
        {"output is the input under another name", {"@pair-a.wav", "@pair-b.wav", "--force"}, 7, "is an input"},
        {"output is the state read", {"--state", "@big.state", "--save-state", "@big.state", "--force"}, 7,
         "is an input"},
        {"output is a symbolic link", {"@good.wav", "@link.wav", "--force"}, 7, "is a symbolic link"},
        {"state into /dev/stdout", {"--save-state", "/dev/stdout", "--force"}, 7, "is a symbolic link"},
        {"state into a device", {"--save-state", "/dev/null", "--force"}, 7, "is a device"},
        {"output has other hard links", {"@good.wav", "@pair-a.wav", "--force"}, 7, "2 hard links"},
        {"output is read-only", {"@good.wav", "@readonly.wav", "--force"}, 7, "is read-only"},
        {"output folder missing", {"@good.wav", "@nodir/out.wav"}, 7, "cannot write"},
        {"output is a folder", {"@good.wav", "@folder.wav"}, 7, "is a folder"},
        // Checked before the render: the damaged FLAC would fail (3) only at its end.
        {"state folder missing", {"@damaged.flac", "@out.wav", "--save-state", "@nodir/s.state"}, 7, "cannot write"},
        {"response folder missing", {"@damaged.flac", "@out.wav", "--response", "@nodir/r.png"}, 7, "cannot write"},
        {"folder of a batch missing", {"-o", "@nodir", "@good.wav"}, 7, "cannot write into"},
        // The command line.
        {"unknown option", {"--frobnicate"}, 2, "unknown option --frobnicate"},
        {"input without output", {"@good.wav"}, 2, "missing OUTPUT"},
        {"three files", {"@good.wav", "@a.wav", "@b.wav"}, 2, "one INPUT and one OUTPUT"},
        {"nothing to do", {}, 2, "nothing to do"},
        {"block of zero", {"@good.wav", "@out.wav", "--block", "0"}, 2, "--block takes"},
        {"tail not a number", {"@good.wav", "@out.wav", "--tail", "long"}, 2, "--tail needs a number"},
        {"option without value", {"@good.wav", "@out.wav", "--set"}, 2, "--set needs a value"},
        {"bits for Vorbis", {"@good.wav", "@out.ogg", "--bits", "16"}, 2, "--bits does not apply"},
        {"rate of a file", {"@good.wav", "@out.wav", "--rate", "44100"}, 2, "--rate applies to --response only"},
        {"rate not whole", {"--response", "@r.csv", "--rate", "44100.5"}, 2, "--rate takes a whole number"},
        {"list with files", {"--list", "@good.wav", "@out.wav"}, 2, "--list only shows the parameters"},
        {"dither of a float output", {"@good.wav", "@out.wav", "--dither", "tpdf"}, 2, "--dither applies"},
        {"dither unknown", {"@good.wav", "@out.wav", "--bits", "16", "--dither", "noise"}, 2, "--dither takes"},
        {"format of a named output", {"@good.wav", "@out.wav", "--format", "flac"}, 2, "--format applies"},
        {"two outputs, one file", {"@good.wav", "@out.wav", "--save-state", "@./out.wav"}, 2, "are one file"},
        {"batch of standard input", {"-o", "@sub", "-"}, 2, "standard input has no name"},
        {"batch inputs of one name", {"-o", "@sub", "@good.wav", "@./good.wav"}, 2, "are one file"},
        {"state from standard input", {"--state", "-", "--save-state", "@s.state"}, 2, "- stands for audio only"},
    };
    for (const Case& c : cases) {
        Scene s;
        const std::vector<std::string> args = s.args(c.args);
        SCOPED_TRACE(std::string(c.what) + ":" + joined(args));
        const Outcome r = render(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err.rfind("korvane-render: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(s.d.list(), s.before);
        EXPECT_EQ(s.now(), s.state);
    }
}

TEST(RenderErrors, ADamagedInputRendersWhatThereIsOnlyWhenAllowed) {
    // --allow-truncated: the part that can be read, a warning naming what is missing.
    Scene s;
    struct Case {
        const char* in;
        double seconds;  // what the file still holds
        const char* says;
    } cases[] = {
        {"truncated.wav", 0.57, "truncated.wav: cut short"},
        {"truncated.ogg", 0.0, "truncated.ogg: cut short"},
        {"damaged.flac", 0.0, "damaged.flac: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string out = s.d / (std::string(c.in) + ".wav");
        const Outcome r = render({s.d / c.in, out, "--allow-truncated", "--tail", "0", "-q"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.rfind("korvane-render: warning: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" there are"), std::string::npos) << r.err;
        const Audio a = readAudio(out);
        if (c.seconds > 0.0) {
            EXPECT_NEAR(double(a.frames()) / 44100.0, c.seconds, 0.001);
        }
        EXPECT_LT(double(a.frames()), 10.0 * 44100.0);  // never the whole promise
    }
}

TEST(RenderErrors, ReplacingNeedsForceAndKeepsTheFilesMode) {
    TempDir d;
    ASSERT_TRUE(writeAudio(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, {sine(440, 48000, 0.3, 4800)}));
    std::ofstream(d / "private.wav") << "an earlier result";
    chmod((d / "private.wav").c_str(), 0600);
    std::ofstream(d / "shared.state") << "6=1000\n";
    chmod((d / "shared.state").c_str(), 0664);
    // A name of 250 bytes: valid, and the temporary beside it must be too.
    const std::string longName = std::string(246, 'n') + ".wav";

    const Outcome refused = render({d / "in.wav", d / "private.wav"});
    EXPECT_EQ(refused.code, 7) << refused.err;
    EXPECT_EQ(slurp(d / "private.wav"), "an earlier result");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{d / "in.wav", d / "private.wav", "--force", "-q"},
          std::vector<std::string>{"--save-state", d / "shared.state", "--force", "-q"},
          std::vector<std::string>{d / "in.wav", d / longName, "-q"}}) {
        SCOPED_TRACE(joined(args));
        const Outcome r = render(args);
        EXPECT_EQ(r.code, 0) << r.err;
    }
    struct stat st {};
    ASSERT_EQ(stat((d / "private.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readAudio(d / "private.wav").frames() >= 4800, true);
    ASSERT_EQ(stat((d / "shared.state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_NE(slurp(d / "shared.state").find("6=847.13"), std::string::npos);
    EXPECT_GE(readAudio(d / longName).frames(), 4800u);
    EXPECT_EQ(d.list(), (std::vector<std::string>{"in.wav", longName, "private.wav", "shared.state"}));
}

TEST(RenderErrors, AnInterruptedRenderLeavesNothing) {
    // Long enough (two minutes of audio in blocks of 16 frames) to be caught mid-way:
    // the signal is sent once the temporary has appeared. The output replaces an
    // earlier result (--force), which must survive the interrupt whole.
    TempDir d;
    const int fs = 48000;
    ASSERT_TRUE(writeAudio(d / "long.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, fs,
                           {sine(375.0, fs, 0.001, size_t(120 * fs))}));
    {
        std::ofstream(d / "out.wav") << "an earlier result";
    }
    const std::vector<std::string> before = d.list();
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        char tmpl[] = "/tmp/kvr-run.XXXXXX";
        close(mkstemp(tmpl));
        unlink(tmpl);
        const pid_t pid = spawnRender({d / "long.flac", d / "out.wav", "--block", "16", "--force"}, tmpl);
        bool started = false;
        for (int i = 0; i < 20000 && !started; ++i) {
            for (const std::string& n : d.list()) started = started || n.rfind(".out.wav.", 0) == 0;
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(started);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, sig);
        const Outcome r = finish(pid, tmpl);
        EXPECT_EQ(r.code, 130) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_EQ(d.list(), before);
        EXPECT_EQ(slurp(d / "out.wav"), "an earlier result");
    }
}

TEST(RenderErrors, AnInterruptEndsEveryWait) {
    // The program waits on pipes that never deliver: a state FIFO nobody writes into
    // (the open waits), an audio input FIFO that stays open and empty (the read
    // waits). An interrupt ends either within a second, with 130 and no file.
    TempDir d;
    ASSERT_EQ(mkfifo((d / "state.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((d / "audio.fifo").c_str(), 0600), 0);
    const int writer = open((d / "audio.fifo").c_str(), O_RDWR);  // a writer that never writes
    ASSERT_GE(writer, 0);
    const std::vector<std::string> before = d.list();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--state", d / "state.fifo", "--save-state", d / "s.state"},
          std::vector<std::string>{d / "audio.fifo", d / "out.wav"}}) {
        SCOPED_TRACE(joined(args));
        char tmpl[] = "/tmp/kvr-run.XXXXXX";
        close(mkstemp(tmpl));
        unlink(tmpl);
        const pid_t pid = spawnRender(args, tmpl);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto t0 = std::chrono::steady_clock::now();
        kill(pid, SIGINT);
        const Outcome r = finish(pid, tmpl);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
        EXPECT_EQ(r.code, 130) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_EQ(d.list(), before);
    }
    close(writer);
}

TEST(RenderErrors, AStateWithoutEndCostsNoMoreThanItsLimit) {
    // /dev/zero never ends; the 1 MB limit holds for any kind of file.
    TempDir d;
    const Outcome r = renderWatched({"--state", "/dev/zero", "--save-state", d / "s.state"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_LT(r.peakKb, 64 * 1024) << r.peakKb << " kB";
    EXPECT_TRUE(d.list().empty());
}
