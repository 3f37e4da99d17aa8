// The process callback in steady state (no control moving) allocates nothing,
// releases nothing and locks nothing but the editor queue's mutex evMx, once per
// block, whatever the layout, buffers, signal, setting, rate or events. The blocks run
// on a thread of their own, like a host's audio thread, and only that thread counts.
// A moving control, which rebuilds the circuit, is seen allocating: the counters do
// reach into the plug-in.
#include "host.h"
#include "plugin/plugin.h"
#include "tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

extern "C" const clap_plugin_entry clap_entry;

namespace {

const clap_plugin_factory* factory() {
    static const clap_plugin_factory* f = [] {
        clap_entry.init("");
        return static_cast<const clap_plugin_factory*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    }();
    return f;
}

struct Case {
    const char* what;
    double fs;
    uint32_t in, out, block;
    bool wide;
    std::vector<std::pair<clap_id, double>> params;
    float (*signal)(size_t k, double fs);
    bool resendValues;  // the host sends every parameter's current value with each block
    bool otherEvents;   // notes, gestures, transport and unknown events with each block
};

float quiet(size_t k, double fs) { return float(0.1 * std::sin(2.0 * M_PI * 1000.0 * double(k) / fs)); }
float hot(size_t k, double fs) { return float(10.0 * std::sin(2.0 * M_PI * 220.0 * double(k) / fs)); }
float nanTone(size_t k, double fs) { return k % 5 ? quiet(k, fs) : NAN; }
float silence(size_t, double) { return 0.0f; }
float denormal(size_t k, double) { return k % 2 ? FLT_TRUE_MIN : -1e-40f; }

// Events a host sends that are not parameter values, and values for ids that do not
// exist.
void addOtherEvents(th::InEvents& ev) {
    // A note-on: a 40-byte event of which only the header matters here.
    std::vector<uint8_t> note(40, 0);
    clap_event_header h{};
    h.size = 40;
    h.space_id = CLAP_CORE_EVENT_SPACE_ID;
    h.type = CLAP_EVENT_NOTE_ON;
    std::memcpy(note.data(), &h, sizeof(h));
    ev.evs.push_back(note);
    clap_event_param_value mod{};  // a modulation has the value's layout
    mod.header.size = sizeof(mod);
    mod.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    mod.header.type = CLAP_EVENT_PARAM_MOD;
    mod.param_id = P_TILT;
    mod.value = 2.0;
    ev.add(mod);
    clap_event_param_gesture g{};
    g.header.size = sizeof(g);
    g.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    g.header.type = CLAP_EVENT_PARAM_GESTURE_BEGIN;
    g.param_id = 0;
    ev.add(g);
    ev.value(9, 1.0);
    ev.value(0, 1.0, 77);  // another event space
}

struct Measured {
    rt::Tally t;
    long blocks = 0;
    double outPeak = 0.0;  // largest |output| of the measured blocks
};

// Warms the instance up, then measures `blocks` more blocks on a thread of its own.
Measured measure(const Case& c, long blocks) {
    th::Host host;
    th::Instance in(factory(), &host.host);
    for (auto& pv : c.params) in.set(pv.first, pv.second);
    EXPECT_TRUE(in.activate(c.fs, c.block));
    in.start();
    th::Port ip(c.in, c.block, c.wide), op(c.out, c.block, c.wide);
    th::InEvents ev;
    if (c.resendValues)
        for (clap_id id = 0; id < 9; ++id) ev.value(id, in.value(id));
    if (c.otherEvents) addOtherEvents(ev);
    th::OutEvents out;
    out.evs.reserve(64);  // the host's list is the host's business: no growth on our count
    size_t k = 0;
    double peak = 0.0;
    auto block = [&] {
        for (uint32_t i = 0; i < c.block; ++i, ++k)
            for (uint32_t ch = 0; ch < c.in; ++ch) {
                const float v = c.signal(k + ch * 100, c.fs);
                if (c.wide)
                    ip.d[ch][i] = v;
                else
                    ip.f[ch][i] = v;
            }
        in.process(&ip, &op, c.block, ev.evs.empty() ? nullptr : &ev.list, &out.list);
        for (uint32_t ch = 0; ch < c.out; ++ch)
            for (uint32_t i = 0; i < c.block; ++i)
                peak = std::max(peak, std::fabs(c.wide ? op.d[ch][i] : double(op.f[ch][i])));
    };
    // Warm-up: the reset of the first block, the switch changes and 3 s for the glides
    // of tilt, pivot and balance to land (15 ms time constant) and for silence to
    // reach idle (2 s).
    const long warm = long(3.0 * c.fs / c.block) + 2;
    for (long b = 0; b < warm; ++b) block();

    Measured m;
    peak = 0.0;
    std::thread audio([&] {
        rt::arm();
        for (long b = 0; b < blocks; ++b) block();
        m.t = rt::disarm();
    });
    audio.join();
    m.blocks = blocks;
    m.outPeak = peak;
    const void* evMx = self(in.p)->evMx.native_handle();
    // Every lock must have been on evMx.
    for (int i = 0; i < m.t.nMutexes; ++i)
        EXPECT_EQ(m.t.mutexes[i], evMx) << c.what << ": a lock on another mutex";
    return m;
}

}  // namespace

