// The response plot: frequency and level grids with their labels, the flat curve
// dashed, the current curve solid, and the legend.
#include "editor/plot.h"

#include "editor/fkw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kvgui {

namespace {

// The natural log of 1000, so log(hz / 20) / LN1000 runs from 0 at 20 Hz to 1 at 20 kHz.
const double LN1000 = 6.907755278982137;  // the plot spans three decades from 20 Hz
// Y grows downward: Y0 is the top edge, where the highest level lies, and Y1 the bottom.
const double X0 = 58.0, X1 = 1182.0, Y0 = 36.0, Y1 = 260.0;
const fkw::Rgb LABEL = {154, 158, 166};
const fkw::Rgb LEGEND = {200, 204, 212};
const fkw::Rgb CURVE = {77, 163, 255};
const fkw::Rgb FLAT = {141, 145, 154};
const double DASH[2] = {8.0, 6.0};

void vline(cairo_t* cr, double x, fkw::Rgb c) {
    cairo_move_to(cr, x, Y0);
    cairo_line_to(cr, x, Y1);
    cairo_set_line_width(cr, 1.0);
    fkw::setRgb(cr, c);
    // Stroking also clears the path, so the next line starts from nothing.
    cairo_stroke(cr);
}

// Curve point i of 160 sits on the logarithmic grid the curves are computed on; a
// NaN point (beyond the host's Nyquist frequency) ends the curve there.
void curvePath(cairo_t* cr, const PlotRange& r, const std::vector<double>& v) {
    // Only the path is built here; the caller sets width, colour and dash, then strokes it.
    cairo_new_path(cr);
    bool open = false;
    for (size_t i = 0; i < v.size(); ++i) {
        // Tested before the clamp below, which would turn a NaN into Y0 and draw a line along the
        // top edge.
        if (std::isnan(v[i])) {
            open = false;
            continue;
        }
        // The divisor is fixed, so a shorter vector stops early instead of stretching: point 0 is
        // at x 58, point 53 at 432.67 (200 Hz) and point 159 at 1182.
        const double x = X0 + (X1 - X0) * double(i) / 159.0;
        const double y = std::min(Y1, std::max(Y0, plotY(r, v[i])));
        if (!open)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
        open = true;
    }
}

}  // namespace

// One range serves both curves, so they can be compared. With values from -31 to 13 dB, lo is 5 *
// floor(-34 / 5) = -35 and hi is 5 * ceil(16 / 5) = 20: span 55, step 5. Without a real value the
// defaults stand.
PlotRange plotRange(const std::vector<double>& cur, const std::vector<double>& flat) {
    PlotRange r{-25.0, 15.0, 40.0, 5.0};
    double mn = 0.0, mx = 0.0;
    bool any = false;
    for (const std::vector<double>* c : {&cur, &flat})
        for (double v : *c) {
            if (std::isnan(v)) continue;  // a point that does not exist
            mn = any ? std::min(mn, v) : v;
            mx = any ? std::max(mx, v) : v;
            any = true;
        }
    if (any) {
        r.lo = std::min(-25.0, 5.0 * std::floor((mn - 3.0) / 5.0));
        r.hi = std::max(15.0, 5.0 * std::ceil((mx + 3.0) / 5.0));
    }
    // At least 40, since lo is never above -25 nor hi below 15; plotY divides by it.
    r.span = r.hi - r.lo;
    r.step = r.span > 60.0 ? 10.0 : 5.0;
    return r;
}

// Needs hz above 0 and does not clamp: 200 Hz is a third of the way, x 432.67.
double plotX(double hz) { return X0 + (X1 - X0) * std::log(hz / 20.0) / LN1000; }

// Not clamped either; curvePath does that. On the default range 0 dB gives 260 - 25 * 224 / 40 =
// 120.
double plotY(const PlotRange& r, double dB) { return Y1 - (dB - r.lo) * (Y1 - Y0) / r.span; }

