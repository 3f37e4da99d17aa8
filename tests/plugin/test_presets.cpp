// The factory presets through CLAP: the preset-discovery factory walked as an indexing
// host walks it (providers, declared locations, metadata), and each preset loaded by
// the preset-load extension, giving the values of its file and the sound of the same
// state loaded as a state.
#include "core/params.h"
#include "util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What an indexer is told.
struct Indexer {
    // The constructor stores this object's address for the callbacks, so an indexer must stay
    // where it was built; a copy would still report into the original.
    clap_preset_discovery_indexer ix{};
    std::vector<clap_preset_discovery_location> locations;
    std::vector<std::string> locationNames;
    Indexer() {
        ix.clap_version = CLAP_VERSION_1_2_2;
        ix.name = "test indexer";
        ix.indexer_data = this;
        ix.declare_filetype = [](const clap_preset_discovery_indexer*, const clap_preset_discovery_filetype*) {
            return true;
        };
        ix.declare_location = [](const clap_preset_discovery_indexer* i, const clap_preset_discovery_location* l) {
            auto* self = static_cast<Indexer*>(i->indexer_data);
            // This copies the struct but not the text it points to, so the name is kept separately
            // as a string at the same position, with null stored as empty.
            self->locations.push_back(*l);
            self->locationNames.push_back(l->name ? l->name : "");
            return true;
        };
        ix.declare_soundpack = [](const clap_preset_discovery_indexer*, const clap_preset_discovery_soundpack*) {
            return true;
        };
        // Offers no extensions, so a provider has to manage with the plain indexer.
        ix.get_extension = [](const clap_preset_discovery_indexer*, const char*) -> const void* { return nullptr; };
    }
};

// Metadata of one preset, gathered over several callbacks. Flags start at 0, so a provider that
// never sets them fails the factory content check.
struct Found {
    std::string name, key, description;
    std::vector<std::string> pluginIds, creators, features;
    uint32_t flags = 0;
};

// A metadata receiver recording every preset and every error.
struct Receiver {
    // begin_preset appends an entry and the later callbacks fill the last one, so they rely on
    // begin_preset having come first; on an empty list back() would be undefined. As with the
    // indexer, the stored address forbids copying.
    clap_preset_discovery_metadata_receiver r{};
    std::vector<Found> presets;
    int errors = 0;
    Receiver() {
        r.receiver_data = this;
        r.on_error = [](const clap_preset_discovery_metadata_receiver* x, int32_t, const char*) {
            ++me(x)->errors;
        };
        r.begin_preset = [](const clap_preset_discovery_metadata_receiver* x, const char* name, const char* key) {
            Found f;
            f.name = name ? name : "";
            f.key = key ? key : "";
            me(x)->presets.push_back(f);
            // True tells the provider to go on and send the rest of this preset's metadata.
            return true;
        };
        r.add_plugin_id = [](const clap_preset_discovery_metadata_receiver* x, const clap_universal_plugin_id* id) {
            // The ABI and the id are joined into one string, such as "clap:" followed by the
            // plugin id, so that one comparison checks both.
            me(x)->presets.back().pluginIds.push_back(std::string(id->abi) + ":" + id->id);
        };
        r.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver*, const char*) {};
        r.set_flags = [](const clap_preset_discovery_metadata_receiver* x, uint32_t f) { me(x)->presets.back().flags = f; };
        r.add_creator = [](const clap_preset_discovery_metadata_receiver* x, const char* c) {
            me(x)->presets.back().creators.push_back(c);
        };
        r.set_description = [](const clap_preset_discovery_metadata_receiver* x, const char* d) {
            me(x)->presets.back().description = d;
        };
        r.set_timestamps = [](const clap_preset_discovery_metadata_receiver*, clap_timestamp, clap_timestamp) {};
        r.add_feature = [](const clap_preset_discovery_metadata_receiver* x, const char* f) {
            me(x)->presets.back().features.push_back(f);
        };
        r.add_extra_info = [](const clap_preset_discovery_metadata_receiver*, const char*, const char*) {};
    }
    static Receiver* me(const clap_preset_discovery_metadata_receiver* x) { return static_cast<Receiver*>(x->receiver_data); }
};

