// The process loop's bookkeeping, seen from inside an instance of the linked sources:
// the parameter-to-setting mapping, work buffers, pending flags, switch changes,
// idle detection and the CPU load.
#include "plugin/plugin.h"
#include "util.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Linked {
    th::Host h;
    const clap_plugin* p = nullptr;
    Plugin* pl = nullptr;
    Linked() {
        p = FACTORY.create_plugin(&FACTORY, &h.host, PLUGIN_ID);
        pl = static_cast<Plugin*>(p->plugin_data);
    }
    ~Linked() { p->destroy(p); }
    void process(th::Port& ip, th::Port& op, uint32_t n) {
        clap_audio_buffer ib = ip.buffer(), ob = op.buffer();
        clap_process pr{};
        pr.frames_count = n;
        pr.audio_inputs = &ib;
        pr.audio_outputs = &ob;
        pr.audio_inputs_count = pr.audio_outputs_count = 1;
        p->process(p, &pr);
    }
};

}  // namespace

// The one mapping from parameters to a channel's setting.
TEST(Target, Mapping) {
    const double c = korvane::balC();
    const double floor65 = 0.0005623413251903491 * c;  // c attenuated by 65 dB
    struct Case {
        const char* what;
        int32_t id;
        double v;
        double tilt, pivot, balL, balR;
        int32_t bass, filter;
        bool slope, stepped;
    };
    const Case cases[] = {
        {"defaults", -1, 0, 0, 847.13, c, c, 0, 0, false, true},
        {"bass 0 is the 300 Hz step", 1, 0.0, 0, 847.13, c, c, -3, 0, false, true},
        {"bass 6 is the +9 dB lift", 1, 6.0, 0, 847.13, c, c, 3, 0, false, true},
        {"bass 4.4 rounds to +3 dB", 1, 4.4, 0, 847.13, c, c, 1, 0, false, true},
        {"filter 1.4 is filter 1", 3, 1.4, 0, 847.13, c, c, 0, 1, false, true},
        {"filter 2.6 is filter 2", 3, 2.6, 0, 847.13, c, c, 0, 2, false, true},
        {"filter 0.4 is off", 3, 0.4, 0, 847.13, c, c, 0, 0, false, true},
        {"slope exactly 0.5 is off", 4, 0.5, 0, 847.13, c, c, 0, 0, false, true},
        {"slope 0.51 is on", 4, 0.51, 0, 847.13, c, c, 0, 0, true, true},
        {"mode exactly 0.5 is smooth", 5, 0.5, 0, 847.13, c, c, 0, 0, false, false},
        {"tilt passes unchanged", 0, -1.25, -1.25, 847.13, c, c, 0, 0, false, true},
        {"pivot passes unchanged", 6, 2500.0, 0, 2500.0, c, c, 0, 0, false, true},
        {"balance full right", 2, 1.0, 0, 847.13, floor65, 1.0, 0, 0, false, true},
        {"balance full left", 2, -1.0, 0, 847.13, 1.0, floor65, 0, 0, false, true},
        // Half right: the right wiper c * (1/c)^0.5, the left c * (1 - 0.5)^2.
        {"balance half right", 2, 0.5, 0, 847.13, c * 0.25, std::sqrt(c), 0, 0, false, true},
    };
    for (const Case& k : cases) {
        Linked L;
        if (k.id >= 0) L.pl->k.par[k.id].store(k.v);
        const korvane::Setting sl = kt::target(L.pl->k, 0), sr = kt::target(L.pl->k, 1);
        EXPECT_EQ(sl.tilt, k.tilt) << k.what;
        EXPECT_EQ(sl.pivot, k.pivot) << k.what;
        EXPECT_NEAR(sl.balance, k.balL, 1e-15) << k.what;
        EXPECT_NEAR(sr.balance, k.balR, 1e-15) << k.what;
        EXPECT_EQ(sl.bass, k.bass) << k.what;
        EXPECT_EQ(sl.filter, k.filter) << k.what;
        EXPECT_EQ(sl.slope, k.slope) << k.what;
        EXPECT_EQ(sl.stepped, k.stepped) << k.what;
        EXPECT_EQ(sr.bass, sl.bass) << k.what;
        EXPECT_EQ(sr.filter, sl.filter) << k.what;
    }
}

