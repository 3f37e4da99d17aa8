// Number formatting and the cairo drawing helpers shared by the panel, the strip and
// the plot.
#include "editor/fkw.h"

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace fkw {

// Returns what vsnprintf returns: the length the whole text needs, so a result of cap or more
// means buf holds a cut text. If newlocale fails, c is null and the text is formatted in the
// caller's current locale.
int print(char* buf, size_t cap, const char* format, ...) {
    // Made once and kept for the process (glibc hands out its built-in C locale here).
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // The thread's own locale for the length of one call, then the caller's again.
    const locale_t prev = c ? uselocale(c) : locale_t(0);
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, cap, format, ap);
    va_end(ap);
    if (c) uselocale(prev);
    return n;
}

void setRgb(cairo_t* cr, Rgb c, double alpha) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

double textSize(double size, double pxPerUnit) {
    // At 0.5 pixels a unit, 12 becomes max(12, 9 / 0.5) = 18 units. A scale of zero or less keeps
    // size and avoids the division.
    return pxPerUnit > 0.0 ? std::fmax(size, MIN_TEXT_PX / pxPerUnit) : size;
}

double unitPx(cairo_t* cr) {
    // A distance ignores translation, and its length survives rotation. Only the vertical unit is
    // measured, so the scale must be the same both ways.
    double dx = 0.0, dy = 1.0;
    cairo_user_to_device_distance(cr, &dx, &dy);
    return std::hypot(dx, dy);
}

void font(cairo_t* cr, bool bold, double size) {
    // Passing in a size that textSize has already raised is harmless, since the same floor applies
    // again.
    size = textSize(size, unitPx(cr));
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

double textWidth(cairo_t* cr, const char* s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    // This is the inked width, not the pen's advance, so trailing spaces add nothing.
    return e.width;
}

void text(cairo_t* cr, double x, double y, const char* s, Align a, bool bold, double size, Rgb c) {
    font(cr, bold, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    // With width 40 and bearing 2, right-aligned at 100, the pen goes to 58 and the ink spans 60
    // to 100.
    double px = x - e.x_bearing;
    if (a == CENTRE) px -= e.width / 2.0;
    if (a == RIGHT) px -= e.width;
    setRgb(cr, c);
    cairo_move_to(cr, px, y);
    cairo_show_text(cr, s);
    cairo_new_path(cr);  // show_text leaves the pen at the end of the text
}

void roundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    const double q = M_PI / 2.0;
    // Starts a sub-path so no line runs in from an earlier point. Cairo joins the four arcs with
    // the straight sides, and the path is left for the caller to fill or stroke. r must not exceed
    // half of w or h.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -q, 0.0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0.0, q);
    cairo_arc(cr, x + r, y + h - r, r, q, 2.0 * q);
    cairo_arc(cr, x + r, y + r, r, 2.0 * q, 3.0 * q);
    cairo_close_path(cr);
}

void disc(cairo_t* cr, double cx, double cy, double r, Rgb c) {
    // Drops any path the caller had pending, which the fill would otherwise include.
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0.0, 2.0 * M_PI);
    setRgb(cr, c);
    cairo_fill(cr);
}

void smallKnobV(cairo_t* cr, double cx, double cy, double pos, const char* label, const char* value, bool hot,
                bool dim) {
    disc(cr, cx, cy, 22.0, {12, 12, 12});
    cairo_arc(cr, cx, cy, 22.0, 0.0, 2.0 * M_PI);
    cairo_set_line_width(cr, 1.5);
    setRgb(cr, {69, 71, 76});
    cairo_stroke(cr);

    // 300 degrees of travel, centred on straight up.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    // A level of 0 dB arrives as pos 0.75 and turns the pointer 75 degrees clockwise. pos is not
    // limited here.
    cairo_rotate(cr, (pos * 300.0 - 150.0) * M_PI / 180.0);
    cairo_move_to(cr, 0.0, -6.0);
    cairo_line_to(cr, 0.0, -19.0);
    cairo_set_line_width(cr, 4.0);
    setRgb(cr, {242, 242, 238});
    cairo_stroke(cr);
    cairo_restore(cr);

    if (hot) {
        cairo_arc(cr, cx, cy, 28.0, 0.0, 2.0 * M_PI);
        cairo_set_line_width(cr, 3.0);
        setRgb(cr, {255, 211, 77});
        cairo_stroke(cr);
    }

    const Rgb grey = {106, 106, 104};
    text(cr, cx, cy + 42.0, label, CENTRE, true, 13.0, dim ? grey : Rgb{220, 222, 226});
    text(cr, cx, cy + 59.0, value, CENTRE, false, 12.0, dim ? grey : Rgb{207, 209, 214});
}

}  // namespace fkw
