// A test host for the editor: besides "clap.params" (counting flush requests) it
// offers "clap.timer-support", keeping the timers the plug-in registers so a test can
// tick them, and reads the events the plug-in hands over as short text.
#pragma once

#include "host.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace gh {

// Fills the C callback tables a CLAP plug-in calls, using lambdas that capture nothing and so
// convert to plain function pointers; those that need the object reach it through host_data. The
// plug-in is given pointers to members, so a Host must outlive the instance that uses it.
// Registering a timer only records its id in live: nothing here fires one, the test calls on_timer
// itself. flushed() works the other way, calling the plug-in's own params extension and turning
// its output events into text.
struct Host {
    clap_host host{};
    clap_host_params params{};
    clap_host_timer_support timers{};
    bool offerTimer = true;
    int flushRequests = 0, registrations = 0, unregistrations = 0;
    uint32_t period = 0;
    std::vector<clap_id> live;
    // Ids count up and are not reused: the first timer gets 40, the next 41, even if 40 was
    // unregistered in between.
    clap_id next = 40;

    explicit Host(bool withTimer = true) : offerTimer(withTimer) {
        host.clap_version = CLAP_VERSION_1_2_2;
        host.host_data = this;
        host.name = "editor test host";
        host.vendor = host.url = host.version = "";
        host.get_extension = [](const clap_host* h, const char* id) -> const void* {
            Host* self = static_cast<Host*>(h->host_data);
            if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &self->params;
            if (self->offerTimer && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &self->timers;
            return nullptr;
        };
        host.request_restart = host.request_process = host.request_callback = [](const clap_host*) {};
        params.rescan = [](const clap_host*, uint32_t) {};
        params.clear = [](const clap_host*, clap_id, uint32_t) {};
        params.request_flush = [](const clap_host* h) { ++static_cast<Host*>(h->host_data)->flushRequests; };
        timers.register_timer = [](const clap_host* h, uint32_t ms, clap_id* id) {
            Host* self = static_cast<Host*>(h->host_data);
            ++self->registrations;
            self->period = ms;
            *id = self->next++;
            self->live.push_back(*id);
            return true;
        };
        timers.unregister_timer = [](const clap_host* h, clap_id id) {
            Host* self = static_cast<Host*>(h->host_data);
            // Counted before the lookup, so an unknown or already removed id raises the count too,
            // though the call returns false.
            ++self->unregistrations;
            auto it = std::find(self->live.begin(), self->live.end(), id);
            if (it == self->live.end()) return false;
            self->live.erase(it);
            return true;
        };
    }
    // A copy's host_data would still point at the original, so its callbacks would change the
    // original's counters and timers.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
};

// What the plug-in hands over in one flush, e.g. "b0 v0=-1 e0 ".
inline std::string flushed(const clap_plugin* p) {
    auto* params = static_cast<const clap_plugin_params*>(p->get_extension(p, CLAP_EXT_PARAMS));
    th::OutEvents out;
    params->flush(p, nullptr, &out.list);
    std::string s;
    char buf[64];
    for (size_t i = 0; i < out.evs.size(); ++i) {
        const clap_event_header& h = out.at(i);
        if (h.type == CLAP_EVENT_PARAM_VALUE) {
            const auto e = out.as<clap_event_param_value>(i);
            // Six significant digits: 0.12345678 comes out as 0.123457, so expected strings must
            // be written rounded.
            std::snprintf(buf, sizeof buf, "v%u=%.6g ", e.param_id, e.value);
        } else {
            const auto e = out.as<clap_event_param_gesture>(i);
            std::snprintf(buf, sizeof buf, "%c%u ", h.type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? 'b' : 'e', e.param_id);
        }
        s += buf;
    }
    return s;
}

}  // namespace gh
