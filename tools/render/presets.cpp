// Finding the factory presets through preset discovery and loading one through the
// preset-load extension, as a DAW's preset browser does.
#include "tools/render/presets.h"

#include "tools/render/fail.h"

#include <strings.h>

#include <cstring>

namespace kvr {

namespace {

// What the provider declares and reports, gathered by our indexer and receiver.
struct Walk {
    // The structs are copied, but the strings they point to still belong to the provider; only the
    // kind is read later.
    std::vector<clap_preset_discovery_location> locations;
    std::vector<PresetInfo> presets;
    // Runs parallel to presets: begin_preset extends both, and discoverPresets reads them by the
    // same index.
    std::vector<bool> ours;  // per preset: it names our plug-in among those it is for
    std::string pluginId;
};

// The callbacks get their state as an untyped pointer; the cast is valid because it always points
// to a Walk that was passed in as non-const.
Walk* walkOf(const void* p) { return static_cast<Walk*>(const_cast<void*>(p)); }

// The result keeps the address of w, so w must stay in place for as long as the provider may use
// the indexer. The lambdas capture nothing, since the interface takes plain C function pointers;
// they reach w through indexer_data.
clap_preset_discovery_indexer indexer(Walk& w) {
    clap_preset_discovery_indexer ix{};
    ix.clap_version = CLAP_VERSION_1_2_2;
    ix.name = "korvane-render";
    ix.vendor = "";
    ix.url = "";
    ix.version = RENDER_VERSION;
    ix.indexer_data = &w;
    // File types and sound packs are accepted but not recorded, as only presets inside the plug-in
    // are used.
    ix.declare_filetype = [](const clap_preset_discovery_indexer*, const clap_preset_discovery_filetype*) {
        return true;
    };
    ix.declare_location = [](const clap_preset_discovery_indexer* i, const clap_preset_discovery_location* l) {
        if (l) walkOf(i->indexer_data)->locations.push_back(*l);
        return true;
    };
    ix.declare_soundpack = [](const clap_preset_discovery_indexer*, const clap_preset_discovery_soundpack*) {
        return true;
    };
    ix.get_extension = [](const clap_preset_discovery_indexer*, const char*) -> const void* { return nullptr; };
    return ix;
}

// A provider describes a preset as a series of calls: begin_preset opens an entry, and the calls
// after it apply to the last one opened. Details that are not needed still get an empty function,
// because a member left zeroed would be a null pointer to call.
clap_preset_discovery_metadata_receiver receiver(Walk& w) {
    clap_preset_discovery_metadata_receiver r{};
    r.receiver_data = &w;
    r.on_error = [](const clap_preset_discovery_metadata_receiver*, int32_t, const char*) {};
    r.begin_preset = [](const clap_preset_discovery_metadata_receiver* x, const char* name, const char* key) {
        Walk* w = walkOf(x->receiver_data);
        // Null texts become empty strings, and the texts are copied, so the entry outlives the
        // provider's own memory.
        w->presets.push_back({name ? name : "", key ? key : "", ""});
        w->ours.push_back(false);
        return true;
    };
    r.add_plugin_id = [](const clap_preset_discovery_metadata_receiver* x, const clap_universal_plugin_id* id) {
        Walk* w = walkOf(x->receiver_data);
        // An id that comes before any begin_preset is ignored. A preset for several plug-ins
        // counts as ours once one of its ids matches; later ids do not undo that.
        if (!w->ours.empty() && id && id->abi && id->id && std::strcmp(id->abi, "clap") == 0 && w->pluginId == id->id)
            w->ours.back() = true;
    };
    r.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
    r.set_flags = [](const clap_preset_discovery_metadata_receiver*, uint32_t) {};
    r.add_creator = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
    r.set_description = [](const clap_preset_discovery_metadata_receiver* x, const char* d) {
        Walk* w = walkOf(x->receiver_data);
        if (!w->presets.empty() && d) w->presets.back().description = d;
    };
    r.set_timestamps = [](const clap_preset_discovery_metadata_receiver*, clap_timestamp, clap_timestamp) {};
    r.add_feature = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
    r.add_extra_info = [](const clap_preset_discovery_metadata_receiver*, const char*, const char*) {};
    return r;
}

std::string names(const std::vector<PresetInfo>& presets) {
    std::string s;
    for (const PresetInfo& p : presets) s += (s.empty() ? "" : ", ") + p.name;
    return s.empty() ? "none" : s;
}

}  // namespace

// Each provider goes through create, init, get_metadata and destroy, with a fresh Walk of its own.
// A plug-in without preset discovery gives an empty list, not an error.
std::vector<PresetInfo> discoverPresets(const Bundle& b) {
    std::vector<PresetInfo> out;
    if (!b.entry || !b.desc) return out;
    const auto* f = static_cast<const clap_preset_discovery_factory*>(b.entry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
    // Some plug-ins offer the factory only under the compatibility id, so that is tried second.
    if (!f) f = static_cast<const clap_preset_discovery_factory*>(b.entry->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT));
    if (!f) return out;
    for (uint32_t i = 0; i < f->count(f); ++i) {
        const clap_preset_discovery_provider_descriptor* d = f->get_descriptor(f, i);
        if (!d || !d->id) continue;
        Walk w;
        w.pluginId = b.desc->id;
        // Declared after w and in the same scope as the provider's use, so both outlive the
        // provider, which is destroyed below.
        const clap_preset_discovery_indexer ix = indexer(w);
        const clap_preset_discovery_provider* p = f->create(f, &ix, d->id);
        if (!p) continue;
        // The provider declares its locations during init, which fills w.locations for the loop
        // below. If init fails, nothing is read, but the provider is still destroyed.
        if (p->init(p)) {
            // Only presets inside the plug-in: a renderer has no preset files to crawl.
            for (const clap_preset_discovery_location& l : w.locations) {
                // For this kind the location has no path, which is why get_metadata is given a
                // null one.
                if (l.kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) continue;
                const clap_preset_discovery_metadata_receiver r = receiver(w);
                p->get_metadata(p, l.kind, nullptr, &r);
            }
        }
        p->destroy(p);
        // Presets for other plug-ins are left out.
        for (size_t k = 0; k < w.presets.size(); ++k)
            if (w.ours[k]) out.push_back(w.presets[k]);
    }
    return out;
}

// The text may be a preset's name or its key, in any case. The loop does not stop at a match, so
// with several matches the last one is loaded.
void loadPreset(Instance& in, const std::vector<PresetInfo>& presets, const std::string& text) {
    const PresetInfo* found = nullptr;
    for (const PresetInfo& p : presets)
        if (strcasecmp(p.name.c_str(), text.c_str()) == 0 || strcasecmp(p.key.c_str(), text.c_str()) == 0) found = &p;
    if (!found) fail(EXIT_PARAM, "no preset \"" + text + "\" (the presets: " + names(presets) + ")");
    auto* pl = static_cast<const clap_plugin_preset_load*>(in.p->get_extension(in.p, CLAP_EXT_PRESET_LOAD));
    if (!pl) pl = static_cast<const clap_plugin_preset_load*>(in.p->get_extension(in.p, CLAP_EXT_PRESET_LOAD_COMPAT));
    // The plug-in gets the key as its provider spelled it, not the user's text, whose case may
    // differ.
    if (!pl || !pl->from_location(in.p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, found->key.c_str()))
        fail(EXIT_PARAM, "the plug-in did not load the preset \"" + found->name + "\"");
}

std::string presetListText(const std::vector<PresetInfo>& presets) {
    std::string s = "\npresets (--preset NAME):\n";
    for (const PresetInfo& p : presets) s += "  " + p.name + " — " + p.description + "\n";
    if (presets.empty()) s += "  none\n";
    return s;
}

}  // namespace kvr
