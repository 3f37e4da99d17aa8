// kv-lv2host: a small offline LV2 host on lilv for the tests. It loads a bundle by
// path, instantiates one plug-in with urid:map/unmap, sets control ports by symbol,
// optionally restores a saved state first and saves the state afterwards (lilv_state,
// which adds the state extension's path features itself), and runs a WAV file through
// the plug-in in blocks into a 32-bit float WAV. It is what a simple host does, so
// the plug-in's own output can be compared with other hosts' and with the CLAP build.
//
//   kv-lv2host --bundle DIR --uri URI [--set SYMBOL=VALUE]... [--block N]
//              [--state FILE] [--preset URI] [--save-state DIR] [--state-text FILE] [--outputs]
//              INPUT OUTPUT
//
// --state-text writes the text the plug-in's state extension saves after the run (its
// one string property, without the terminating NUL); --outputs prints every control
// output port as "symbol=value" after the run.
// Exit status: 0 done, 1 processing or state error, 2 bad command line, 3 a file
// cannot be read or written, 6 the plug-in does not load.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

enum Exit { EXIT_OK = 0, EXIT_PROCESS = 1, EXIT_USAGE = 2, EXIT_FILE = 3, EXIT_LOAD = 6 };

[[noreturn]] void fail(int code, const std::string& why) {
    std::fprintf(stderr, "kv-lv2host: %s\n", why.c_str());
    std::exit(code);
}

struct Args {
    std::string bundle, uri, state, preset, saveState, stateText, input, output;
    std::vector<std::pair<std::string, float>> sets;
    uint32_t block = 512;
    bool outputs = false;
};

Args parseArgs(int argc, char** argv) {
    Args a;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(EXIT_USAGE, arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--bundle") {
            a.bundle = value();
        } else if (arg == "--uri") {
            a.uri = value();
        } else if (arg == "--set") {
            const std::string s = value();
            const size_t eq = s.find('=');
            char* end = nullptr;
            const float v = eq == std::string::npos ? 0.0f : std::strtof(s.c_str() + eq + 1, &end);
            if (eq == std::string::npos || eq == 0 || end == s.c_str() + eq + 1 || *end != '\0')
                fail(EXIT_USAGE, "--set needs SYMBOL=NUMBER, got \"" + s + "\"");
            a.sets.emplace_back(s.substr(0, eq), v);
        } else if (arg == "--block") {
            const long b = std::strtol(value().c_str(), nullptr, 10);
            if (b < 1 || b > 65536) fail(EXIT_USAGE, "--block takes 1 to 65536 frames");
            a.block = uint32_t(b);
        } else if (arg == "--state") {
            a.state = value();
        } else if (arg == "--preset") {
            a.preset = value();
        } else if (arg == "--save-state") {
            a.saveState = value();
        } else if (arg == "--state-text") {
            a.stateText = value();
        } else if (arg == "--outputs") {
            a.outputs = true;
        } else if (arg.compare(0, 2, "--") == 0) {
            fail(EXIT_USAGE, "unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (a.uri.empty() || files.size() != 2) fail(EXIT_USAGE, "usage: kv-lv2host --bundle DIR --uri URI [options] INPUT OUTPUT");
    a.input = files[0];
    a.output = files[1];
    return a;
}

// ============================================================================
// urid:map and urid:unmap: every URI gets the next number, for the process's life.
// ============================================================================

struct Urids {
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;  // uris[id - 1]
};

LV2_URID uridMap(LV2_URID_Map_Handle h, const char* uri) {
    Urids* u = static_cast<Urids*>(h);
    auto it = u->ids.find(uri);
    if (it != u->ids.end()) return it->second;
    u->uris.push_back(uri);
    const LV2_URID id = LV2_URID(u->uris.size());
    u->ids.emplace(uri, id);
    return id;
}

const char* uridUnmap(LV2_URID_Unmap_Handle h, LV2_URID id) {
    const Urids* u = static_cast<const Urids*>(h);
    return id >= 1 && id <= u->uris.size() ? u->uris[id - 1].c_str() : nullptr;
}

// ============================================================================
// Ports: a value per control port (by symbol), a buffer per audio port.
// ============================================================================

enum class Kind { CONTROL_IN, CONTROL_OUT, AUDIO_IN, AUDIO_OUT };

struct Port {
    Kind kind;
    std::string symbol;
    float value = 0.0f;
    std::vector<float> buf;
};

struct Host {
    std::vector<Port> ports;
    LV2_URID floatUrid = 0;
};

Port* portBySymbol(Host& h, const std::string& symbol) {
    for (Port& p : h.ports)
        if (p.symbol == symbol) return &p;
    return nullptr;
}

// lilv_state asks for every control input's value when saving...
const void* getPortValue(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
    Host* h = static_cast<Host*>(user);
    Port* p = portBySymbol(*h, symbol);
    if (!p || p->kind != Kind::CONTROL_IN) return nullptr;
    *size = sizeof(float);
    *type = h->floatUrid;
    return &p->value;
}

// ...and hands them back when restoring.
void setPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
    Host* h = static_cast<Host*>(user);
    Port* p = portBySymbol(*h, symbol);
    if (!p || p->kind != Kind::CONTROL_IN || size != sizeof(float) || type != h->floatUrid)
        fail(EXIT_PROCESS, std::string("the state holds an unusable value for port \"") + symbol + "\"");
    std::memcpy(&p->value, value, sizeof(float));
}

// The plug-in's own state, read through its state:interface as a host's save does:
// the text of its one string property.
struct StateText {
    LV2_URID stringUrid = 0;
    int strings = 0, others = 0;
    std::string text;
};

LV2_State_Status storeProperty(LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t type,
                               uint32_t) {
    StateText* st = static_cast<StateText*>(h);
    if (type != st->stringUrid || size == 0 || static_cast<const char*>(value)[size - 1] != '\0') {
        ++st->others;
        return LV2_STATE_SUCCESS;
    }
    ++st->strings;
    st->text.assign(static_cast<const char*>(value), size - 1);
    return LV2_STATE_SUCCESS;
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char* cwd = getcwd(nullptr, 0);
    const std::string abs = std::string(cwd ? cwd : ".") + "/" + path;
    std::free(cwd);
    return abs;
}

}  // namespace

