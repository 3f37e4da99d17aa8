// Fuzz target: a host session of arbitrary calls around the process callback. Blocks
// of any length and port layout (missing ports, missing channels, 32-bit and 64-bit
// buffers, extra ports) carry arbitrary input events (parameter values of any id and
// double, gestures, modulation, events of any type, size and space) and any samples
// (NaN, infinity, denormals, the largest floats); between them come editor changes
// and gestures, flushes, resets, stops and starts, state loads, port configurations,
// and deactivation. Checked after every call: the process status, output samples
// finite, never subnormal and bounded by 100 full scales times the largest output
// gain, extra ports and inactive blocks silent, every parameter inside its range, and
// the events handed to the host well-formed, every value change inside a gesture of
// its parameter, and gestures begun and ended in pairs.
//
// Input: byte 0 picks the sample rate; then one operation per byte, each reading its
// arguments from the bytes that follow.
#include "fuzz_input.h"
#include "plugin/plugin.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t MAX_FRAMES = 256;         // announced at activation
constexpr double GAIN_MAX = 15.848931924611133;  // +24 dB, the top of the Output range
constexpr int MAX_OPS = 48;
constexpr uint32_t FRAME_BUDGET = 4096;  // per input, so that one execution stays short

const double RATES[] = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0};

int flushRequests = 0;
const clap_host_params HOST_PARAMS = {
    [](const clap_host*, uint32_t) {},
    [](const clap_host*, clap_id, uint32_t) {},
    [](const clap_host*) { ++flushRequests; },
};
const clap_host HOST = {
    CLAP_VERSION_1_2_2, nullptr, "fuzz host", "", "", "1",
    [](const clap_host*, const char* id) -> const void* {
        return std::strcmp(id, CLAP_EXT_PARAMS) == 0 ? &HOST_PARAMS : nullptr;
    },
    [](const clap_host*) {}, [](const clap_host*) {}, [](const clap_host*) {},
};

// Input events as byte blobs of exactly their declared size, so that a read past an
// event's end is caught.
struct Events {
    std::vector<std::unique_ptr<uint8_t[]>> evs;
    clap_input_events list{};
    Events() {
        list.ctx = this;
        list.size = [](const clap_input_events* l) { return uint32_t(static_cast<Events*>(l->ctx)->evs.size()); };
        list.get = [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
            auto* self = static_cast<Events*>(l->ctx);
            return i < self->evs.size() ? reinterpret_cast<const clap_event_header*>(self->evs[i].get()) : nullptr;
        };
    }
    void add(const void* e, uint32_t size) {
        std::unique_ptr<uint8_t[]> b(new uint8_t[size]);
        std::memcpy(b.get(), e, size);
        evs.push_back(std::move(b));
    }
};

void readEvents(fz::Bytes& b, Events& ev) {
    const int n = b.u8() % 9;
    for (int i = 0; i < n; ++i) {
        const uint8_t kind = b.u8() % 4;
        if (kind == 0 || kind == 3) {
            clap_event_param_value e{};
            e.header.size = sizeof(e);
            e.header.time = b.u8();
            e.header.space_id = b.u8() < 240 ? CLAP_CORE_EVENT_SPACE_ID : b.u16();
            e.header.type = kind == 0 ? CLAP_EVENT_PARAM_VALUE : CLAP_EVENT_PARAM_MOD;
            const uint8_t id = b.u8();
            e.param_id = id < 250 ? id % 11 : clap_id(b.u32());
            e.note_id = -1;
            e.port_index = e.channel = e.key = -1;
            e.value = b.value();
            ev.add(&e, sizeof(e));
        } else if (kind == 1) {
            clap_event_param_gesture e{};
            e.header.size = sizeof(e);
            e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            e.header.type = b.u8() % 2 ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END;
            e.param_id = b.u8() % 11;
            ev.add(&e, sizeof(e));
        } else {
            // Any header, any size from the header alone up, any payload.
            const uint32_t size = uint32_t(sizeof(clap_event_header)) + b.u8() % 72;
            std::vector<uint8_t> raw(size);
            clap_event_header h{};
            h.size = size;
            h.time = b.u32();
            h.space_id = b.u8() % 2 ? CLAP_CORE_EVENT_SPACE_ID : b.u16();
            h.type = b.u8() % 16;
            h.flags = b.u32();
            std::memcpy(raw.data(), &h, sizeof(h));
            for (size_t k = sizeof(h); k < size; ++k) raw[k] = b.u8();
            ev.add(raw.data(), size);
        }
    }
}

