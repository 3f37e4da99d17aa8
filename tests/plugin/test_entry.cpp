// The bundle as a host first meets it: entry, factory, descriptor, instances,
// extension lookup, life cycle across sample rates, and what loading costs.
#include "util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

// The two ASSERTs guard the dereferences after them: a bundle that did not load leaves entry null,
// and the message then carries the loader's error.
TEST(Entry, VersionAndFactoryLookup) {
    th::Library& lib = bundle();
    ASSERT_NE(lib.entry, nullptr) << lib.error;
    EXPECT_EQ(lib.entry->clap_version.major, 1u);
    EXPECT_EQ(lib.entry->clap_version.minor, 2u);
    EXPECT_EQ(lib.entry->clap_version.revision, 2u);
    ASSERT_NE(lib.factory, nullptr);
    // The plug-in factory and the preset-discovery factory (under its final and its
    // draft id) exist; ids are compared byte for byte.
    for (const char* id : {"clap.preset-discovery-factory/2", "clap.preset-discovery-factory/draft-2"})
        EXPECT_NE(lib.entry->get_factory(id), nullptr) << "factory id \"" << id << "\"";
    // Near misses of real ids: one character too many, one too few, other case, another version
    // number. A compare that stops at the shorter string would accept some of them.
    for (const char* id : {"", "clap.plugin-factory.", "CLAP.PLUGIN-FACTORY", "clap.preset-discovery-factory/1",
                           "clap.plugin-invalidation-factory/1", "clap.plugin-factor"})
        EXPECT_EQ(lib.entry->get_factory(id), nullptr) << "factory id \"" << id << "\"";
}

TEST(Entry, OneDescriptor) {
    const clap_plugin_factory* f = bundle().factory;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->get_plugin_count(f), 1u);
    // With one descriptor, index 1 is the first past the end. 0xFFFFFFFF turns into -1 if the
    // index is handled as signed, and would then pass a plain "less than count" test.
    for (uint32_t i : {1u, 2u, 100u, 0xFFFFFFFFu}) EXPECT_EQ(f->get_plugin_descriptor(f, i), nullptr) << "index " << i;
    const clap_plugin_descriptor* d = f->get_plugin_descriptor(f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 2u);
    EXPECT_STREQ(d->id, PLUGIN_ID);
    EXPECT_STREQ(d->name, "Korvane Tilt (after Quad 34)");
    EXPECT_STREQ(d->vendor, "ferrowick");
    EXPECT_STREQ(d->version, "1.0");
    // Hosts print these: empty, never null.
    ASSERT_NE(d->url, nullptr);
    // EXPECT_STREQ takes a null pointer as a mismatch, but the ASSERTs state the rule separately:
    // the field has to be a string, even with nothing in it.
    ASSERT_NE(d->manual_url, nullptr);
    ASSERT_NE(d->support_url, nullptr);
    EXPECT_STREQ(d->url, "");
    EXPECT_STREQ(d->manual_url, "");
    EXPECT_STREQ(d->support_url, "");
    EXPECT_STREQ(d->description,
                 "Tone section of the Quad 34 preamplifier simulated from the schematic: TILT (7 positions, +/-3 dB, "
                 "or smooth), BASS step 300/170/100 Hz and lift +3/+6/+9 dB, BALANCE, filters F1/F2 with SLOPE; "
                 "model: tilt pivot 80 Hz - 4 kHz");
    ASSERT_NE(d->features, nullptr);
    std::vector<std::string> feats;
    // The list ends at a null pointer, not at a count. Copying into strings makes the comparison
    // go by content and order, where comparing the pointers would not.
    for (const char* const* p = d->features; *p; ++p) feats.emplace_back(*p);
    EXPECT_EQ(feats, (std::vector<std::string>{"audio-effect", "equalizer", "stereo"}));
}

TEST(Entry, CreateRefusesForeignIds) {
    const clap_plugin_factory* f = bundle().factory;
    th::Host h;
    // Ids differing from the real one by an added or missing last character, by case or by a
    // trailing space: only an exact match may create an instance.
    for (const char* id : {"", "com.ferrowick.korvane-tilt2", "com.ferrowick.korvane-til", "COM.FERROWICK.KORVANE-TILT",
                           "com.ferrowick.korvane-tilt "})
        EXPECT_EQ(f->create_plugin(f, &h.host, id), nullptr) << "id \"" << id << "\"";
    // A null id must be turned down before any string compare reads it.
    EXPECT_EQ(f->create_plugin(f, &h.host, nullptr), nullptr);
}

