// Drawing the whole editor: the panel picture with pointers, lit buttons, LEDs, the
// mode lever and hover highlights over it, then the strip with drive meters, status
// texts, the two small knobs, the response plot and the preset selector, and the value
// of a knob being dragged beside it.
#include "editor/fkw.h"
#include "editor/gui.h"
#include "editor/plot.h"

#include "core/params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace kvgui {

namespace {

const fkw::Rgb GOLD = {208, 154, 16};  // the hovered or dragged control, everywhere
const double LN50 = 3.912023005428146;  // the pivot knob spans 80 Hz..4 kHz, 50:1
const double DEG = M_PI / 180.0;

void ring(cairo_t* cr, double cx, double cy, double r, double lw, fkw::Rgb c) {
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0.0, 2.0 * M_PI);
    cairo_set_line_width(cr, lw);
    fkw::setRgb(cr, c);
    cairo_stroke(cr);
}

// The panel picture, rescaled only when the width changes.
void drawPicture(cairo_t* cr, Gui& g, double s) {
    if (!g.panelImg) return;
    if (!g.bgCache || g.bgScale != s) {
        if (g.bgCache) cairo_surface_destroy(g.bgCache);
        g.bgCache = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(std::ceil(1600.0 * s)),
                                               int(std::ceil(240.0 * s)));
        cairo_t* c = cairo_create(g.bgCache);
        cairo_scale(c, s, s);
        cairo_set_source_surface(c, g.panelImg, 0.0, 0.0);
        cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_GOOD);
        cairo_paint(c);
        cairo_destroy(c);
        g.bgScale = s;
    }
    cairo_set_source_surface(cr, g.bgCache, 0.0, 0.0);
    cairo_rectangle(cr, 0.0, 0.0, 1600.0 * s, 240.0 * s);
    cairo_fill(cr);
}

void drawButtons(cairo_t* cr, const Gui& g, double p3, double p4) {
    const long f = std::min(std::lround(p3), 2L);
    for (int i = 0; i < 3; ++i) {
        const Btn& b = KVBTN[i];
        const double left = b.x - b.w / 2.0, top = b.y - b.h / 2.0;
        const bool lit = i < 2 ? f == i + 1 : f >= 1 && p4 > 0.5;
        if (lit) {
            fkw::roundRect(cr, left, top, b.w, b.h, 4.0);
            fkw::setRgb(cr, {42, 39, 36});
            cairo_fill(cr);
            fkw::roundRect(cr, left + 3.0, top + 5.0, b.w - 6.0, b.h - 7.0, 3.0);
            fkw::setRgb(cr, {92, 88, 80});
            cairo_fill(cr);
        }
        if (g.hover == K_F1 + i) {
            fkw::roundRect(cr, left - 4.0, top - 4.0, b.w + 8.0, b.h + 8.0, 6.0);
            cairo_set_line_width(cr, 2.0);
            fkw::setRgb(cr, GOLD);
            cairo_stroke(cr);
        }
        if (lit) {
            // The LED with its glow on the plate.
            fkw::disc(cr, b.x, 112.0, 5.0, {255, 74, 46});
            cairo_pattern_t* glow = cairo_pattern_create_radial(b.x, 112.0, 2.0, b.x, 112.0, 16.0);
            cairo_pattern_add_color_stop_rgba(glow, 0.0, 1.0, 0.3, 0.18, 0.55);
            cairo_pattern_add_color_stop_rgba(glow, 1.0, 1.0, 0.3, 0.18, 0.0);
            cairo_arc(cr, b.x, 112.0, 16.0, 0.0, 2.0 * M_PI);
            cairo_set_source(cr, glow);
            cairo_fill(cr);
            cairo_pattern_destroy(glow);
        }
    }
}

// The lever points up in steps mode and down in smooth mode.
void drawLever(cairo_t* cr, const Gui& g, double p5) {
    const double x = 1400.0, y = 132.0, m = p5 > 0.5 ? 1.0 : -1.0;
    fkw::disc(cr, x, y, 13.0, {58, 54, 48});
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x, y + 30.0 * m);
    cairo_set_line_width(cr, 9.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    fkw::setRgb(cr, {216, 214, 207});
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    fkw::disc(cr, x, y + 30.0 * m, 7.0, {244, 243, 239});
    if (g.hover == K_LEVER) ring(cr, x, y, 40.0, 2.5, GOLD);
}

