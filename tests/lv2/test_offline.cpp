// The LV2 edition offline through lilv: our own host (kv-lv2host) renders a generated
// file through the LV2 plug-in, korvane-render through the CLAP bundle, with the same
// settings; the two must agree sample for sample, and the LV2 state must hold the
// CLAP state's text and bring the same sound back. lv2apply (lilv's own tool) runs
// what it can load. The probe shows the host itself works when the product is absent.
#include "rig.h"

#include <algorithm>
#include <cstring>

using namespace lv2t;

namespace {

const int RATE = 48000;
const size_t FRAMES = 72000;  // 1.5 s: the sweep, then the noise swell
const double TOLERANCE = 1e-6;

// One setting as each host takes it: LV2 port values by symbol, and korvane-render's
// keys with the plug-in's value texts (the same values, written as a user would).
struct Case {
    const char* name;
    const char* uri;
    int channels;
    std::vector<std::string> lv2Sets;
    std::vector<std::string> clapSets;
};

// Values are exact in single precision (LV2 ports are floats, CLAP values doubles),
// so that both hosts set the very same values.
const Case CASES[] = {
    {"tilt_and_bass", STEREO_URI, 2, {"tilt=2", "bass=5"}, {"tilt=+2", "bass=Lift +6 dB"}},
    {"filter_slope_balance_level",
     STEREO_URI,
     2,
     {"filter=2", "slope=1", "balance=-0.5", "level=0"},
     {"filter=Filter 2", "slope=On", "balance=-0.5", "level=0"}},
    {"smooth_tilt_pivot_output",
     STEREO_URI,
     2,
     {"control=1", "tilt=-1.375", "pivot=2000", "output=-6", "bass=0"},
     {"control=Smooth (continuous)", "tilt=-1.375", "pivot=2000", "output=-6", "bass=Step 300 Hz"}},
    {"mono_steps", MONO_URI, 1, {"tilt=-3", "bass=6", "filter=1"}, {"tilt=-3", "bass=Lift +9 dB", "filter=Filter 1"}},
};

std::string describe(const Case& c) {
    std::string s = std::string(c.name) + " (" + c.uri + ", LV2:";
    for (const std::string& v : c.lv2Sets) s += " " + v;
    return s + ")";
}

// Largest |a - b| over every channel and frame; the frame and channel where it is.
struct Diff {
    double max = 0.0;
    size_t frame = 0, channel = 0;
};

Diff compare(const Audio& a, const Audio& b) {
    Diff d;
    for (size_t c = 0; c < a.ch.size(); ++c)
        for (size_t i = 0; i < a.frames(); ++i) {
            const double e = std::fabs(double(a.ch[c][i]) - double(b.ch[c][i]));
            if (!(e <= d.max)) d = {std::isnan(e) ? INFINITY : e, i, c};
        }
    return d;
}

std::vector<std::string> hostArgs(const std::string& bundle, const std::string& uri, const std::vector<std::string>& sets) {
    std::vector<std::string> args = {KVL_HOST, "--bundle", bundle, "--uri", uri};
    for (const std::string& s : sets) {
        args.push_back("--set");
        args.push_back(s);
    }
    return args;
}

// Debian's LV2 bundles on the search path, never a copy of ours installed on the
// machine: the bundle under test is loaded by its path (--bundle).
std::vector<std::string> debianOnly(const TempDir& dir) { return {"LV2_PATH=" + lv2PathWith(dir)}; }

void renderBoth(const Case& c) {
    TempDir dir;
    ASSERT_TRUE(writeAudio(dir / "in.wav", RATE, testSignal(c.channels, RATE, FRAMES)));

    std::vector<std::string> lv2 = hostArgs(productBundle(), c.uri, c.lv2Sets);
    lv2.insert(lv2.end(), {"--block", "512", dir / "in.wav", dir / "lv2.wav"});
    const Outcome l = run(lv2, debianOnly(dir), dir / "lv2");
    ASSERT_EQ(l.code, 0) << joined(lv2) << "\n" << l.err;

    std::vector<std::string> clap = {KVL_RENDER, "--plugin", KVL_CLAP, "-q", "--tail", "0", "--block", "512"};
    for (const std::string& s : c.clapSets) clap.insert(clap.end(), {"--set", s});
    clap.insert(clap.end(), {dir / "in.wav", dir / "clap.wav"});
    const Outcome r = run(clap, {}, dir / "clap");
    ASSERT_EQ(r.code, 0) << joined(clap) << "\n" << r.err;

    const Audio a = readAudio(dir / "lv2.wav"), b = readAudio(dir / "clap.wav");
    ASSERT_EQ(a.ch.size(), size_t(c.channels)) << describe(c);
    ASSERT_EQ(b.ch.size(), size_t(c.channels)) << describe(c);
    ASSERT_EQ(a.frames(), FRAMES) << describe(c);
    ASSERT_EQ(b.frames(), FRAMES) << describe(c);
    const Diff d = compare(a, b);
    std::printf("%-28s largest |LV2 - CLAP| %.3g over %zu frames x %d\n", c.name, d.max, a.frames(), c.channels);
    EXPECT_LE(d.max, TOLERANCE) << describe(c) << ": largest difference at frame " << d.frame << ", channel "
                                << d.channel << " (LV2 " << a.ch[d.channel][d.frame] << ", CLAP "
                                << b.ch[d.channel][d.frame] << ")";
}

// The state a host saves after the run holds the CLAP state's text for the same
// setting, and a fresh instance restored from it (ports and state, as hosts restore)
// renders the same output bit for bit.
void saveAndRestore(const Case& c) {
    TempDir dir;
    ASSERT_TRUE(writeAudio(dir / "in.wav", RATE, testSignal(c.channels, RATE, FRAMES / 4)));

    std::vector<std::string> save = hostArgs(productBundle(), c.uri, c.lv2Sets);
    save.insert(save.end(), {"--save-state", dir / "saved", "--state-text", dir / "lv2.state", dir / "in.wav",
                             dir / "first.wav"});
    const Outcome s = run(save, debianOnly(dir), dir / "save");
    ASSERT_EQ(s.code, 0) << joined(save) << "\n" << s.err;

    std::vector<std::string> clap = {KVL_RENDER, "--plugin", KVL_CLAP, "-q"};
    for (const std::string& v : c.clapSets) clap.insert(clap.end(), {"--set", v});
    clap.insert(clap.end(), {"--save-state", dir / "clap.state"});
    const Outcome r = run(clap, {}, dir / "clap");
    ASSERT_EQ(r.code, 0) << joined(clap) << "\n" << r.err;
    EXPECT_EQ(slurp(dir / "lv2.state"), slurp(dir / "clap.state")) << describe(c);

    std::vector<std::string> restore = hostArgs(productBundle(), c.uri, {});
    restore.insert(restore.end(), {"--state", dir / "saved/state.ttl", dir / "in.wav", dir / "again.wav"});
    const Outcome l = run(restore, debianOnly(dir), dir / "restore");
    ASSERT_EQ(l.code, 0) << joined(restore) << "\n" << l.err;
    const Audio a = readAudio(dir / "first.wav"), b = readAudio(dir / "again.wav");
    ASSERT_EQ(a.frames(), b.frames());
    EXPECT_EQ(compare(a, b).max, 0.0) << describe(c);
}

}  // namespace

