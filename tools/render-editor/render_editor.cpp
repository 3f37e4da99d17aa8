// Draws the editor of a real plug-in instance into a PNG, off-screen: the instance is
// created through the plug-in factory, its parameters set through its params
// extension, and the panel bound to it exactly as the editor window binds it.
//
//   kv-render-editor out.png [--width W] [--set ID=VALUE]... [--meters A,B]
//                            [--cpu FRACTION] [--rate HZ] [--idle] [--hover ID] [--drag ID]
//                            [--preset NAME] [--menu ROW] [--zoom N]
//
// IDs of --set are parameter ids (0 tilt .. 8 output); IDs of --hover and --drag are
// control ids (0..3 panel knobs, 30 lever, 40..42 buttons, 50/51 small knobs, 70..72
// the preset selector). --preset loads a factory preset through the panel before any
// --set; --menu opens the preset list with ROW under the pointer (-1 for none); --zoom
// writes every pixel N x N, to look at the smallest sizes closely.
#include "core/presets.h"
#include "editor/gui.h"
#include "editor/status.h"
#include "plugin/editor_ext.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct EvList {
    std::vector<clap_event_param_value> evs;
    clap_input_events list{};
    EvList() {
        list.ctx = this;
        list.size = [](const clap_input_events* l) { return uint32_t(static_cast<EvList*>(l->ctx)->evs.size()); };
        list.get = [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
            return &static_cast<EvList*>(l->ctx)->evs[i].header;
        };
    }
    void add(uint32_t id, double v) {
        clap_event_param_value e{};
        e.header.size = sizeof e;
        e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        e.header.type = CLAP_EVENT_PARAM_VALUE;
        e.param_id = id;
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = v;
        evs.push_back(e);
    }
};

int usage() {
    std::fprintf(stderr,
                 "usage: kv-render-editor out.png [--width W] [--set ID=VALUE]... [--meters A,B]\n"
                 "                        [--cpu FRACTION] [--rate HZ] [--idle] [--hover ID] [--drag ID]\n"
                 "                        [--preset NAME] [--menu ROW] [--zoom N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return usage();
    const char* out = argv[1];
    int width = 1600, hover = -1, drag = -1, menu = -2, zoom = 1;
    const char* preset = nullptr;
    double meters[2] = {0.0, 0.0}, cpu = 0.0, rate = 48000.0;
    bool idle = false;
    EvList sets;
    for (int i = 2; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--width") && more) {
            width = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--set") && more) {
            unsigned id = 0;
            double v = 0.0;
            if (std::sscanf(argv[++i], "%u=%lf", &id, &v) != 2) return usage();
            sets.add(id, v);
        } else if (!std::strcmp(argv[i], "--meters") && more) {
            if (std::sscanf(argv[++i], "%lf,%lf", &meters[0], &meters[1]) != 2) return usage();
        } else if (!std::strcmp(argv[i], "--cpu") && more) {
            cpu = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--rate") && more) {
            rate = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--idle")) {
            idle = true;
        } else if (!std::strcmp(argv[i], "--hover") && more) {
            hover = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--drag") && more) {
            drag = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--preset") && more) {
            preset = argv[++i];
        } else if (!std::strcmp(argv[i], "--menu") && more) {
            menu = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--zoom") && more) {
            zoom = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }
    if (width < 100 || width > 8000 || zoom < 1 || zoom > 8) return usage();
    const kt::FactoryPreset* fp = preset ? kt::findPreset(preset) : nullptr;
    if (preset && !fp) {
        std::fprintf(stderr, "kv-render-editor: no factory preset \"%s\"\n", preset);
        return 2;
    }

    clap_host host{};
    host.clap_version = CLAP_VERSION_1_2_2;
    host.name = "kv-render-editor";
    host.vendor = host.url = host.version = "";
    host.get_extension = [](const clap_host*, const char*) -> const void* { return nullptr; };
    host.request_restart = host.request_process = host.request_callback = [](const clap_host*) {};

    const clap_plugin* p = FACTORY.create_plugin(&FACTORY, &host, DESC.id);
    if (!p || !p->init(p)) {
        std::fprintf(stderr, "kv-render-editor: the plug-in could not be created\n");
        return 1;
    }
    auto* params = static_cast<const clap_plugin_params*>(p->get_extension(p, CLAP_EXT_PARAMS));
    std::unique_ptr<kvgui::Gui> g(makePanel(*self(p)));
    if (fp) kvgui::loadPreset(*g, int32_t(fp - kt::FACTORY_PRESETS));
    params->flush(p, &sets.list, nullptr);

    // What the audio thread would have published.
    Plugin& pl = *self(p);
    pl.k.sr = rate;
    pl.k.cpu.store(cpu);
    pl.k.idle.store(idle);
    pl.k.meter[0].store(meters[0]);
    pl.k.meter[1].store(meters[1]);
    kvgui::refreshStatus(pl.status, cpu, rate, idle);

    g->panelImg = kvgui::decodePanel();
    if (!g->panelImg) {
        std::fprintf(stderr, "kv-render-editor: the panel picture did not decode\n");
        return 1;
    }
    g->width = width;
    g->height = int(std::lround(width * 0.525));
    g->hover = hover;
    g->drag = drag;
    g->menuOpen = menu > -2;
    g->menuHover = menu;
    g->getMeters(g->meter);

    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g->width, g->height);
    cairo_t* cr = cairo_create(img);
    g->drawTo(cr);
    cairo_destroy(cr);
    if (zoom > 1) {
        cairo_surface_t* big = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g->width * zoom, g->height * zoom);
        cairo_t* c = cairo_create(big);
        cairo_scale(c, zoom, zoom);
        cairo_set_source_surface(c, img, 0.0, 0.0);
        cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_NEAREST);
        cairo_paint(c);
        cairo_destroy(c);
        cairo_surface_destroy(img);
        img = big;
    }
    const cairo_status_t st = cairo_surface_write_to_png(img, out);
    cairo_surface_destroy(img);
    g.reset();
    p->destroy(p);
    if (st != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "kv-render-editor: cannot write %s: %s\n", out, cairo_status_to_string(st));
        return 1;
    }
    std::printf("%s: %d x %d\n", out, width * zoom, int(std::lround(width * 0.525)) * zoom);
    return 0;
}
