// Audio through the ABI: calibrated unity gain, the balance law, channel layouts,
// 64-bit buffers, silence detection, the output gain ramp and silence when inactive.
#include "core/params.h"
#include "model/korvane.h"
#include "util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Processes a whole signal per channel in blocks of `block` frames; returns the
// output channels.
std::vector<std::vector<float>> run(th::Instance& in, const std::vector<std::vector<float>>& x, uint32_t outCh,
                                    uint32_t block = 512) {
    const size_t n = x[0].size();
    std::vector<std::vector<float>> y(outCh, std::vector<float>(n));
    th::Port ip(uint32_t(x.size()), block), op(outCh, block);
    for (size_t at = 0; at < n; at += block) {
        const uint32_t m = uint32_t(std::min<size_t>(block, n - at));
        for (size_t c = 0; c < x.size(); ++c) std::memcpy(ip.f[c].data(), x[c].data() + at, m * sizeof(float));
        in.process(&ip, &op, m);
        for (uint32_t c = 0; c < outCh; ++c) std::memcpy(y[c].data() + at, op.f[c].data(), m * sizeof(float));
    }
    return y;
}

// Level of a channel's output against its input over the last `tail` samples, dB.
double gainDb(const std::vector<float>& x, const std::vector<float>& y, size_t tail) {
    const size_t n = x.size();
    return dB(rms(y.data() + n - tail, tail) / rms(x.data() + n - tail, tail));
}

struct Activated {
    th::Host h;
    th::Instance in{bundle().factory, &h.host};
    explicit Activated(double rate = 48000.0, uint32_t maxFrames = 512,
                       std::initializer_list<std::pair<clap_id, double>> params = {}) {
        for (auto& pv : params) in.set(pv.first, pv.second);
        EXPECT_TRUE(in.activate(rate, maxFrames));
        in.start();
    }
};

}  // namespace

// The flat setting is unity gain at 1 kHz at any rate, in phase with the input: the
// calibration gain0 is the flat response there, and the output undoes the inverting
// stage. Tolerance 0.01 dB: the trapezoidal rule maps 1 kHz to 1.0017 kHz analog at
// 44.1 kHz, where the flat response is level to well within that.
TEST(Audio, FlatIsUnityAt1kHz) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        Activated a(rate);
        const size_t n = size_t(0.3 * rate);
        const std::vector<float> x = sine(1000.0, rate, 0.25, n);
        const auto y = run(a.in, {x, x}, 2);
        const size_t tail = size_t(0.1 * rate);  // skip 0.2 s: the coupling capacitors' transient
        for (int c = 0; c < 2; ++c) {
            EXPECT_NEAR(gainDb(x, y[c], tail), 0.0, 0.01) << "rate " << rate << " channel " << c;
            double corr = 0.0;
            for (size_t i = n - tail; i < n; ++i) corr += double(x[i]) * y[c][i];
            EXPECT_GT(corr, 0.0) << "polarity, rate " << rate << " channel " << c;
        }
    }
}

// Balance -1, 0, +1 put the wipers where the balance law says: the centre 2.5 dB below
// the top of the track (the definition of balC), the far side 65 dB below the centre
// position. Levels are checked against the small-signal response at those positions.
TEST(Audio, BalanceWiperLevels) {
    const double c = korvane::balC();
    auto levelAt = [](double wiper) {
        korvane::Setting s;
        s.balance = wiper;
        return dB(std::abs(korvane::response(korvane::PARTS0, s, 1000.0)) / korvane::gain0());
    };
    struct Case {
        double balance;
        double wiperL, wiperR;
    };
    const Case cases[] = {
        {0.0, c, c},
        {1.0, 0.0005623413251903491 * c, 1.0},
        {-1.0, 1.0, 0.0005623413251903491 * c},
    };
    EXPECT_NEAR(levelAt(1.0), 2.5, 1e-6);  // the centre is 2.5 dB below the top, by definition
    for (const Case& k : cases) {
        Activated a(48000.0, 512, {{2, k.balance}});
        const size_t n = 14400;
        const std::vector<float> x = sine(1000.0, 48000.0, 0.25, n);
        const auto y = run(a.in, {x, x}, 2);
        const double wantL = levelAt(k.wiperL), wantR = levelAt(k.wiperR);
        EXPECT_NEAR(gainDb(x, y[0], 4800), wantL, 0.01) << "balance " << k.balance << " left";
        EXPECT_NEAR(gainDb(x, y[1], 4800), wantR, 0.01) << "balance " << k.balance << " right";
        if (k.balance != 0.0) {
            EXPECT_LT(std::min(wantL, wantR), -40.0) << "the far side is nearly silent";
        }
    }
}

