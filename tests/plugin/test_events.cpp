// Parameter values in both directions: host events through flush and process, and
// the editor's changes and gestures queued for the host. The editor callbacks are
// called directly on an instance of the linked plug-in sources, since until the
// editor exists no host can reach them.
#include "plugin/plugin.h"
#include "util.h"

#include "core/curves.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>

namespace {

const double DEFS[10] = {0, 3, 0, 0, 0, 0, 847.13, -10, 0, 0};

// One queued editor event as the host received it, written as "b0", "v0=1.5", "e0".
std::string describe(const th::OutEvents& out) {
    std::ostringstream s;
    for (size_t i = 0; i < out.evs.size(); ++i) {
        const clap_event_header& h = out.at(i);
        if (i) s << ' ';
        if (h.type == CLAP_EVENT_PARAM_VALUE) {
            const auto e = out.as<clap_event_param_value>(i);
            s << 'v' << e.param_id << '=' << e.value;
        } else {
            const auto e = out.as<clap_event_param_gesture>(i);
            s << (h.type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? 'b' : h.type == CLAP_EVENT_PARAM_GESTURE_END ? 'e' : '?')
              << e.param_id;
        }
    }
    return s.str();
}

// An instance of the linked sources, reached through its own plug-in record.
struct Linked {
    th::Host h;
    const clap_plugin* p = nullptr;
    Plugin* pl = nullptr;
    explicit Linked(bool hostParams = true) : h(hostParams) {
        p = FACTORY.create_plugin(&FACTORY, &h.host, PLUGIN_ID);
        pl = static_cast<Plugin*>(p->plugin_data);
    }
    ~Linked() { p->destroy(p); }
    std::string drain() {
        th::OutEvents out;
        emit_gui(*pl, &out.list);
        return describe(out);
    }
};

}  // namespace

// Host events reach the parameters clamped to their ranges; everything that is not a
// core parameter-value event for ids 0..8 is ignored. Each case runs on a fresh
// instance, once through flush while inactive and once through process while active.
TEST(HostEvents, AppliedOrIgnored) {
    struct Case {
        const char* what;
        uint16_t space, type;
        uint32_t size;
        clap_id id;
        double value;
        int param;  // -1: nothing changes
        double expect;
    };
    const Case cases[] = {
        {"tilt 7 clamps to 3", 0, 5, 56, 0, 7.0, 0, 3.0},
        {"tilt -7 clamps to -3", 0, 5, 56, 0, -7.0, 0, -3.0},
        {"pivot NaN becomes the maximum", 0, 5, 56, 6, NAN, 6, 4000.0},
        {"pivot -inf becomes the minimum", 0, 5, 56, 6, -INFINITY, 6, 80.0},
        {"bass 2", 0, 5, 56, 1, 2.0, 1, 2.0},
        {"output -24", 0, 5, 56, 8, -24.0, 8, -24.0},
        {"a subnormal value is stored as 0", 0, 5, 56, 2, 1e-310, 2, 0.0},
        {"a subnormal pivot is stored as the minimum", 0, 5, 56, 6, 1e-310, 6, 80.0},
        {"oversampling 2x", 0, 5, 56, 9, 1.0, 9, 1.0},
        {"id 10", 0, 5, 56, 10, 1.0, -1, 0},
        {"id 0xFFFFFFFF", 0, 5, 56, 0xFFFFFFFFu, 1.0, -1, 0},
        {"foreign namespace", 1, 5, 56, 0, 1.0, -1, 0},
        {"another foreign namespace", 0x4242, 5, 56, 2, 0.5, -1, 0},
        {"parameter modulation", 0, 6, 56, 0, 1.0, -1, 0},
        {"gesture begin", 0, 7, 20, 0, 0.0, -1, 0},
        {"note on", 0, 0, 56, 0, 1.0, -1, 0},
        {"event shorter than a value event", 0, 5, 20, 0, 1.0, -1, 0},
    };
    for (bool viaProcess : {false, true}) {
        for (const Case& c : cases) {
            th::Host h;
            th::Instance in(bundle().factory, &h.host);
            clap_event_param_value e{};
            e.header.size = c.size;
            e.header.time = 7;  // ignored: a value holds for the whole block
            e.header.space_id = c.space;
            e.header.type = c.type;
            e.param_id = c.id;
            e.note_id = -1;
            e.port_index = e.channel = e.key = -1;
            e.value = c.value;
            th::InEvents ev;
            ev.add(e);
            if (viaProcess) {
                ASSERT_TRUE(in.activate(48000.0, 64));
                in.start();
                th::Port ip(2, 64), op(2, 64);
                in.process(&ip, &op, 64, &ev.list);
            } else {
                in.params->flush(in.p, &ev.list, nullptr);
            }
            for (clap_id id = 0; id < 10; ++id) {
                const double want = int(id) == c.param ? c.expect : DEFS[id];
                EXPECT_EQ(in.value(id), want) << c.what << ", param " << id << (viaProcess ? ", process" : ", flush");
            }
        }
    }
}

