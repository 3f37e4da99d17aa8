// What hosts' validators throw at a plug-in: extreme sample rates, every kind of block
// size, garbage in the output buffers, in-place buffers, missing ports, resets and
// re-activation. Output must always be fully written, finite and free of subnormals,
// and inputs are never touched.
#include "util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

std::vector<std::vector<float>> noise(size_t n, unsigned seed, float sd = 0.1f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, sd);
    std::vector<std::vector<float>> x(2, std::vector<float>(n));
    for (auto& c : x)
        for (float& v : c) v = d(rng);
    return x;
}

// Every sample written (the NaN pre-fill gone), finite, bounded and never subnormal.
::testing::AssertionResult clean(const th::Port& op, uint32_t frames) {
    for (size_t c = 0; c < op.f.size(); ++c)
        for (uint32_t i = 0; i < frames; ++i) {
            const float v = op.f[c][i];
            if (!std::isfinite(v) || std::fabs(v) > 1600.0f || std::fpclassify(v) == FP_SUBNORMAL)
                return ::testing::AssertionFailure() << "channel " << c << " sample " << i << " = " << v;
        }
    return ::testing::AssertionSuccess();
}

// Processes x in blocks whose sizes come from next(); returns the outputs.
template <class Next>
std::vector<std::vector<float>> run(th::Instance& in, const std::vector<std::vector<float>>& x, uint32_t maxBlock,
                                    Next next) {
    const size_t n = x[0].size();
    std::vector<std::vector<float>> y(2, std::vector<float>(n));
    th::Port ip(2, maxBlock), op(2, maxBlock);
    for (size_t at = 0; at < n;) {
        const uint32_t m = uint32_t(std::min<size_t>(next(), n - at));
        for (int c = 0; c < 2; ++c) {
            std::memcpy(ip.f[c].data(), x[c].data() + at, m * sizeof(float));
            std::fill(op.f[c].begin(), op.f[c].end(), NAN);
        }
        EXPECT_EQ(in.process(&ip, &op, m), CLAP_PROCESS_CONTINUE);
        EXPECT_TRUE(clean(op, m)) << "block at " << at << " of " << m << " frames";
        for (int c = 0; c < 2; ++c) std::memcpy(y[c].data() + at, op.f[c].data(), m * sizeof(float));
        at += m;
    }
    return y;
}

struct Fresh {
    th::Host h;
    th::Instance in{bundle().factory, &h.host};
    Fresh(double rate, uint32_t maxFrames, bool smooth = false) {
        if (smooth) in.set(5, 1.0);
        EXPECT_TRUE(in.activate(rate, maxFrames));
        in.start();
    }
};

}  // namespace

// From 1234.57 Hz to 768 kHz: a quarter second of noise with the tone controls in
// motion comes out written and finite, and not silent.
TEST(Validator, SampleRates) {
    for (double rate : {1234.57, 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0,
                        384000.0, 705600.0, 768000.0}) {
        Fresh f(rate, 1024, true);
        const size_t n = size_t(0.25 * rate);
        const auto x = noise(n, 3);
        th::Port ip(2, 1024), op(2, 1024);
        std::mt19937 rng(11);
        double energy = 0.0;
        for (size_t at = 0, b = 0; at < n; ++b) {
            const uint32_t m = uint32_t(std::min<size_t>(1 + rng() % 1024, n - at));
            for (int c = 0; c < 2; ++c) {
                std::memcpy(ip.f[c].data(), x[c].data() + at, m * sizeof(float));
                std::fill(op.f[c].begin(), op.f[c].end(), NAN);
            }
            th::InEvents ev;
            ev.value(0, 3.0 * std::sin(0.1 * double(b)));
            ev.value(6, 400.0 * std::pow(4.0, std::sin(0.07 * double(b))));
            ev.value(2, 0.5 * std::sin(0.05 * double(b)));
            f.in.process(&ip, &op, m, &ev.list);
            ASSERT_TRUE(clean(op, m)) << "rate " << rate << " block " << b;
            energy += rms(op.f[0].data(), m);
            at += m;
        }
        EXPECT_GT(energy, 0.0) << "rate " << rate;
    }
}

// The output does not depend on how the host cuts the stream into blocks: sizes 1, 17,
// 2027 and 16384, a random size every call, and blocks larger than announced all give
// the result of 512-frame blocks, sample for sample.
TEST(Validator, BlockSizesGiveTheSameOutput) {
    const size_t n = 40000;
    const auto x = noise(n, 7);
    Fresh ref(48000.0, 512);
    const auto yRef = run(ref.in, x, 512, [] { return 512u; });
    struct Case {
        const char* what;
        uint32_t announced, maxBlock;
        bool random;
    };
    const Case cases[] = {
        {"1", 1, 1, false},
        {"17", 17, 17, false},
        {"2027", 2027, 2027, false},
        {"16384", 16384, 16384, false},
        {"random 1..4096", 4096, 4096, true},
        {"1000, announced 64", 64, 1000, false},
    };
    for (const Case& c : cases) {
        Fresh f(48000.0, c.announced);
        std::mt19937 rng(21);
        const uint32_t fixed = c.maxBlock;
        const auto y = run(f.in, x, c.maxBlock, [&] { return c.random ? 1 + uint32_t(rng() % c.maxBlock) : fixed; });
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(y[ch][i], yRef[ch][i]) << c.what << " channel " << ch << " sample " << i;
    }
}

