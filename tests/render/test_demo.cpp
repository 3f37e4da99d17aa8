// The demo clip rendered through named settings changes level and spectrum as the
// settings say. The reference is the flat render's own spectrum shaped by the ratio of
// the setting's small-signal response to the flat one, bin by bin: for a circuit this
// far inside its linear range the render must land on it.
#include "reference.h"

#include <gtest/gtest.h>

using namespace rt;

namespace {

struct Band {
    double lo, hi;    // Hz
    double min, max;  // dB: the coarse range the controls are drawn for
};

struct DemoCase {
    const char* name;
    std::vector<std::string> sets;
    Params p;
    std::vector<Band> bands;
};

// The coarse ranges come from the tone section's table of response levels (tilt ±3 dB
// at the ends of the band, bass lift +9 dB: +8.3 dB at 100 Hz and +14.9 at 30 Hz, step
// 100 Hz: -4.1 dB at 50 Hz, filter 2 with slope: -8.0 dB at 10 kHz).
std::vector<DemoCase> cases() {
    std::vector<DemoCase> c;
    Params p;
    p.bass = 6;
    c.push_back({"bass lift +9 dB", {"bass=Lift +9 dB"}, p,
                 {{20, 100, 8.0, 15.0}, {1000, 20000, -0.5, 0.5}, {20, 20000, 2.0, 15.0}}});
    p = Params();
    p.bass = 2;
    c.push_back({"bass step 100 Hz", {"bass=Step 100 Hz"}, p, {{20, 80, -6.0, -2.0}, {1000, 20000, -0.3, 0.3}}});
    p = Params();
    p.tilt = 3;
    c.push_back({"tilt +3", {"tilt=+3"}, p, {{4000, 16000, 2.0, 3.5}, {20, 150, -3.5, -2.0}}});
    p = Params();
    p.tilt = -3;
    c.push_back({"tilt -3", {"tilt=-3"}, p, {{4000, 16000, -3.5, -2.0}, {20, 150, 2.0, 3.5}}});
    p = Params();
    p.filter = 2;
    p.slope = 1;
    c.push_back({"filter 2, slope on", {"filter=Filter 2", "slope=On"}, p, {{8000, 20000, -20.0, -6.0},
                                                                            {20, 1000, -0.5, 0.5}}});
    p = Params();
    p.output = -6;
    c.push_back({"output -6 dB", {"output=-6"}, p, {{20, 20000, -6.1, -5.9}}});
    return c;
}

}  // namespace

TEST(RenderDemo, LevelAndSpectrumChangeAsTheSettingsSay) {
    TempDir d;
    const double fs = 48000.0;
    ASSERT_EQ(std::system((std::string(KVR_DEMOCLIP) + " " + (d / "clip.wav")).c_str()), 0);
    // A fixed tail, so that every render has the same length.
    const Outcome flatRun = render({d / "clip.wav", d / "flat.wav", "--tail", "1", "-q"});
    ASSERT_EQ(flatRun.code, 0) << flatRun.err;
    const Audio flat = readAudio(d / "flat.wav");
    ASSERT_EQ(flat.ch.size(), 2u);
    const std::vector<double> flatSpectrum[2] = {welch(flat.ch[0]), welch(flat.ch[1])};
    const size_t N = 2 * (flatSpectrum[0].size() - 1);

    for (const DemoCase& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {d / "clip.wav", d / "set.wav", "--tail", "1", "--force", "-q"};
        for (const std::string& s : c.sets) args.insert(args.end(), {"--set", s});
        const Outcome r = render(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const Audio out = readAudio(d / "set.wav");
        ASSERT_EQ(out.frames(), flat.frames());
        for (const Band& b : c.bands) {
            double measured = 0.0, flatPower = 0.0, predicted = 0.0;
            for (int ch = 0; ch < 2; ++ch) {
                const std::vector<double> spectrum = welch(out.ch[size_t(ch)]);
                measured += bandPower(spectrum, fs, b.lo, b.hi);
                for (size_t k = 1; k < spectrum.size(); ++k) {
                    const double f = double(k) * fs / double(N);
                    if (f < b.lo || f > b.hi) continue;
                    const double ratioDb = modelDb(c.p, ch, f, fs) - modelDb(Params(), ch, f, fs);
                    flatPower += flatSpectrum[ch][k];
                    predicted += flatSpectrum[ch][k] * std::pow(10.0, ratioDb / 10.0);
                }
            }
            const double changeDb = 10.0 * std::log10(measured / flatPower);
            const double wantDb = 10.0 * std::log10(predicted / flatPower);
            SCOPED_TRACE(testing::Message() << b.lo << " to " << b.hi << " Hz: measured " << changeDb
                                            << " dB, predicted " << wantDb << " dB");
            EXPECT_NEAR(changeDb, wantDb, 0.05);  // 0.011 dB is the largest difference seen
            EXPECT_GE(changeDb, b.min);
            EXPECT_LE(changeDb, b.max);
        }
    }
}
