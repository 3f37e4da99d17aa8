// The probe's X11 UI: a child window of the host's ui:parent on its own X connection,
// driven by ui:idleInterface, painted in flat colours a screenshot test can check: the
// left half shows the gain port (red below -6 dB, green otherwise), the right half is
// always blue. Only ports connect it to the plug-in, as in the product.
#include <X11/Xlib.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

const char UI_URI[] = "urn:kv-test:probe#ui";
const int WIDTH = 240, HEIGHT = 120;

// The colours the host tests expect (tests/lv2/test_ui.cpp).
const unsigned long LOW_GAIN = 0xc03030, HIGH_GAIN = 0x30c030, FIXED = 0x3050c0;

struct ProbeUi {
    Display* dpy = nullptr;
    Window win = 0;
    GC gc = nullptr;
    float gain = 0.0f;
    bool dirty = true;
};

void paint(ProbeUi* u) {
    XSetForeground(u->dpy, u->gc, u->gain < -6.0f ? LOW_GAIN : HIGH_GAIN);
    XFillRectangle(u->dpy, u->win, u->gc, 0, 0, WIDTH / 2, HEIGHT);
    XSetForeground(u->dpy, u->gc, FIXED);
    XFillRectangle(u->dpy, u->win, u->gc, WIDTH / 2, 0, WIDTH - WIDTH / 2, HEIGHT);
    XFlush(u->dpy);
    u->dirty = false;
}

// ============================================================================
// UI (ui:X11UI): instantiate in the host's parent window, port events, cleanup.
// ============================================================================

LV2UI_Handle ui_instantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function,
                            LV2UI_Controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    Window parent = 0;
    const LV2UI_Resize* resize = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_UI__parent) == 0)
            parent = Window(reinterpret_cast<uintptr_t>(features[i]->data));
        else if (std::strcmp(features[i]->URI, LV2_UI__resize) == 0)
            resize = static_cast<const LV2UI_Resize*>(features[i]->data);
    }
    if (!parent) return nullptr;
    ProbeUi* u = new (std::nothrow) ProbeUi();
    if (!u) return nullptr;
    u->dpy = XOpenDisplay(nullptr);
    if (!u->dpy) {
        delete u;
        return nullptr;
    }
    u->win = XCreateSimpleWindow(u->dpy, parent, 0, 0, WIDTH, HEIGHT, 0, 0, FIXED);
    XSelectInput(u->dpy, u->win, ExposureMask | StructureNotifyMask);
    u->gc = XCreateGC(u->dpy, u->win, 0, nullptr);
    XMapWindow(u->dpy, u->win);
    // The host works with the window on its own X connection as soon as it has the id:
    // the server must have created it by then (XFlush alone leaves a race).
    XSync(u->dpy, False);
    if (resize) resize->ui_resize(resize->handle, WIDTH, HEIGHT);
    *widget = reinterpret_cast<LV2UI_Widget>(uintptr_t(u->win));
    return u;
}

void ui_cleanup(LV2UI_Handle h) {
    ProbeUi* u = static_cast<ProbeUi*>(h);
    XFreeGC(u->dpy, u->gc);
    XDestroyWindow(u->dpy, u->win);
    XCloseDisplay(u->dpy);
    delete u;
}

void ui_port_event(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    ProbeUi* u = static_cast<ProbeUi*>(h);
    if (port == 0 && format == 0 && size == sizeof(float)) {
        std::memcpy(&u->gain, buffer, sizeof(float));
        u->dirty = true;
    }
}

// ============================================================================
// Idle (ui:idleInterface): the host's GUI thread reads our X events and we repaint.
// ============================================================================

int ui_idle(LV2UI_Handle h) {
    ProbeUi* u = static_cast<ProbeUi*>(h);
    while (XPending(u->dpy)) {
        XEvent e;
        XNextEvent(u->dpy, &e);
        if (e.type == Expose || e.type == MapNotify) u->dirty = true;
    }
    if (u->dirty) paint(u);
    return 0;
}

const LV2UI_Idle_Interface IDLE = {ui_idle};

const void* ui_extension(const char* uri) { return std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &IDLE : nullptr; }

const LV2UI_Descriptor DESCRIPTOR = {UI_URI, ui_instantiate, ui_cleanup, ui_port_event, ui_extension};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &DESCRIPTOR : nullptr;
}