// The same event stream gives the same values whether it arrives by flush while
// inactive, by flush while active, or with process calls.
TEST(HostEvents, FlushAndProcessAgree) {
    th::Host h;
    th::Instance a(bundle().factory, &h.host), b(bundle().factory, &h.host), c(bundle().factory, &h.host);
    ASSERT_TRUE(b.activate(48000.0, 32));
    ASSERT_TRUE(c.activate(48000.0, 32));
    b.start();
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> id(0, 10);
    std::uniform_real_distribution<double> val(-5000.0, 5000.0);
    th::Port ip(2, 32), op(2, 32);
    for (int round = 0; round < 50; ++round) {
        th::InEvents ev;
        for (int k = 0; k < 5; ++k) ev.value(clap_id(id(rng)), round % 7 == 3 ? NAN : val(rng) / (1 + k * 100));
        a.params->flush(a.p, &ev.list, nullptr);
        b.process(&ip, &op, 32, &ev.list);
        c.params->flush(c.p, &ev.list, nullptr);
        for (clap_id i = 0; i < 10; ++i) {
            ASSERT_EQ(a.value(i), b.value(i)) << "round " << round << " param " << i;
            ASSERT_EQ(a.value(i), c.value(i)) << "round " << round << " param " << i;
        }
    }
}

// A drag: one begin, one value event per changed value, one end, each change asking
// the host for a flush.
TEST(EditorQueue, DragGesture) {
    Linked L;
    gesture(*L.pl, 0, true);
    setParam(*L.pl, 0, 1.0);
    setParam(*L.pl, 0, 2.0);
    setParam(*L.pl, 0, 2.0);  // unchanged: nothing
    setParam(*L.pl, 0, 2.5);
    gesture(*L.pl, 0, false);
    EXPECT_EQ(L.drain(), "b0 v0=1 v0=2 v0=2.5 e0");
    EXPECT_EQ(L.h.flushRequests, 5);
    EXPECT_EQ(getParam(*L.pl, 0), 2.5);
    EXPECT_EQ(L.drain(), "") << "the queue is emptied by the drain";
}

TEST(EditorQueue, SequencesAndFlushRequests) {
    struct Step {
        char op;  // 's' setParam, 'b' gesture begin, 'e' gesture end
        int32_t id;
        double v;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* events;
        int flushes;
    };
    const Case cases[] = {
        {"a click without a drag is a whole gesture", {{'s', 3, 1.0}}, "b3 v3=1 e3", 1},
        {"a value equal to the current one", {{'s', 1, 3.0}}, "", 0},
        {"clamped into the range", {{'s', 0, 7.0}}, "b0 v0=3 e0", 1},
        {"NaN becomes the maximum", {{'s', 6, NAN}}, "b6 v6=4000 e6", 1},
        {"a second begin closes the first", {{'b', 0, 0}, {'b', 3, 0}}, "b0 e0 b3", 2},
        {"ending a gesture that is not open", {{'e', 5, 0}}, "", 0},
        {"ending another than the open one", {{'b', 3, 0}, {'e', 0, 0}}, "b3", 1},
        {"ids out of range", {{'s', 10, 1.0}, {'s', -1, 1.0}, {'b', 10, 0}, {'e', -1, 0}}, "", 0},
        {"a click on another control during a drag",
         {{'b', 2, 0}, {'s', 2, 0.5}, {'s', 4, 1.0}, {'e', 2, 0}},
         "b2 v2=0.5 b4 v4=1 e4 e2",
         4},
    };
    for (const Case& c : cases) {
        Linked L;
        for (const Step& s : c.steps) {
            if (s.op == 's')
                setParam(*L.pl, s.id, s.v);
            else
                gesture(*L.pl, s.id, s.op == 'b');
        }
        EXPECT_EQ(L.drain(), c.events) << c.what;
        EXPECT_EQ(L.h.flushRequests, c.flushes) << c.what;
    }
}

