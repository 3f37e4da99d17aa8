// The whole life of the built bundle in a host, in one thread, as a memory checker
// wants to watch it: load, two instances, parameters and texts, ports, activation,
// blocks with automation that rebuilds the circuit, flush, reset, state saved and
// loaded across instances, the editor created, embedded, shown, ticked, resized,
// hidden, destroyed and created again, an instance destroyed with its editor open,
// re-activation at another rate, and unloading. scripts/valgrind.sh runs this program
// under memcheck; CTest runs it as it is.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "gui_host.h"
#include "xserver.h"

#include <cairo.h>

#include <cmath>
#include <memory>
#include <string>

#ifndef KV_CLAP_PATH
#error "KV_CLAP_PATH must name the built korvane-tilt.clap"
#endif

namespace {

// Blocks of a 1 kHz tone through one instance, with host automation on the way;
// returns the largest |output|.
double play(th::Instance& in, double fs, int blocks, std::initializer_list<std::pair<clap_id, double>> automation) {
    th::Port ip(2, 256), op(2, 256);
    th::InEvents ev;
    for (auto& pv : automation) ev.value(pv.first, pv.second);
    th::OutEvents out;
    double peak = 0.0;
    size_t k = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 256; ++i, ++k)
            ip.f[0][i] = ip.f[1][i] = float(0.3 * std::sin(2.0 * M_PI * 1000.0 * double(k) / fs));
        in.process(&ip, &op, 256, b == 2 ? &ev.list : nullptr, &out.list);
        for (int c = 0; c < 2; ++c)
            for (float v : op.f[c]) peak = std::max(peak, double(std::fabs(v)));
    }
    return peak;
}

struct Editor {
    const clap_plugin* p;
    const clap_plugin_gui* gui;
    const clap_plugin_timer_support* timer;
    gh::Host& host;
    Editor(const clap_plugin* plugin, gh::Host& h)
        : p(plugin),
          gui(static_cast<const clap_plugin_gui*>(p->get_extension(p, CLAP_EXT_GUI))),
          timer(static_cast<const clap_plugin_timer_support*>(p->get_extension(p, CLAP_EXT_TIMER_SUPPORT))),
          host(h) {}
    bool open(Window parent, uint32_t w) {
        if (!gui || !gui->create(p, CLAP_WINDOW_API_X11, false)) return false;
        uint32_t h = 0;
        gui->adjust_size(p, &w, &h);
        gui->set_size(p, w, h);
        clap_window win{CLAP_WINDOW_API_X11, {}};
        win.x11 = parent;
        return gui->set_parent(p, &win) && gui->show(p);
    }
    void tick(int n) {
        for (int i = 0; i < n; ++i)
            for (clap_id id : std::vector<clap_id>(host.live)) timer->on_timer(p, id);
    }
};

}  // namespace

TEST(Lifecycle, FullLifeOfTheBundleInAHost) {
    // Like a desktop host, this one has cairo loaded for itself, so the caches cairo and
    // fontconfig keep for the process outlive the bundle as theirs.
    ASSERT_GE(cairo_version(), CAIRO_VERSION_ENCODE(1, 10, 0));
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window frame = xt::hostWindow(d, 1600, 840);
    {
        th::Library lib(KV_CLAP_PATH);
        ASSERT_TRUE(lib.factory) << lib.error;
        gh::Host ha, hb;
        auto a = std::make_unique<th::Instance>(lib.factory, &ha.host);
        auto b = std::make_unique<th::Instance>(lib.factory, &hb.host);
        ASSERT_TRUE(a->p && b->p);

        // Parameters, texts and ports, before activation.
        for (clap_id id = 0; id < 9; ++id) {
            clap_param_info info{};
            ASSERT_TRUE(a->params->get_info(a->p, id, &info));
            const std::string t = a->text(id, info.max_value);
            double v = 0.0;
            EXPECT_TRUE(a->params->text_to_value(a->p, id, t.c_str(), &v));
        }
        clap_audio_port_info port{};
        EXPECT_TRUE(a->ports->get(a->p, 0, true, &port));
        EXPECT_EQ(a->latency->get(a->p), 0u);

        // Audio with automation that moves the circuit and switches it.
        ASSERT_TRUE(a->activate(48000.0, 256));
        a->start();
        EXPECT_GT(play(*a, 48000.0, 100, {{0, 2.5}, {1, 6.0}, {3, 2.0}, {6, 2000.0}, {8, -6.0}}), 0.01);
        a->params->flush(a->p, nullptr, nullptr);
        a->p->reset(a->p);
        EXPECT_GT(play(*a, 48000.0, 20, {}), 0.01);

        // State across instances.
        const std::string saved = a->save();
        ASSERT_NE(saved, "<false>");
        ASSERT_TRUE(b->load(saved));
        EXPECT_EQ(b->save(), saved);

        // The editor: embedded, shown, ticked (drawing, curves, meters), resized, hidden,
        // destroyed and created again; then b's editor is left open for destroy.
        Editor ea(a->p, ha), eb(b->p, hb);
        ASSERT_TRUE(ea.open(frame, 1400));
        ea.tick(5);
        play(*a, 48000.0, 10, {{0, -3.0}});
        ea.tick(5);
        EXPECT_TRUE(ea.gui->set_size(a->p, 1000, 525));
        ea.tick(2);
        EXPECT_TRUE(ea.gui->hide(a->p));
        EXPECT_TRUE(ea.gui->show(a->p));
        ea.gui->destroy(a->p);
        ASSERT_TRUE(ea.open(frame, 1600));
        ea.tick(3);
        ea.gui->destroy(a->p);
        ASSERT_TRUE(eb.open(frame, 1200));
        eb.tick(3);

        // Another rate, then the end.
        a->deactivate();
        ASSERT_TRUE(a->activate(96000.0, 512));
        a->start();
        EXPECT_GT(play(*a, 96000.0, 40, {{2, 1.0}}), 0.01);
        a.reset();
        b.reset();  // with its editor open
        EXPECT_TRUE(ha.live.empty() && hb.live.empty()) << "timers left registered";
    }
    XDestroyWindow(d, frame);
    XCloseDisplay(d);
}
