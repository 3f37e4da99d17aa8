// The CLAP host of korvane-render (see host.h). The host record answers only
// "clap.params" (whose flush request we honour by flushing before the next block
// anyway); event lists are empty on input and discard what the plug-in sends back,
// since an offline render has no automation lane to record into.
#include "tools/render/host.h"

#include "tools/render/fail.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace kvr {

namespace {

// The entries stand in the order of clap_host_params: rescan, clear, request_flush. They do
// nothing, but they must exist, because a plug-in that was handed this table calls straight
// through its pointers.
const clap_host_params HOST_PARAMS = {
    [](const clap_host*, uint32_t) {},
    [](const clap_host*, clap_id, uint32_t) {},
    [](const clap_host*) {},
};

// A null answer tells the plug-in that the host lacks an extension. Offering another one takes a
// further comparison here and a static table that outlives every instance.
const void* hostExt(const clap_host*, const char* id) {
    if (id && std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &HOST_PARAMS;
    return nullptr;
}

// One constant record serves all instances, on whichever thread they live; host_data is null
// because none of the callbacks needs to know its instance. The last three entries are the
// restart, process and main-thread callback requests, which are accepted and dropped.
const clap_host HOST = {
    CLAP_VERSION_1_2_2,
    nullptr,
    "korvane-render",
    "ferrowick",
    "",
    RENDER_VERSION,
    hostExt,
    [](const clap_host*) {},
    [](const clap_host*) {},
    [](const clap_host*) {},
};

// An input list of at most one parameter value.
struct OneValue {
    clap_event_param_value ev{};
    uint32_t count = 0;
    // The list's ctx points back at the OneValue that holds it, so the object must stay where it
    // is from the moment the list is filled in until the plug-in has finished reading it.
    clap_input_events list{};
};

uint32_t oneSize(const clap_input_events* l) { return static_cast<const OneValue*>(l->ctx)->count; }

// An index at or past count gives null. The header is the first member of the event, so the
// plug-in can cast the returned pointer back to the full event once it has read the type.
const clap_event_header* oneGet(const clap_input_events* l, uint32_t i) {
    const auto* v = static_cast<const OneValue*>(l->ctx);
    return i < v->count ? &v->ev.header : nullptr;
}

const clap_input_events NO_EVENTS = {
    nullptr,
    [](const clap_input_events*) -> uint32_t { return 0; },
    [](const clap_input_events*, uint32_t) -> const clap_event_header* { return nullptr; },
};

// Returning true reports each event as accepted, so the plug-in does not take the list for a full
// queue.
const clap_output_events DISCARD = {
    nullptr,
    [](const clap_output_events*, const clap_event_header*) { return true; },
};

struct TextOut {
    std::string data;
    clap_ostream s{};
};

// pos is the number of bytes of data already handed out. The string is borrowed and must outlive
// the load.
struct TextIn {
    const std::string* data = nullptr;
    size_t pos = 0;
    clap_istream s{};
};

}  // namespace

// The library stays mapped until the process ends (RTLD_NODELETE): the bookkeeping of
// threads that ran it may still point at its thread-local storage, which the leak
// checker of sanitizer builds walks at exit.
Bundle::~Bundle() {
    // deinit runs code inside the library, so it comes before dlclose. entry is set only after a
    // successful init, so a bundle that failed earlier is closed without a deinit.
    if (entry) entry->deinit();
    if (handle) dlclose(handle);
}

void bundleOpen(Bundle& b, const std::string& path) {
    b.path = path;
    const std::string what = "the plug-in " + path + " does not load: ";
    // dlopen searches the library path for a name without a slash; a plug-in path is
    // always a file path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol here, so a library with a missing dependency fails with a
    // message instead of in the middle of a render. RTLD_LOCAL keeps its symbols from answering
    // lookups by libraries loaded later.
    b.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!b.handle) {
        const char* e = dlerror();
        fail(EXIT_PLUGIN, what + (e ? e : "dlopen failed"));
    }
    const auto* entry = static_cast<const clap_plugin_entry*>(dlsym(b.handle, "clap_entry"));
    if (!entry) fail(EXIT_PLUGIN, what + "it has no clap_entry (not a CLAP plug-in)");
    // The major version is checked before any function of the entry is called, since the layout of
    // the ABI's structures is only stable within one major version.
    if (entry->clap_version.major != 1)
        fail(EXIT_PLUGIN, what + "CLAP version " + std::to_string(entry->clap_version.major) + "." +
                              std::to_string(entry->clap_version.minor) + " is not 1.x");
    if (!entry->init || !entry->init(path.c_str())) fail(EXIT_PLUGIN, what + "its entry refused to initialise");
    // From here on the destructor owes the plug-in a deinit, also when one of the checks below
    // throws.
    b.entry = entry;
    b.factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!b.factory) fail(EXIT_PLUGIN, what + "it offers no plug-in factory");
    if (b.factory->get_plugin_count(b.factory) == 0) fail(EXIT_PLUGIN, what + "its factory offers no plug-in");
    b.desc = b.factory->get_plugin_descriptor(b.factory, 0);
    if (!b.desc || !b.desc->id) fail(EXIT_PLUGIN, what + "its factory gives no descriptor");
}