TEST(EditorQueue, EventRecordsAsSent) {
    Linked L;
    setParam(*L.pl, 7, -3.5);
    th::OutEvents out;
    emit_gui(*L.pl, &out.list);
    ASSERT_EQ(out.evs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const clap_event_header& h = out.at(i);
        EXPECT_EQ(h.time, 0u);
        EXPECT_EQ(h.space_id, CLAP_CORE_EVENT_SPACE_ID);
        EXPECT_EQ(h.flags, 0u);
    }
    EXPECT_EQ(out.at(0).type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(out.at(0).size, 20u);
    EXPECT_EQ(out.as<clap_event_param_gesture>(0).param_id, 7u);
    EXPECT_EQ(out.at(1).type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(out.at(1).size, 56u);
    const auto v = out.as<clap_event_param_value>(1);
    EXPECT_EQ(v.param_id, 7u);
    EXPECT_EQ(v.cookie, nullptr);
    EXPECT_EQ(v.note_id, -1);
    EXPECT_EQ(v.port_index, -1);
    EXPECT_EQ(v.channel, -1);
    EXPECT_EQ(v.key, -1);
    EXPECT_EQ(v.value, -3.5);
    EXPECT_EQ(out.at(2).type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_EQ(out.at(2).size, 20u);
}

// Without an output list, or with a host refusing the events, the queue is emptied
// and the events are lost.
TEST(EditorQueue, DroppedWithoutList) {
    Linked L;
    setParam(*L.pl, 0, 1.0);
    emit_gui(*L.pl, nullptr);
    EXPECT_EQ(L.drain(), "");
    setParam(*L.pl, 0, 2.0);
    th::OutEvents refusing;
    refusing.refuse = true;
    emit_gui(*L.pl, &refusing.list);
    EXPECT_TRUE(refusing.evs.empty());
    EXPECT_EQ(L.drain(), "");
}

// The editor's events reach the host with the next process call or flush, also when
// the host has no params extension to ask for a flush.
TEST(EditorQueue, SentByProcessAndFlush) {
    for (bool hostParams : {true, false}) {
        Linked L(hostParams);
        ASSERT_TRUE(L.p->activate(L.p, 48000.0, 1, 64));
        ASSERT_TRUE(L.p->start_processing(L.p));
        setParam(*L.pl, 8, -6.0);
        th::Port ip(2, 64), op(2, 64);
        th::OutEvents out;
        clap_audio_buffer ib = ip.buffer(), ob = op.buffer();
        clap_process pr{};
        pr.frames_count = 64;
        pr.audio_inputs = &ib;
        pr.audio_outputs = &ob;
        pr.audio_inputs_count = pr.audio_outputs_count = 1;
        pr.out_events = &out.list;
        EXPECT_EQ(L.p->process(L.p, &pr), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(describe(out), "b8 v8=-6 e8") << "host params " << hostParams;
        EXPECT_EQ(L.h.flushRequests, hostParams ? 1 : 0);

        gesture(*L.pl, 8, true);
        auto* params = static_cast<const clap_plugin_params*>(L.p->get_extension(L.p, CLAP_EXT_PARAMS));
        th::OutEvents out2;
        params->flush(L.p, nullptr, &out2.list);  // a flush on the audio thread while active
        EXPECT_EQ(describe(out2), "b8");
        L.p->stop_processing(L.p);
        L.p->deactivate(L.p);
    }
}

// The editor window closing during a drag ends the gesture.
TEST(EditorQueue, OpenGestureEndedOnClose) {
    Linked L;
    gesture(*L.pl, 2, true);
    setParam(*L.pl, 2, 0.25);
    endOpenGesture(*L.pl);
    endOpenGesture(*L.pl);  // nothing open any more
    EXPECT_EQ(L.drain(), "b2 v2=0.25 e2");
    EXPECT_EQ(L.h.flushRequests, 3);
    EXPECT_EQ(L.pl->k.gestParam, -1);
}

TEST(EditorCallbacks, GetParam) {
    Linked L;
    for (int32_t id = 0; id < 10; ++id) EXPECT_EQ(getParam(*L.pl, id), DEFS[id]) << id;
    EXPECT_EQ(getParam(*L.pl, 10), 0.0);
    EXPECT_EQ(getParam(*L.pl, -1), 0.0);
    L.pl->status.text = "CPU 1.2 %";
    EXPECT_EQ(statusText(*L.pl), "CPU 1.2 %");
}

// The shown meter falls by 15 % per call unless a new peak is higher.
TEST(EditorCallbacks, MetersHoldAndDecay) {
    Linked L;
    double m[2];
    L.pl->k.meter[0].store(0.5);
    L.pl->k.meter[1].store(0.2);
    getMeters(*L.pl, m);
    EXPECT_EQ(m[0], 0.5);
    EXPECT_EQ(m[1], 0.2);
    EXPECT_EQ(L.pl->k.meter[0].load(), 0.0) << "taken and cleared";
    getMeters(*L.pl, m);
    EXPECT_DOUBLE_EQ(m[0], 0.5 * 0.85);
    EXPECT_DOUBLE_EQ(m[1], 0.2 * 0.85);
    L.pl->k.meter[1].store(0.9);
    getMeters(*L.pl, m);
    EXPECT_DOUBLE_EQ(m[0], 0.5 * 0.85 * 0.85);
    EXPECT_EQ(m[1], 0.9);
}

// The meters read the op-amp drive of the processed audio: a full-scale sine at the
// loudest level drives IC12 to a good part of its swing.
TEST(EditorCallbacks, MetersFedByProcessing) {
    Linked L;
    setParam(*L.pl, 7, 10.0);  // 0 dBFS = +10 dB re rated output
    ASSERT_TRUE(L.p->activate(L.p, 48000.0, 1, 480));
    ASSERT_TRUE(L.p->start_processing(L.p));
    th::Port ip(2, 480), op(2, 480);
    ip.f[0] = sine(1000.0, 48000.0, 1.0, 480);
    ip.f[1] = ip.f[0];
    ip.refresh();
    clap_audio_buffer ib = ip.buffer(), ob = op.buffer();
    clap_process pr{};
    pr.frames_count = 480;
    pr.audio_inputs = &ib;
    pr.audio_outputs = &ob;
    pr.audio_inputs_count = pr.audio_outputs_count = 1;
    for (int b = 0; b < 20; ++b) L.p->process(L.p, &pr);
    double m[2];
    getMeters(*L.pl, m);
    // 0.5 V rms * 10^(10/20) = 2.24 V peak at the output; the stages run at similar
    // levels, so both meters read well above 5 % and no more than the clip level.
    EXPECT_GT(m[0], 0.05);
    EXPECT_GT(m[1], 0.05);
    EXPECT_LE(m[0], 1.2);
    EXPECT_LE(m[1], 1.2);
    L.p->stop_processing(L.p);
    L.p->deactivate(L.p);
}

// The response plot as the panel computes it from the instance's parameters through
// the core's one mapping.
static void getCurves(Plugin& pl, std::vector<double>& cur, std::vector<double>& flat) {
    double par[N_PARAMS];
    kt::params(pl.k, par);
    kt::curves(par, cur, flat);
}

// The response plot: 160 points from 20 Hz to 20 kHz of the left channel's setting
// and of the flat setting with the same balance, in dB against the calibrated gain.
TEST(EditorCallbacks, Curves) {
    Linked L;
    std::vector<double> cur(5, 1.0), flat(1000, 1.0);
    getCurves(*L.pl, cur, flat);
    ASSERT_EQ(cur.size(), 160u);
    ASSERT_EQ(flat.size(), 160u);
    // Point i lies at 20 * 1000^(i/159) Hz: i = 37 is 99.80 Hz, 90 is 998.0 Hz, 143 is 9980 Hz,
    // the points nearest 100 Hz, 1 kHz and 10 kHz.
    auto freq = [](int i) { return 20.0 * std::pow(1000.0, i / 159.0); };
    // Levels of the default circuit, balance centred (model's table of response levels):
    // flat +0.2 dB at 20 Hz and 20 kHz, 0.0 dB at 1 kHz.
    EXPECT_NEAR(flat[0], 0.2, 0.1);
    EXPECT_NEAR(flat[90], 0.0, 0.05);
    EXPECT_NEAR(flat[159], 0.2, 0.1);
    // The default pivot 847.13 Hz is the natural pivot to two decimals, so the default
    // setting is flat to within far less than a microdecibel.
    for (int i = 0; i < 160; ++i) EXPECT_NEAR(cur[i], flat[i], 1e-6) << "default setting is flat, point " << i;

    // Tilt +3: -2.9 dB at 100 Hz and +3.0 dB at 10 kHz (same table); crossing at the pivot.
    setParam(*L.pl, 0, 3.0);
    getCurves(*L.pl, cur, flat);
    EXPECT_NEAR(cur[37], -2.9, 0.2);
    EXPECT_NEAR(cur[143], 3.0, 0.2);
    int crossing = -1;
    for (int i = 1; i < 160; ++i)
        if (cur[i - 1] - flat[i - 1] < 0.0 && cur[i] - flat[i] >= 0.0) crossing = i;
    ASSERT_GE(crossing, 0);
    EXPECT_GT(freq(crossing), 847.13 / 1.05);  // the natural pivot, about 847.13 Hz
    EXPECT_LT(freq(crossing - 1), 847.13 * 1.05);

    // Full left: the left channel's wiper at the top of the track, 2.5 dB above the
    // centre that defines the calibrated gain.
    setParam(*L.pl, 0, 0.0);
    setParam(*L.pl, 2, -1.0);
    getCurves(*L.pl, cur, flat);
    EXPECT_NEAR(flat[90], 2.5, 0.05);
    // Full right: the left channel 65 dB down from the centre, or less, but never -inf.
    setParam(*L.pl, 2, 1.0);
    getCurves(*L.pl, cur, flat);
    EXPECT_LT(flat[90], -40.0);
    EXPECT_TRUE(std::isfinite(flat[90]));
}