TEST(Process, WorkBuffersAndPendingFlags) {
    Linked L;
    ASSERT_TRUE(L.p->activate(L.p, 48000.0, 1, 512));
    EXPECT_EQ(L.pl->k.bufL.size(), 528u);
    EXPECT_EQ(L.pl->k.bufR.size(), 528u);
    EXPECT_TRUE(L.pl->k.resetReq.load());
    EXPECT_TRUE(L.pl->k.dirty.load());
    th::Port ip(2, 2000), op(2, 2000);
    L.process(ip, op, 0);  // no frames: everything stays pending
    EXPECT_TRUE(L.pl->k.resetReq.load());
    EXPECT_TRUE(L.pl->k.dirty.load());
    ip.f[0] = ip.f[1] = sine(1000.0, 48000.0, 0.25, 2000);
    ip.refresh();
    L.process(ip, op, 2000);  // larger than announced: taken in pieces, nothing grows
    EXPECT_FALSE(L.pl->k.resetReq.load());
    EXPECT_FALSE(L.pl->k.dirty.load());
    EXPECT_EQ(L.pl->k.bufL.size(), 528u);
    // Every piece is processed: the last 528 frames carry the tone at its level.
    EXPECT_GT(rms(op.f[0].data() + 1472, 528), 0.1);
    EXPECT_GT(rms(op.f[1].data() + 1472, 528), 0.1);
    // The first block after activation starts at the output gain without a ramp.
    EXPECT_EQ(L.pl->k.outGainCur, 1.0);
}

// A switch reaches the core in the block after its event; tilt, pivot and balance
// glide there over about 15 ms.
TEST(Process, SwitchesAtOnceControlsGlide) {
    Linked L;
    L.pl->k.par[P_MODE].store(1.0);  // smooth tilt
    ASSERT_TRUE(L.p->activate(L.p, 48000.0, 1, 64));
    th::Port ip(2, 64, false, 0.1f), op(2, 64);
    L.process(ip, op, 64);
    setParam(*L.pl, P_BASS, 6.0);
    setParam(*L.pl, P_TILT, 2.0);
    L.process(ip, op, 64);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(L.pl->k.unit[ch].core.set.bass, 3) << ch;
        EXPECT_EQ(L.pl->k.unit[ch].target.tilt, 2.0) << ch;
        EXPECT_LT(L.pl->k.unit[ch].core.set.tilt, 2.0) << "still gliding, channel " << ch;
    }
    // 200 control periods of 64 samples: (1 - a)^200 with a = 1 - exp(-64 / 720) leaves
    // 2e-8 of the step, far inside the 1e-4 at which the glide snaps.
    for (int b = 0; b < 200; ++b) L.process(ip, op, 64);
    for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(L.pl->k.unit[ch].core.set.tilt, 2.0) << "snapped onto the target";
}

// Silence is counted in samples of the host's rate at every quality: at 48 kHz the
// 96000th silent sample sets idle, which also zeroes the CPU load; a reset leaves idle.
TEST(Process, IdleAfterTwoSecondsOfSilence) {
    for (double q : {0.0, 2.0}) {
        Linked L;
        L.pl->k.par[P_OVERSAMPLING].store(q);
        ASSERT_TRUE(L.p->activate(L.p, 48000.0, 1, 480));
        th::Port ip(2, 480), op(2, 480);
        for (int b = 0; b < 199; ++b) L.process(ip, op, 480);
        EXPECT_EQ(L.pl->k.unit[0].quality, int32_t(q));
        EXPECT_FALSE(L.pl->k.idle.load()) << "95520 silent samples, quality " << q;
        EXPECT_GT(L.pl->k.cpu.load(), 0.0);
        L.process(ip, op, 480);
        EXPECT_TRUE(L.pl->k.idle.load()) << "96000 silent samples, quality " << q;
        EXPECT_EQ(L.pl->k.cpu.load(), 0.0);
        L.p->reset(L.p);
        L.process(ip, op, 480);
        EXPECT_FALSE(L.pl->k.idle.load());
    }
}

// A parameter change while idle applies switches and gains but does not wake the
// processing.
TEST(Process, ParameterChangeWhileIdle) {
    Linked L;
    ASSERT_TRUE(L.p->activate(L.p, 48000.0, 1, 4800));
    th::Port ip(2, 4800), op(2, 4800);
    for (int b = 0; b < 21; ++b) L.process(ip, op, 4800);
    ASSERT_TRUE(L.pl->k.idle.load());
    setParam(*L.pl, P_FILTER, 2.0);
    setParam(*L.pl, P_LEVEL, 0.0);
    L.process(ip, op, 4800);
    EXPECT_TRUE(L.pl->k.idle.load());
    EXPECT_EQ(L.pl->k.unit[0].core.set.filter, 2);
    EXPECT_NEAR(L.pl->k.unit[0].inGain, korvane::inputGain(0.0), 1e-15);
}

// The CPU load is a share of real time: positive and far below one core for a plain
// stereo block.
TEST(Process, CpuLoadMeasured) {
    Linked L;
    ASSERT_TRUE(L.p->activate(L.p, 48000.0, 1, 512));
    th::Port ip(2, 512, false, 0.0f), op(2, 512);
    ip.f[0] = ip.f[1] = sine(440.0, 48000.0, 0.3, 512);
    ip.refresh();
    for (int b = 0; b < 50; ++b) L.process(ip, op, 512);
    const double cpu = L.pl->k.cpu.load();
    EXPECT_GT(cpu, 0.0);
    EXPECT_LT(cpu, 1.0);
}