TEST(RealTime, SteadyStateProcessingAllocatesNothingAndLocksOnlyTheEditorQueue) {
    const std::vector<std::pair<clap_id, double>> corner = {{P_TILT, 3.0},    {P_MODE, 1.0},  {P_PIVOT, 80.0},
                                                            {P_BALANCE, 1.0}, {P_BASS, 6.0},  {P_FILTER, 2.0},
                                                            {P_SLOPE, 1.0},   {P_LEVEL, 10.0}, {P_OUTPUT, -24.0}};
    const Case cases[] = {
        {"stereo, quiet tone", 48000.0, 2, 2, 256, false, {}, quiet, false, false},
        {"stereo, 64-bit, hot tone driving the limiters", 48000.0, 2, 2, 256, true, {{P_LEVEL, 10.0}}, hot, false,
         false},
        {"mono in, stereo out", 44100.0, 1, 2, 512, false, {}, quiet, false, false},
        {"stereo in, mono out", 44100.0, 2, 1, 512, false, {}, hot, false, false},
        {"a setting at the corners", 48000.0, 2, 2, 128, false, corner, hot, false, false},
        {"tilt between switch positions, smooth", 96000.0, 2, 2, 64, false,
         {{P_TILT, -1.37}, {P_MODE, 1.0}, {P_PIVOT, 2222.0}, {P_BALANCE, -0.4}}, quiet, false, false},
        {"the host sends the current values again", 48000.0, 2, 2, 256, false, corner, quiet, true, false},
        {"other events", 48000.0, 2, 2, 256, false, {}, quiet, false, true},
        {"NaN in the input", 48000.0, 2, 2, 256, false, {}, nanTone, false, false},
        {"denormal input", 48000.0, 2, 2, 256, false, {}, denormal, false, false},
        {"idle: silent input", 48000.0, 2, 2, 256, false, {}, silence, false, false},
        {"one frame per block", 48000.0, 2, 2, 1, false, {}, hot, false, false},
        {"22.05 kHz", 22050.0, 2, 2, 256, false, corner, hot, false, false},
        {"384 kHz", 384000.0, 2, 2, 1024, false, corner, hot, false, false},
    };
    for (const Case& c : cases) {
        const Measured m = measure(c, 200);
        EXPECT_EQ(m.t.allocs, 0) << c.what;
        EXPECT_EQ(m.t.frees, 0) << c.what;
        EXPECT_EQ(m.t.waits, 0) << c.what;
        EXPECT_LE(m.t.nMutexes, 1) << c.what;
        EXPECT_FALSE(m.t.moreMutexes) << c.what;
        // emit_gui takes the queue's lock once per block.
        EXPECT_EQ(m.t.locks, m.blocks) << c.what;
        // The measured blocks did run the circuit (or, for silent input, were idle).
        if (c.signal == silence || c.signal == denormal)
            EXPECT_EQ(m.outPeak, 0.0) << c.what;
        else
            EXPECT_GT(m.outPeak, 0.01) << c.what;
    }
}

// A control on the move rebuilds and recompiles the circuit every 64 samples on the
// audio thread, which allocates: the counters see it happen inside pl_process.
TEST(RealTime, AMovingControlIsSeenAllocating) {
    th::Host host;
    th::Instance in(factory(), &host.host);
    ASSERT_TRUE(in.activate(48000.0, 256));
    in.start();
    th::Port ip(2, 256), op(2, 256);
    for (int b = 0; b < 20; ++b) in.process(&ip, &op, 256);
    th::InEvents ev;
    ev.value(P_TILT, 3.0);
    rt::Tally t;
    std::thread audio([&] {
        rt::arm();
        in.process(&ip, &op, 256, &ev.list);
        t = rt::disarm();
    });
    audio.join();
    EXPECT_GT(t.allocs, 0);
    EXPECT_GT(t.frees, 0);
}
