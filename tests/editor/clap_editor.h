// One plug-in instance with its editor as a host drives it through the CLAP ABI of the
// built bundle: the gui extension opens, parents and shows the editor, the host's
// timers tick it, and every parameter event it hands over is kept as short text.
#pragma once

#include "gui_host.h"
#include "util.h"

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ce {

// One instance with its editor extensions; its own host keeps its timers.
struct Editor {
    gh::Host host;
    std::unique_ptr<th::Instance> inst;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_timer_support* timer = nullptr;
    std::string events;  // everything flushed so far

    explicit Editor(bool withTimer = true)
        : host(withTimer), inst(std::make_unique<th::Instance>(bundle().factory, &host.host)) {
        gui = static_cast<const clap_plugin_gui*>(p()->get_extension(p(), CLAP_EXT_GUI));
        timer = static_cast<const clap_plugin_timer_support*>(p()->get_extension(p(), CLAP_EXT_TIMER_SUPPORT));
    }
    const clap_plugin* p() const { return inst->p; }
    bool open(Window parent, uint32_t w = 1600) {
        if (!gui->create(p(), CLAP_WINDOW_API_X11, false)) return false;
        uint32_t h = 0;
        gui->adjust_size(p(), &w, &h);
        gui->set_size(p(), w, h);
        const clap_window win{CLAP_WINDOW_API_X11, {}};
        clap_window pw = win;
        pw.x11 = parent;
        return gui->set_parent(p(), &pw) && gui->show(p());
    }
    bool parent(Window w) {
        clap_window pw{CLAP_WINDOW_API_X11, {}};
        pw.x11 = w;
        return gui->set_parent(p(), &pw);
    }
    void tick() {
        const std::vector<clap_id> ids = host.live;
        for (clap_id id : ids) timer->on_timer(p(), id);
        events += gh::flushed(p());
    }
    // Ticks (every 10 ms, like a hurried host) until the events end with want.
    bool tickUntil(const std::string& want, int ms = 2000) {
        for (int t = 0; t < ms; t += 10) {
            tick();
            if (events.size() >= want.size() && events.compare(events.size() - want.size(), want.size(), want) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

}  // namespace ce
