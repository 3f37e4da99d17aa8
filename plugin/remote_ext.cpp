// Remote-controls extension ("clap.remote-controls/2"): the pages a host maps onto a
// hardware controller's eight knobs. The first page holds the eight controls a user
// plays with (the panel's knobs and switches in reading order); the second holds the
// two that set up how the circuit runs. Every parameter is on exactly one page.
#include "core/params.h"
#include "plugin/plugin.h"

#include <cstdio>
#include <cstring>

namespace {

struct RemotePage {
    const char* name;
    clap_id ids[CLAP_REMOTE_CONTROLS_COUNT];
};

constexpr clap_id NONE = CLAP_INVALID_ID;

const RemotePage PAGES[] = {
    {"Tone", {P_TILT, P_PIVOT, P_BASS, P_BALANCE, P_FILTER, P_SLOPE, P_LEVEL, P_OUTPUT}},
    {"Setup", {P_MODE, P_OVERSAMPLING, NONE, NONE, NONE, NONE, NONE, NONE}},
};
constexpr uint32_t N_PAGES = sizeof(PAGES) / sizeof(PAGES[0]);

uint32_t rc_count(const clap_plugin*) { return N_PAGES; }

bool rc_get(const clap_plugin*, uint32_t index, clap_remote_controls_page* page) {
    if (!page || index >= N_PAGES) return false;
    std::memset(page, 0, sizeof(*page));
    std::snprintf(page->section_name, sizeof(page->section_name), "%s", "Korvane Tilt");
    page->page_id = index;
    std::snprintf(page->page_name, sizeof(page->page_name), "%s", PAGES[index].name);
    for (uint32_t k = 0; k < CLAP_REMOTE_CONTROLS_COUNT; ++k) page->param_ids[k] = PAGES[index].ids[k];
    return true;
}

}  // namespace

const clap_plugin_remote_controls EXT_REMOTE_CONTROLS = {rc_count, rc_get};