// What the host sees of the events pushed to it, across one input.
struct OutList {
    clap_output_events list{};
    bool refuse = false;
    uint32_t open = 0;      // bit k: the host sees a gesture of parameter k open
    bool lost = false;      // events were refused or discarded: pairing no longer holds
    OutList() {
        list.ctx = this;
        list.try_push = [](const clap_output_events* l, const clap_event_header* h) {
            auto* self = static_cast<OutList*>(l->ctx);
            self->check(h);
            if (self->refuse) self->lost = true;
            return !self->refuse;
        };
    }
    void check(const clap_event_header* h) {
        FZ_CHECK(h && h->space_id == CLAP_CORE_EVENT_SPACE_ID, "event outside the core space");
        FZ_CHECK(h->time == 0 && h->flags == 0, "event time %u flags %u", h->time, h->flags);
        if (h->type == CLAP_EVENT_PARAM_VALUE) {
            FZ_CHECK(h->size == sizeof(clap_event_param_value), "value event of %u bytes", h->size);
            clap_event_param_value e;
            std::memcpy(&e, h, sizeof(e));
            FZ_CHECK(e.param_id < uint32_t(N_PARAMS), "value event for id %u", e.param_id);
            FZ_CHECK(e.value >= PD[e.param_id].min && e.value <= PD[e.param_id].max, "value %.17g for id %u", e.value,
                     e.param_id);
            FZ_CHECK(e.note_id == -1 && e.port_index == -1 && e.channel == -1 && e.key == -1 && !e.cookie,
                     "value event with a target");
            if (!lost) FZ_CHECK(open >> e.param_id & 1, "value for %u outside its gesture", e.param_id);
        } else {
            FZ_CHECK(h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END,
                     "event type %u", h->type);
            FZ_CHECK(h->size == sizeof(clap_event_param_gesture), "gesture event of %u bytes", h->size);
            clap_event_param_gesture e;
            std::memcpy(&e, h, sizeof(e));
            FZ_CHECK(e.param_id < uint32_t(N_PARAMS), "gesture for id %u", e.param_id);
            const uint32_t bit = 1u << e.param_id;
            if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN) {
                if (!lost) FZ_CHECK(!(open & bit), "gesture %u begins again", e.param_id);
                open |= bit;
            } else {
                if (!lost) FZ_CHECK(open & bit, "gesture %u ends without a begin", e.param_id);
                open &= ~bit;
            }
        }
    }
};

// The plug-in instance, kept across inputs and brought back to a known state before
// each one.
struct Session {
    const clap_plugin* p = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_configurable_audio_ports* cap = nullptr;
    double rate = 0.0;
    bool active = false;

