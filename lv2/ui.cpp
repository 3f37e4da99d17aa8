// The LV2 edition's X11 UI: the same panel, meters, plot and status line as the CLAP
// editor, talking to the plugin only through ports (no instance access). Parameter
// ports it writes through the host; their values, the drive meters and the load come
// back as port events. The host drives it through the idle interface.
#include "core/params.h"
#include "editor/fkx.h"
#include "editor/gui.h"
#include "editor/status.h"
#include "editor/xwindow.h"
#include "lv2/ports.h"

#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

struct Lv2TiltUi {
    bool stereo = true;  // the plugin it shows: its ports beyond the first nine differ
    Display* dpy = nullptr;
    std::unique_ptr<kvgui::Gui> gui;
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Resize* hostResize = nullptr;
    const LV2UI_Touch* touch = nullptr;
    double par[N_PARAMS];
    double drive[2] = {0.0, 0.0};  // latest values of the drive ports
    double meterHold[2] = {0.0, 0.0};
    double cpu = 0.0;
    double rate = 0.0;  // the host's sample rate when its options give it (status line and plot)
    double scale = 1.0;  // the host's UI scale, else the desktop's
    kvgui::StatusHold status;
};

const LV2_Feature* feature(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0) return features[i];
    return nullptr;
}

// A float option of the host (the sample rate for the status line, the UI scale), or 0.
double floatOption(const LV2_Feature* const* features, const char* uri) {
    const LV2_Feature* m = feature(features, LV2_URID__map);
    const LV2_Feature* o = feature(features, LV2_OPTIONS__options);
    if (!m || !o || !m->data || !o->data) return 0.0;
    const auto* map = static_cast<const LV2_URID_Map*>(m->data);
    const LV2_URID key = map->map(map->handle, uri);
    const LV2_URID atomFloat = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Float");
    for (auto* opt = static_cast<const LV2_Options_Option*>(o->data); opt->key; ++opt)
        if (opt->key == key && opt->type == atomFloat && opt->size == sizeof(float) && opt->value)
            return double(*static_cast<const float*>(opt->value));
    return 0.0;
}

void bindPanel(Lv2TiltUi* u) {
    kvgui::Gui& g = *u->gui;
    g.getParam = [u](int id) { return id >= 0 && id < N_PARAMS ? u->par[id] : 0.0; };
    g.setParam = [u](int id, double v) {
        if (id < 0 || id >= N_PARAMS) return;
        v = clampParam(id, v);
        if (v == u->par[id]) return;
        u->par[id] = v;
        const float f = float(v);
        u->write(u->controller, kvlv2::paramPort(id, u->stereo), sizeof(float), 0, &f);
    };
    g.gesture = [u](int id, bool begin) {
        if (u->touch && id >= 0 && id < N_PARAMS) u->touch->touch(u->touch->handle, kvlv2::paramPort(id, u->stereo), begin);
    };
    g.statusText = [u]() { return u->status.text; };
    g.getMeters = [u](double* m) {
        // The shown value falls by 15 % per tick unless the port reports a higher peak.
        for (int i = 0; i < 2; ++i) {
            u->meterHold[i] = std::max(u->meterHold[i] * 0.85, u->drive[i]);
            m[i] = u->meterHold[i];
        }
    };
    g.hostRate = [u]() { return u->rate; };  // 0 when the host's options do not give it: the analog plot
    kvgui::computeCurvesFromParams(g);
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
    std::unique_ptr<Lv2TiltUi> u;
    try {
        u.reset(new Lv2TiltUi);
        u->gui.reset(new kvgui::Gui);
    } catch (...) {
        return nullptr;
    }
    u->write = write;
    u->controller = controller;
    u->stereo = !pluginUri || std::strcmp(pluginUri, kvlv2::URI_MONO) != 0;
    for (int i = 0; i < N_PARAMS; ++i) u->par[i] = PD[i].def;
    if (const LV2_Feature* f = feature(features, LV2_UI__resize)) u->hostResize = static_cast<const LV2UI_Resize*>(f->data);
    if (const LV2_Feature* f = feature(features, LV2_UI__touch)) u->touch = static_cast<const LV2UI_Touch*>(f->data);
    u->rate = floatOption(features, LV2_PARAMETERS__sampleRate);
    Window parent = 0;
    if (const LV2_Feature* f = feature(features, LV2_UI__parent)) parent = Window(reinterpret_cast<uintptr_t>(f->data));

    u->dpy = XOpenDisplay(nullptr);
    if (!u->dpy) return nullptr;
    fkx::regAdd(u->dpy);
    bindPanel(u.get());
    // The host's scale when it gives one, else the desktop's; it multiplies the default
    // size and the limits.
    const double hostScale = floatOption(features, LV2_UI__scaleFactor);
    u->scale = hostScale >= 0.25 && hostScale <= 8.0 ? hostScale : kvgui::xftScale(u->dpy);
    const int w = int(std::lround(1400.0 * u->scale)), h = int(std::lround(w * double(kvgui::ASPECT_H) / kvgui::ASPECT_W));
    bool ok = false;
    {
        fkx::Guard guard(u->dpy);
        ok = kvgui::openWindow(*u->gui, u->dpy, parent, w, h);
        if (ok) kvgui::showWindow(*u->gui, true);
    }
    if (!ok) {
        fkx::regRemove(u->dpy);
        XCloseDisplay(u->dpy);
        return nullptr;
    }
    if (u->hostResize && u->hostResize->ui_resize) u->hostResize->ui_resize(u->hostResize->handle, w, h);
    *widget = reinterpret_cast<LV2UI_Widget>(uintptr_t(u->gui->window));
    return u.release();
}