void drawPointers(cairo_t* cr, const Gui& g, const double* p) {
    const bool smooth = p[5] > 0.5;
    for (int k = 0; k < 4; ++k) {
        const Knob& kn = KVKNOB[k];
        const double v = p[KPARAM[k]];
        double deg = 0.0;  // 0 points up, clockwise positive
        switch (k) {
            case K_BASS: deg = double(std::lround(v)) * 45.0 - 135.0; break;
            case K_TILT: deg = (3.0 - (smooth ? v : double(std::lround(v)))) * 45.0 - 135.0; break;
            case K_BALANCE: deg = v * 150.0; break;
            default: deg = std::log(v / 80.0) * 300.0 / LN50 - 150.0; break;
        }
        cairo_save(cr);
        cairo_translate(cr, kn.x, kn.y);
        cairo_rotate(cr, deg * DEG);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        const fkw::Rgb ink = {239, 233, 218};
        cairo_move_to(cr, 0.0, -0.2 * kn.r);
        cairo_line_to(cr, 0.0, -0.82 * kn.r);
        cairo_set_line_width(cr, 6.0);
        fkw::setRgb(cr, ink, 0.28);
        cairo_stroke(cr);
        cairo_move_to(cr, 0.0, -0.2 * kn.r);
        cairo_line_to(cr, 0.0, -0.82 * kn.r);
        cairo_set_line_width(cr, 4.0);
        fkw::setRgb(cr, ink);
        cairo_stroke(cr);
        cairo_restore(cr);
        if (g.drag == k || g.hover == k) ring(cr, kn.x, kn.y, 1.12 * kn.r, 3.0, GOLD);
    }
}

void drawMeters(cairo_t* cr, const Gui& g) {
    static const char* const LABEL[2] = {"IC12 tilt / bass", "IC19 filter"};
    // The bars start at 160 and end at 460; labels drawn larger (small windows) push
    // their start right.
    fkw::font(cr, false, 12.0);
    const double x0 = std::max(160.0, 30.0 + fkw::textWidth(cr, LABEL[0]) + 10.0), bw = 460.0 - x0;
    for (int i = 0; i < 2; ++i) {
        const double y = 66.0 + 30.0 * i;
        double u = g.meter[i];
        if (!(u < 1.2)) u = 1.2;  // also NaN
        fkw::text(cr, 30.0, y + 13.0, LABEL[i], fkw::LEFT, false, 12.0, {154, 158, 166});
        cairo_rectangle(cr, x0, y, bw, 16.0);
        fkw::setRgb(cr, {35, 38, 43});
        cairo_fill(cr);
        fkw::Rgb c = {92, 196, 106};  // green up to half the clip voltage
        double w = bw * u;
        if (u >= 1.0) {
            c = {255, 80, 64};
            w = bw;
        } else if (u > 0.5) {
            c = {242, 193, 78};
        }
        cairo_rectangle(cr, x0, y, std::max(0.0, w), 16.0);
        fkw::setRgb(cr, c);
        cairo_fill(cr);
        fkw::text(cr, 472.0, y + 13.0, meterText(u).c_str(), fkw::LEFT, false, 12.0, {207, 209, 214});
    }
}

void drawTexts(cairo_t* cr, const Gui& g, const double* p) {
    fkw::text(cr, 16.0, 20.0, "PLUGIN VERSION 1.0", fkw::LEFT, false, 12.0, {108, 112, 121});
    if (g.statusText) {
        const std::string st = g.statusText();
        fkw::text(cr, 1184.0, 20.0, st.c_str(), fkw::RIGHT, false, 12.0, {141, 145, 154});
    }
    fkw::text(cr, 30.0, 52.0, "DRIVE", fkw::LEFT, true, 13.0, {220, 222, 226});
    char buf[64];

    // The tone row's baseline, 136 at its own size, moves down as much as its text grows
    // in small windows, clear of the small knobs' value texts above.
    const double y = 124.0 + fkw::textSize(12.0, fkw::unitPx(cr));
    const std::string tone = toneText(p);
    fkw::text(cr, 30.0, y, tone.c_str(), fkw::LEFT, false, 12.0, {220, 222, 226});

    // Pivot and balance follow the tone line, at 520 unless it is drawn wider.
    char bal[32];
    paramText(P_BALANCE, p[2], bal, sizeof bal);
    if (p[6] >= 1000.0)
        fkw::print(buf, sizeof buf, "pivot %.2f kHz \u00b7 balance %s", p[6] / 1000.0, bal);
    else
        fkw::print(buf, sizeof buf, "pivot %.0f Hz \u00b7 balance %s", p[6], bal);
    fkw::font(cr, false, 12.0);
    const double x = std::max(520.0, 30.0 + fkw::textWidth(cr, tone.c_str()) + 24.0);
    fkw::text(cr, x, y, buf, fkw::LEFT, false, 12.0, {154, 158, 166});
}

