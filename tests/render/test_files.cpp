// Files in and out: every input format, mono and stereo, at 44.1, 48 and 96 kHz comes
// out at its own rate and channel count with the level the circuit gives; the
// output type follows the extension; mono goes through the mono ports; the block
// size does not change a sample; the tail keeps everything the circuit still puts out.
#include "cli.h"

#include "model/korvane.h"

#include <gtest/gtest.h>

#include <complex>

using namespace rt;

namespace {

// Gain of the flat setting at f, relative to the calibrated 1 kHz gain, for a render at
// fs: the trapezoidal circuit at f behaves as the analog one at the warped frequency
// f_a = (fs/π)·tan(π·f/fs), where the simulation is exact.
double flatGainDb(double f, double fs) {
    const double fa = fs / M_PI * std::tan(M_PI * f / fs);
    return 20.0 * std::log10(std::abs(korvane::response(korvane::Parts(), korvane::Setting(), fa)) / korvane::gain0());
}

struct FileCase {
    const char* name;
    const char* ext;
    int format;
    int rate;
    int channels;
    double freq;   // a whole number of samples per period at this rate
    double tolDb;  // lossless formats: quantisation only (0.0003 dB seen); Vorbis: its coding (0.07 dB seen)
};

const FileCase FILES[] = {
    {"mono 44.1 kHz 16-bit WAV", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 1050.0, 0.01},
    {"stereo 44.1 kHz 24-bit AIFF", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 44100, 2, 1050.0, 0.01},
    {"stereo 48 kHz float WAV", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, 1000.0, 0.01},
    {"mono 96 kHz 24-bit FLAC", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 1, 1000.0, 0.01},
    {"stereo 96 kHz 16-bit FLAC", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 96000, 2, 1000.0, 0.01},
    {"stereo 44.1 kHz OGG Vorbis", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 1050.0, 0.3},
    {"mono 48 kHz OGG Vorbis", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 1, 1000.0, 0.3},
};

}  // namespace

TEST(RenderFiles, EveryInputComesOutAtItsRateAndChannelsWithTheCircuitsLevel) {
    for (const FileCase& c : FILES) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const double amp = 0.25;  // -12 dBFS peak, well inside the circuit's linear range
        const size_t n = size_t(c.rate);  // 1 s
        std::vector<std::vector<float>> in(size_t(c.channels), sine(c.freq, c.rate, amp, n));
        const std::string src = d / (std::string("in.") + c.ext);
        ASSERT_TRUE(writeAudio(src, c.format, c.rate, in));

        const Outcome r = render({src, d / "out.wav", "-q"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Audio out = readAudio(d / "out.wav");
        EXPECT_EQ(out.rate, c.rate);
        ASSERT_EQ(int(out.ch.size()), c.channels);
        EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);  // the default output
        EXPECT_GE(out.frames(), n);
        EXPECT_LE(out.frames(), n + size_t(5 * c.rate));  // the automatic tail's limit

        // Skip 0.3 s: the coupling capacitors (0.5 s time constants) settle after the
        // sine's abrupt start. Then 0.5 s of whole periods.
        const size_t skip = size_t(0.3 * c.rate);
        const size_t period = size_t(std::lround(c.rate / c.freq));
        const size_t len = (size_t(0.5 * c.rate) / period) * period;
        const double inDb = 20.0 * std::log10(amp / std::sqrt(2.0));
        const double want = inDb + flatGainDb(c.freq, c.rate);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_NEAR(rmsDb(out.ch[size_t(ch)], skip, len), want, c.tolDb)
                << "channel " << ch << ", " << c.freq << " Hz at " << c.rate << " Hz";
    }
}