void cleanup(LV2UI_Handle h) {
    auto* u = static_cast<Lv2TiltUi*>(h);
    {
        fkx::Guard guard(u->dpy);
        kvgui::dropWindow(*u->gui);
        u->gui.reset();
        XSync(u->dpy, False);
    }
    fkx::regRemove(u->dpy);
    XCloseDisplay(u->dpy);
    delete u;
}

void portEvent(LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    auto* u = static_cast<Lv2TiltUi*>(h);
    if (format != 0 || size != sizeof(float) || !buffer) return;
    const double v = double(*static_cast<const float*>(buffer));
    if (std::isnan(v)) return;
    const int32_t id = kvlv2::portParam(port, u->stereo);
    if (id >= 0)
        u->par[id] = clampParam(id, v);
    else if (port == kvlv2::PORT_DRIVE_IN)
        u->drive[0] = v;
    else if (port == kvlv2::PORT_DRIVE_OUT)
        u->drive[1] = v;
    else if (port == kvlv2::PORT_CPU)
        u->cpu = v;
}

// One tick: the status line, then the panel reads its X events and redraws what
// changed. 0: keep calling.
int idle(LV2UI_Handle h) {
    auto* u = static_cast<Lv2TiltUi*>(h);
    try {
        fkx::Guard guard(u->dpy);
        // Silent input shows as a load of zero: the plugin stops simulating.
        kvgui::refreshStatus(u->status, u->cpu, u->rate, false);
        u->gui->pump();
    } catch (...) {
    }
    return 0;
}

int resize(LV2UI_Feature_Handle h, int w, int hgt) {
    auto* u = static_cast<Lv2TiltUi*>(h);
    const double W = std::min(kvgui::MAX_W * u->scale, std::max(kvgui::MIN_W * u->scale, double(w)));
    (void)hgt;  // the width decides; the height follows the aspect
    fkx::Guard guard(u->dpy);
    kvgui::resizeWindow(*u->gui, int(W), int(std::lround(W * kvgui::ASPECT_H / kvgui::ASPECT_W)));
    return 0;
}

const LV2UI_Idle_Interface IDLE = {idle};
const LV2UI_Resize RESIZE = {nullptr, resize};

const void* extensionData(const char* uri) {
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &IDLE;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &RESIZE;
    return nullptr;
}

const LV2UI_Descriptor DESCRIPTOR = {kvlv2::URI_UI, instantiate, cleanup, portEvent, extensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? &DESCRIPTOR : nullptr;
}
