// A small CLAP host for tests and benchmarks: loads the built bundle with dlopen and
// clap_entry exactly as a DAW does, and drives instances only through the ABI (event
// lists, streams, audio buffers). Header-only so the benchmark can use it too.
#pragma once

#include "plugin/clap_abi.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace th {

// The loaded bundle: entry initialised, factory looked up.
struct Library {
    void* handle = nullptr;
    // Non-null only after init has succeeded, which is what the destructor goes by. factory can
    // still be null after that, with error left empty, if the entry does not know the factory id.
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
    std::string error;

    // Stops at the first step that fails and leaves the reason in error. The object exists either
    // way, so callers check entry or factory before using them.
    explicit Library(const char* path) {
        // RTLD_NOW resolves every undefined function at load time, so a missing symbol fails here
        // and not in the middle of a test. RTLD_LOCAL keeps the bundle's symbols from satisfying
        // lookups by libraries loaded later.
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = dlerror();
            return;
        }
        entry = static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry"));
        if (!entry || !entry->init(path)) {
            error = "no clap_entry or init failed";
            // An entry whose init failed must not get a deinit, so the pointer is dropped. handle
            // stays set and the library is still closed.
            entry = nullptr;
            return;
        }
        factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    }
    ~Library() {
        // deinit is code inside the library, so it has to run before dlclose unmaps it. For the
        // same reason every instance must be destroyed before its Library.
        if (entry) entry->deinit();
        if (handle) dlclose(handle);
    }
    // A copy would call deinit and dlclose a second time for the same load.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// The host record. By default it offers "clap.params" (counting flush requests); a
// scanning host offers nothing at all.
struct Host {
    clap_host host{};
    clap_host_params params{};
    bool offerParams = true;
    // Goes up by one for each params.request_flush call from the plug-in; nothing here resets it
    // or carries out the flush.
    int flushRequests = 0;