TEST(RenderFiles, TheOutputTypeFollowsTheExtensionAndBits) {
    struct Case {
        const char* out;
        std::vector<std::string> extra;
        int format;
    } cases[] = {
        {"o.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"o.WAV", {"--bits", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"o.wav", {"--bits=24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"o.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"o.flac", {"--bits", "16"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"o.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"o.aif", {"--bits", "32"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
        {"o.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    TempDir d;
    const std::string src = d / "in.wav";
    ASSERT_TRUE(writeAudio(src, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, {sine(1000, 48000, 0.25, 24000)}));
    for (const Case& c : cases) {
        std::vector<std::string> args = {src, d / c.out, "--force", "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(joined(args));
        const Outcome r = render(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const Audio out = readAudio(d / c.out);
        EXPECT_EQ(out.format, c.format);
        EXPECT_EQ(out.rate, 48000);
        EXPECT_EQ(out.ch.size(), 1u);
    }
}

TEST(RenderFiles, MonoThroughMonoPortsEqualsTheLeftOfStereo) {
    // The mono file runs the left channel's circuit alone; the same signal on both
    // sides of a stereo file runs it too, so the two must agree sample for sample.
    TempDir d;
    const size_t n = 48000;
    std::vector<float> x = sine(220.0, 48000, 0.3, n);
    const std::vector<float> hi = sine(5000.0, 48000, 0.1, n);
    for (size_t i = 0; i < n; ++i) x[i] += hi[i];
    ASSERT_TRUE(writeAudio(d / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, {x}));
    ASSERT_TRUE(writeAudio(d / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, {x, x}));
    const std::vector<std::string> set = {"--set", "tilt=+3", "--set", "bass=Lift +3 dB", "--tail", "0.1"};
    std::vector<std::string> a = {d / "mono.wav", d / "m.wav"}, b = {d / "stereo.wav", d / "s.wav"};
    a.insert(a.end(), set.begin(), set.end());
    b.insert(b.end(), set.begin(), set.end());
    const Outcome ra = render(a), rb = render(b);
    ASSERT_EQ(ra.code, 0) << ra.err;
    ASSERT_EQ(rb.code, 0) << rb.err;
    EXPECT_NE(ra.out.find("mono,"), std::string::npos) << ra.out;
    EXPECT_EQ(ra.out.find("through the stereo ports"), std::string::npos) << ra.out;
    const Audio m = readAudio(d / "m.wav"), s = readAudio(d / "s.wav");
    ASSERT_EQ(m.ch.size(), 1u);
    ASSERT_EQ(s.ch.size(), 2u);
    ASSERT_EQ(m.frames(), s.frames());
    EXPECT_TRUE(m.ch[0] == s.ch[0]);
    EXPECT_TRUE(s.ch[0] == s.ch[1]);  // centred balance: both sides alike
}

TEST(RenderFiles, TheBlockSizeDoesNotChangeASample) {
    // A static setting is simulated sample by sample; how the host cuts the file into
    // blocks must not show in the result.
    TempDir d;
    ASSERT_EQ(std::system((std::string(KVR_DEMOCLIP) + " " + (d / "clip.wav") + " --bars 1").c_str()), 0);
    const std::vector<std::string> set = {"--set", "control=smooth", "--set", "tilt=-1.5", "--set",
                                          "bass=Lift +9 dB", "--set", "filter=Filter 2", "--tail", "0.2", "-q"};
    auto run = [&](const std::string& block) {
        std::vector<std::string> a = {d / "clip.wav", d / ("b" + block + ".wav"), "--block", block};
        a.insert(a.end(), set.begin(), set.end());
        const Outcome r = render(a);
        EXPECT_EQ(r.code, 0) << r.err;
        return readAudio(d / ("b" + block + ".wav"));
    };
    const Audio ref = run("512");
    ASSERT_EQ(ref.ch.size(), 2u);
    for (const char* block : {"1", "64", "1000", "4096"}) {
        SCOPED_TRACE(std::string("--block ") + block);
        const Audio a = run(block);
        ASSERT_EQ(a.frames(), ref.frames());
        EXPECT_TRUE(a.ch == ref.ch);
    }
}

TEST(RenderFiles, TheTailKeepsEverythingTheCircuitStillPutsOut) {
    TempDir d;
    const int fs = 48000;
    const size_t n = 24000;
    // A loud low tone cut off mid-cycle, through the +9 dB lift: the slowest decay
    // the circuit has.
    ASSERT_TRUE(writeAudio(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, fs, {sine(40.0, fs, 0.3, n)}));
    struct Case {
        const char* tail;
        size_t frames;  // 0: automatic
    } cases[] = {{"0", n}, {"0.25", n + 12000}, {"2", n + 2 * 48000}, {"auto", 0}};
    std::vector<float> longest;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--tail ") + c.tail);
        const std::string out = d / (std::string("t") + c.tail + ".wav");
        const Outcome r = render({d / "in.wav", out, "--tail", c.tail, "--set", "bass=Lift +9 dB", "-q"});
        ASSERT_EQ(r.code, 0) << r.err;
        const Audio a = readAudio(out);
        ASSERT_EQ(a.ch.size(), 1u);
        if (c.frames) {
            EXPECT_EQ(a.frames(), c.frames);
            if (a.frames() > longest.size()) longest = a.ch[0];
            continue;
        }
        // Automatic: longer than the input, and what the 2 s tail has beyond it is
        // below the -100 dBFS the automatic end waits for.
        EXPECT_GT(a.frames(), n);
        EXPECT_LT(a.frames(), n + 2 * 48000u);
        EXPECT_LT(peakOf(a.ch[0], a.frames() - 960), 1e-5);  // its last 20 ms
        EXPECT_LT(peakOf(longest, a.frames()), 1e-5);
        for (size_t i = 0; i < a.frames(); ++i) ASSERT_EQ(a.ch[0][i], longest[i]) << "sample " << i;
    }
}
