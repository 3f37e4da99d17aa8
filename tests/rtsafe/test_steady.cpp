// The process callback allocates nothing, releases nothing, locks nothing and waits
// on nothing, in steady state whatever the layout, buffers, signal, setting, rate or
// events, and on every path that changes something: every control gliding, every
// switch changing, the input level moving, resets, states loaded and editor drags on
// the main thread between blocks, blow-ups and their recovery, idle and waking, blocks
// longer than announced. The blocks run on a thread of their own, like a host's audio
// thread, and only that thread counts while it is inside process.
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
    ev.value(10, 1.0);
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
        for (clap_id id = 0; id < 10; ++id) ev.value(id, in.value(id));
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
    return m;
}

}  // namespace

TEST(RealTime, SteadyStateProcessingAllocatesNothingAndLocksNothing) {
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
        {"oversampling 2x", 44100.0, 2, 2, 256, false, {{P_OVERSAMPLING, 1.0}}, quiet, false, false},
        {"oversampling 4x, hot", 48000.0, 2, 2, 256, true, {{P_OVERSAMPLING, 2.0}, {P_LEVEL, 10.0}}, hot, false,
         false},
    };
    for (const Case& c : cases) {
        const Measured m = measure(c, 200);
        EXPECT_EQ(m.t.allocs, 0) << c.what;
        EXPECT_EQ(m.t.frees, 0) << c.what;
        EXPECT_EQ(m.t.waits, 0) << c.what;
        EXPECT_EQ(m.t.locks, 0) << c.what;
        // The measured blocks did run the circuit (or, for silent input, were idle).
        if (c.signal == silence || c.signal == denormal)
            EXPECT_EQ(m.outPeak, 0.0) << c.what;
        else
            EXPECT_GT(m.outPeak, 0.01) << c.what;
    }
}

namespace {

void add(rt::Tally& sum, const rt::Tally& t) {
    sum.allocs += t.allocs;
    sum.frees += t.frees;
    sum.locks += t.locks;
    sum.waits += t.waits;
}

// A host's output list that takes every event without allocating (the host's list is
// the host's business), counting what arrives.
struct CountingOut {
    long pushed = 0;
    clap_output_events list{};
    CountingOut() {
        list.ctx = this;
        list.try_push = [](const clap_output_events* l, const clap_event_header*) {
            ++static_cast<CountingOut*>(l->ctx)->pushed;
            return true;
        };
    }
};

// Value events at several frames of one block.
struct Automation {
    th::InEvents ev;
    void at(uint32_t frame, clap_id id, double v) { ev.value(id, v, CLAP_CORE_EVENT_SPACE_ID, frame); }
};

}  // namespace

