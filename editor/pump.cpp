// The editor's event loop body, called from the host timer: drains the window's X
// events, turns presses, drags, wheel turns and hovering into parameter changes, reads
// the meters and redraws only when something visible changed and the window is shown.
// Shift makes drags and wheel turns ten times finer; the keyboard stays the host's.
#include "editor/gui.h"

#include "core/params.h"

#include <cairo-xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace kvgui {

namespace {

// Double-clicks: two presses on the same knob within this time, seconds.
const double DOUBLE_CLICK = 0.35;
// One wheel notch, in knob positions (a fiftieth of the travel).
const double WHEEL = 0.2;
// Shift held: drags and wheel notches move this fraction of their plain travel.
const double FINE = 0.1;

// One step of a knob's value in knob positions: a wheel notch moves at least this far,
// so a fine notch never rounds back to where it started. The pivot has no steps.
double valueStep(const Gui& g, int k) {
    switch (k) {
        case K_BASS: return 10.0 / 6.0;                               // 7 positions
        case K_TILT: return g.smooth() ? 10.0 / 600.0 : 10.0 / 6.0;  // 0.01 of 6, or 7 steps
        case K_BALANCE: return 10.0 / 200.0;                         // 0.01 of -1..1
        case K_LEVEL: return 10.0 / 40.0;                            // 1 dB of 40
        case K_OUTPUT: return 10.0 / 96.0;                           // 0.5 dB of 48
        default: return 0.0;
    }
}

// A right-click on a knob: its default, as a double-click gives, in a gesture of its own
// (nothing at all when the knob is there already).
void resetKnob(Gui& g, int k) {
    const int32_t p = paramOf(k);
    const double v = g.knobTarget(k, defaultPos(k));
    if (p < 0 || v == g.getParam(p)) return;
    if (g.gesture) g.gesture(p, true);
    g.setParam(p, v);
    if (g.gesture) g.gesture(p, false);
}

// A press while the preset list is open belongs to the list: button 1 on a row loads
// that preset; anything but a press inside the list between rows closes it.
void menuPress(Gui& g, const XButtonEvent& b) {
    const int32_t row = menuRow(g.width, b.x, b.y);
    if (b.button == Button4 || b.button == Button5 || row == -1) return;
    if (b.button == Button1 && row >= 0) loadPreset(g, row);
    g.menuOpen = false;
    g.menuHover = -1;
}

}  // namespace

