// Every way a render can fail ends with one clear line on stderr, its own exit status,
// and no file created or changed: not the output, not a temporary beside it.
#include "cli.h"

#include <dlfcn.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace rt;

namespace {

// The files every error case starts from.
struct Scene {
    TempDir d;
    std::vector<std::string> before;
    std::string existing;  // content of existing.wav, which no failed run may touch

    Scene() {
        writeAudio(d / "good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, {sine(440, 44100, 0.3, 8820)});
        writeAudio(d / "existing.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, {sine(220, 44100, 0.3, 4410)});
        writeAudio(d / "three.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100,
                   {sine(440, 44100, 0.3, 4410), sine(440, 44100, 0.3, 4410), sine(440, 44100, 0.3, 4410)});
        std::ofstream(d / "notaudio.wav") << "this is not a sound file\n";
        std::ofstream(d / "big.state") << std::string(70000, '0');  // more than the plug-in takes
        mkdir((d / "sub").c_str(), 0755);
        mkdir((d / "folder.wav").c_str(), 0755);
        before = d.list();
        existing = slurp(d / "existing.wav");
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

TEST(RenderErrors, EachFailureHasItsStatusAndLeavesNoFile) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  // "@name" is a file of the scene
        int code;
        const char* says;
    } cases[] = {
        {"missing input", {"@nothere.wav", "@existing.wav"}, 3, "No such file"},
        {"input is a folder", {"@sub", "@existing.wav"}, 3, "is a folder"},
        {"input is not audio", {"@notaudio.wav", "@existing.wav"}, 4, "unsupported format"},
        {"three channels", {"@three.wav", "@existing.wav"}, 4, "3 channels are not supported"},
        {"unknown output type", {"@good.wav", "@out.mp3"}, 4, "unsupported output format \".mp3\""},
        {"no output type", {"@good.wav", "@out"}, 4, "unsupported output format"},
        {"float FLAC", {"@good.wav", "@out.flac", "--bits", "float"}, 4, "unsupported output format"},
        {"bits for Vorbis", {"@good.wav", "@out.ogg", "--bits", "16"}, 4, "--bits does not apply"},
        {"response type", {"--response", "@r.jpg"}, 4, "unsupported response format"},
        {"unknown parameter", {"@good.wav", "@existing.wav", "--set", "volume=3"}, 5, "unknown parameter"},
        {"unknown value", {"@good.wav", "@existing.wav", "--set", "bass=Lift +12 dB"}, 5, "unknown value"},
        {"value out of range", {"@good.wav", "@existing.wav", "--set", "tilt=7"}, 5, "outside its range"},
        {"missing plug-in", {"@good.wav", "@existing.wav", "--plugin", "@none.clap"}, 6, "does not load"},
        {"plug-in is a text", {"@good.wav", "@existing.wav", "--plugin", "@notaudio.wav"}, 6, "does not load"},
        {"library without clap_entry", {"@good.wav", "@existing.wav", "--plugin", notAPlugin()}, 6,
         "has no clap_entry"},
        {"missing state", {"@good.wav", "@existing.wav", "--state", "@none.state"}, 3, "No such file"},
        {"state is a folder", {"@good.wav", "@existing.wav", "--state", "@sub"}, 3, "is a folder"},
        {"state refused", {"@good.wav", "@existing.wav", "--state", "@big.state"}, 5, "the plug-in refused the state"},
        {"output folder missing", {"@good.wav", "@nodir/out.wav"}, 7, "cannot write"},
        {"output is a folder", {"@good.wav", "@folder.wav"}, 7, "is a folder"},
        // The audio is rendered, then the state cannot be written: neither appears.
        {"state folder missing", {"@good.wav", "@out.wav", "--save-state", "@nodir/s.state"}, 7, "cannot write"},
        {"response folder missing", {"@good.wav", "@out.wav", "--response", "@nodir/r.png"}, 7, "cannot write"},
        {"unknown option", {"--frobnicate"}, 2, "unknown option --frobnicate"},
        {"input without output", {"@good.wav"}, 2, "missing OUTPUT"},
        {"three files", {"@good.wav", "@a.wav", "@b.wav"}, 2, "one INPUT and one OUTPUT"},
        {"nothing to do", {}, 2, "nothing to do"},
        {"block of zero", {"@good.wav", "@out.wav", "--block", "0"}, 2, "--block takes"},
        {"tail not a number", {"@good.wav", "@out.wav", "--tail", "long"}, 2, "--tail needs a number"},
        {"option without value", {"@good.wav", "@out.wav", "--set"}, 2, "--set needs a value"},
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
        EXPECT_EQ(slurp(s.d / "existing.wav"), s.existing);
    }
}

TEST(RenderErrors, AnInterruptedRenderLeavesNothing) {
    // Long enough (two minutes of audio in blocks of 16 frames) to be caught mid-way:
    // the signal is sent once the temporary has appeared.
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
        const pid_t pid = spawnRender({d / "long.flac", d / "out.wav", "--block", "16"}, tmpl);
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
