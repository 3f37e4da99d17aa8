// Integer outputs: rounded, never truncated, and TPDF-dithered by default at 16 bits.
// The reference is the same render written as 32-bit float, which holds the plug-in's
// output exactly; the integer file's error against it is the conversion's alone.
// And an input with no frames still makes a file that reads back.
#include "cli.h"

#include <gtest/gtest.h>

using namespace rt;

namespace {

// The samples of a mono or stereo file as libsndfile gives them to sf_readf_int: the
// integer sample in the top bits.
std::vector<int32_t> readInts(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<int32_t> v(size_t(info.frames) * size_t(info.channels));
    v.resize(size_t(sf_readf_int(f, v.data(), info.frames)) * size_t(info.channels));
    sf_close(f);
    return v;
}

// Interleaved samples of a float file.
std::vector<float> readFloats(const std::string& path) {
    const Audio a = readAudio(path);
    std::vector<float> v;
    for (size_t i = 0; i < a.frames(); ++i)
        for (const auto& c : a.ch) v.push_back(c[i]);
    return v;
}

// Amplitude, in the signal's units, of the component at f (Hz) of x: the projection
// on sine and cosine over a whole number of periods.
double amplitudeAt(const std::vector<double>& x, double f, double fs) {
    double s = 0.0, c = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        s += x[i] * std::sin(2.0 * M_PI * f * double(i) / fs);
        c += x[i] * std::cos(2.0 * M_PI * f * double(i) / fs);
    }
    return 2.0 * std::hypot(s, c) / double(x.size());
}

}  // namespace

TEST(RenderConvert, SixteenBitsOfAQuietSineHaveNoMeanErrorAndNoDistortion) {
    // A 1 kHz sine at -96 dBFS is half a step of 16 bits: truncated it becomes a 0/-1
    // square wave (mean error -0.5 step, odd harmonics); rounded it is a 0/±1 pulse
    // train (mean error 0, but harmonics); dithered it is the sine under white noise.
    TempDir d;
    const int fs = 48000;
    const size_t n = size_t(10 * fs);  // 10 000 periods: the mean of 480 000 errors
    ASSERT_TRUE(writeAudio(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, fs,
                           {sine(1000.0, fs, std::pow(10.0, -96.0 / 20.0), n)}));
    for (const char* out : {"ref.wav", "dither.wav", "round.wav"}) {
        std::vector<std::string> args = {d / "in.wav", d / out, "--tail", "0", "-q"};
        if (std::string(out) != "ref.wav") args.insert(args.end(), {"--bits", "16"});
        if (std::string(out) == "round.wav") args.insert(args.end(), {"--dither", "none"});
        const Outcome r = render(args);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    const std::vector<float> ref = readFloats(d / "ref.wav");
    ASSERT_EQ(ref.size(), n);
    double refMean = 0.0;
    for (float v : ref) refMean += double(v) * 32768.0 / double(n);

    for (const char* out : {"dither.wav", "round.wav"}) {
        SCOPED_TRACE(out);
        const std::vector<int32_t> q = readInts(d / out);
        ASSERT_EQ(q.size(), n);
        std::vector<double> err(n);  // in steps of 16 bits (LSB)
        double mean = 0.0, outMean = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double lsb = double(q[i] / 65536);
            err[i] = lsb - double(ref[i]) * 32768.0;
            mean += err[i] / double(n);
            outMean += lsb / double(n);
        }
        // The mean error is zero within 0.01 LSB; so the file's DC is the render's.
        EXPECT_NEAR(mean, 0.0, 0.01);
        EXPECT_NEAR(outMean, refMean, 0.01);
        if (std::string(out) == "round.wav") {
            // Rounding is exact: every sample is the nearest step (ties to even).
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(double(q[i] / 65536), std::nearbyint(double(ref[i]) * 32768.0)) << "sample " << i;
            continue;
        }
        // Dithered: the error has no component at the sine or its harmonics. White
        // noise of 0.25 LSB² (rounding 1/12, TPDF 2/12) gives each 480 000-sample
        // estimate a spread of 0.001 LSB; a truncation or rounding pattern puts
        // 0.1 LSB and more there.
        for (int k = 1; k <= 5; ++k) EXPECT_LT(amplitudeAt(err, 1000.0 * k, fs), 0.01) << k << " kHz";
        double var = 0.0;
        for (double e : err) var += (e - mean) * (e - mean) / double(n);
        EXPECT_NEAR(var, 0.25, 0.01);
    }
}

TEST(RenderConvert, EveryIntegerFormatRoundsToTheNearestStepAndClips) {
    // A loud stereo sine that goes 20 % over full scale: each sample of the integer file
    // is the float render's rounded to the nearest step, and the overs are the largest
    // step. 24 and 32 bits are not dithered unless asked.
    TempDir d;
    const int fs = 44100;
    const size_t n = 22050;
    ASSERT_TRUE(writeAudio(d / "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, fs,
                           {sine(441.0, fs, 1.2, n), sine(882.0, fs, 0.013, n)}));
    ASSERT_EQ(render({d / "in.wav", d / "ref.wav", "--tail", "0", "-q"}).code, 0);
    const std::vector<float> ref = readFloats(d / "ref.wav");
    ASSERT_EQ(ref.size(), 2 * n);
    struct Case {
        const char* out;
        int bits;
        std::vector<std::string> extra;
    } cases[] = {
        {"w16.wav", 16, {"--bits", "16", "--dither", "none"}},
        {"w24.wav", 24, {"--bits", "24"}},
        {"w32.wav", 32, {"--bits", "32"}},
        {"a16.aiff", 16, {"--bits", "16", "--dither", "none"}},
        {"a24.aiff", 24, {"--bits", "24"}},
        {"f16.flac", 16, {"--bits", "16", "--dither", "none"}},
        {"f24.flac", 24, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {d / "in.wav", d / c.out, "--tail", "0", "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(joined(args));
        ASSERT_EQ(render(args).code, 0);
        const std::vector<int32_t> q = readInts(d / c.out);
        ASSERT_EQ(q.size(), ref.size());
        const double scale = std::ldexp(1.0, c.bits - 1);
        const int64_t step = int64_t(1) << (32 - c.bits);
        size_t clipped = 0;
        for (size_t i = 0; i < q.size(); ++i) {
            double want = std::nearbyint(double(ref[i]) * scale);
            if (want > scale - 1.0) ++clipped;
            want = std::fmax(-scale, std::fmin(scale - 1.0, want));
            ASSERT_EQ(int64_t(q[i]), int64_t(want) * step) << "sample " << i << " of " << ref[i];
        }
        EXPECT_GT(clipped, 100u);
    }
}

TEST(RenderConvert, AnEmptyInputMakesAFileThatReadsBack) {
    // No frames and no tail: every output type is still a whole, readable file, and
    // korvane-render reads its own result again.
    TempDir d;
    ASSERT_TRUE(writeAudio(d / "empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, {std::vector<float>()}));
    for (const char* out : {"e.wav", "e.flac", "e.aiff", "e.ogg"}) {
        SCOPED_TRACE(out);
        const Outcome r = render({d / "empty.wav", d / out, "--tail", "0", "-q"});
        ASSERT_EQ(r.code, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat((d / out).c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0);
        SF_INFO info{};
        SNDFILE* f = sf_open((d / out).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        float x[2];
        EXPECT_EQ(sf_readf_float(f, x, 1), 0);
        sf_close(f);
        const Outcome again = render({d / out, d / (std::string("again-") + out + ".wav"), "--tail", "0", "-q"});
        EXPECT_EQ(again.code, 0) << again.err;
    }
}
