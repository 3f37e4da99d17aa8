// The editor's status line and the hold of its load figure.
#include "editor/status.h"

#include "editor/fkw.h"

namespace kvgui {

namespace {
// The count restarts at 0 and is raised before the test, so the fifteenth tick after a replacement
// passes it.
const int32_t HOLD_TICKS = 14;
const char SEP[] = " \u00b7 ";
}  // namespace

// cpu is a fraction of one core: 0.034 prints as 3.4 %.
std::string statusLine(double cpu, double sr, bool idle) {
    char buf[160];
    fkw::print(buf, sizeof buf, "CPU %.1f %% of one core \u00b7 %.0f Hz%s", cpu * 100.0, sr,
               idle ? " \u00b7 idle (silent input)" : "");
    return buf;
}

void refreshStatus(StatusHold& h, double cpu, double sr, bool idle) {
    const std::string text = statusLine(cpu, sr, idle);
    // The first separator follows the load figure, so the key leaves the load out.
    const size_t at = text.find(SEP);
    const std::string key = at == std::string::npos ? std::string() : text.substr(at);
    ++h.tick;
    if (h.tick > HOLD_TICKS || key != h.key || h.text.empty()) {
        h.tick = 0;
        h.key = key;
        h.text = text;
    }
}

}  // namespace kvgui