// Separate plugin_data but one shared descriptor: state belongs to the instance, while the
// description is common to the bundle.
TEST(Entry, TwoIndependentInstances) {
    th::Host h;
    th::Instance a(bundle().factory, &h.host), b(bundle().factory, &h.host);
    ASSERT_NE(a.p, nullptr);
    ASSERT_NE(b.p, nullptr);
    EXPECT_NE(a.p, b.p);
    EXPECT_NE(a.p->plugin_data, b.p->plugin_data);
    EXPECT_EQ(a.p->desc, b.p->desc);
    // Both start at the table's defaults.
    const double defs[10] = {0, 3, 0, 0, 0, 0, 847.13, -10, 0, 0};
    // The index into defs is the parameter id. The comparison is exact, so a default such as
    // 847.13 must come back as the same double, without a detour through float or display
    // rounding.
    for (clap_id id = 0; id < 10; ++id) {
        EXPECT_EQ(a.value(id), defs[id]) << "param " << id;
        EXPECT_EQ(b.value(id), defs[id]) << "param " << id;
    }
    // A change in one is not seen by the other.
    a.set(0, 2.0);
    // set() goes through flush, so neither instance needs to be active. Parameters 0 and 6 are
    // changed in a only, and b must still report its defaults for both.
    a.set(6, 1500.0);
    EXPECT_EQ(a.value(0), 2.0);
    EXPECT_EQ(b.value(0), 0.0);
    EXPECT_EQ(b.value(6), 847.13);
}