TEST(Lv2Offline, LilvHostEqualsClapRender) {
    KVL_REQUIRE_PRODUCT();
    for (const Case& c : CASES) {
        SCOPED_TRACE(describe(c));
        renderBoth(c);
    }
}

TEST(Lv2Offline, StateHoldsClapTextAndRestoresTheSound) {
    KVL_REQUIRE_PRODUCT();
    for (const Case& c : CASES) {
        SCOPED_TRACE(describe(c));
        saveAndRestore(c);
    }
}

// The product's latency port reports 0 and its meters read the signal after a run.
TEST(Lv2Outputs, LatencyZeroMetersAndCpuAfterARun) {
    KVL_REQUIRE_PRODUCT();
    TempDir dir;
    ASSERT_TRUE(writeAudio(dir / "in.wav", RATE, testSignal(2, RATE, RATE / 2)));
    std::vector<std::string> args = hostArgs(productBundle(), STEREO_URI, {});
    args.insert(args.end(), {"--outputs", dir / "in.wav", dir / "out.wav"});
    const Outcome o = run(args, debianOnly(dir), dir / "run");
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find("latency=0\n"), std::string::npos) << o.out;
    for (const char* meter : {"drive_in=", "drive_out=", "cpu="}) {
        const size_t at = o.out.find(meter);
        ASSERT_NE(at, std::string::npos) << meter << " missing in\n" << o.out;
        const double v = std::strtod(o.out.c_str() + at + std::strlen(meter), nullptr);
        EXPECT_GT(v, 0.0) << meter << " after half a second of signal";
        EXPECT_LE(v, 1.2) << meter;
    }
}