// The preset files of the repository: key (file name without its number) -> values by id.
std::map<std::string, std::map<int, double>> presetFiles() {
    std::map<std::string, std::map<int, double>> out;
    const std::string dir = std::string(KV_SOURCE_DIR) + "/presets/";
    // The list is fixed, so a preset added to the plugin must be added here too, or the count
    // comparison in the discovery test fails.
    for (const char* f : {"01-warmer", "02-brighter", "03-air", "04-de-mud", "05-thin-recording-fix", "06-small-speakers",
                          "07-rumble-and-hiss", "08-vinyl-transfer", "09-broadcast-voice", "10-dark-master",
                          "11-driven", "12-flat"}) {
        std::ifstream in(dir + f + ".preset");
        // Not fatal: a file that cannot be opened fails the test but still leaves an entry with no
        // values.
        EXPECT_TRUE(in) << f;
        std::string line;
        std::map<int, double> v;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            // Only lines that start with a digit and contain '=' count: "0=1.5" gives v[0] = 1.5,
            // and other lines are skipped. Finding '=' first proves the line is not empty before
            // line[0] is read, and the cast keeps isdigit defined for negative chars.
            if (eq != std::string::npos && std::isdigit(static_cast<unsigned char>(line[0])))
                v[std::stoi(line.substr(0, eq))] = std::stod(line.substr(eq + 1));
        }
        // Drops the two digits and the dash, so "04-de-mud" becomes the key "de-mud". A prefix of
        // another length would break the keys.
        out[std::string(f).substr(3)] = v;
    }
    return out;
}

// A host offering preset-load (recording what it is told) and params (counting rescans).
struct PresetHost {
    // Callbacks find this object through host_data, so it must not be moved. Tests build it before
    // the instance, which then sees the replaced callbacks from its creation on.
    th::Host h;
    clap_host_preset_load hpl{};
    int loaded = 0, failed = 0, rescans = 0;
    PresetHost() {
        h.host.host_data = this;
        h.params.rescan = [](const clap_host* x, uint32_t) { ++static_cast<PresetHost*>(x->host_data)->rescans; };
        h.params.request_flush = [](const clap_host*) {};
        hpl.loaded = [](const clap_host* x, uint32_t, const char*, const char*) {
            ++static_cast<PresetHost*>(x->host_data)->loaded;
        };
        hpl.on_error = [](const clap_host* x, uint32_t, const char*, const char*, int32_t, const char*) {
            ++static_cast<PresetHost*>(x->host_data)->failed;
        };
        // Replaces the host's own lookup: only these two ids are answered, and any other extension
        // appears absent.
        h.host.get_extension = [](const clap_host* x, const char* id) -> const void* {
            auto* self = static_cast<PresetHost*>(x->host_data);
            if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0) return &self->hpl;
            if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &self->h.params;
            return nullptr;
        };
    }
};

const clap_preset_discovery_factory* presetFactory(const char* id = CLAP_PRESET_DISCOVERY_FACTORY_ID) {
    return static_cast<const clap_preset_discovery_factory*>(bundle().entry->get_factory(id));
}

}  // namespace