// Mono in, stereo out: two channels simulated from the one input, exactly as a
// stereo track carrying it on both sides, so Balance works. Stereo in, mono out: the
// mix (half the sum) of the two processed channels, so right-only material is kept.
TEST(Audio, ChannelLayouts) {
    const size_t n = 9600;
    const std::vector<float> xl = sine(1000.0, 48000.0, 0.3, n), xr = sine(3100.0, 48000.0, 0.2, n);
    const std::vector<float> none(n, 0.0f);
    for (double balance : {0.0, 1.0, -0.5}) {
        Activated monoIn(48000.0, 512, {{2, balance}}), ref(48000.0, 512, {{2, balance}});
        const auto y = run(monoIn.in, {xl}, 2);
        const auto yRef = run(ref.in, {xl, xl}, 2);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(y[0][i], yRef[0][i]) << "mono in, balance " << balance << ", left, sample " << i;
            ASSERT_EQ(y[1][i], yRef[1][i]) << "mono in, balance " << balance << ", right, sample " << i;
        }
    }
    struct Case {
        const char* what;
        const std::vector<float>&l, &r;
    };
    const Case cases[] = {{"both sides", xl, xr}, {"right only", none, xr}, {"left only", xl, none}};
    for (const Case& c : cases) {
        Activated monoOut, ref;
        const auto y = run(monoOut.in, {c.l, c.r}, 1);
        const auto yRef = run(ref.in, {c.l, c.r}, 2);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(y[0][i], 0.5f * (yRef[0][i] + yRef[1][i])) << "mono out, " << c.what << ", sample " << i;
    }
    // Right-only material at half its level (-6 dB), not silence.
    Activated monoOut;
    const auto y = run(monoOut.in, {none, xr}, 1);
    EXPECT_NEAR(dB(rms(y[0].data() + 4800, n - 4800) / rms(xr.data() + 4800, n - 4800)), -6.02, 0.3);
}

// 64-bit host buffers give the 32-bit results after conversion, in every mix of
// input and output sample sizes.
TEST(Audio, SixtyFourBitBuffersMatch) {
    const uint32_t block = 256;
    const int blocks = 40;
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<std::vector<float>> x(2, std::vector<float>(block * blocks));
    for (auto& ch : x)
        for (float& v : ch) v = noise(rng);
    Activated ref;
    const auto yRef = run(ref.in, x, 2, block);
    for (int mix = 1; mix < 4; ++mix) {
        const bool in64 = mix & 1, out64 = mix & 2;
        Activated a;
        th::Port ip(2, block, in64), op(2, block, out64, NAN);
        for (int b = 0; b < blocks; ++b) {
            for (int c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < block; ++i) {
                    if (in64)
                        ip.d[c][i] = double(x[c][b * block + i]);
                    else
                        ip.f[c][i] = x[c][b * block + i];
                }
            a.in.process(&ip, &op, block);
            for (int c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < block; ++i) {
                    const double got = out64 ? op.d[c][i] : double(op.f[c][i]);
                    ASSERT_EQ(got, double(yRef[c][b * block + i]))
                        << "in64 " << in64 << " out64 " << out64 << " channel " << c << " sample " << b * block + i;
                }
        }
    }
}

// Two seconds of silence stop the simulation: the output is then exact zeros. Input
// below 1e-6 does not wake it; input at 1e-6 or above does, in that very block.
TEST(Audio, SilenceIdlesAndInputWakes) {
    Activated a(48000.0, 480);
    th::Port ip(2, 480), op(2, 480, false, NAN);
    ip.f[0] = ip.f[1] = sine(1000.0, 48000.0, 0.5, 480);
    ip.refresh();
    for (int b = 0; b < 20; ++b) a.in.process(&ip, &op, 480);
    ASSERT_GT(rms(op.f[0].data(), 480), 0.1);

    for (auto& c : ip.f) std::fill(c.begin(), c.end(), 0.0f);
    for (int b = 0; b < 250; ++b) a.in.process(&ip, &op, 480);  // 2.5 s
    for (int b = 0; b < 20; ++b) {
        for (auto& c : op.f) std::fill(c.begin(), c.end(), NAN);
        a.in.process(&ip, &op, 480);
        for (auto& c : op.f)
            for (float v : c) ASSERT_EQ(std::memcmp(&v, "\0\0\0\0", 4), 0) << "exact +0 while idle";
    }
    ip.f[0][100] = 5e-7f;  // below the threshold
    a.in.process(&ip, &op, 480);
    for (auto& c : op.f)
        for (float v : c) ASSERT_EQ(v, 0.0f);
    ip.f[0][100] = 1e-3f;
    a.in.process(&ip, &op, 480);
    double peak = 0.0;
    for (float v : op.f[0]) peak = std::max(peak, double(std::fabs(v)));
    EXPECT_GT(peak, 1e-5) << "the block with input is processed";
}