// The dragged knob's value beside it (centre cx, cy and radius r in the units drawn in,
// u window pixels a unit), on its right, or on its left where the right would cross the
// edge of an area right units wide.
void drawValueBox(cairo_t* cr, const std::string& s, double cx, double cy, double r, double u, double right) {
    const double f = fkw::textSize(13.0, u);
    fkw::font(cr, false, f);
    const double w = fkw::textWidth(cr, s.c_str()) + f, h = 1.7 * f;
    double x = cx + r + 0.4 * f;
    if (x + w > right - 4.0) x = cx - r - 0.4 * f - w;
    fkw::roundRect(cr, x, cy - h / 2.0, w, h, 4.0);
    fkw::setRgb(cr, {20, 22, 26}, 0.92);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1.5);
    fkw::setRgb(cr, GOLD);
    cairo_stroke(cr);
    fkw::text(cr, x + w / 2.0, cy + 0.36 * f, s.c_str(), fkw::CENTRE, false, f, {242, 242, 238});
}

void drawSmallKnobs(cairo_t* cr, const Gui& g, const double* p) {
    char buf[64];
    fkw::print(buf, sizeof buf, "%+.0f dB re 0.5 V", p[7]);
    fkw::smallKnobV(cr, 760.0, 62.0, (30.0 + p[7]) / 40.0, "LEVEL (0 dBFS)", buf, g.drag == K_LEVEL || g.hover == K_LEVEL,
                    false);
    fkw::print(buf, sizeof buf, "%+.1f dB", p[8]);
    fkw::smallKnobV(cr, 1120.0, 62.0, (p[8] + 24.0) / 48.0, "OUTPUT", buf, g.drag == K_OUTPUT || g.hover == K_OUTPUT,
                    false);
}

// The quality selector between the small knobs: three segments, the one that sounds
// lit, and below them its name and the rate the circuit runs at.
void drawQuality(cairo_t* cr, const Gui& g, const double* p) {
    static const char* const NAME[3] = {"Off", "2x", "4x"};
    const long q = std::min(2L, std::max(0L, std::lround(p[9])));
    for (int i = 0; i < 3; ++i) {
        const Btn& b = KVQUALITY[i];
        const double left = b.x - b.w / 2.0, top = b.y - b.h / 2.0;
        fkw::roundRect(cr, left, top, b.w, b.h, 4.0);
        fkw::setRgb(cr, i == q ? fkw::Rgb{220, 222, 226} : fkw::Rgb{35, 38, 43});
        cairo_fill_preserve(cr);
        cairo_set_line_width(cr, 1.5);
        fkw::setRgb(cr, {69, 71, 76});
        cairo_stroke(cr);
        fkw::text(cr, b.x, b.y + 5.0, NAME[i], fkw::CENTRE, i == q, 13.0,
                  i == q ? fkw::Rgb{25, 27, 31} : fkw::Rgb{154, 158, 166});
        if (g.hover == K_QUALITY + i) {
            fkw::roundRect(cr, left - 3.0, top - 3.0, b.w + 6.0, b.h + 6.0, 6.0);
            cairo_set_line_width(cr, 2.0);
            fkw::setRgb(cr, GOLD);
            cairo_stroke(cr);
        }
    }
    char buf[64];
    const double rate = g.hostRate ? g.hostRate() : 0.0;
    static const int FACTOR[3] = {1, 2, 4};
    if (rate > 0.0 && std::isfinite(rate))
        fkw::print(buf, sizeof buf, "circuit at %.1f kHz", rate * FACTOR[q] / 1000.0);
    else
        fkw::print(buf, sizeof buf, "%s", q == 0 ? "circuit at the host rate" : q == 1 ? "circuit at 2 x the rate"
                                                                                     : "circuit at 4 x the rate");
    fkw::text(cr, 940.0, 104.0, "OVERSAMPLING", fkw::CENTRE, true, 13.0, {220, 222, 226});
    fkw::text(cr, 940.0, 121.0, buf, fkw::CENTRE, false, 12.0, {207, 209, 214});
}