// Inputs are read only: samples and constant masks stay as the host wrote them, also
// when the host passes the same buffers for input and output.
TEST(Validator, InputsUntouchedAndInPlace) {
    Fresh f(48000.0, 256);
    const auto x = noise(256, 9);
    th::Port ip(2, 256), op(2, 256, false, NAN);
    ip.f = x;
    ip.refresh();
    clap_audio_buffer ib = ip.buffer(), ob = op.buffer();
    ib.constant_mask = 0x2;
    const clap_audio_buffer ibBefore = ib;
    clap_process pr{};
    pr.frames_count = 256;
    pr.audio_inputs = &ib;
    pr.audio_outputs = &ob;
    pr.audio_inputs_count = pr.audio_outputs_count = 1;
    f.in.p->process(f.in.p, &pr);
    EXPECT_EQ(std::memcmp(&ib, &ibBefore, sizeof(ib)), 0);
    EXPECT_EQ(ip.f, x);

    Fresh g(48000.0, 256);
    th::Port io(2, 256);
    io.f = x;
    io.refresh();
    clap_audio_buffer b = io.buffer();
    pr.audio_inputs = &b;
    pr.audio_outputs = &b;
    g.in.p->process(g.in.p, &pr);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_EQ(io.f[c][i], op.f[c][i]) << "in place, channel " << c << " sample " << i;
}

// Odd buffer layouts: no ports at all, outputs without inputs, channels without data,
// data32 null with data64 set, and subnormal input.
TEST(Validator, OddBuffers) {
    Fresh f(48000.0, 128);
    clap_process pr{};
    pr.frames_count = 128;
    EXPECT_EQ(f.in.p->process(f.in.p, &pr), CLAP_PROCESS_CONTINUE);  // no ports, null transport

    th::Port op(2, 128, false, NAN);
    EXPECT_EQ(f.in.process(nullptr, &op, 128), CLAP_PROCESS_CONTINUE);
    for (auto& c : op.f)
        for (float v : c) ASSERT_EQ(v, 0.0f) << "no input: silence";

    th::Port ip(2, 128, false, 0.25f);
    th::Port wide(2, 128, true, NAN);
    EXPECT_EQ(f.in.process(&ip, &wide, 128), CLAP_PROCESS_CONTINUE);
    for (auto& c : wide.d)
        for (double v : c) ASSERT_TRUE(std::isfinite(v));

    // A channel pointer the host left null is skipped, the others are written.
    th::Port holes(2, 128, false, NAN);
    holes.pf[1] = nullptr;
    EXPECT_EQ(f.in.process(&ip, &holes, 128), CLAP_PROCESS_CONTINUE);
    for (float v : holes.f[0]) ASSERT_TRUE(std::isfinite(v));

    // A second output port the host made up anyway comes back silent, not NaN.
    th::Port main(2, 128, false, NAN), extra(2, 128, false, NAN);
    clap_audio_buffer ib = ip.buffer(), ob[2] = {main.buffer(), extra.buffer()};
    clap_process two{};
    two.frames_count = 128;
    two.audio_inputs = &ib;
    two.audio_outputs = ob;
    two.audio_inputs_count = 1;
    two.audio_outputs_count = 2;
    EXPECT_EQ(f.in.p->process(f.in.p, &two), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE(clean(main, 128));
    for (auto& c : extra.f)
        for (float v : c) ASSERT_EQ(v, 0.0f) << "extra output port";

    th::Port tiny(2, 128, false, 1e-40f);
    for (int b = 0; b < 40; ++b) {
        for (auto& c : op.f) std::fill(c.begin(), c.end(), NAN);
        f.in.process(&tiny, &op, 128);
        ASSERT_TRUE(clean(op, 128)) << "block " << b;
    }
}

// After reset the instance behaves as if freshly activated; re-activated at another
// rate it behaves as a fresh instance at that rate.
TEST(Validator, ResetAndReactivation) {
    const auto x = noise(24000, 13);
    const auto y0 = noise(12000, 17);
    Fresh fresh48(48000.0, 512), fresh96(96000.0, 512);
    const auto want48 = run(fresh48.in, x, 512, [] { return 512u; });
    const auto want96 = run(fresh96.in, x, 512, [] { return 512u; });

    Fresh f(48000.0, 512);
    run(f.in, y0, 512, [] { return 333u; });
    f.in.p->reset(f.in.p);
    const auto afterReset = run(f.in, x, 512, [] { return 512u; });
    f.in.deactivate();
    ASSERT_TRUE(f.in.activate(96000.0, 512));
    f.in.start();
    const auto afterReactivation = run(f.in, x, 512, [] { return 512u; });

    // The reloaded cores are copies of the settled ones; only the compilers' caches
    // differ, which may move the last bits of the recompiled system.
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < x[0].size(); ++i) {
            ASSERT_NEAR(afterReset[c][i], want48[c][i], 1e-6) << "after reset, channel " << c << " sample " << i;
            ASSERT_NEAR(afterReactivation[c][i], want96[c][i], 1e-6)
                << "after re-activation, channel " << c << " sample " << i;
        }
}
