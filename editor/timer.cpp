// The host timer that drives the editor: each tick refreshes the status text and lets
// the panel read its X events and redraw. The editor has no thread of its own.
#include "editor/editor.h"
#include "editor/fkw.h"
#include "editor/fkx.h"
#include "editor/gui.h"

namespace {
// The CPU figure is replaced at most once every 15 ticks (about twice a second), so
// it can be read; a change of rate or idle state shows at once.
const int32_t HOLD_TICKS = 14;
const char SEP[] = " \u00b7 ";
}  // namespace

std::string statusLine(double cpu, double sr, bool idle) {
    char buf[160];
    fkw::print(buf, sizeof buf, "CPU %.1f %% of one core \u00b7 %.0f Hz%s", cpu * 100.0, sr,
                  idle ? " \u00b7 idle (silent input)" : "");
    return buf;
}

void refreshStatus(Plugin& pl) {
    const std::string text = statusLine(pl.k.cpu.load(), pl.k.sr, pl.k.idle.load());
    const size_t at = text.find(SEP);
    const std::string key = at == std::string::npos ? std::string() : text.substr(at);
    ++pl.cpuTick;
    if (pl.cpuTick > HOLD_TICKS || key != pl.cpuKey || pl.cpuText.empty()) {
        pl.cpuTick = 0;
        pl.cpuKey = key;
        pl.cpuText = text;
    }
}

// ============================================================================
// Timer support ("clap.timer-support"): one tick every TIMER_MS on the main thread.
// ============================================================================

void on_timer(const clap_plugin* p, clap_id) {
    Plugin& pl = *self(p);
    try {
        fkx::Guard guard(pl.dpy);
        // An editor entry of this instance is running: this tick is skipped whole.
        std::unique_lock<std::recursive_mutex> lock(pl.guiMx, std::try_to_lock);
        if (!lock.owns_lock() || !pl.gui) return;
        {
            std::unique_lock<std::recursive_mutex> inner(pl.guiMx, std::try_to_lock);
            if (inner.owns_lock() && pl.gui) refreshStatus(pl);
        }
        pl.gui->pump();
    } catch (...) {
        // Nothing may leave a host callback; the next tick tries again.
    }
}

const clap_plugin_timer_support EXT_TIMER = {on_timer};