// Everything that changes the circuit, block after block; only the process calls are
// counted (what happens between them is the main thread's part, here on the same thread).
TEST(RealTime, EveryPathAllocatesNothingAndLocksNothing) {
    struct Layout {
        const char* what;
        uint32_t in, out;
        double fs;
    };
    const Layout layouts[] = {{"stereo", 2, 2, 48000.0}, {"mono in, stereo out", 1, 2, 44100.0},
                              {"stereo in, mono out", 2, 1, 96000.0}, {"mono", 1, 1, 48000.0}};
    for (const Layout& lay : layouts) {
        th::Host host;
        th::Instance in(factory(), &host.host);
        const uint32_t block = 256;
        ASSERT_TRUE(in.activate(lay.fs, block));
        in.start();
        th::Port ip(lay.in, 4 * block), op(lay.out, 4 * block);
        CountingOut out;
        Plugin& pl = *self(in.p);
        const std::string saved = in.save();
        size_t k = 0;
        rt::Tally sum;
        long blocks = 0;
        auto run = [&](uint32_t frames, const clap_input_events* ev, float (*sig)(size_t, double)) {
            for (uint32_t i = 0; i < frames; ++i, ++k)
                for (uint32_t ch = 0; ch < lay.in; ++ch) ip.f[ch][i] = sig(k + ch * 100, lay.fs);
            rt::Tally t;
            std::thread audio([&] {
                rt::arm();
                in.process(&ip, &op, frames, ev, &out.list);
                t = rt::disarm();
            });
            audio.join();
            add(sum, t);
            ++blocks;
        };
        run(block, nullptr, quiet);  // the first block's reset
        // Every continuous control gliding, moved at several frames of every block,
        // in both tilt modes; the input level and the output gain moving with them.
        for (int b = 0; b < 120; ++b) {
            Automation a;
            const double x = b / 120.0;
            for (uint32_t f : {0u, 37u, 128u, 255u}) {
                a.at(f, P_TILT, 3.0 * std::sin(7.0 * x + f));
                a.at(f, P_PIVOT, 80.0 + 3900.0 * (0.5 + 0.5 * std::sin(5.0 * x + f)));
                a.at(f, P_BALANCE, std::sin(3.0 * x + f));
                a.at(f, P_LEVEL, -30.0 + 40.0 * (0.5 + 0.5 * std::sin(11.0 * x)));
                a.at(f, P_OUTPUT, 24.0 * std::sin(2.0 * x));
            }
            if (b == 60) a.at(100, P_MODE, 1.0);
            run(block, &a.ev.list, b % 2 ? hot : quiet);
        }
        // Every switch position, each combination of filter and slope, mid-block.
        for (int bass = 0; bass <= 6; ++bass)
            for (int f = 0; f <= 2; ++f)
                for (int sl = 0; sl <= 1; ++sl) {
                    Automation a;
                    a.at(17, P_BASS, bass);
                    a.at(17, P_FILTER, f);
                    a.at(200, P_SLOPE, sl);
                    run(block, &a.ev.list, hot);
                }
        // Every quality from every other while playing, mid-block: with the controls
        // gliding, with a switch changing in the same block, asked for again during a
        // crossfade (it follows when that one ends), with a reset or a state loaded
        // inside a crossfade, and blocks longer than the crossfade.
        for (int from = 0; from < 3; ++from)
            for (int to = 0; to < 3; ++to) {
                Automation a;
                a.at(0, P_OVERSAMPLING, from);
                a.at(90, P_OVERSAMPLING, to);
                a.at(91, P_TILT, to - from);
                a.at(120, P_BASS, from + to);
                run(block, &a.ev.list, hot);
                for (int b = 0; b < 3; ++b) run(block, nullptr, quiet);  // the crossfade (10 ms) ends
            }
        for (int b = 0; b < 12; ++b) {
            Automation a;
            a.at(uint32_t(40 * (b % 6)), P_OVERSAMPLING, double(b % 3));
            a.at(250, P_OVERSAMPLING, double((b + 1) % 3));
            if (b == 5) in.p->reset(in.p);
            if (b == 8) {
                ASSERT_TRUE(in.load("0=-2\n1=6\n9=2\n"));
            }
            run(b % 4 == 3 ? 4 * block : block, &a.ev.list, b % 2 ? hot : quiet);
        }
        // Resets, states loaded and editor drags between blocks.
        for (int b = 0; b < 30; ++b) {
            if (b % 10 == 0) in.p->reset(in.p);
            if (b % 10 == 3) {
                ASSERT_TRUE(in.load("0=-2\n1=6\n3=1\n6=300\n7=5\n"));
            }
            if (b % 10 == 6) {
                ASSERT_TRUE(in.load(saved));
            }
            if (b % 10 == 7) gesture(pl, P_BALANCE, true);
            if (b % 10 >= 7) setParam(pl, P_BALANCE, -1.0 + 0.2 * b);
            if (b % 10 == 9) gesture(pl, P_BALANCE, false);
            if (b % 10 == 8) setParam(pl, P_BASS, double(b % 7));
            if (b % 10 == 4) setParam(pl, P_OVERSAMPLING, double(b % 3));
            run(block, nullptr, quiet);
        }
        // Blocks longer than announced, with events in their later pieces.
        for (int b = 0; b < 6; ++b) {
            Automation a;
            a.at(700, P_TILT, b % 2 ? 2.0 : -2.0);
            a.at(900, P_BASS, b % 7);
            run(4 * block, &a.ev.list, hot);
        }
        // Blow-ups: samples far beyond the circuit's range drive the recovery, at every
        // quality and inside a crossfade.
        for (int b = 0; b < 10; ++b) {
            Automation a;
            if (b % 3 == 1) a.at(5, P_OVERSAMPLING, double(b % 3 + b / 3) - 1.0);
            run(block, &a.ev.list, [](size_t i, double) { return i % 3 ? 1e30f : -1e30f; });
        }
        setParam(pl, P_OVERSAMPLING, 0.0);
        // Idle after silence (from the settled state: the circuit's slowest decay after a
        // blow-up outlasts two seconds), a change while idle, then waking.
        in.p->reset(in.p);
        for (int b = 0; b < int(2.2 * lay.fs / block); ++b) run(block, nullptr, silence);
        EXPECT_TRUE(pl.k.idle.load()) << lay.what;
        Automation a;
        a.at(3, P_FILTER, 2.0);
        run(block, &a.ev.list, silence);
        run(block, nullptr, hot);
        EXPECT_FALSE(pl.k.idle.load()) << lay.what;

        EXPECT_GT(out.pushed, 0) << lay.what << ": the editor's events reached the host";
        EXPECT_EQ(sum.allocs, 0) << lay.what << " over " << blocks << " blocks";
        EXPECT_EQ(sum.frees, 0) << lay.what;
        EXPECT_EQ(sum.locks, 0) << lay.what;
        EXPECT_EQ(sum.waits, 0) << lay.what;
    }
}