int main(int argc, char** argv) {
    const Args a = parseArgs(argc, argv);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);  // the specifications in LV2_PATH (and any other plug-ins)
    if (!a.bundle.empty()) {
        std::string dir = absolutePath(a.bundle);
        if (dir.back() != '/') dir += '/';  // a bundle URI names a directory
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, dir.c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
    }
    LilvNode* uri = lilv_new_uri(world, a.uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    if (!plugin) fail(EXIT_LOAD, "no plug-in " + a.uri + (a.bundle.empty() ? "" : " in " + a.bundle));

    Urids urids;
    LV2_URID_Map map = {&urids, uridMap};
    LV2_URID_Unmap unmap = {&urids, uridUnmap};
    Host host;
    host.floatUrid = uridMap(&urids, LV2_ATOM__Float);

    // What a plain host offers besides the URID features: the block length bounds.
    const int32_t maxBlock = int32_t(a.block), minBlock = 1;
    const LV2_URID intUrid = uridMap(&urids, LV2_ATOM__Int);
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, uridMap(&urids, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intUrid, &maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, uridMap(&urids, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intUrid, &minBlock},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    const LV2_Feature mapFeature = {LV2_URID__map, &map};
    const LV2_Feature unmapFeature = {LV2_URID__unmap, &unmap};
    const LV2_Feature optionsFeature = {LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    const LV2_Feature boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    const LV2_Feature* const features[] = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

    // A host refuses a plug-in that needs a feature it does not offer.
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    LILV_FOREACH (nodes, i, required) {
        const char* need = lilv_node_as_uri(lilv_nodes_get(required, i));
        bool offered = false;
        for (int f = 0; features[f]; ++f) offered = offered || std::strcmp(features[f]->URI, need) == 0;
        if (!offered) fail(EXIT_LOAD, std::string("the plug-in requires a feature this host lacks: ") + need);
    }
    lilv_nodes_free(required);

    SF_INFO inInfo{};
    SNDFILE* in = sf_open(a.input.c_str(), SFM_READ, &inInfo);
    if (!in) fail(EXIT_FILE, "cannot read " + a.input + ": " + sf_strerror(nullptr));

    // Ports, with every control input at its default before any setting.
    LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* optionalProp = lilv_new_uri(world, LV2_CORE__connectionOptional);
    const uint32_t nPorts = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(nPorts, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    uint32_t nAudioIn = 0, nAudioOut = 0;
    host.ports.resize(nPorts);
    for (uint32_t i = 0; i < nPorts; ++i) {
        const LilvPort* lp = lilv_plugin_get_port_by_index(plugin, i);
        Port& p = host.ports[i];
        p.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, lp));
        const bool input = lilv_port_is_a(plugin, lp, inputClass);
        if (lilv_port_is_a(plugin, lp, controlClass)) {
            p.kind = input ? Kind::CONTROL_IN : Kind::CONTROL_OUT;
            p.value = std::isnan(defaults[i]) ? 0.0f : defaults[i];
        } else if (lilv_port_is_a(plugin, lp, audioClass)) {
            p.kind = input ? Kind::AUDIO_IN : Kind::AUDIO_OUT;
            p.buf.assign(a.block, 0.0f);
            ++(input ? nAudioIn : nAudioOut);
        } else if (lilv_port_has_property(plugin, lp, optionalProp)) {
            p.kind = Kind::CONTROL_OUT;  // left unconnected
            p.symbol.clear();
        } else {
            fail(EXIT_LOAD, "port \"" + p.symbol + "\" is of a type this host does not support");
        }
    }
    if (nAudioIn != uint32_t(inInfo.channels))
        fail(EXIT_USAGE, a.input + " has " + std::to_string(inInfo.channels) + " channels, the plug-in takes " +
                             std::to_string(nAudioIn));

    LilvInstance* inst = lilv_plugin_instantiate(plugin, double(inInfo.samplerate), features);
    if (!inst) fail(EXIT_LOAD, "the plug-in refused to instantiate");
    for (uint32_t i = 0; i < nPorts; ++i) {
        Port& p = host.ports[i];
        if (p.kind == Kind::AUDIO_IN || p.kind == Kind::AUDIO_OUT)
            lilv_instance_connect_port(inst, i, p.buf.data());
        else
            lilv_instance_connect_port(inst, i, p.symbol.empty() ? nullptr : &p.value);
    }

    // A saved state first (ports and the plug-in's own state), then the settings.
    if (!a.state.empty()) {
        LilvState* st = lilv_state_new_from_file(world, &map, nullptr, a.state.c_str());
        if (!st) fail(EXIT_PROCESS, "cannot read the state " + a.state);
        lilv_state_restore(st, inst, setPortValue, &host, 0, features);
        lilv_state_free(st);
    }
    // A preset of the bundle, as a host's preset menu applies it (its port values and
    // its state).
    if (!a.preset.empty()) {
        LilvNode* uri = lilv_new_uri(world, a.preset.c_str());
        lilv_world_load_resource(world, uri);
        LilvState* st = lilv_state_new_from_world(world, &map, uri);
        lilv_node_free(uri);
        if (!st) fail(EXIT_PROCESS, "no preset " + a.preset);
        lilv_state_restore(st, inst, setPortValue, &host, 0, features);
        lilv_state_free(st);
    }
    for (const auto& s : a.sets) {
        Port* p = portBySymbol(host, s.first);
        if (!p || p->kind != Kind::CONTROL_IN) fail(EXIT_USAGE, "no control input port \"" + s.first + "\"");
        p->value = s.second;
    }

    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = int(nAudioOut);
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(a.output.c_str(), SFM_WRITE, &outInfo);
    if (!out) fail(EXIT_FILE, "cannot write " + a.output + ": " + sf_strerror(nullptr));

    lilv_instance_activate(inst);
    std::vector<float> inter(size_t(a.block) * std::max(nAudioIn, nAudioOut));
    for (;;) {
        const sf_count_t n = sf_readf_float(in, inter.data(), a.block);
        if (n <= 0) break;
        uint32_t c = 0;
        for (Port& p : host.ports)
            if (p.kind == Kind::AUDIO_IN) {
                for (sf_count_t f = 0; f < n; ++f) p.buf[size_t(f)] = inter[size_t(f) * nAudioIn + c];
                ++c;
            }
        lilv_instance_run(inst, uint32_t(n));
        c = 0;
        for (const Port& p : host.ports)
            if (p.kind == Kind::AUDIO_OUT) {
                for (sf_count_t f = 0; f < n; ++f) inter[size_t(f) * nAudioOut + c] = p.buf[size_t(f)];
                ++c;
            }
        if (sf_writef_float(out, inter.data(), n) != n) fail(EXIT_FILE, "cannot write " + a.output);
    }
    lilv_instance_deactivate(inst);
    sf_close(in);
    if (sf_close(out) != 0) fail(EXIT_FILE, "cannot write " + a.output);

    // The state as a host saves it at the end of a session.
    if (!a.saveState.empty()) {
        const std::string dir = absolutePath(a.saveState);
        LilvState* st = lilv_state_new_from_instance(plugin, inst, &map, nullptr, dir.c_str(), dir.c_str(),
                                                     dir.c_str(), getPortValue, &host, LV2_STATE_IS_POD, features);
        if (!st || lilv_state_save(world, &map, &unmap, st, nullptr, dir.c_str(), "state.ttl") != 0)
            fail(EXIT_PROCESS, "cannot save the state into " + dir);
        lilv_state_free(st);
    }
    if (!a.stateText.empty()) {
        const auto* iface =
            static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(inst, LV2_STATE__interface));
        if (!iface) fail(EXIT_PROCESS, "the plug-in has no state interface");
        StateText st;
        st.stringUrid = uridMap(&urids, LV2_ATOM__String);
        if (iface->save(lilv_instance_get_handle(inst), storeProperty, &st, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                        features) != LV2_STATE_SUCCESS)
            fail(EXIT_PROCESS, "the plug-in's state save failed");
        if (st.strings != 1) fail(EXIT_PROCESS, "the plug-in saved " + std::to_string(st.strings) + " string properties, not one");
        FILE* f = std::fopen(a.stateText.c_str(), "wb");
        if (!f || std::fwrite(st.text.data(), 1, st.text.size(), f) != st.text.size() || std::fclose(f) != 0)
            fail(EXIT_FILE, "cannot write " + a.stateText);
    }
    if (a.outputs)
        for (const Port& p : host.ports)
            if (p.kind == Kind::CONTROL_OUT && !p.symbol.empty()) std::printf("%s=%.9g\n", p.symbol.c_str(), double(p.value));

    lilv_instance_free(inst);
    lilv_node_free(optionalProp);
    lilv_node_free(controlClass);
    lilv_node_free(audioClass);
    lilv_node_free(inputClass);
    lilv_node_free(uri);
    lilv_world_free(world);
    return EXIT_OK;
}