    explicit Host(bool withParams = true) : offerParams(withParams) {
        host.clap_version = CLAP_VERSION_1_2_2;
        // The way back from the C callbacks to this object. The plug-in holds the address of host,
        // so the Host must stay in place and outlive its instances.
        host.host_data = this;
        host.name = "test host";
        host.vendor = "test";
        host.url = "";
        host.version = "1";
        host.get_extension = getExt;
        // The three requests are accepted and dropped: a test that expects a restart or a
        // main-thread callback has to make that call itself.
        host.request_restart = [](const clap_host*) {};
        host.request_process = [](const clap_host*) {};
        host.request_callback = [](const clap_host*) {};
        params.rescan = [](const clap_host*, uint32_t) {};
        params.clear = [](const clap_host*, clap_id, uint32_t) {};
        params.request_flush = [](const clap_host* h) { ++static_cast<Host*>(h->host_data)->flushRequests; };
    }
    // Knows one id, CLAP_EXT_PARAMS, and only while offerParams is set; anything else gets null,
    // the ABI's answer for an unsupported extension.
    static const void* getExt(const clap_host* h, const char* id) {
        Host* self = static_cast<Host*>(h->host_data);
        if (self->offerParams && std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &self->params;
        return nullptr;
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
};

// Input event list holding events of any size, in order.
struct InEvents {
    // Each event has its own byte vector, because events differ in size and the list hands out
    // pointers to their headers.
    std::vector<std::vector<uint8_t>> evs;
    clap_input_events list{};

    InEvents() {
        list.ctx = this;
        list.size = [](const clap_input_events* l) { return uint32_t(static_cast<InEvents*>(l->ctx)->evs.size()); };
        // The pointer leads into the stored bytes and is good until clear() or the end of the
        // list; an index past the end gives null.
        list.get = [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
            auto* self = static_cast<InEvents*>(l->ctx);
            if (i >= self->evs.size()) return nullptr;
            return reinterpret_cast<const clap_event_header*>(self->evs[i].data());
        };
    }
    // Copies the whole struct, not just the header. Nothing is sorted here, so callers add events
    // by rising time, as CLAP requires of an input list.
    template <class E>
    void add(const E& e) {
        const auto* b = reinterpret_cast<const uint8_t*>(&e);
        evs.emplace_back(b, b + sizeof(E));
    }
    // Builds a parameter change at frame `time` of the block. Passing another space makes an event
    // whose type number no longer means a core parameter value.
    void value(clap_id id, double v, uint16_t space = CLAP_CORE_EVENT_SPACE_ID, uint32_t time = 0) {
        clap_event_param_value e{};
        e.header.size = sizeof(e);
        e.header.time = time;
        e.header.space_id = space;
        e.header.type = CLAP_EVENT_PARAM_VALUE;
        e.param_id = id;
        // -1 is CLAP's wildcard: with note, port, channel and key all at -1 the change addresses
        // the parameter as a whole, not a single voice.
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = v;
        add(e);
    }
    void clear() { evs.clear(); }
    InEvents(const InEvents&) = delete;
    InEvents& operator=(const InEvents&) = delete;
};

// Output event list keeping copies of what the plug-in pushed.
struct OutEvents {
    std::vector<std::vector<uint8_t>> evs;
    // Set to true to act as a full list: try_push then stores nothing and returns false.
    bool refuse = false;
    clap_output_events list{};

    OutEvents() {
        list.ctx = this;
        list.try_push = [](const clap_output_events* l, const clap_event_header* h) {
            auto* self = static_cast<OutEvents*>(l->ctx);
            if (self->refuse) return false;
            const auto* b = reinterpret_cast<const uint8_t*>(h);
            // The event belongs to the plug-in and may be gone after the call, so all h->size
            // bytes are copied, including whatever follows the header.
            self->evs.emplace_back(b, b + h->size);
            return true;
        };
    }
    const clap_event_header& at(size_t i) const { return *reinterpret_cast<const clap_event_header*>(evs[i].data()); }
    template <class E>
    E as(size_t i) const {
        // Copies no more than the smaller of the two sizes, so an event shorter than E leaves the
        // remaining bytes of e zero.
        E e{};
        std::memcpy(&e, evs[i].data(), std::min(sizeof(E), evs[i].size()));
        return e;
    }
    OutEvents(const OutEvents&) = delete;
    OutEvents& operator=(const OutEvents&) = delete;
};

// Output stream taking at most maxPerCall bytes per call; fails from failAt bytes on.
struct OStream {
    std::string data;
    size_t maxPerCall = SIZE_MAX;
    size_t failAt = SIZE_MAX;
    // What a failing write returns. -1 is an error; a test can set another result, such as 0 for a
    // write that takes nothing.
    int64_t failResult = -1;
    clap_ostream s{};
    OStream() {
        s.ctx = this;
        s.write = [](const clap_ostream* st, const void* buf, uint64_t size) -> int64_t {
            auto* self = static_cast<OStream*>(st->ctx);
            // Checked before the write only, so the call that crosses failAt still succeeds: with
            // failAt 10 and 8 bytes held, a write of 8 is taken whole and the next one fails.
            if (self->data.size() >= self->failAt) return self->failResult;
            // A short write is a success. With maxPerCall 3, a write of 8 returns 3 and the
            // plug-in has to offer the other 5 again.
            const size_t n = std::min<uint64_t>(size, self->maxPerCall);
            self->data.append(static_cast<const char*>(buf), n);
            return int64_t(n);
        };
    }
};

// Input stream giving at most maxPerCall bytes per call; reports an error (a
// negative result) once errorAt bytes have been read.
struct IStream {
    std::string data;
    size_t pos = 0;
    size_t maxPerCall = SIZE_MAX;
    size_t errorAt = SIZE_MAX;
    clap_istream s{};
    explicit IStream(std::string d = {}) : data(std::move(d)) {
        s.ctx = this;
        s.read = [](const clap_istream* st, void* buf, uint64_t size) -> int64_t {
            auto* self = static_cast<IStream*>(st->ctx);
            // Example with 10 bytes of data, errorAt 6 and maxPerCall 4: the reads return 4, then
            // 2, then -1. If errorAt lies beyond the data, reads return 0 at the end, which means
            // end of stream.
            if (self->pos >= self->errorAt) return -1;
            size_t n = std::min<uint64_t>(size, self->maxPerCall);
            n = std::min(n, self->data.size() - self->pos);
            n = std::min(n, self->errorAt - self->pos);
            std::memcpy(buf, self->data.data() + self->pos, n);
            self->pos += n;
            return int64_t(n);
        };
    }
};

// One port's buffers: 32-bit or 64-bit channels owned here.
struct Port {
    std::vector<std::vector<float>> f;
    std::vector<std::vector<double>> d;
    std::vector<float*> pf;
    std::vector<double*> pd;
    bool use64 = false;

    // Only the vectors of the chosen width are filled; the other set stays empty. Filling an
    // output with NaN shows up samples the plug-in did not write.
    Port(uint32_t channels, uint32_t frames, bool wide = false, float fill = 0.0f) : use64(wide) {
        if (wide)
            d.assign(channels, std::vector<double>(frames, double(fill)));
        else
            f.assign(channels, std::vector<float>(frames, fill));
        refresh();
    }
    // Has to run after a channel vector is assigned or resized, since that can move its storage
    // and leave the old pointers in pf and pd. Writing samples in place needs no refresh.
    void refresh() {
        pf.clear();
        pd.clear();
        for (auto& c : f) pf.push_back(c.data());
        for (auto& c : d) pd.push_back(c.data());
    }
    // The result points into pf or pd, so it is valid only while the Port lives and is not
    // refreshed. The pointer for the unused width is null, which tells the plug-in the sample
    // size.
    clap_audio_buffer buffer() {
        clap_audio_buffer b{};
        b.data32 = use64 ? nullptr : pf.data();
        b.data64 = use64 ? pd.data() : nullptr;
        b.channel_count = uint32_t(use64 ? d.size() : f.size());
        b.latency = 0;
        b.constant_mask = 0;
        return b;
    }
};

// One instance with its extensions looked up.
struct Instance {
    const clap_plugin* p = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_audio_ports* ports = nullptr;
    const clap_plugin_configurable_audio_ports* cap = nullptr;
    const clap_plugin_latency* latency = nullptr;
    // Record which state the plug-in was left in, so that the destructor can undo it. Code that
    // calls p directly must keep them up to date.
    bool activeNow = false, processing = false;

    Instance(const clap_plugin_factory* f, const clap_host* h, const char* id = "com.ferrowick.korvane-tilt") {
        p = f->create_plugin(f, h, id);
        // After a failed init the extension pointers stay null but p is kept, as the host still
        // has to destroy it.
        if (!p || !p->init(p)) return;
        params = static_cast<const clap_plugin_params*>(p->get_extension(p, CLAP_EXT_PARAMS));
        state = static_cast<const clap_plugin_state*>(p->get_extension(p, CLAP_EXT_STATE));
        ports = static_cast<const clap_plugin_audio_ports*>(p->get_extension(p, CLAP_EXT_AUDIO_PORTS));
        cap = static_cast<const clap_plugin_configurable_audio_ports*>(
            p->get_extension(p, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
        latency = static_cast<const clap_plugin_latency*>(p->get_extension(p, CLAP_EXT_LATENCY));
    }
    ~Instance() {
        if (!p) return;
        // The ABI's order going down: stop processing, deactivate, destroy.
        stop();
        if (activeNow) p->deactivate(p);
        p->destroy(p);
    }
    // Allows blocks from 1 to maxFrames frames; process() must not be given more than that.
    bool activate(double rate, uint32_t maxFrames = 4096) {
        activeNow = p->activate(p, rate, 1, maxFrames);
        return activeNow;
    }
    void start() {
        // A second start while processing does nothing; after a refused one processing stays false
        // and start can be tried again.
        if (!processing) processing = p->start_processing(p);
    }
    void stop() {
        if (processing) p->stop_processing(p);
        processing = false;
    }
    void deactivate() {
        stop();
        p->deactivate(p);
        activeNow = false;
    }
    double value(clap_id id) const {
        // The result of get_value is not looked at: if the plug-in writes nothing, this odd number
        // comes back and fails the comparison in the test.
        double v = -12345.0;
        params->get_value(p, id, &v);
        return v;
    }
    // Sets values on the main thread through flush (the instance may be inactive).
    void set(clap_id id, double v) {
        InEvents ev;
        ev.value(id, v);
        params->flush(p, &ev.list, nullptr);
    }
    std::string text(clap_id id, double v) const {
        char buf[256];
        // A refusal becomes a marker string, so tests can compare text directly; save() does the
        // same.
        if (!params->value_to_text(p, id, v, buf, sizeof(buf))) return "<false>";
        return buf;
    }
    std::string save(size_t perCall = SIZE_MAX) const {
        OStream o;
        // A small perCall forces short writes, so the state only arrives whole if the plug-in
        // loops until all is taken.
        o.maxPerCall = perCall;
        return state->save(p, &o.s) ? o.data : "<false>";
    }
    bool load(const std::string& text, size_t perCall = SIZE_MAX) const {
        IStream i(text);
        i.maxPerCall = perCall;
        return state->load(p, &i.s);
    }
    // One block through the ABI.
    clap_process_status process(Port* in, Port* out, uint32_t frames, const clap_input_events* ev = nullptr,
                                const clap_output_events* oev = nullptr) {
        clap_audio_buffer ib{}, ob{};
        if (in) ib = in->buffer();
        if (out) ob = out->buffer();
        clap_process pr{};
        // -1 tells the plug-in that no steady sample clock is available.
        pr.steady_time = -1;
        pr.frames_count = frames;
        pr.transport = nullptr;
        // An absent port is passed as a null array with count 0, so a test can run without input
        // or output.
        pr.audio_inputs = in ? &ib : nullptr;
        pr.audio_outputs = out ? &ob : nullptr;
        pr.audio_inputs_count = in ? 1 : 0;
        pr.audio_outputs_count = out ? 1 : 0;
        pr.in_events = ev;
        pr.out_events = oev;
        return p->process(p, &pr);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

}  // namespace th
