// Benchmarks of the editor: one full redraw at 1600 px wide (drawn off-screen and
// painted onto a window-sized surface, as the window is), and recomputing the response curves (2 x 160
// small-signal analyses of freshly built netlists). Targets: redraw <= 8 ms, curves
// <= 20 ms. Built only with the plug-in (the build defines KV_WITH_EDITOR).
#ifdef KV_WITH_EDITOR

#include "editor/editor.h"
#include "editor/gui.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>

namespace {

struct Instance {
    const clap_plugin* p = nullptr;
    Instance() {
        p = FACTORY.create_plugin(&FACTORY, nullptr, DESC.id);
        // A setting with everything in use: tilt between steps, bass lift, filter 2 with slope.
        Plugin& pl = *self(p);
        pl.par[P_TILT].store(1.37);
        pl.par[P_MODE].store(1.0);
        pl.par[P_BASS].store(5.0);
        pl.par[P_FILTER].store(2.0);
        pl.par[P_SLOPE].store(1.0);
        pl.par[P_PIVOT].store(1200.0);
    }
    ~Instance() { p->destroy(p); }
    Plugin& pl() { return *self(p); }
};

void BM_EditorRedraw1600(benchmark::State& state) {
    Instance in;
    in.pl().cpuText = statusLine(0.021, 48000.0, false);
    std::unique_ptr<kvgui::Gui> g(makePanel(in.pl()));
    g->panelImg = kvgui::decodePanel();
    g->width = 1600;
    g->height = 840;
    g->meter[0] = 0.42;
    g->meter[1] = 0.71;
    // An image stands in for the window's surface: the redraw is the window's own.
    g->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g->width, g->height);
    auto redraw = [&] { kvgui::present(*g); };
    redraw();  // the scaled picture and the curves are cached from here on, as in use
    for (auto _ : state) redraw();
    cairo_surface_destroy(g->surface);
    g->surface = nullptr;
}
BENCHMARK(BM_EditorRedraw1600)->Unit(benchmark::kMillisecond);

void BM_EditorCurves(benchmark::State& state) {
    Instance in;
    std::vector<double> cur, flat;
    curves(&in.pl(), cur, flat);  // calibration constants are computed once per process
    for (auto _ : state) {
        curves(&in.pl(), cur, flat);
        benchmark::DoNotOptimize(cur.data());
    }
    state.counters["analyses"] = 320;
}
BENCHMARK(BM_EditorCurves)->Unit(benchmark::kMillisecond);

}  // namespace

#endif
