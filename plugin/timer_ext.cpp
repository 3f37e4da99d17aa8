// The host timer that drives the editor: each tick refreshes the status text and lets
// the panel read its X events and redraw. The editor has no thread of its own.
#include "editor/fkx.h"
#include "editor/gui.h"
#include "editor/status.h"
#include "plugin/editor_ext.h"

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
            if (inner.owns_lock() && pl.gui) kvgui::refreshStatus(pl.status, pl.k.cpu.load(), pl.k.sr, pl.k.idle.load());
        }
        pl.gui->pump();
    } catch (...) {
        // Nothing may leave a host callback; the next tick tries again.
    }
}

const clap_plugin_timer_support EXT_TIMER = {on_timer};