void drawPlot(cairo_t* cr, const std::vector<double>& cur, const std::vector<double>& flat) {
    cairo_rectangle(cr, 0.0, 0.0, 1200.0, 300.0);
    fkw::setRgb(cr, {20, 22, 26});
    cairo_fill(cr);
    fkw::text(cr, 58.0, 22.0, "FREQUENCY RESPONSE  (small signal, left channel)", fkw::LEFT, true, 13.0, LEGEND);

    const PlotRange r = plotRange(cur, flat);

    // Minor frequency lines: 1..9 times each decade inside 20 Hz..20 kHz.
    for (double dec = 10.0; dec <= 10000.0; dec *= 10.0) {
        // Stopping at 9 leaves the tenth multiple to the next decade, so no line is drawn twice.
        // The first decade starts at 20 Hz, the last ends at 20 kHz.
        for (int k = 1; k <= 9; ++k) {
            const double f = k * dec;
            if (f < 20.0) continue;
            if (f > 20000.0) break;
            vline(cr, plotX(f), {35, 38, 43});
        }
    }

    // Level lines; the 0 dB line is brighter.
    char buf[32];
    // For finite curves d stays a multiple of 5, exact in a double, so comparing it with 0.0 needs
    // no tolerance.
    for (double d = r.lo; d <= r.hi + 1e-9; d += r.step) {
        const double y = plotY(r, d);
        cairo_move_to(cr, X0, y);
        cairo_line_to(cr, X1, y);
        cairo_set_line_width(cr, 1.0);
        fkw::setRgb(cr, d == 0.0 ? fkw::Rgb{90, 94, 102} : fkw::Rgb{42, 45, 51});
        cairo_stroke(cr);
        // The signed format would print zero as "+0".
        if (d == 0.0)
            std::snprintf(buf, sizeof buf, "0");
        else
            fkw::print(buf, sizeof buf, "%+.0f", d);
        fkw::text(cr, 50.0, y + 4.0, buf, fkw::RIGHT, false, 12.0, LABEL);
    }

    // These frequencies are also minor lines; drawn later, the brighter lines cover them.
    static const double MAJOR[10] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    static const char* const MAJOR_TXT[10] = {"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"};
    for (int i = 0; i < 10; ++i) {
        vline(cr, plotX(MAJOR[i]), {58, 62, 70});
        fkw::text(cr, plotX(MAJOR[i]), 277.0, MAJOR_TXT[i], fkw::CENTRE, false, 12.0, LABEL);
    }
    fkw::text(cr, 620.0, 294.0, "Hz", fkw::CENTRE, false, 12.0, LABEL);
    // The label is turned to read upwards, centred on the box's middle, y 148; the restore keeps
    // the rotation from what follows.
    cairo_save(cr);
    cairo_translate(cr, 18.0, 148.0);
    cairo_rotate(cr, -M_PI / 2.0);
    fkw::text(cr, 0.0, 4.0, "dB", fkw::CENTRE, false, 12.0, LABEL);
    cairo_restore(cr);

    // Drawn first, so the current curve lies on top where they meet.
    if (!flat.empty()) {
        curvePath(cr, r, flat);
        cairo_set_line_width(cr, 2.0);
        fkw::setRgb(cr, FLAT);
        cairo_set_dash(cr, DASH, 2, 0.0);
        cairo_stroke(cr);
        // The dash stays in the context after a stroke; without this reset the current curve would
        // be dashed too.
        cairo_set_dash(cr, nullptr, 0, 0.0);
    }
    if (!cur.empty()) {
        curvePath(cr, r, cur);
        cairo_set_line_width(cr, 3.0);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        fkw::setRgb(cr, CURVE);
        cairo_stroke(cr);
    }

    // Legend, right-aligned to the axis box.
    fkw::font(cr, false, 12.0);
    const double wf = fkw::textWidth(cr, "flat, filters off");
    const double wc = fkw::textWidth(cr, "current setting");
    const double x8 = X1 - wf;
    // Placed from the right: the first label ends at X1 - wf - 46, 8 units before the dashed
    // sample starts.
    const double x16 = X1 - wf - 44.0 - wc - 40.0;
    cairo_move_to(cr, x16, 18.0);
    cairo_line_to(cr, x16 + 30.0, 18.0);
    cairo_set_line_width(cr, 3.0);
    fkw::setRgb(cr, CURVE);
    cairo_stroke(cr);
    fkw::text(cr, x16 + 38.0, 22.0, "current setting", fkw::LEFT, false, 12.0, LEGEND);
    cairo_move_to(cr, x8 - 38.0, 18.0);
    cairo_line_to(cr, x8 - 8.0, 18.0);
    cairo_set_line_width(cr, 2.0);
    fkw::setRgb(cr, FLAT);
    cairo_set_dash(cr, DASH, 2, 0.0);
    cairo_stroke(cr);
    // Hands the context back with solid lines.
    cairo_set_dash(cr, nullptr, 0, 0.0);
    fkw::text(cr, x8, 22.0, "flat, filters off", fkw::LEFT, false, 12.0, LEGEND);
}

}  // namespace kvgui