// The curves follow the tone parameters, the quality and the host's rate: level and
// output leave them alone.
void refreshCurves(Gui& g, const double* p) {
    std::string key;
    char buf[64];
    for (int i : {0, 1, 2, 3, 4, 5, 6, 9}) {
        std::snprintf(buf, sizeof buf, "%.4g|", p[i]);
        if (key.size() + std::char_traits<char>::length(buf) > 400) break;
        key += buf;
    }
    std::snprintf(buf, sizeof buf, "%.17g", g.hostRate ? g.hostRate() : 0.0);
    key += buf;
    if (g.getCurves && key != g.curveKey) {
        g.getCurves(g.cur, g.flat);
        g.curveKey = key;
    }
}

}  // namespace

std::string toneText(const double* p) {
    const bool smooth = p[5] > 0.5;
    const long bass = std::min(6L, std::max(0L, std::lround(p[1])));
    const long f = std::lround(p[3]);
    char buf[256];
    fkw::print(buf, sizeof buf, "BASS %s \u00b7 TILT %s%+.*f \u00b7 %s%s", BASSN[bass], "", smooth ? 2 : 0,
                  smooth ? p[0] : double(std::lround(p[0])),
                  f >= 2   ? "filter 2"
                  : f == 1 ? "filter 1"
                           : "no filter",
                  f >= 1 && p[4] > 0.5 ? " + slope" : "");
    return buf;
}

std::string meterText(double u) {
    if (u <= 0.5 && u < 0.001) return "\u2013";  // an en dash: nothing worth a figure
    char buf[32];
    fkw::print(buf, sizeof buf, "%.0f %%", 100.0 * u);
    return buf;
}

void Gui::drawTo(cairo_t* cr) {
    double p[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i) p[i] = getParam(i);
    const double s = width / 1600.0, t = width / 1200.0;

    cairo_save(cr);
    fkw::setRgb(cr, {10, 10, 10});
    cairo_paint(cr);

    drawPicture(cr, *this, s);

    cairo_save(cr);
    cairo_scale(cr, s, s);
    drawButtons(cr, *this, p[3], p[4]);
    drawLever(cr, *this, p[5]);
    drawPointers(cr, *this, p);
    if (drag >= 0 && drag < 4)
        drawValueBox(cr, knobText(*this, drag), KVKNOB[drag].x, KVKNOB[drag].y, 1.12 * KVKNOB[drag].r, s, 1600.0);
    cairo_restore(cr);

    cairo_save(cr);
    cairo_translate(cr, 0.0, 240.0 * s);
    cairo_scale(cr, t, t);
    cairo_rectangle(cr, 0.0, 0.0, 1200.0, 150.0);
    fkw::setRgb(cr, {25, 27, 31});
    cairo_fill(cr);
    cairo_rectangle(cr, 0.0, 0.0, 1200.0, 1.0);
    fkw::setRgb(cr, {42, 45, 51});
    cairo_fill(cr);
    drawTexts(cr, *this, p);
    drawMeters(cr, *this);
    drawSmallKnobs(cr, *this, p);
    drawQuality(cr, *this, p);
    refreshCurves(*this, p);
    cairo_save(cr);
    cairo_translate(cr, 0.0, 150.0);
    drawPlot(cr, cur, flat);
    cairo_restore(cr);
    if (drag == K_LEVEL || drag == K_OUTPUT)
        drawValueBox(cr, knobText(*this, drag), drag == K_LEVEL ? 760.0 : 1120.0, 62.0, 28.0, t, 1200.0);
    drawPresetSelector(cr, *this);
    cairo_restore(cr);

    cairo_restore(cr);
}

}  // namespace kvgui