// A change of the Output parameter glides with a 20 ms one-pole at every quality:
// sample i of the block after the change carries g_i = gt + (1 - gt) (1 - k)^(i + 1),
// k = 1 - exp(-1 / (0.02 fs)) (closed form of the one-pole recursion), so after 0.02 fs
// samples it has covered 1 - 1/e of the change. Checked as the ratio against an
// unchanged instance.
TEST(Audio, OutputGainRamp) {
    const double fs = 48000.0;
    for (double q : {0.0, 2.0}) {
        Activated a(fs, 512, {{P_OVERSAMPLING, q}}), b(fs, 512, {{P_OVERSAMPLING, q}});
        const uint32_t block = 2048;
        th::Port ip(2, block), oa(2, block), ob(2, block);
        ip.f[0] = ip.f[1] = sine(997.0, fs, 0.5, block);
        ip.refresh();
        for (int k = 0; k < 10; ++k) {
            a.in.process(&ip, &oa, block);
            b.in.process(&ip, &ob, block);
        }
        th::InEvents ev;
        ev.value(8, -6.0);
        a.in.process(&ip, &oa, block);
        b.in.process(&ip, &ob, block, &ev.list);
        const double gt = std::pow(10.0, -6.0 / 20.0), k = 1.0 - std::exp(-1.0 / (0.02 * fs));
        int checked = 0;
        for (uint32_t i = 0; i < block; ++i) {
            if (std::fabs(oa.f[0][i]) < 1e-2f) continue;  // ratios of small samples carry the float rounding
            const double g = gt + (1.0 - gt) * std::pow(1.0 - k, double(i + 1));
            const double ratio = double(ob.f[0][i]) / double(oa.f[0][i]);
            ASSERT_NEAR(ratio, g, 1e-5) << "sample " << i << ", quality " << q;
            ++checked;
        }
        EXPECT_GT(checked, 1000);
    }
    // At sample 0.02 fs the gain has covered 1 - 1/e of its change.
    const double gt = std::pow(10.0, -6.0 / 20.0), k = 1.0 - std::exp(-1.0 / (0.02 * fs));
    const double g960 = gt + (1.0 - gt) * std::pow(1.0 - k, 960.0);
    EXPECT_NEAR((1.0 - g960) / (1.0 - gt), 1.0 - std::exp(-1.0), 1e-12);
}

// Deactivated, the instance writes zeros to every channel of every output, 32-bit and
// 64-bit, over whatever the host left in the buffers.
TEST(Audio, ProcessAfterDeactivateWritesZeros) {
    Activated a;
    th::Port ip(2, 256, false, 0.5f);
    th::Port op(2, 256);
    a.in.process(&ip, &op, 256);
    a.in.deactivate();
    for (bool wide : {false, true}) {
        th::Port o1(2, 256, wide, NAN), o2(1, 256, !wide, NAN);
        clap_audio_buffer ib = ip.buffer(), ob[2] = {o1.buffer(), o2.buffer()};
        clap_process pr{};
        pr.frames_count = 256;
        pr.audio_inputs = &ib;
        pr.audio_outputs = ob;
        pr.audio_inputs_count = 1;
        pr.audio_outputs_count = 2;
        EXPECT_EQ(a.in.p->process(a.in.p, &pr), CLAP_PROCESS_CONTINUE);
        for (auto* port : {&o1, &o2}) {
            for (auto& c : port->f)
                for (float v : c) ASSERT_EQ(v, 0.0f);
            for (auto& c : port->d)
                for (double v : c) ASSERT_EQ(v, 0.0);
        }
    }
}
