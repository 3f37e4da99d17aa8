// The editor's scale: the host's set_scale multiplies the default size and the size
// limits; where the host says nothing, the X server's Xft.dpi resource gives it; a size
// the host has set stays as it is.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "editor/xwindow.h"
#include "gui_host.h"
#include "util.h"
#include "xserver.h"

#include <X11/Xatom.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

struct ScaledEditor {
    gh::Host host;
    std::unique_ptr<th::Instance> inst;
    const clap_plugin_gui* gui = nullptr;
    ScaledEditor() : inst(std::make_unique<th::Instance>(bundle().factory, &host.host)) {
        gui = static_cast<const clap_plugin_gui*>(inst->p->get_extension(inst->p, CLAP_EXT_GUI));
    }
    std::pair<uint32_t, uint32_t> size() {
        uint32_t w = 0, h = 0;
        gui->get_size(inst->p, &w, &h);
        return {w, h};
    }
    std::pair<uint32_t, uint32_t> adjusted(uint32_t w) {
        uint32_t h = 1;
        gui->adjust_size(inst->p, &w, &h);
        return {w, h};
    }
    ~ScaledEditor() { gui->destroy(inst->p); }
};

// Sets (or with null removes) the server's resource database, as xrdb does.
void setResources(const char* text) {
    Display* d = XOpenDisplay(xt::displayName().c_str());
    ASSERT_NE(d, nullptr);
    const Atom rm = XInternAtom(d, "RESOURCE_MANAGER", False);
    if (text)
        XChangeProperty(d, DefaultRootWindow(d), rm, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text), int(std::strlen(text)));
    else
        XDeleteProperty(d, DefaultRootWindow(d), rm);
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace

TEST(Scale, HostScaleMultipliesDefaultAndLimits) {
    struct Case {
        double scale;
        uint32_t w, h, minW, maxW;
    };
    const Case cases[] = {{1.0, 1400, 735, 700, 2600}, {1.5, 2100, 1103, 1050, 3900}, {2.0, 2800, 1470, 1400, 5200}};
    for (const Case& c : cases) {
        ScaledEditor e;
        ASSERT_TRUE(e.gui->create(e.inst->p, CLAP_WINDOW_API_X11, false));
        ASSERT_TRUE(e.gui->set_scale(e.inst->p, c.scale)) << c.scale;
        EXPECT_EQ(e.size(), std::make_pair(c.w, c.h)) << "scale " << c.scale;
        EXPECT_EQ(e.adjusted(10).first, c.minW) << "scale " << c.scale;
        EXPECT_EQ(e.adjusted(100000).first, c.maxW) << "scale " << c.scale;
        // A size the host set is kept through a later scale.
        ASSERT_TRUE(e.gui->set_size(e.inst->p, 1600, 840));
        ASSERT_TRUE(e.gui->set_scale(e.inst->p, 3.0));
        EXPECT_EQ(e.size(), std::make_pair(1600u, 840u));
    }
    ScaledEditor e;
    ASSERT_TRUE(e.gui->create(e.inst->p, CLAP_WINDOW_API_X11, false));
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY), 100.0}) EXPECT_FALSE(e.gui->set_scale(e.inst->p, bad)) << bad;
    EXPECT_EQ(e.size(), std::make_pair(1400u, 735u));
}

TEST(Scale, XftDpiGivesTheScaleWhenTheHostSaysNothing) {
    struct Case {
        const char* resources;
        uint32_t w;
    };
    const Case cases[] = {{"Xft.dpi:\t192\n", 2800}, {"Xft.antialias:\t1\nXft.dpi:\t144\n", 2100},
                          {"Xft.dpi:\tnonsense\n", 1400}, {nullptr, 1400}, {"Xft.dpi:\t48\n", 1400}};
    for (const Case& c : cases) {
        setResources(c.resources);
        ScaledEditor e;
        ASSERT_TRUE(e.gui->create(e.inst->p, CLAP_WINDOW_API_X11, false));
        EXPECT_EQ(e.size().first, c.w) << (c.resources ? c.resources : "no resources");
    }
    // The host's scale wins over the desktop's.
    setResources("Xft.dpi:\t192\n");
    ScaledEditor e;
    ASSERT_TRUE(e.gui->create(e.inst->p, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(e.gui->set_scale(e.inst->p, 1.0));
    EXPECT_EQ(e.size().first, 1400u);
    setResources(nullptr);
}