// The harness on the probe: state round trip through lilv_state, and the probe's gain.
TEST(Lv2Probe, HostRunsSavesAndRestores) {
    TempDir dir;
    const auto sig = testSignal(2, RATE, 4096);
    ASSERT_TRUE(writeAudio(dir / "in.wav", RATE, sig));
    std::vector<std::string> save = hostArgs(KVL_PROBE_BUNDLE, PROBE_URI, {"gain=-6"});
    save.insert(save.end(), {"--block", "100", "--save-state", dir / "saved", "--state-text", dir / "probe.state",
                             "--outputs", dir / "in.wav", dir / "first.wav"});
    const Outcome s = run(save, debianOnly(dir), dir / "save");
    ASSERT_EQ(s.code, 0) << joined(save) << "\n" << s.err;
    EXPECT_EQ(slurp(dir / "probe.state"), "0=-6\n");
    EXPECT_NE(s.out.find("peak="), std::string::npos) << s.out;

    const Audio first = readAudio(dir / "first.wav");
    ASSERT_EQ(first.frames(), sig[0].size());
    const float g = std::pow(10.0f, -6.0f / 20.0f);  // the probe's gain, as it computes it
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < sig[c].size(); i += 97) ASSERT_EQ(first.ch[c][i], g * sig[c][i]) << c << " " << i;

    std::vector<std::string> restore = hostArgs(KVL_PROBE_BUNDLE, PROBE_URI, {});
    restore.insert(restore.end(), {"--state", dir / "saved/state.ttl", dir / "in.wav", dir / "again.wav"});
    const Outcome r = run(restore, debianOnly(dir), dir / "restore");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(compare(first, readAudio(dir / "again.wav")).max, 0.0);
}

