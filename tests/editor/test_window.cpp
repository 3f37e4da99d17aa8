// The editor window's own bookkeeping, seen from inside the instance: the panel
// picture is decoded once per panel, caches go with their window, and an unreachable
// X server leaves nothing behind.
#include <gtest/gtest.h>  // before Xlib, whose macro None clashes with gtest

#include "editor/status.h"
#include "plugin/editor_ext.h"
#include "editor/fkx.h"
#include "editor/gui.h"
#include "gui_host.h"

#include <cstdlib>
#include <string>

namespace {

struct Window_ : ::testing::Test {
    gh::Host host;
    const clap_plugin* p = nullptr;
    Plugin* pl = nullptr;
    void SetUp() override {
        p = FACTORY.create_plugin(&FACTORY, &host.host, DESC.id);
        ASSERT_NE(p, nullptr);
        pl = self(p);
    }
    void TearDown() override {
        if (p) p->destroy(p);
    }
    bool parent(unsigned long w) {
        clap_window win{CLAP_WINDOW_API_X11, {}};
        win.x11 = w;
        return g_set_parent(p, &win);
    }
};

TEST_F(Window_, ReparentingKeepsThePanelPictureAndDropsTheWindowCaches) {
    ASSERT_TRUE(g_create(p, "x11", false));
    ASSERT_TRUE(parent(0));
    ASSERT_TRUE(g_show(p));
    kvgui::Gui* g = pl->gui;
    cairo_surface_t* img = g->panelImg;
    ASSERT_NE(img, nullptr);
    ASSERT_NE(g->bgCache, nullptr);  // show drew
    const unsigned long first = g->window;
    ASSERT_TRUE(parent(0));
    EXPECT_EQ(g->panelImg, img) << "decoded again";
    EXPECT_EQ(g->bgCache, nullptr);
    EXPECT_NE(g->window, first);
    EXPECT_EQ(g->width, 1400);
    EXPECT_EQ(g->height, 735);

    // A new editor is a new panel: its picture is decoded at its first parenting.
    g_destroy(p);
    EXPECT_EQ(pl->gui, nullptr);
    EXPECT_NE(pl->dpy, nullptr) << "the connection stays for the next editor";
    EXPECT_TRUE(fkx::regHas(pl->dpy));
    ASSERT_TRUE(g_create(p, "x11", false));
    EXPECT_EQ(pl->gui->panelImg, nullptr);
    ASSERT_TRUE(parent(0));
    EXPECT_NE(pl->gui->panelImg, nullptr);

    // The instance's end closes the connection and takes it out of the registry.
    Display* d = pl->dpy;
    editorTeardown(*pl);
    EXPECT_EQ(pl->gui, nullptr);
    EXPECT_EQ(pl->dpy, nullptr);
    EXPECT_FALSE(fkx::regHas(d));
}

TEST_F(Window_, NoXServerMeansNoEditorAndNothingLeftOpen) {
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", ":9999", 1);  // nobody listens there
    EXPECT_FALSE(g_create(p, "x11", false));
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(pl->dpy, nullptr);
    EXPECT_EQ(pl->gui, nullptr);
    EXPECT_EQ(host.registrations, 0);
    EXPECT_FALSE(parent(0));
    EXPECT_FALSE(g_show(p));
}

}  // namespace
