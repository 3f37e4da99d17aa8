// The panel's controls: their tables, where the mouse hits them, and the mapping
// between a knob's position (0..10 over its travel) and its parameter's value, with
// the detents, snaps and steps of each knob; the quality selector's clicks.
#include "editor/gui.h"

#include "core/params.h"

#include <algorithm>
#include <cmath>

namespace kvgui {

const Knob KVKNOB[4] = {{380, 132, 30}, {580, 132, 30}, {770, 132, 30}, {1250, 132, 30}};
const Btn KVBTN[3] = {{920, 160, 52, 30}, {1000, 160, 52, 30}, {1080, 160, 52, 30}};
const int32_t KPARAM[4] = {1, 0, 2, 6};  // bass, tilt, balance, tilt pivot
const char* const BASSN[7] = {"step 300 Hz", "step 170 Hz", "step 100 Hz", "0 dB",
                              "lift +3 dB",  "lift +6 dB",  "lift +9 dB"};
// Between the two small knobs of the strip, level with them.
const Btn KVQUALITY[3] = {{890, 62, 46, 26}, {940, 62, 46, 26}, {990, 62, 46, 26}};

namespace {
const double LN50 = 3.912023005428146;  // pivot knob: 80 Hz..4 kHz
// The knob of the natural pivot, ln(847.13 / 80) * 10 / ln 50.
const double PIVOT_POS = 6.032243490918245;
}  // namespace

Gui::~Gui() {
    if (bgCache) cairo_surface_destroy(bgCache);
    if (panelImg) cairo_surface_destroy(panelImg);
    if (frame) cairo_surface_destroy(frame);
}

double defaultPos(int id) { return id == K_PIVOT ? PIVOT_POS : 5.0; }

int32_t paramOf(int id) {
    if (id >= 0 && id <= 3) return KPARAM[id];
    if (id == K_LEVEL) return 7;
    if (id == K_OUTPUT) return 8;
    return -1;
}

bool Gui::smooth() const { return getParam(5) > 0.5; }

int32_t Gui::hitKnob(int w, double x, double y) const {
    const double s = w / 1600.0, t = w / 1200.0;
    const double px = x / s, py = y / s;
    auto near = [](double ax, double ay, double bx, double by, double r2) {
        return (ax - bx) * (ax - bx) + (ay - by) * (ay - by) <= r2;
    };
    // The hit circles are larger than the drawn knobs (radius 39 against 30).
    int32_t hit = -1;
    for (int k = 0; k < 3 && hit < 0; ++k)
        if (near(px, py, KVKNOB[k].x, KVKNOB[k].y, 1521.0)) hit = k;
    if (hit < 0) {
        const double sx = x / t, sy = (y - 240.0 * s) / t;
        if (near(sx, sy, 760.0, 62.0, 1024.0))
            hit = K_LEVEL;
        else if (near(sx, sy, 1120.0, 62.0, 1024.0))
            hit = K_OUTPUT;
    }
    if (near(px, py, KVKNOB[3].x, KVKNOB[3].y, 1521.0)) hit = K_PIVOT;
    return hit;
}

int32_t Gui::hitBtn(int w, double x, double y) const {
    const double s = w / 1600.0;
    const double px = x / s, py = y / s;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(px - KVBTN[i].x) <= 29.0 && std::fabs(py - 160.0) <= 18.0) return K_F1 + i;
    if (std::hypot(px - 1400.0, py - 132.0) < 40.0) return K_LEVER;
    // The quality selector, in strip units: each segment and half the gap beside it.
    const double t = w / 1200.0;
    const double sx = x / t, sy = (y - 240.0 * s) / t;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(sx - KVQUALITY[i].x) <= 25.0 && std::fabs(sy - KVQUALITY[i].y) <= 15.0) return K_QUALITY + i;
    return -1;
}

void Gui::clickBtn(int b) {
    const long f = std::min(std::lround(getParam(3)), 2L);
    if (f < 1) {
        if (b < 2) setParam(3, b + 1);  // SLOPE alone does nothing while no filter runs
        return;
    }
    if (b == 2) {
        setParam(4, getParam(4) > 0.5 ? 0.0 : 1.0);
    } else if (f == b + 1) {
        setParam(3, 0.0);  // the active filter's button switches the filter off, and its slope
        setParam(4, 0.0);
    } else {
        setParam(3, b + 1);
    }
}

void Gui::clickQuality(int q) {
    if (q >= 0 && q <= 2) setParam(9, double(q));
}

double Gui::knobVal(int id) const {
    const double b = getParam(paramOf(id));
    switch (id) {
        case K_BASS: return b / 6.0 * 10.0;
        case K_TILT: return (3.0 - b) / 6.0 * 10.0;
        case K_BALANCE: return (b + 1.0) * 5.0;
        case K_PIVOT: return std::log(b / 80.0) * 10.0 / LN50;
        case K_LEVEL: return (b + 30.0) / 40.0 * 10.0;
        case K_OUTPUT: return (b + 24.0) / 48.0 * 10.0;
        default: return 0.0;
    }
}

double Gui::knobTarget(int id, double v, bool fine) const {
    if (v >= 10.0)
        v = 10.0;
    else if (v <= 0.0)
        v = 0.0;
    double val = 0.0;
    switch (id) {
        case K_BASS: val = std::round(v / 10.0 * 6.0); break;
        case K_TILT: {
            const double t = 3.0 - v / 10.0 * 6.0;
            val = smooth() ? std::round(100.0 * t) / 100.0 : std::round(t);
            break;
        }
        case K_BALANCE:
            val = std::round((v / 5.0 - 1.0) * 100.0) / 100.0;
            if (!fine && v > 0.0 && v < 10.0 && std::fabs(val) < 0.03) val = 0.0;  // centre detent
            break;
        case K_PIVOT: {
            const double f = 80.0 * std::pow(50.0, v / 10.0);
            // Within 2 % (in log terms) of the natural pivot the knob lands on it exactly.
            val = !fine && std::fabs(std::log(f / PIVOT_NATURAL)) < 0.02 ? PIVOT_NATURAL : f;
            break;
        }
        case K_LEVEL: val = std::round(40.0 * v / 10.0 - 30.0); break;  // 1 dB steps
        case K_OUTPUT: val = std::round((48.0 * v / 10.0 - 24.0) * 2.0) * 0.5; break;  // 0.5 dB steps
        default: break;
    }
    return val;
}

std::string knobText(const Gui& g, int id) {
    const int32_t p = paramOf(id);
    if (p < 0) return std::string();
    char buf[96];
    paramText(p, g.getParam(p), buf, sizeof buf);
    return buf;
}

void Gui::setKnob(int id, double v, bool fine) {
    if (paramOf(id) >= 0) setParam(paramOf(id), knobTarget(id, v, fine));
}

}  // namespace kvgui