// lv2apply offers a plug-in no host features. It runs a plug-in that needs none (the
// LV2 example amplifier, whose gain it sets by symbol). Ours requires urid:map, so its
// instantiate() returns null there, and lilv 0.24.14's lv2apply does not check and ends
// on a null pointer (SIGSEGV) without writing audio: that is why the comparisons above
// run in our own host. The probe, which also requires urid:map, shows the same.
TEST(Lv2Apply, RunsAFeaturelessPluginAndCannotRunOursWhichNeedsUridMap) {
    TempDir dir;
    const auto mono = testSignal(1, RATE, 2048);
    ASSERT_TRUE(writeAudio(dir / "mono.wav", RATE, mono));
    ASSERT_TRUE(writeAudio(dir / "stereo.wav", RATE, testSignal(2, RATE, 2048)));
    const Outcome amp = run({"lv2apply", "-i", dir / "mono.wav", "-o", dir / "amp.wav", "-c", "gain", "-12",
                             "http://lv2plug.in/plugins/eg-amp"},
                            hostEnv(debianOnly(dir)), dir / "amp");
    ASSERT_EQ(amp.code, 0) << amp.err;
    const Audio out = readAudio(dir / "amp.wav");
    ASSERT_EQ(out.frames(), mono[0].size());
    const double g = std::pow(10.0, -12.0 / 20.0);  // eg-amp: out = in * 10^(gain/20)
    for (size_t i = 0; i < out.frames(); ++i) ASSERT_NEAR(out.ch[0][i], g * mono[0][i], 1e-6) << i;

    // Each with an input of its own channel count, so that only the feature is missing.
    struct Refusal {
        std::string bundle;
        const char* uri;
        const char* input;
    };
    std::vector<Refusal> refusals = {{KVL_PROBE_BUNDLE, PROBE_URI, "stereo.wav"}};
    if (productBuilt()) {
        refusals.push_back({productBundle(), STEREO_URI, "stereo.wav"});
        refusals.push_back({productBundle(), MONO_URI, "mono.wav"});
    }
    for (const Refusal& f : refusals) {
        TempDir own;
        const std::string path = lv2PathWith(own, f.bundle);
        ASSERT_FALSE(path.empty());
        const Outcome o = run({"lv2apply", "-i", dir / f.input, "-o", own / "out.wav", f.uri},
                              hostEnv({"LV2_PATH=" + path}), own / "lv2apply");
        EXPECT_NE(o.code, 0) << f.uri << " ran in lv2apply without urid:map\n" << o.out << o.err;
        EXPECT_EQ(readAudio(own / "out.wav").frames(), 0u) << f.uri;
    }
}

// Every factory preset, as an LV2 host's preset menu applies it (lilv's state of the
// preset: port values and state) and as korvane-render applies it through the CLAP
// preset-load extension: the same parameters (the state texts agree) and the same
// output, within the tolerance of the float ports.
TEST(Lv2Presets, EveryPresetMatchesTheClapPresetLoad) {
    if (productBundle().empty()) GTEST_SKIP() << "the LV2 target is not built";
    const char* keys[] = {"warmer",         "brighter",       "air",           "de-mud",
                          "thin-recording-fix", "small-speakers", "rumble-and-hiss", "vinyl-transfer",
                          "broadcast-voice", "dark-master",   "driven",        "flat"};
    TempDir dir;
    ASSERT_TRUE(writeAudio(dir / "in.wav", RATE, testSignal(2, RATE, 24000)));
    for (const char* key : keys) {
        const std::string uri = std::string("http://ferrowick.com/lv2/korvane-tilt/presets#") + key;
        std::vector<std::string> lv2 = {KVL_HOST, "--bundle", productBundle(), "--uri", STEREO_URI, "--preset", uri,
                                        "--state-text", dir / "lv2.state", dir / "in.wav", dir / "lv2.wav"};
        const Outcome l = run(lv2, debianOnly(dir), dir / "lv2");
        ASSERT_EQ(l.code, 0) << joined(lv2) << "\n" << l.err;
        std::vector<std::string> clap = {KVL_RENDER, "--plugin", KVL_CLAP, "-q", "--force", "--tail", "0", "--block",
                                         "512", "--preset", key, "--save-state", dir / "clap.state", dir / "in.wav",
                                         dir / "clap.wav"};
        const Outcome r = run(clap, {}, dir / "clap");
        ASSERT_EQ(r.code, 0) << joined(clap) << "\n" << r.err;
        EXPECT_EQ(slurp(dir / "lv2.state"), slurp(dir / "clap.state")) << key;
        const Diff d = compare(readAudio(dir / "lv2.wav"), readAudio(dir / "clap.wav"));
        EXPECT_LE(d.max, TOLERANCE) << key << ": largest difference at frame " << d.frame;
        std::printf("preset %-20s largest |LV2 - CLAP| %.3g\n", key, d.max);
    }
}