// p is null when creation failed. Otherwise the instance is first brought back to inactive, as
// CLAP requires before destroy. The bundle must still be open, since this runs the plug-in's code.
Instance::~Instance() {
    if (!p) return;
    instStop(*this);
    p->destroy(p);
}

void instCreate(Instance& in, const Bundle& b) {
    const std::string what = std::string("the plug-in \"") + (b.desc->name ? b.desc->name : b.desc->id) + "\" ";
    in.p = b.factory->create_plugin(b.factory, &HOST, b.desc->id);
    if (!in.p) fail(EXIT_PLUGIN, what + "could not be created");
    if (!in.p->init(in.p)) {
        // A plug-in whose init failed still has to be destroyed; clearing p keeps the destructor
        // from doing it a second time.
        in.p->destroy(in.p);
        in.p = nullptr;
        fail(EXIT_PLUGIN, what + "failed to initialise");
    }
    // CLAP allows get_extension only once init has succeeded. ports and cap may stay null:
    // instConfigure tests both before it uses them, while a missing params or state throws below.
    in.params = static_cast<const clap_plugin_params*>(in.p->get_extension(in.p, CLAP_EXT_PARAMS));
    in.state = static_cast<const clap_plugin_state*>(in.p->get_extension(in.p, CLAP_EXT_STATE));
    in.ports = static_cast<const clap_plugin_audio_ports*>(in.p->get_extension(in.p, CLAP_EXT_AUDIO_PORTS));
    in.cap = static_cast<const clap_plugin_configurable_audio_ports*>(
        in.p->get_extension(in.p, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
    if (!in.cap)
        in.cap = static_cast<const clap_plugin_configurable_audio_ports*>(
            in.p->get_extension(in.p, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT));
    if (!in.params) fail(EXIT_PLUGIN, what + "has no parameters extension");
    if (!in.state) fail(EXIT_PLUGIN, what + "has no state extension");
}

bool instConfigure(Instance& in, uint32_t channels) {
    if (!in.cap) return false;
    const char* type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    // The two requests are for port 0 as input and port 0 as output. Passing them in one call
    // makes the plug-in take or refuse them together, so the input and output widths cannot
    // differ.
    const clap_audio_port_configuration_request req[2] = {
        {true, 0, channels, type, nullptr},
        {false, 0, channels, type, nullptr},
    };
    if (!in.cap->can_apply_configuration(in.p, req, 2) || !in.cap->apply_configuration(in.p, req, 2)) return false;
    // Trust, but check what the ports now declare.
    if (in.ports) {
        clap_audio_port_info info{};
        for (bool input : {true, false})
            if (!in.ports->get(in.p, 0, input, &info) || info.channel_count != channels) return false;
    }
    // The new width is recorded only after the plug-in accepted it and, where it has the audio
    // ports extension, declared it on both ports.
    in.channels = channels;
    return true;
}

void instSetValue(Instance& in, clap_id id, double value) {
    OneValue one;
    one.ev.header.size = sizeof(one.ev);
    one.ev.header.time = 0;
    one.ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    one.ev.header.type = CLAP_EVENT_PARAM_VALUE;
    one.ev.header.flags = 0;
    one.ev.param_id = id;
    one.ev.cookie = nullptr;
    // In CLAP, -1 is the wildcard for note, port, channel and key, so the value applies to the
    // parameter as a whole and not to a single voice.
    one.ev.note_id = -1;
    one.ev.port_index = -1;
    one.ev.channel = -1;
    one.ev.key = -1;
    one.ev.value = value;
    one.count = 1;
    one.list = {&one, oneSize, oneGet};
    // flush reads the list before it returns, which is why an event on this stack frame is enough.
    in.params->flush(in.p, &one.list, &DISCARD);
}

double instValue(const Instance& in, clap_id id) {
    double v = 0.0;
    in.params->get_value(in.p, id, &v);
    return v;
}

std::string instSaveState(const Instance& in) {
    TextOut t;
    t.s.ctx = &t;
    // The plug-in may write its state in as many pieces as it likes. Each is appended whole and
    // reported as fully taken, so it sees no short write.
    t.s.write = [](const clap_ostream* s, const void* buf, uint64_t n) -> int64_t {
        static_cast<TextOut*>(s->ctx)->data.append(static_cast<const char*>(buf), size_t(n));
        return int64_t(n);
    };
    if (!in.state->save(in.p, &t.s)) fail(EXIT_PLUGIN, "the plug-in could not save its state");
    return t.data;
}

void instLoadState(Instance& in, const std::string& s, const std::string& from) {
    TextIn t;
    t.data = &s;
    t.s.ctx = &t;
    t.s.read = [](const clap_istream* st, void* buf, uint64_t n) -> int64_t {
        auto* self = static_cast<TextIn*>(st->ctx);
        // Hands out what is left, at most n bytes, and 0 at the end. A state of 10 bytes read in
        // pieces of 8 gives 8, then 2, then 0.
        const size_t k = std::min<size_t>(size_t(n), self->data->size() - self->pos);
        std::memcpy(buf, self->data->data() + self->pos, k);
        self->pos += k;
        return int64_t(k);
    };
    if (!in.state->load(in.p, &t.s)) fail(EXIT_PARAM, "the plug-in refused " + from);
}

void instStart(Instance& in, double rate, uint32_t maxFrames) {
    if (!in.p->activate(in.p, rate, 1, maxFrames))
        fail(EXIT_PLUGIN, "the plug-in could not be activated at " + std::to_string(int64_t(rate)) + " Hz");
    // Set before start_processing is tried: if that fails, instStop in the destructor still
    // deactivates the plug-in.
    in.active = true;
    in.steady = 0;
    if (!in.p->start_processing(in.p)) fail(EXIT_PLUGIN, "the plug-in could not start processing");
    in.processing = true;
}

// frames must not exceed the maxFrames given to instStart, but may be as small as 1, the minimum
// announced there, so a short last block is allowed.
void instProcess(Instance& in, float* const* inCh, float* const* outCh, uint32_t channels, uint32_t frames) {
    clap_audio_buffer ib{}, ob{};
    ib.data32 = const_cast<float**>(inCh);
    ib.channel_count = channels;
    ob.data32 = const_cast<float**>(outCh);
    ob.channel_count = channels;
    clap_process pr{};
    pr.steady_time = int64_t(in.steady);
    pr.frames_count = frames;
    pr.transport = nullptr;
    pr.audio_inputs = &ib;
    pr.audio_outputs = &ob;
    pr.audio_inputs_count = 1;
    pr.audio_outputs_count = 1;
    pr.in_events = &NO_EVENTS;
    pr.out_events = &DISCARD;
    if (in.p->process(in.p, &pr) == CLAP_PROCESS_ERROR) fail(EXIT_FAILED, "the plug-in reported a processing error");
    // Counts the frames of the blocks done so far: blocks of 512 are announced at steady times 0,
    // 512 and 1024. instStart sets it back to 0.
    in.steady += frames;
}

// Each step runs only if its flag is set, so calling this twice, or after a start that got
// halfway, does no harm. Processing has to stop before deactivation.
void instStop(Instance& in) {
    if (in.processing) in.p->stop_processing(in.p);
    in.processing = false;
    if (in.active) in.p->deactivate(in.p);
    in.active = false;
}

}  // namespace kvr