    Session() {
        p = fz::factory()->create_plugin(fz::factory(), &HOST, "com.ferrowick.korvane-tilt");
        p->init(p);
        params = static_cast<const clap_plugin_params*>(p->get_extension(p, CLAP_EXT_PARAMS));
        state = static_cast<const clap_plugin_state*>(p->get_extension(p, CLAP_EXT_STATE));
        cap = static_cast<const clap_plugin_configurable_audio_ports*>(
            p->get_extension(p, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
    }
    Plugin& pl() { return *self(p); }
    bool load(const std::string& text) {
        struct Src {
            const std::string* t;
            size_t pos;
        } src{&text, 0};
        clap_istream s{&src, [](const clap_istream* st, void* buf, uint64_t size) -> int64_t {
                           auto* r = static_cast<Src*>(st->ctx);
                           const size_t n = std::min<uint64_t>(size, r->t->size() - r->pos);
                           std::memcpy(buf, r->t->data() + r->pos, n);
                           r->pos += n;
                           return int64_t(n);
                       }};
        return state->load(p, &s);
    }
    void activate() {
        active = p->activate(p, rate, 1, MAX_FRAMES);
        FZ_CHECK(active, "activation at %g Hz failed", rate);
        p->start_processing(p);
    }
    // Active at rate r, defaults, stereo ports, no gesture open, nothing queued, a
    // reset pending.
    void begin(double r) {
        rate = r;
        if (!active) activate();
        load("");
        endOpenGesture(pl());
        params->flush(p, nullptr, nullptr);
        const clap_audio_port_configuration_request req[2] = {{true, 0, 2, CLAP_PORT_STEREO, nullptr},
                                                              {false, 0, 2, CLAP_PORT_STEREO, nullptr}};
        cap->apply_configuration(p, req, 2);
        p->reset(p);
        for (korvane::Unit& u : pl().k.unit) u.mute = 0;
    }
    void checkParams() {
        for (int i = 0; i < N_PARAMS; ++i) {
            const double v = pl().k.par[i].load();
            FZ_CHECK(v >= PD[i].min && v <= PD[i].max, "param %d out of range: %.17g", i, v);
        }
    }
};

// One port's buffers for a block.
struct Port {
    std::vector<std::vector<float>> f;
    std::vector<std::vector<double>> d;
    std::vector<float*> pf;
    std::vector<double*> pd;
    clap_audio_buffer buf{};
    Port(uint32_t channels, uint32_t frames, bool wide, bool noData, int nullChannel, float fill) {
        f.assign(channels, std::vector<float>(frames, fill));
        d.assign(channels, std::vector<double>(frames, double(fill)));
        for (uint32_t c = 0; c < channels; ++c) {
            pf.push_back(int(c) == nullChannel ? nullptr : f[c].data());
            pd.push_back(int(c) == nullChannel ? nullptr : d[c].data());
        }
        buf.channel_count = channels;
        buf.data32 = noData || wide ? nullptr : pf.data();
        buf.data64 = noData || !wide ? nullptr : pd.data();
    }
    template <class T>
    static void checkChannel(const T* y, uint32_t n, bool silent, const char* what) {
        const double bound = 100.0 * GAIN_MAX * (1.0 + 1e-6);
        for (uint32_t i = 0; i < n; ++i) {
            const double v = double(y[i]);
            if (silent) {
                FZ_CHECK(v == 0.0, "%s: sample %u is %g, not silence", what, i, v);
                continue;
            }
            FZ_CHECK(std::isfinite(v), "%s: sample %u is not finite", what, i);
            FZ_CHECK(v == 0.0 || std::fabs(v) >= double(FLT_MIN), "%s: sample %u is subnormal (%g)", what, i, v);
            FZ_CHECK(std::fabs(v) <= bound, "%s: sample %u is %g", what, i, v);
        }
    }
    void check(uint32_t n, bool silent, const char* what) const {
        for (uint32_t c = 0; c < buf.channel_count; ++c) {
            if (buf.data32 && buf.data32[c]) checkChannel(buf.data32[c], n, silent, what);
            if (!buf.data32 && buf.data64 && buf.data64[c]) checkChannel(buf.data64[c], n, silent, what);
        }
    }
};

void fillSignal(fz::Bytes& b, Port& in, uint32_t n, double fs) {
    const uint8_t kind = b.u8() % 8;
    const double amp = std::fabs(fz::specialDouble(b.u8()));
    const double f = 20.0 + 100.0 * b.u8();
    for (uint32_t c = 0; c < in.buf.channel_count; ++c)
        for (uint32_t i = 0; i < n; ++i) {
            float v = 0.0f;
            switch (kind) {
            case 1: v = float(amp * std::sin(2.0 * M_PI * f * double(i) / fs + c)); break;
            case 2: v = b.rawFloat(); break;
            case 3: v = std::fmod(f * double(i) / fs, 1.0) < 0.5 ? float(amp) : -float(amp); break;
            case 4: v = i % 7 == c ? NAN : i % 5 == 0 ? INFINITY : float(std::sin(double(i))); break;
            case 5: v = float(amp); break;
            case 6: v = i % 2 ? FLT_TRUE_MIN : -FLT_MIN / 3.0f; break;
            case 7: v = i == 0 ? FLT_MAX : 0.0f; break;
            default: break;
            }
            in.f[c][i] = v;
            in.d[c][i] = kind == 2 && (i % 3 == 0) ? b.rawDouble() : double(v);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One instance per rate, kept across inputs: activation (compiling the circuit and
    // settling it for 50 ms) is the slowest call there is.
    static Session sessions[5];
    fz::Bytes b(data, size);
    const int r = b.u8() % 5;
    Session& s = sessions[r];
    s.begin(RATES[r]);
    OutList out;
    uint32_t frames = 0;

    for (int op = 0; op < MAX_OPS && !b.empty() && frames < FRAME_BUDGET; ++op) {
        const uint8_t code = b.u8() % 12;
        switch (code) {
        case 0:
        case 1:
        case 2:
        case 3: {  // a block
            const uint8_t sizeSel = b.u8();
            const uint32_t n = sizeSel < 250 ? sizeSel : 256 + b.u16() % 1024;  // some blocks beyond the announced size
            const uint8_t layout = b.u8(), extras = b.u8();
            const uint32_t inCh = layout & 3, outCh = (layout >> 2) & 3;
            const bool noIn = layout & 0x40, noOut = layout & 0x80;
            Port in(inCh, n, layout & 0x10, extras & 4, extras & 1 ? 1 : -1, 0.0f);
            Port o(outCh, n, layout & 0x20, false, extras & 2 ? 1 : -1, 7.0f);
            Port o2(2, n, false, false, -1, 7.0f);
            fillSignal(b, in, n, s.rate);
            Events ev;
            readEvents(b, ev);
            clap_audio_buffer outs[2] = {o.buf, o2.buf};
            clap_process pr{};
            pr.steady_time = -1;
            pr.frames_count = n;
            pr.audio_inputs = noIn ? nullptr : &in.buf;
            pr.audio_inputs_count = noIn ? 0 : 1;
            pr.audio_outputs = noOut ? nullptr : outs;
            pr.audio_outputs_count = noOut ? 0 : (extras & 8 ? 2 : 1);
            pr.in_events = extras & 0x40 ? nullptr : &ev.list;
            out.refuse = extras & 0x20;
            if (extras & 0x10) out.lost = true;  // a null list discards what is queued
            pr.out_events = extras & 0x10 ? nullptr : &out.list;
            FZ_CHECK(s.p->process(s.p, &pr) == CLAP_PROCESS_CONTINUE, "process status");
            frames += n;
            if (!noOut && n) {
                // No input port or an inactive instance: silence on every output.
                const bool silent = noIn || !s.active;
                o.check(n, silent, "main output");
                if (extras & 8) o2.check(n, true, "extra output");
            }
            s.checkParams();
            break;
        }
        case 4: {  // the editor sets a value
            const int32_t id = int8_t(b.u8()) % 11;
            setParam(s.pl(), id, b.value());
            s.checkParams();
            break;
        }
        case 5: {  // the editor begins or ends a drag
            const uint8_t g = b.u8();
            gesture(s.pl(), (int8_t(g) / 2) % 11, g & 1);
            break;
        }
        case 6: {  // a flush outside processing
            Events ev;
            readEvents(b, ev);
            const uint8_t how = b.u8();
            out.refuse = how & 1;
            if (how & 2) out.lost = true;
            s.params->flush(s.p, how & 4 ? nullptr : &ev.list, how & 2 ? nullptr : &out.list);
            s.checkParams();
            break;
        }
        case 7: {  // reset, or stop and start
            if (b.u8() % 2) {
                s.p->reset(s.p);
            } else {
                s.p->stop_processing(s.p);
                s.p->start_processing(s.p);
            }
            break;
        }
        case 8: {  // a short state
            const size_t len = std::min<size_t>(b.u8() % 64, b.n);
            const std::string text(reinterpret_cast<const char*>(b.p), len);
            b.p += len;
            b.n -= len;
            s.load(text);  // ours or refused (a text with no line of ours changes nothing)
            s.checkParams();
            break;
        }
        case 9: {  // a port configuration, acceptable or not
            clap_audio_port_configuration_request req[2];
            const uint32_t n = 1 + b.u8() % 2;
            static const char* const types[] = {nullptr, CLAP_PORT_MONO, CLAP_PORT_STEREO, "surround"};
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t r = b.u8();
                req[i] = {bool(r & 1), uint32_t((r >> 1) & 1), uint32_t((r >> 2) & 3), types[(r >> 4) & 3], nullptr};
            }
            s.cap->apply_configuration(s.p, req, n);
            break;
        }
        case 10: {  // deactivated: silence, then active again
            if (!s.active) break;
            s.p->stop_processing(s.p);
            s.p->deactivate(s.p);
            s.active = false;
            if (b.u8() % 4 == 0) {
                s.activate();
            }
            break;
        }
        default: {  // the editor reads the meters and the status
            double m[2] = {-1.0, -1.0};
            getMeters(s.pl(), m);
            FZ_CHECK(std::isfinite(m[0]) && std::isfinite(m[1]) && m[0] >= 0.0 && m[1] >= 0.0, "meters %g %g",
                     m[0], m[1]);
            if (!s.active && b.u8() % 2) s.activate();
            break;
        }
        }
    }
    return 0;
}
