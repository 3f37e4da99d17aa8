// The editor's event loop body, called from the host timer: drains the window's X
// events, turns presses, drags, wheel turns and hovering into parameter changes, reads
// the meters and redraws only when something visible changed and the window is shown.
#include "editor/gui.h"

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
                if (b.button == Button4 || b.button == Button5) {
                    const int k = hitKnob(width, b.x, b.y);
                    if (k < 0) break;
                    // Switched knobs move one detent per notch.
                    double step = WHEEL;
                    if (k == K_BASS || (k == K_TILT && !smooth())) step = 10.0 / 6.0;
                    setKnob(k, knobVal(k) + (b.button == Button4 ? step : -step));
                    redraw = true;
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
                        if (h == K_LEVER) {
                            const bool sm = smooth();
                            // Leaving smooth mode lands the tilt on its nearest step first.
                            if (sm) setParam(0, std::round(getParam(0)));
                            setParam(5, sm ? 0.0 : 1.0);
                            redraw = true;
                        } else if (h >= K_F1 && h <= K_SLOPE) {
                            clickBtn(h - K_F1);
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
                    // A panel knob travels its whole range over 250 px at width 1600.
                    const double r = drag < 50 ? 0.04 / (width / 1600.0) : 0.05 / (width / 1200.0);
                    setKnob(drag, dragVal + (dragY - m.y) * r);
                    redraw = true;
                } else {
                    int h = hitKnob(width, m.x, m.y);
                    if (h < 0) h = hitBtn(width, m.x, m.y);
                    if (h != hover) redraw = true;
                    hover = h;
                }
                break;
            }
            case LeaveNotify:
                if (hover >= 0) redraw = true;
                hover = -1;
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
    for (int i = 0; i < 9; ++i) {
        if (n >= 511) break;
        const int w = std::snprintf(key + n, sizeof key - n, "%.4g|", getParam(i));
        if (w > 0) n = std::min(sizeof key - 1, n + size_t(w));
    }
    if (n < 511) {
        const int w = std::snprintf(key + n, sizeof key - n, "%d|%d|%d|%.0f|%.0f", drag, hover, width,
                                    meter[0] * 50.0, meter[1] * 50.0);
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
