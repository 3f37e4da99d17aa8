// Benchmarks of the editor: one full redraw at 1600 px wide (drawn off-screen and
// painted onto a window-sized surface, as the window is), recomputing the response
// curves (2 x 160 small-signal analyses of freshly built netlists), and the host's
// main thread over one second of timer ticks: idle with 1, 8 and 32 open editors, and
// one editor, shown or hidden, while a parameter is automated. Targets: redraw <= 8 ms,
// curves <= 20 ms, 32 idle editors <= 50 ms per second, a hidden editor under
// automation <= 2 ms per second. The tick benchmarks start a private Xvfb of their own.
// Built only with the plug-in (the build defines KV_WITH_EDITOR).
#ifdef KV_WITH_EDITOR

#include "core/curves.h"
#include "editor/gui.h"
#include "editor/status.h"
#include "plugin/editor_ext.h"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Instance {
    const clap_plugin* p = nullptr;
    Instance() {
        p = FACTORY.create_plugin(&FACTORY, nullptr, DESC.id);
        // A setting with everything in use: tilt between steps, bass lift, filter 2 with slope.
        Plugin& pl = *self(p);
        pl.k.par[P_TILT].store(1.37);
        pl.k.par[P_MODE].store(1.0);
        pl.k.par[P_BASS].store(5.0);
        pl.k.par[P_FILTER].store(2.0);
        pl.k.par[P_SLOPE].store(1.0);
        pl.k.par[P_PIVOT].store(1200.0);
    }
    ~Instance() { p->destroy(p); }
    Plugin& pl() { return *self(p); }
};

void BM_EditorRedraw1600(benchmark::State& state) {
    Instance in;
    in.pl().status.text = kvgui::statusLine(0.021, 48000.0, false);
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
    double par[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i) par[i] = PD[i].def;
    std::vector<double> cur, flat;
    kt::curves(par, cur, flat);  // calibration constants are computed once per process
    for (auto _ : state) {
        kt::curves(par, cur, flat);
        benchmark::DoNotOptimize(cur.data());
    }
    state.counters["analyses"] = 320;
}
BENCHMARK(BM_EditorCurves)->Unit(benchmark::kMillisecond);

// ---- Timer ticks on a private X server ----

// One Xvfb for the benchmarks that open editors, started by the first of them and
// stopped by its pid when the program ends.
struct XServer {
    pid_t pid = -1;
    bool ok = false;
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid < 0) return;
        if (pid == 0) {
            close(fds[0]);
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed benchmark takes its server along
            char fd[16];
            std::snprintf(fd, sizeof fd, "%d", fds[1]);
            // -displayfd: the server picks a free display number and writes it here.
            execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "2800x1600x24", "-nolisten", "tcp", "-noreset",
                   (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {0};
        size_t n = 0;
        while (n < sizeof buf - 1) {
            const ssize_t r = read(fds[0], buf + n, sizeof buf - 1 - n);
            if (r <= 0) break;
            n += size_t(r);
            if (std::memchr(buf, '\n', n)) break;
        }
        close(fds[0]);
        if (n == 0 || buf[0] < '0' || buf[0] > '9') return;
        setenv("DISPLAY", (":" + std::to_string(std::atoi(buf))).c_str(), 1);
        ok = true;
    }
    ~XServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

bool xserver() {
    static XServer s;
    return s.ok;
}

// Ticks in one second of the host's timer (a tick every TIMER_MS).
const int TICKS = int(1000 / TIMER_MS);

// One instance with its editor open at the default width, in a top-level window of
// its own (parent 0), shown or hidden. No host: the benchmark calls the timer itself.
struct OpenEditor {
    const clap_plugin* p = nullptr;
    bool ok = false;
    explicit OpenEditor(bool shown) {
        p = FACTORY.create_plugin(&FACTORY, nullptr, DESC.id);
        if (!p || !g_create(p, CLAP_WINDOW_API_X11, false)) return;
        const clap_window root{CLAP_WINDOW_API_X11, {}};
        ok = g_set_size(p, 1400, 735) && g_set_parent(p, &root) && (!shown || g_show(p));
    }
    ~OpenEditor() {
        if (!p) return;
        g_destroy(p);
        p->destroy(p);
    }
    OpenEditor(const OpenEditor&) = delete;
    OpenEditor& operator=(const OpenEditor&) = delete;
    void tick() const { on_timer(p, 0); }
};

// One host automation point for param, handed over by a params flush as an inactive
// instance receives it.
void automate(const clap_plugin* p, clap_id param, double value) {
    static const clap_plugin_params* params =
        static_cast<const clap_plugin_params*>(p->get_extension(p, CLAP_EXT_PARAMS));
    clap_event_param_value ev{};
    ev.header.size = sizeof ev;
    ev.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    ev.header.type = CLAP_EVENT_PARAM_VALUE;
    ev.param_id = param;
    ev.note_id = -1;
    ev.port_index = ev.channel = ev.key = -1;
    ev.value = value;
    struct List {
        clap_input_events in;
        const clap_event_header* h;
    } list{{nullptr, [](const clap_input_events*) -> uint32_t { return 1; },
            [](const clap_input_events* l, uint32_t) { return reinterpret_cast<const List*>(l)->h; }},
           &ev.header};
    list.in.ctx = &list;
    params->flush(p, &list.in, nullptr);
}

// The main thread's time over one second of idle ticks (nothing changes, nothing to
// draw) with range(0) editors open; each iteration is one such second.
void BM_EditorTicksIdle(benchmark::State& state) {
    if (!xserver()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::vector<std::unique_ptr<OpenEditor>> eds;
    for (int64_t i = 0; i < state.range(0); ++i) {
        eds.push_back(std::make_unique<OpenEditor>(true));
        if (!eds.back()->ok) {
            state.SkipWithError("editor did not open");
            return;
        }
    }
    for (int t = 0; t < 2; ++t)
        for (auto& e : eds) e->tick();  // first drawing, pictures and curves cached
    for (auto _ : state)
        for (int t = 0; t < TICKS; ++t)
            for (auto& e : eds) e->tick();
    state.counters["editors"] = double(state.range(0));
}
BENCHMARK(BM_EditorTicksIdle)
    ->ArgName("editors")
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One editor over one second of ticks while the host automates a parameter between
// every two ticks: range(0) 1 shown, 0 hidden; range(1) the parameter (7 Level: a
// redraw; 0 Tilt in smooth mode: a redraw with new response curves).
void BM_EditorTicksAutomated(benchmark::State& state) {
    if (!xserver()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const bool shown = state.range(0) != 0;
    const clap_id param = clap_id(state.range(1));
    OpenEditor e(shown);
    if (!e.ok) {
        state.SkipWithError("editor did not open");
        return;
    }
    automate(e.p, P_MODE, 1.0);
    e.tick();
    e.tick();
    int64_t n = 0;
    for (auto _ : state) {
        for (int t = 0; t < TICKS; ++t, ++n) {
            // A slow sweep that moves the value visibly at every tick.
            const double x = std::sin(0.05 * double(n));
            automate(e.p, param, param == P_TILT ? 2.5 * x : -10.0 + 15.0 * x);
            e.tick();
        }
    }
}
BENCHMARK(BM_EditorTicksAutomated)
    ->ArgNames({"shown", "param"})
    ->Args({1, P_LEVEL})
    ->Args({0, P_LEVEL})
    ->Args({1, P_TILT})
    ->Args({0, P_TILT})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

#endif