TEST(Presets, DiscoveryFactoryIsWalkedWithoutErrors) {
    // The current and the older compatibility id must both give a working factory, so the whole
    // walk runs once for each.
    for (const char* fid : {CLAP_PRESET_DISCOVERY_FACTORY_ID, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT}) {
        const clap_preset_discovery_factory* f = presetFactory(fid);
        ASSERT_NE(f, nullptr) << fid;
        ASSERT_EQ(f->count(f), 1u);
        const clap_preset_discovery_provider_descriptor* d = f->get_descriptor(f, 0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(f->get_descriptor(f, 1), nullptr);
        Indexer ix;
        // An unknown provider id must give null rather than fall back to the only provider.
        EXPECT_EQ(f->create(f, &ix.ix, "no.such.provider"), nullptr);
        const clap_preset_discovery_provider* p = f->create(f, &ix.ix, d->id);
        ASSERT_NE(p, nullptr);
        // The locations are checked only after init, the step in which a provider declares them to
        // the indexer.
        ASSERT_TRUE(p->init(p));
        ASSERT_EQ(ix.locations.size(), 1u);
        EXPECT_EQ(ix.locations[0].kind, uint32_t(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN));
        // Presets inside the plugin have no path, so the location is null here and in the
        // get_metadata call below.
        EXPECT_EQ(ix.locations[0].location, nullptr);
        EXPECT_EQ(ix.locations[0].flags, uint32_t(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));

        Receiver rc;
        ASSERT_TRUE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &rc.r));
        EXPECT_EQ(rc.errors, 0);
        const auto files = presetFiles();
        // Equal counts are required first, then every reported key must name a preset file, which
        // ties the load keys to the file names.
        ASSERT_EQ(rc.presets.size(), files.size());
        for (const Found& fp : rc.presets) {
            EXPECT_TRUE(files.count(fp.key)) << "load key " << fp.key;
            EXPECT_FALSE(fp.name.empty()) << fp.key;
            EXPECT_GT(fp.description.size(), 20u) << fp.key;
            ASSERT_EQ(fp.pluginIds.size(), 1u) << fp.key;
            EXPECT_EQ(fp.pluginIds[0], std::string("clap:") + PLUGIN_ID);
            EXPECT_EQ(fp.flags, uint32_t(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT)) << fp.key;
        }
        // A file location is none of ours.
        Receiver none;
        // The refusal must come before any begin_preset, since the receiver has to stay empty.
        EXPECT_FALSE(p->get_metadata(p, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/x.preset", &none.r));
        EXPECT_TRUE(none.presets.empty());
        p->destroy(p);
    }
}

// Each preset loads by its key: the values of its file (the others at their defaults,
// but the quality, which stays the user's), the host told it loaded and asked to rescan
// the values; and the sound equals that of the same values loaded as a state, bit for bit.
TEST(Presets, LoadGivesTheFileValuesAndTheStateSound) {
    // Indexed by parameter id 0 to 8; used for each id that the preset file does not mention.
    const double defs[9] = {0, 3, 0, 0, 0, 0, 847.13, -10, 0};
    for (const auto& [key, values] : presetFiles()) {
        PresetHost ph;
        th::Instance in(bundle().factory, &ph.h.host);
        const auto* pl =
            static_cast<const clap_plugin_preset_load*>(in.p->get_extension(in.p, CLAP_EXT_PRESET_LOAD));
        ASSERT_NE(pl, nullptr);
        // Different presets start from different qualities, so a load that forced any one fixed
        // quality would fail for at least one of them.
        const double quality = key == "air" ? 2.0 : key == "warmer" ? 1.0 : 0.0;
        in.set(P_OVERSAMPLING, quality);
        ASSERT_TRUE(pl->from_location(in.p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, key.c_str())) << key;
        EXPECT_EQ(in.value(P_OVERSAMPLING), quality) << key << ": the quality stays";
        // Both counts are read straight after the call, before activation or processing, so the
        // host must be told within from_location, and exactly once.
        EXPECT_EQ(ph.loaded, 1) << key;
        EXPECT_EQ(ph.rescans, 1) << key;
        for (clap_id id = 0; id < 9; ++id) {
            // Compared exactly: an id listed in the file must give the parsed number, any other
            // its default.
            const double want = values.count(int(id)) ? values.at(int(id)) : defs[id];
            EXPECT_EQ(in.value(id), want) << key << " param " << id;
        }
        // The same values as a state into a second instance: the same output.
        th::Host h2;
        th::Instance ref(bundle().factory, &h2.host);
        // The reference gets its values only through the state, never through preset loading, so a
        // difference in sound can come only from the way they were loaded.
        ASSERT_TRUE(ref.load(in.save()));
        ASSERT_TRUE(in.activate(48000.0, 512) && ref.activate(48000.0, 512));
        in.start();
        ref.start();
        th::Port ip(2, 512), a(2, 512), b(2, 512);
        // The same 512 samples feed both instances in all 40 blocks, about 0.43 s at 48 kHz, which
        // gives slowly settling differences time to show.
        ip.f[0] = sine(220.0, 48000.0, 0.3, 512);
        ip.f[1] = sine(3000.0, 48000.0, 0.2, 512);
        ip.refresh();
        for (int k = 0; k < 40; ++k) {
            in.process(&ip, &a, 512);
            ref.process(&ip, &b, 512);
            // Whole blocks are compared without tolerance. The assert stops at the first differing
            // block, whose number then tells when the outputs parted.
            ASSERT_EQ(a.f[0], b.f[0]) << key << " block " << k;
            ASSERT_EQ(a.f[1], b.f[1]) << key << " block " << k;
        }
    }
}

TEST(Presets, UnknownPresetsAreRefusedAndReported) {
    PresetHost ph;
    th::Instance in(bundle().factory, &ph.h.host);
    const auto* pl = static_cast<const clap_plugin_preset_load*>(in.p->get_extension(in.p, CLAP_EXT_PRESET_LOAD_COMPAT));
    ASSERT_NE(pl, nullptr);
    // A value other than the default 0, so that both a partial load and a reset to defaults would
    // show at the end.
    in.set(0, 1.5);
    struct Case {
        uint32_t kind;
        const char* location;
        const char* key;
    };
    // Each row spoils one thing: an unknown key, a null key, a file location, and a plugin
    // location that carries a path. The last two use the valid key "warmer", so the key alone must
    // not be enough.
    const Case cases[] = {{CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "no such preset"},
                          {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr},
                          {CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/warmer.preset", "warmer"},
                          {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "somewhere", "warmer"}};
    for (const Case& c : cases) EXPECT_FALSE(pl->from_location(in.p, c.kind, c.location, c.key));
    // One error report per refused row, including the null key, and no success report.
    EXPECT_EQ(ph.failed, 4);
    EXPECT_EQ(ph.loaded, 0);
    EXPECT_EQ(in.value(0), 1.5) << "a refused preset changes nothing";
}