TEST(Entry, ExtensionLookup) {
    th::Host h;
    th::Instance in(bundle().factory, &h.host);
    const clap_plugin* p = in.p;
    struct Case {
        const char* id;
        bool offered;
    };
    // The editor rows follow KV_EDITOR as this test is compiled, so the define has to agree with
    // the one the bundle was built with.
    const Case cases[] = {
        {"clap.params", true},
        {"clap.state", true},
        {"clap.audio-ports", true},
        {"clap.configurable-audio-ports/1", true},
        {"clap.configurable-audio-ports.draft1", true},
        {"clap.latency", true},
#ifdef KV_EDITOR
        {"clap.gui", true},
        {"clap.timer-support", true},
#else
        {"clap.gui", false},
        {"clap.timer-support", false},
#endif
        {"clap.note-ports", false},
        {"clap.audio-ports-config", false},
        {"clap.tail", false},
        {"clap.render", false},
        {"clap.params.", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const void* e = p->get_extension(p, c.id);
        // Looks only at null against non-null; what the returned tables do is not checked here.
        EXPECT_EQ(e != nullptr, c.offered) << "extension \"" << c.id << "\"";
    }
    // The draft id answers with the very same table.
    EXPECT_EQ(p->get_extension(p, "clap.configurable-audio-ports.draft1"),
              p->get_extension(p, "clap.configurable-audio-ports/1"));
}

// A scanning host: every host extension lookup answers null, or there is no lookup
// at all; queries come before activation.
TEST(Entry, ScanningHostWithoutExtensions) {
    for (bool noLookup : {false, true}) {
        th::Host h(false);
        // Cleared before the instance is created, because the plug-in may ask for host extensions
        // as early as create or init.
        if (noLookup) h.host.get_extension = nullptr;
        th::Instance in(bundle().factory, &h.host);
        ASSERT_NE(in.p, nullptr);
        // Checked with ASSERT because count, text() and save() all go through these pointers. They
        // must work here before any activate call.
        ASSERT_NE(in.params, nullptr);
        EXPECT_EQ(in.params->count(in.p), 10u);
        EXPECT_EQ(in.text(7, -10.0), "-10.0 dB (0 dBFS = 1.77 V peak inside)");
        EXPECT_NE(in.save(), "<false>");
        ASSERT_TRUE(in.activate(44100.0, 256));
        in.start();
        // The output starts as NaN, so a sample the plug-in leaves unwritten fails the isfinite
        // check below.
        th::Port ip(2, 256), op(2, 256, false, NAN);
        EXPECT_EQ(in.process(&ip, &op, 256), CLAP_PROCESS_CONTINUE);
        for (auto& c : op.f)
            for (float v : c) ASSERT_TRUE(std::isfinite(v));
    }
}

// Activate, process, deactivate and activate again at the common rates, deactivating
// with and without stop_processing before it.
TEST(Entry, LifeCycleAcrossRates) {
    th::Host h;
    th::Instance in(bundle().factory, &h.host);
    // Flips after each rate: 44.1 kHz and 96 kHz end with stop_processing, 48 kHz and the second
    // 44.1 kHz without. The repeat of 44.1 kHz checks going back to a rate already used.
    bool stopFirst = true;
    for (double rate : {44100.0, 48000.0, 96000.0, 44100.0}) {
        ASSERT_TRUE(in.activate(rate, 512)) << rate;
        in.start();
        th::Port ip(2, 512), op(2, 512, false, NAN);
        ip.f[0] = sine(1000.0, rate, 0.5, 512);
        ip.f[1] = sine(440.0, rate, 0.5, 512);
        // The two assignments above replaced the channel vectors, so the pointers handed to the
        // plug-in must be rebuilt before the first process call.
        ip.refresh();
        // The same 512 frames are fed 8 times, 4096 frames in all, so the level check below looks
        // at a block after the start-up.
        for (int b = 0; b < 8; ++b) {
            EXPECT_EQ(in.process(&ip, &op, 512), CLAP_PROCESS_CONTINUE);
            for (auto& c : op.f)
                for (float v : c) ASSERT_TRUE(std::isfinite(v)) << rate;
        }
        // A sine of peak 0.5 has an rms of about 0.354, so the last left block may be at most
        // about 11 dB below its input. This catches an instance that stays silent after being
        // activated again.
        EXPECT_GT(rms(op.f[0].data(), 512), 0.1) << "rate " << rate;
        if (stopFirst)
            in.deactivate();
        else {
            in.p->deactivate(in.p);  // some hosts skip stop_processing
            // The direct call went past Instance, so its flags are cleared by hand. Otherwise the
            // next start() would skip start_processing, and the destructor would stop and
            // deactivate an inactive instance.
            in.processing = false;
            in.activeNow = false;
        }
        stopFirst = !stopFirst;
    }
}

// Hosts scan many bundles: loading ours and creating an instance must be quick. The
// first load of a fresh copy is timed and reported; the bound is deliberately loose.
TEST(Entry, LoadAndCreateCost) {
    namespace fs = std::filesystem;
    // A copy is a different file to the dynamic loader, so dlopen really loads it even if the
    // bundle is already open in this process. The process id keeps parallel test runs from sharing
    // a file.
    const fs::path copy = fs::temp_directory_path() / ("kv-load-" + std::to_string(getpid()) + ".clap");
    fs::copy_file(KV_CLAP_PATH, copy, fs::copy_options::overwrite_existing);
    // The clock starts after the copy, so the cost of writing the file is not counted.
    const auto t0 = std::chrono::steady_clock::now();
    double createMs = 0.0;
    {
        // The inner block ends the Library, and with it deinit and dlclose, before the file is
        // removed.
        th::Library lib(copy.c_str());
        ASSERT_NE(lib.factory, nullptr) << lib.error;
        th::Host h;
        const auto t1 = std::chrono::steady_clock::now();
        const clap_plugin* p = lib.factory->create_plugin(lib.factory, &h.host, PLUGIN_ID);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->init(p));
        createMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
        const double loadMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
        std::printf("load + entry init: %.2f ms, create + init: %.3f ms\n", loadMs, createMs);
        // Activation is timed and printed on its own; it does not count towards the bound below.
        const auto t2 = std::chrono::steady_clock::now();
        ASSERT_TRUE(p->activate(p, 48000.0, 1, 512));
        std::printf("first activation at 48 kHz (calibration + 2 x 50 ms settle): %.1f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t2).count());
        // This instance is a bare pointer without the Instance wrapper, so it has to be taken down
        // by hand before lib closes the code it runs on.
        p->deactivate(p);
        p->destroy(p);
        EXPECT_LT(loadMs + createMs, 2000.0);  // an order of magnitude above any plausible machine
    }
    fs::remove(copy);
}