void present(Gui& g) {
    if (!g.surface) return;
    const int w = std::max(1, int(g.width)), h = std::max(1, int(g.height));
    if (!g.frame || cairo_image_surface_get_width(g.frame) != w || cairo_image_surface_get_height(g.frame) != h) {
        if (g.frame) cairo_surface_destroy(g.frame);
        g.frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    }
    cairo_t* c = cairo_create(g.frame);
    g.drawTo(c);
    cairo_destroy(c);
    cairo_surface_flush(g.frame);

    cairo_t* cr = cairo_create(g.surface);
    cairo_set_source_surface(cr, g.frame, 0.0, 0.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(g.surface);
    if (g.display) XFlush(g.display);
}

void Gui::endDrag() {
    if (drag < 0) return;
    if (gesture) gesture(paramOf(drag), false);
    drag = -1;
}

void Gui::pump() {
    if (!display) return;
    bool redraw = false;
    while (XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (window == 0) continue;
        if (ev.type == DestroyNotify && ev.xdestroywindow.window == window) {
            // The host tore our window down with its own (its parent went first).
            if (surface) cairo_surface_destroy(surface);
            surface = nullptr;
            window = 0;
            continue;
        }
        if (ev.xany.window != window) continue;
        switch (ev.type) {
            case ButtonPress: {
                const XButtonEvent& b = ev.xbutton;
                if (menuOpen) {
                    menuPress(*this, b);
                    redraw = true;
                } else if (b.button == Button4 || b.button == Button5) {
                    const int up = b.button == Button4 ? 1 : -1;
                    if (hitPreset(width, b.x, b.y) >= 0) {
                        stepPreset(*this, -up);  // up goes back through the list
                        redraw = true;
                        break;
                    }
                    const int k = hitKnob(width, b.x, b.y);
                    if (k < 0) break;
                    // Switched knobs move one detent per notch, whatever Shift says.
                    const bool fine = b.state & ShiftMask;
                    const double step = std::max(fine ? WHEEL * FINE : WHEEL, valueStep(*this, k));
                    setKnob(k, knobVal(k) + up * step, fine);
                    redraw = true;
                } else if (b.button == Button3) {
                    const int k = drag < 0 ? hitKnob(width, b.x, b.y) : -1;
                    if (k >= 0) {
                        resetKnob(*this, k);
                        redraw = true;
                    }
                } else if (b.button == Button1) {
                    const int k = hitKnob(width, b.x, b.y);
                    if (k >= 0) {
                        const double t = double(b.time) / 1000.0;
                        if (k == lastClickKnob && t - lastClickT < DOUBLE_CLICK) {
                            setKnob(k, defaultPos(k));
                        } else {
                            drag = k;
                            dragY = b.y;
                            dragVal = knobVal(k);
                            if (gesture) gesture(paramOf(k), true);
                        }
                        lastClickT = t;
                        lastClickKnob = k;
                        redraw = true;
                    } else {
                        const int h = hitBtn(width, b.x, b.y);
                        const int sel = hitPreset(width, b.x, b.y);
                        if (sel == K_PRESET_PREV || sel == K_PRESET_NEXT) {
                            stepPreset(*this, sel == K_PRESET_NEXT ? 1 : -1);
                            redraw = true;
                        } else if (sel == K_PRESET_NAME) {
                            menuOpen = true;
                            menuHover = -1;
                            redraw = true;
                        } else if (h == K_LEVER) {
                            const bool sm = smooth();
                            // Leaving smooth mode lands the tilt on its nearest step first.
                            if (sm) setParam(0, std::round(getParam(0)));
                            setParam(5, sm ? 0.0 : 1.0);
                            redraw = true;
                        } else if (h >= K_F1 && h <= K_SLOPE) {
                            clickBtn(h - K_F1);
                            redraw = true;
                        } else if (h >= K_QUALITY && h <= K_QUALITY + 2) {
                            clickQuality(h - K_QUALITY);
                            redraw = true;
                        }
                    }
                }
                break;
            }
            case ButtonRelease:
                if (ev.xbutton.button == Button1 && drag >= 0) {
                    endDrag();
                    redraw = true;
                }
                break;
            case MotionNotify: {
                const XMotionEvent& m = ev.xmotion;
                if (drag >= 0 && !(m.state & Button1Mask)) {
                    // The release never reached us (it happened while the window was
                    // unmapped, or another client broke the grab): the drag is over.
                    endDrag();
                    redraw = true;
                }
                if (drag >= 0) {
                    // A panel knob travels its whole range over 250 px at width 1600;
                    // with Shift held, each pixel counts a tenth (from where it is).
                    const bool fine = m.state & ShiftMask;
                    const double r = drag < 50 ? 0.04 / (width / 1600.0) : 0.05 / (width / 1200.0);
                    dragVal += (dragY - m.y) * r * (fine ? FINE : 1.0);
                    dragY = m.y;
                    setKnob(drag, dragVal, fine);
                    redraw = true;
                } else if (menuOpen) {
                    const int32_t row = std::max(-1, menuRow(width, m.x, m.y));
                    if (row != menuHover || hover != -1) redraw = true;
                    menuHover = row;
                    hover = -1;
                } else {
                    int h = hitKnob(width, m.x, m.y);
                    if (h < 0) h = hitBtn(width, m.x, m.y);
                    if (h < 0) h = hitPreset(width, m.x, m.y);
                    if (h != hover) redraw = true;
                    hover = h;
                }
                break;
            }
            case LeaveNotify:
                if (hover >= 0 || menuHover >= 0) redraw = true;
                hover = -1;
                menuHover = -1;
                break;
            case Expose: redraw = true; break;
            default: break;
        }
    }
    if (window == 0) return;
    if (getMeters) getMeters(meter);  // also while hidden: the meters fall as they would shown
    if (!shown) return;

    // Everything visible, as text: parameters, mouse state, width, meters in 2 % steps
    // and the status line. An unchanged key means an unchanged picture.
    char key[512];
    size_t n = 0;
    key[0] = 0;
    for (int i = 0; i < N_PARAMS; ++i) {
        if (n >= 511) break;
        const int w = std::snprintf(key + n, sizeof key - n, "%.4g|", getParam(i));
        if (w > 0) n = std::min(sizeof key - 1, n + size_t(w));
    }
    if (n < 511) {
        const int w = std::snprintf(key + n, sizeof key - n, "%d|%d|%d|%.0f|%.0f|%d|%d", drag, hover, width,
                                    meter[0] * 50.0, meter[1] * 50.0, menuOpen ? 1 : 0, menuHover);
        if (w > 0) n = std::min(sizeof key - 1, n + size_t(w));
    }
    std::string k(key, n);
    if (statusText) k += statusText();
    if (redraw || k != drawKey) {
        drawKey = k;
        if (surface) present(*this);
    }
}

}  // namespace kvgui
