// The factory presets for CLAP hosts: the preset-discovery factory with one provider
// whose one location is inside the plug-in, and the preset-load extension that loads
// a preset by its key.
#include "core/presets.h"
#include "core/state_text.h"
#include "plugin/plugin.h"

#include <cstring>
#include <new>

namespace {

// Named in PROVIDER_DESC and compared in pfCreate, so the id a host reads from the descriptor is
// the one that creates the provider.
const char PROVIDER_ID[] = "com.ferrowick.korvane-tilt.factory-presets";

const clap_preset_discovery_provider_descriptor PROVIDER_DESC = {
    CLAP_VERSION_1_2_2,
    PROVIDER_ID,
    "Korvane Tilt factory presets",
    "ferrowick",
};

// One provider per create call; it keeps the indexer it was made for.
struct Provider {
    // The host holds a pointer to this member, and its provider_data leads back to the whole
    // record.
    clap_preset_discovery_provider p{};
    const clap_preset_discovery_indexer* indexer = nullptr;
};

bool prInit(const clap_preset_discovery_provider* p) {
    const auto* pr = static_cast<const Provider*>(p->provider_data);
    // Without declare_location the one location can't be announced, so init fails.
    if (!pr->indexer || !pr->indexer->declare_location) return false;
    clap_preset_discovery_location loc{};
    loc.flags = CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT;
    loc.name = "Korvane Tilt factory presets";
    loc.kind = CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN;
    // Null is also what prGetMetadata and plFromLocation demand for this kind; a path given with
    // it is refused in both.
    loc.location = nullptr;  // inside the plug-in
    return pr->indexer->declare_location(pr->indexer, &loc);
}

// Frees the record that contains p itself, so the host's pointer is dead once this returns.
void prDestroy(const clap_preset_discovery_provider* p) { delete static_cast<Provider*>(p->provider_data); }

// Reports the whole factory table in one call: each begin_preset opens an entry, and the calls
// after it describe that entry until the next one opens.
bool prGetMetadata(const clap_preset_discovery_provider*, uint32_t kind, const char* location,
                   const clap_preset_discovery_metadata_receiver* r) {
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || location || !r || !r->begin_preset) return false;
    const clap_universal_plugin_id id = {"clap", KV_PLUGIN_ID};
    for (int i = 0; i < kt::FACTORY_PRESET_COUNT; ++i) {
        const kt::FactoryPreset& fp = kt::FACTORY_PRESETS[i];
        // A receiver that returns false wants no more presets; the walk ends there and still
        // counts as success.
        if (!r->begin_preset(r, fp.name, fp.key)) break;
        // The remaining receiver callbacks are each tested, so one left null costs only that piece
        // of metadata.
        if (r->add_plugin_id) r->add_plugin_id(r, &id);
        if (r->set_flags) r->set_flags(r, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
        if (r->add_creator) r->add_creator(r, "ferrowick");
        if (r->set_description) r->set_description(r, fp.description);
        if (r->add_feature) r->add_feature(r, "audio-effect");
        if (r->add_feature) r->add_feature(r, "equalizer");
    }
    return true;
}

const void* prGetExtension(const clap_preset_discovery_provider*, const char*) { return nullptr; }

// ============================================================================
// Preset-discovery factory ("clap.preset-discovery-factory/2"): one provider.
// ============================================================================

uint32_t pfCount(const clap_preset_discovery_factory*) { return 1; }

const clap_preset_discovery_provider_descriptor* pfDescriptor(const clap_preset_discovery_factory*, uint32_t index) {
    return index == 0 ? &PROVIDER_DESC : nullptr;
}

const clap_preset_discovery_provider* pfCreate(const clap_preset_discovery_factory*,
                                               const clap_preset_discovery_indexer* indexer, const char* id) {
    if (!indexer || !id || std::strcmp(id, PROVIDER_ID) != 0) return nullptr;
    // The nothrow form turns a failed allocation into a null result instead of an exception
    // crossing the C interface.
    Provider* pr = new (std::nothrow) Provider;
    if (!pr) return nullptr;
    pr->indexer = indexer;
    pr->p.desc = &PROVIDER_DESC;
    // prInit and prDestroy find the record through this pointer, so it must be set before the host
    // gets the provider.
    pr->p.provider_data = pr;
    pr->p.init = prInit;
    pr->p.destroy = prDestroy;
    pr->p.get_metadata = prGetMetadata;
    pr->p.get_extension = prGetExtension;
    // Ownership passes to the host here; the record lives until the host calls destroy.
    return &pr->p;
}

// ============================================================================
// Preset-load extension ("clap.preset-load/2"): a factory preset by its key.
// ============================================================================

bool plFromLocation(const clap_plugin* p, uint32_t kind, const char* location, const char* key) {
    Plugin& pl = *self(p);
    auto* hpl = static_cast<const clap_host_preset_load*>(hostExt(pl, CLAP_EXT_PRESET_LOAD));
    // A host may know the extension only under its older compat id. With neither, hpl stays null
    // and the load still works, just without reports to the host.
    if (!hpl) hpl = static_cast<const clap_host_preset_load*>(hostExt(pl, CLAP_EXT_PRESET_LOAD_COMPAT));
    // The key is looked up only for the location prInit declares; any other kind, or a non-null
    // path, leaves fp null and ends in the error branch below.
    const kt::FactoryPreset* fp =
        kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN && !location ? kt::findPreset(key) : nullptr;
    double now[N_PARAMS], par[N_PARAMS];
    // applyPreset takes the current values as input and writes its result to par, a separate
    // array, so a failed load leaves the instance untouched.
    kt::params(pl.k, now);
    if (!fp || !kt::applyPreset(*fp, now, par)) {
        if (hpl && hpl->on_error) hpl->on_error(pl.host, kind, location, key, 0, "no such factory preset");
        return false;
    }
    kt::setAll(pl.k, par);  // the audio thread takes the values at its next block
    // The host learns the new values, as after any change the plug-in makes itself.
    auto* hp = static_cast<const clap_host_params*>(hostExt(pl, CLAP_EXT_PARAMS));
    // Comes after setAll, so that a host reading the values back in response gets those of the
    // preset.
    if (hp && hp->rescan) hp->rescan(pl.host, CLAP_PARAM_RESCAN_VALUES);
    // Passes back the same kind, location and key the host asked for, and only once the values are
    // in place.
    if (hpl && hpl->loaded) hpl->loaded(pl.host, kind, location, key);
    return true;
}

}  // namespace

const clap_preset_discovery_factory PRESET_FACTORY = {pfCount, pfDescriptor, pfCreate};
const clap_plugin_preset_load EXT_PRESET_LOAD = {plFromLocation};
