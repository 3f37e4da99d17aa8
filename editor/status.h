// The editor's status line: the processing load, the rate and the idle state, in the
// C locale, with the load figure held long enough to be read.
#pragma once

#include <cstdint>
#include <string>

namespace kvgui {

// "CPU 3.4 % of one core · 48000 Hz", with " · idle (silent input)" while idle.
std::string statusLine(double cpu, double sr, bool idle);

// The shown line: replaced at most once every 15 ticks (about twice a second) when
// only the load changed; a change of rate or idle state shows at once.
struct StatusHold {
    std::string key;   // the part after the load figure
    std::string text;  // what is shown
    int32_t tick = 0;
};

// One tick's update of h.
void refreshStatus(StatusHold& h, double cpu, double sr, bool idle);

}  // namespace kvgui
