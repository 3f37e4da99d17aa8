// Two threads through the CLAP ABI at once, as a host runs them, for ThreadSanitizer
// to watch: an audio thread processing blocks (with host automation, flushes, resets,
// stops and starts) while the main thread moves parameters through the editor's
// callbacks, saves and loads state, converts values to text and back, queries ports,
// ticks the editor's timer (meters, status, curves, drawing) and opens and closes the
// editor on the private X server. Any data race ends the program with a report.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "editor/gui.h"
#include "gui_host.h"
#include "plugin/plugin.h"
#include "xserver.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

extern "C" const clap_plugin_entry clap_entry;

namespace {

const clap_plugin_factory* factory() {
    static const clap_plugin_factory* f = [] {
        clap_entry.init("");
        return static_cast<const clap_plugin_factory*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
    }();
    return f;
}

// The host's audio thread: blocks of 256 frames at 48 kHz until told to stop.
struct Audio {
    th::Instance& in;
    std::atomic<bool> stop{false};
    long blocks = 0, flushes = 0, nonFinite = 0;
    explicit Audio(th::Instance& i) : in(i) {}
    void run() {
        std::mt19937 rng(7);
        th::Port ip(2, 256), op(2, 256);
        th::OutEvents out;
        size_t k = 0;
        while (!stop.load()) {
            th::InEvents ev;
            if (rng() % 4 == 0) ev.value(clap_id(rng() % 9), double(int(rng() % 200)) / 10.0 - 10.0);
            const uint32_t what = rng() % 64;
            if (what == 0) {
                in.p->reset(in.p);
            } else if (what == 1) {
                in.p->stop_processing(in.p);
                in.p->start_processing(in.p);
            } else if (what == 2) {
                // A host that skips processing flushes on the audio thread instead.
                in.params->flush(in.p, &ev.list, &out.list);
                ++flushes;
                continue;
            }
            for (int i = 0; i < 256; ++i, ++k) {
                ip.f[0][i] = float(0.5 * std::sin(2.0 * M_PI * 440.0 * double(k) / 48000.0));
                ip.f[1][i] = float(4.0 * std::sin(2.0 * M_PI * 97.0 * double(k) / 48000.0));
            }
            in.process(&ip, &op, 256, &ev.list, &out.list);
            for (int c = 0; c < 2; ++c)
                for (float v : op.f[c])
                    if (!std::isfinite(v)) ++nonFinite;
            out.evs.clear();
            ++blocks;
        }
    }
};

}  // namespace

TEST(Stress, AudioThreadAgainstEveryMainThreadEntry) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window frame = xt::hostWindow(d, 1600, 840);
    gh::Host host;
    {
        th::Instance in(factory(), &host.host);
        ASSERT_TRUE(in.p);
        const auto* gui = static_cast<const clap_plugin_gui*>(in.p->get_extension(in.p, CLAP_EXT_GUI));
        const auto* timer =
            static_cast<const clap_plugin_timer_support*>(in.p->get_extension(in.p, CLAP_EXT_TIMER_SUPPORT));
        ASSERT_TRUE(gui && timer);
        ASSERT_TRUE(in.activate(48000.0, 256));
        in.start();

        Audio audio(in);
        std::thread t([&] { audio.run(); });

        std::mt19937 rng(11);
        Plugin& pl = *self(in.p);
        bool open = false;
        int opened = 0, moves = 0, states = 0, texts = 0, ticks = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int round = 0; std::chrono::steady_clock::now() < until || round < 40; ++round) {
            // The editor opens and closes now and then.
            if (round % 12 == 0) {
                if (open) {
                    gui->destroy(in.p);
                    open = false;
                } else {
                    ASSERT_TRUE(gui->create(in.p, CLAP_WINDOW_API_X11, false));
                    uint32_t w = 900 + uint32_t(rng() % 800), h = 0;
                    gui->adjust_size(in.p, &w, &h);
                    gui->set_size(in.p, w, h);
                    clap_window win{CLAP_WINDOW_API_X11, {}};
                    win.x11 = frame;
                    ASSERT_TRUE(gui->set_parent(in.p, &win));
                    ASSERT_TRUE(gui->show(in.p));
                    open = true;
                    ++opened;
                }
            }
            // A drag through the panel's own callbacks, or the plug-in's when closed.
            const int id = int(rng() % 9);
            const double lo = PD[id].min, hi = PD[id].max;
            if (open && pl.gui) {
                pl.gui->gesture(id, true);
                for (int s = 0; s < 4; ++s) pl.gui->setParam(id, lo + (hi - lo) * double(rng() % 101) / 100.0);
                pl.gui->gesture(id, false);
                double m[2];
                pl.gui->getMeters(m);
            } else {
                setParam(pl, id, lo + (hi - lo) * double(rng() % 101) / 100.0);
            }
            ++moves;
            // Timer ticks: status, meters, curves on a tone change, drawing.
            if (open) {
                for (clap_id tid : std::vector<clap_id>(host.live)) timer->on_timer(in.p, tid);
                ++ticks;
            }
            // State, texts, values, ports.
            const std::string saved = in.save();
            ASSERT_NE(saved, "<false>");
            if (round % 3 == 0) {
                ASSERT_TRUE(in.load(saved));
            }
            ++states;
            for (clap_id p = 0; p < 9; ++p) {
                const std::string t = in.text(p, in.value(p));
                double v = 0.0;
                ASSERT_TRUE(in.params->text_to_value(in.p, p, t.c_str(), &v));
                ++texts;
            }
            clap_audio_port_info port{};
            ASSERT_TRUE(in.ports->get(in.p, 0, round % 2, &port));
            ASSERT_EQ(in.ports->count(in.p, true), 1u);
            ASSERT_EQ(in.latency->get(in.p), 0u);
        }
        audio.stop.store(true);
        t.join();
        std::printf("stress: %ld blocks and %ld flushes on the audio thread; %d drags, %d states, %d texts, "
                    "%d timer ticks, %d editor openings on the main thread\n",
                    audio.blocks, audio.flushes, moves, states, texts, ticks, opened);
        EXPECT_EQ(audio.nonFinite, 0);
        EXPECT_GT(audio.blocks, 100);
        if (!open) {
            ASSERT_TRUE(gui->create(in.p, CLAP_WINDOW_API_X11, false));  // destroyed with its editor
        }
    }
    EXPECT_TRUE(host.live.empty());
    XDestroyWindow(d, frame);
    XCloseDisplay(d);
}
