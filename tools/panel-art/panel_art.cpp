// Generates the editor's front-panel picture (1600 × 240, one pixel per panel unit):
// brushed plate, printed legends and scales, knob caps, buttons, LED lenses and the
// toggle's nut, written as a baseline JPEG for the plug-in to embed.
//
//   kv-panel-art assets/kvpanel.jpg [--png preview.png] [--guides guides.png]
//                                   [--sim simulated.png]
//
// --png writes the same picture losslessly; --guides overlays the control outlines the
// editor hit-tests and draws; --sim paints pointers, lit buttons, LEDs and the lever
// the way the editor does, to judge the picture in use. Keep those out of the repo.
//
// The control positions below must match the editor's layout tables: knob centres and
// radius, button rectangles, the LED row and the lever mount.
#include "art_kit.h"
#include "jpeg_out.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace kvart;

namespace {

const double PI = 3.14159265358979323846;
const int W = 1600, H = 240;

struct KnobPos {
    double x, y, r;
};
// bass, tilt, balance, tilt pivot
const KnobPos KNOB[4] = {{380, 132, 30}, {580, 132, 30}, {770, 132, 30}, {1250, 132, 30}};
struct BtnPos {
    double x, y, w, h;
};
// F1, F2, SLOPE
const BtnPos BTN[3] = {{920, 160, 52, 30}, {1000, 160, 52, 30}, {1080, 160, 52, 30}};
const char* const BTN_LABEL[3] = {"F1", "F2", "SLOPE"};
const double LED_Y = 112;
const double LEVER_X = 1400, LEVER_Y = 132;

// The circuit's natural tilt pivot with the default component values; the pivot knob
// snaps to it, so the scale marks it.
const double NATURAL_PIVOT = 847.13;

const Rgb INK = rgb8(33, 33, 36);      // printed legends
const Rgb INK_SOFT = rgb8(74, 74, 78);  // secondary legends
const Rgb ACCENT = rgb8(176, 46, 30);   // the maker's red, used sparingly

// Angle of the pivot knob for a frequency, as the editor turns its pointer.
double pivotDeg(double f) { return std::log(f / 80.0) * 300.0 / std::log(50.0) - 150.0; }

// Cairo's arc angle for a scale angle (0 up, clockwise).
double cairoAngle(double deg) { return (deg - 90.0) * PI / 180.0; }

void tick(cairo_t* cr, const KnobPos& k, double deg, double r0, double r1, double width) {
    double x0, y0, x1, y1;
    polar(k.x, k.y, r0, deg, &x0, &y0);
    polar(k.x, k.y, r1, deg, &x1, &y1);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_source_rgb(cr, INK.r, INK.g, INK.b);
    cairo_stroke(cr);
}

void scaleArc(cairo_t* cr, const KnobPos& k, double r, double deg0, double deg1) {
    cairo_new_path(cr);
    cairo_arc(cr, k.x, k.y, r, cairoAngle(deg0), cairoAngle(deg1));
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgb(cr, INK.r, INK.g, INK.b);
    cairo_stroke(cr);
}

// A legend centred on a point of the scale at radius r.
void scaleText(cairo_t* cr, const KnobPos& k, double r, double deg, const char* s,
               double size = 11.5, bool bold = false, Rgb c = INK) {
    double x, y;
    polar(k.x, k.y, r, deg, &x, &y);
    text(cr, s, x, y, size, bold, 0, 0, true, c);
}

// Section title above a control, flanked by two short printed rules.
void title(cairo_t* cr, double cx, const char* s, double rule = 26) {
    const double y = 50;
    const double w = textWidth(cr, s, 13, true, 2.6);
    text(cr, s, cx, y, 13, true, 2.6, 0, false, INK);
    if (rule > 0) {
        cairo_set_line_width(cr, 1.0);
        cairo_set_source_rgb(cr, INK.r, INK.g, INK.b);
        cairo_move_to(cr, cx - w / 2 - 10 - rule, y - 4.5);
        cairo_line_to(cr, cx - w / 2 - 10, y - 4.5);
        cairo_move_to(cr, cx + w / 2 + 10, y - 4.5);
        cairo_line_to(cr, cx + w / 2 + 10 + rule, y - 4.5);
        cairo_stroke(cr);
    }
}

// An engraved line: a dark cut with its lit lower/right lip.
void groove(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.40);
    cairo_stroke(cr);
    const bool vertical = std::fabs(x1 - x0) < std::fabs(y1 - y0);
    const double ox = vertical ? 1 : 0, oy = vertical ? 0 : 1;
    cairo_move_to(cr, x0 + ox, y0 + oy);
    cairo_line_to(cr, x1 + ox, y1 + oy);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
    cairo_stroke(cr);
}

void drawBassScale(cairo_t* cr) {
    const KnobPos& k = KNOB[0];
    const char* lab[7] = {"300", "170", "100", "0", "+3", "+6", "+9"};
    scaleArc(cr, k, 37, -135, -45);
    scaleArc(cr, k, 37, 45, 135);
    for (int i = 0; i < 7; ++i) {
        const double deg = i * 45.0 - 135.0;
        tick(cr, k, deg, 37, i == 3 ? 45 : 43, i == 3 ? 2.0 : 1.5);
        scaleText(cr, k, i == 3 ? 53 : 52, deg, lab[i], 11.5, i == 3);
    }
    // What the two halves of the travel do.
    text(cr, "STEP Hz", k.x - 40, 200, 9.5, true, 1.2, 0, false, INK_SOFT);
    text(cr, "LIFT dB", k.x + 40, 200, 9.5, true, 1.2, 0, false, INK_SOFT);
    title(cr, k.x, "BASS");
}

void drawTiltScale(cairo_t* cr) {
    const KnobPos& k = KNOB[1];
    const char* lab[7] = {"3", "2", "1", "0", "1", "2", "3"};
    // A wedge each side that widens with the amount of tilt.
    for (int side = -1; side <= 1; side += 2) {
        const double a0 = 8.0 * side, a1 = 135.0 * side;
        cairo_new_path(cr);
        const int n = 48;
        for (int i = 0; i <= n; ++i) {
            const double a = a0 + (a1 - a0) * i / n;
            double x, y;
            polar(k.x, k.y, 37.0, a, &x, &y);
            cairo_line_to(cr, x, y);
        }
        for (int i = n; i >= 0; --i) {
            const double a = a0 + (a1 - a0) * i / n;
            double x, y;
            polar(k.x, k.y, 37.0 + 0.6 + 3.2 * i / n, a, &x, &y);
            cairo_line_to(cr, x, y);
        }
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, INK.r, INK.g, INK.b);
        cairo_fill(cr);
    }
    for (int i = 0; i < 7; ++i) {
        const double deg = i * 45.0 - 135.0;
        tick(cr, k, deg, 37, i == 3 ? 45 : 43.5, i == 3 ? 2.0 : 1.5);
        scaleText(cr, k, i == 3 ? 53 : 52, deg, lab[i], 12, i == 3);
    }
    text(cr, "BRIGHT", k.x - 40, 200, 9.5, true, 1.2, 0, false, INK_SOFT);
    text(cr, "WARM", k.x + 40, 200, 9.5, true, 1.2, 0, false, INK_SOFT);
    title(cr, k.x, "TILT");
}

void drawBalanceScale(cairo_t* cr) {
    const KnobPos& k = KNOB[2];
    scaleArc(cr, k, 37, -150, 150);
    for (int i = -5; i <= 5; ++i) {
        const double deg = i * 30.0;
        const bool major = i == 0 || i == -5 || i == 5;
        tick(cr, k, deg, 37, major ? 45 : 41.5, major ? 2.0 : 1.2);
    }
    scaleText(cr, k, 53, -150, "L", 13, true);
    scaleText(cr, k, 53, 150, "R", 13, true);
    // Centre detent marker.
    double x, y;
    polar(k.x, k.y, 49, 0, &x, &y);
    cairo_move_to(cr, x, y + 1);
    cairo_line_to(cr, x - 4, y - 5);
    cairo_line_to(cr, x + 4, y - 5);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, INK.r, INK.g, INK.b);
    cairo_fill(cr);
    title(cr, k.x, "BALANCE", 18);
}

void drawPivotScale(cairo_t* cr) {
    const KnobPos& k = KNOB[3];
    scaleArc(cr, k, 37, -150, 150);
    const double minor[] = {90, 150, 300, 400, 600, 700, 800, 900, 1500, 3000};
    for (double f : minor) tick(cr, k, pivotDeg(f), 37, 41, 1.1);
    struct Lab {
        double f;
        const char* s;
    };
    const Lab major[] = {{80, "80"}, {100, nullptr}, {200, "200"}, {500, "500"},
                         {1000, "1k"}, {2000, "2k"}, {4000, "4k"}};
    for (const Lab& m : major) {
        tick(cr, k, pivotDeg(m.f), 37, 44, 1.6);
        if (m.s) scaleText(cr, k, 53, pivotDeg(m.f), m.s, 11);
    }
    // The natural pivot, in the maker's red: a filled pip outside the ring.
    const double a = pivotDeg(NATURAL_PIVOT);
    double x0, y0, x1, y1, x2, y2;
    polar(k.x, k.y, 37.5, a, &x0, &y0);
    polar(k.x, k.y, 46.0, a - 4.2, &x1, &y1);
    polar(k.x, k.y, 46.0, a + 4.2, &x2, &y2);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, ACCENT.r, ACCENT.g, ACCENT.b);
    cairo_fill(cr);
    text(cr, "Hz", k.x, 186, 10, false, 0, 0, true, INK_SOFT);
    title(cr, k.x, "PIVOT");
}

void drawFilterLegends(cairo_t* cr) {
    for (int i = 0; i < 3; ++i) text(cr, BTN_LABEL[i], BTN[i].x, 94, 11.5, true, 1.0, 0, false, INK);
    title(cr, BTN[1].x, "FILTER", 60);
}

void drawLeverLegends(cairo_t* cr) {
    text(cr, "steps", LEVER_X, 76, 11.5, false, 0.6, 0, false, INK);
    text(cr, "smooth", LEVER_X, 198, 11.5, false, 0.6, 0, false, INK);
    title(cr, LEVER_X, "MODE", 0);
}

// The dark escutcheon behind the toggle, so the pale lever reads in both positions.
void leverPlate(cairo_t* cr, bool shadowOnly) {
    const double w = 48, h = 96, x = LEVER_X - w / 2, y = LEVER_Y - h / 2, r = w / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + r, y + r, r, PI, 2 * PI);
    cairo_arc(cr, x + r, y + h - r, r, 0, PI);
    cairo_close_path(cr);
    if (shadowOnly) {
        cairo_fill(cr);
        return;
    }
    cairo_pattern_t* p = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.17, 0.17, 0.18);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.07, 0.07, 0.075);
    cairo_set_source(cr, p);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(p);
    cairo_set_line_width(cr, 1.2);
    cairo_pattern_t* e = cairo_pattern_create_linear(0, y, 0, y + h);
    cairo_pattern_add_color_stop_rgba(e, 0, 1, 1, 1, 0.45);
    cairo_pattern_add_color_stop_rgba(e, 0.5, 1, 1, 1, 0.05);
    cairo_pattern_add_color_stop_rgba(e, 1, 0, 0, 0, 0.5);
    cairo_set_source(cr, e);
    cairo_stroke(cr);
    cairo_pattern_destroy(e);
}

void drawBrand(cairo_t* cr) {
    const double x = 44, y = 122, size = 31;
    // The name in two weights: the family bold, the model light.
    text(cr, "Korvane", x, y, size, true, -0.3, -1, false, INK);
    const double w1 = textWidth(cr, "Korvane ", size, true, -0.3);
    text(cr, "Tilt", x + w1, y, size, false, -0.3, -1, false, INK);
    const double w = w1 + textWidth(cr, "Tilt", size, false, -0.3);
    cairo_rectangle(cr, x, 136, w, 2);
    cairo_set_source_rgb(cr, ACCENT.r, ACCENT.g, ACCENT.b);
    cairo_fill(cr);
    text(cr, "STEREO TONE SECTION", x, 158, 9.5, true, 2.4, -1, false, INK_SOFT);
}

void drawMaker(cairo_t* cr) {
    const double cx = 1522, cy = 112;
    // A small struck badge: ring and a lowercase f.
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, 17, 0, 2 * PI);
    cairo_set_line_width(cr, 2.0);
    cairo_set_source_rgb(cr, INK.r, INK.g, INK.b);
    cairo_stroke(cr);
    cairo_arc(cr, cx, cy, 12.5, 0, 2 * PI);
    cairo_set_source_rgb(cr, ACCENT.r, ACCENT.g, ACCENT.b);
    cairo_fill(cr);
    text(cr, "f", cx + 0.5, cy, 17, true, 0, 0, true, rgb8(236, 232, 224));
    text(cr, "ferrowick", cx, 152, 12.5, true, 0.8, 0, false, INK);
}

void drawPrinted(cairo_t* cr) {
    drawBrand(cr);
    drawBassScale(cr);
    drawTiltScale(cr);
    drawBalanceScale(cr);
    drawFilterLegends(cr);
    drawPivotScale(cr);
    drawLeverLegends(cr);
    drawMaker(cr);
    groove(cr, 304, 22, 304, 218);
    groove(cr, 1458, 22, 1458, 218);
}

const double SCREW[4][3] = {{20, 22, 28}, {20, 218, 71}, {1580, 22, 112}, {1580, 218, 9}};

void traceParts(cairo_t* cr, double dx, double dy) {
    for (const KnobPos& k : KNOB) {
        cairo_arc(cr, k.x + dx, k.y + dy, k.r, 0, 2 * PI);
        cairo_fill(cr);
    }
    for (const BtnPos& b : BTN) {
        cairo_arc(cr, b.x + dx * 0.3, LED_Y + dy * 0.3, 7.6, 0, 2 * PI);
        cairo_fill(cr);
    }
    cairo_arc(cr, LEVER_X + dx * 0.5, LEVER_Y + dy * 0.5, 18, 0, 2 * PI);
    cairo_fill(cr);
    cairo_save(cr);
    cairo_translate(cr, dx * 0.4, dy * 0.4);
    leverPlate(cr, true);
    cairo_restore(cr);
    for (const auto& s : SCREW) {
        cairo_arc(cr, s[0] + dx * 0.3, s[1] + dy * 0.3, 7, 0, 2 * PI);
        cairo_fill(cr);
    }
}

void drawParts(cairo_t* cr) {
    // Soft cast shadow and a tight contact shadow, both away from the key light.
    Shadow soft = shadowBegin(W, H);
    traceParts(soft.cr, 3, 6);
    shadowEnd(soft, cr, 4.5, 0.42);
    Shadow contact = shadowBegin(W, H);
    traceParts(contact.cr, 0.6, 1.5);
    shadowEnd(contact, cr, 1.2, 0.45);

    leverPlate(cr, false);
    toggleNut(cr, LEVER_X, LEVER_Y, 28);
    for (const BtnPos& b : BTN) {
        buttonCap(cr, b.x, b.y, b.w, b.h);
        ledLens(cr, b.x, LED_Y);
    }
    for (const KnobPos& k : KNOB) knobCap(cr, k.x, k.y, k.r);
    for (const auto& s : SCREW) screw(cr, s[0], s[1], 7, s[2]);
}

cairo_surface_t* copyOf(cairo_surface_t* img) {
    cairo_surface_t* c = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(c);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return c;
}

// Outlines of everything the editor places on the picture.
void drawGuides(cairo_t* cr) {
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 0, 0.9, 1, 0.9);
    for (const KnobPos& k : KNOB) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, k.x, k.y, k.r, 0, 2 * PI);
        cairo_new_sub_path(cr);
        cairo_arc(cr, k.x, k.y, 1.12 * k.r, 0, 2 * PI);
        cairo_move_to(cr, k.x - 4, k.y);
        cairo_line_to(cr, k.x + 4, k.y);
        cairo_move_to(cr, k.x, k.y - 4);
        cairo_line_to(cr, k.x, k.y + 4);
    }
    for (const BtnPos& b : BTN) {
        cairo_rectangle(cr, b.x - b.w / 2, b.y - b.h / 2, b.w, b.h);
        cairo_new_sub_path(cr);
        cairo_arc(cr, b.x, LED_Y, 5, 0, 2 * PI);
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, LEVER_X, LEVER_Y, 13, 0, 2 * PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, LEVER_X, LEVER_Y, 40, 0, 2 * PI);
    cairo_stroke(cr);
    // Hit areas (dashed): knobs radius 39, buttons ±29 × ±18.
    const double dash[2] = {3, 3};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_source_rgba(cr, 1, 0.2, 0.8, 0.9);
    for (const KnobPos& k : KNOB) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, k.x, k.y, 39, 0, 2 * PI);
    }
    for (const BtnPos& b : BTN) cairo_rectangle(cr, b.x - 29, b.y - 18, 58, 36);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
}

// What the editor paints over the picture, with a few sample settings: bass at
// "lift +6 dB", tilt at +2, balance centre, pivot at the natural pivot, filter 2 with
// slope, lever in steps mode, the tilt knob hovered.
void drawSimulated(cairo_t* cr) {
    const double deg[4] = {5 * 45.0 - 135, (3 - 2) * 45.0 - 135, 0.0, pivotDeg(NATURAL_PIVOT)};
    for (int k = 0; k < 4; ++k) {
        const KnobPos& p = KNOB[k];
        cairo_save(cr);
        cairo_translate(cr, p.x, p.y);
        cairo_rotate(cr, deg[k] * PI / 180);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, 0, -0.2 * p.r);
        cairo_line_to(cr, 0, -0.82 * p.r);
        cairo_set_source_rgba(cr, 239 / 255.0, 233 / 255.0, 218 / 255.0, 0.28);
        cairo_set_line_width(cr, 6);
        cairo_stroke_preserve(cr);
        cairo_set_source_rgb(cr, 239 / 255.0, 233 / 255.0, 218 / 255.0);
        cairo_set_line_width(cr, 4);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, KNOB[1].x, KNOB[1].y, 1.12 * KNOB[1].r, 0, 2 * PI);
    cairo_set_source_rgb(cr, 208 / 255.0, 154 / 255.0, 16 / 255.0);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    for (int i = 1; i < 3; ++i) {
        const BtnPos& b = BTN[i];
        const double l = b.x - b.w / 2, t = b.y - b.h / 2;
        auto rr = [&](double x, double y, double w, double h, double r) {
            cairo_new_sub_path(cr);
            cairo_arc(cr, x + w - r, y + r, r, -PI / 2, 0);
            cairo_arc(cr, x + w - r, y + h - r, r, 0, PI / 2);
            cairo_arc(cr, x + r, y + h - r, r, PI / 2, PI);
            cairo_arc(cr, x + r, y + r, r, PI, 1.5 * PI);
            cairo_close_path(cr);
        };
        rr(l, t, b.w, b.h, 4);
        cairo_set_source_rgb(cr, 42 / 255.0, 39 / 255.0, 36 / 255.0);
        cairo_fill(cr);
        rr(l + 3, t + 5, b.w - 6, b.h - 7, 3);
        cairo_set_source_rgb(cr, 92 / 255.0, 88 / 255.0, 80 / 255.0);
        cairo_fill(cr);
        cairo_arc(cr, b.x, LED_Y, 5, 0, 2 * PI);
        cairo_set_source_rgb(cr, 1.0, 74 / 255.0, 46 / 255.0);
        cairo_fill(cr);
        cairo_pattern_t* g = cairo_pattern_create_radial(b.x, LED_Y, 2, b.x, LED_Y, 16);
        cairo_pattern_add_color_stop_rgba(g, 0, 1.0, 0.3, 0.18, 0.55);
        cairo_pattern_add_color_stop_rgba(g, 1, 1.0, 0.3, 0.18, 0.0);
        cairo_arc(cr, b.x, LED_Y, 16, 0, 2 * PI);
        cairo_set_source(cr, g);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
    }
    const double m = -1;  // steps: the lever points up
    cairo_arc(cr, LEVER_X, LEVER_Y, 13, 0, 2 * PI);
    cairo_set_source_rgb(cr, 58 / 255.0, 54 / 255.0, 48 / 255.0);
    cairo_fill(cr);
    cairo_move_to(cr, LEVER_X, LEVER_Y);
    cairo_line_to(cr, LEVER_X, LEVER_Y + 30 * m);
    cairo_set_line_width(cr, 9);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgb(cr, 216 / 255.0, 214 / 255.0, 207 / 255.0);
    cairo_stroke(cr);
    cairo_arc(cr, LEVER_X, LEVER_Y + 30 * m, 7, 0, 2 * PI);
    cairo_set_source_rgb(cr, 244 / 255.0, 243 / 255.0, 239 / 255.0);
    cairo_fill(cr);
}

bool writeVariant(cairo_surface_t* img, const char* path, void (*overlay)(cairo_t*)) {
    cairo_surface_t* c = copyOf(img);
    if (overlay) {
        cairo_t* cr = cairo_create(c);
        overlay(cr);
        cairo_destroy(cr);
    }
    const bool ok = cairo_surface_write_to_png(c, path) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(c);
    if (!ok) std::fprintf(stderr, "kv-panel-art: cannot write %s\n", path);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* out = nullptr;
    const char* png = nullptr;
    const char* guides = nullptr;
    const char* sim = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--png") && i + 1 < argc) png = argv[++i];
        else if (!std::strcmp(argv[i], "--guides") && i + 1 < argc) guides = argv[++i];
        else if (!std::strcmp(argv[i], "--sim") && i + 1 < argc) sim = argv[++i];
        else if (argv[i][0] != '-' && !out) out = argv[i];
        else {
            std::fprintf(stderr, "usage: %s OUT.jpg [--png P.png] [--guides G.png] [--sim S.png]\n",
                         argv[0]);
            return 2;
        }
    }
    if (!out) {
        std::fprintf(stderr, "usage: %s OUT.jpg [--png P.png] [--guides G.png] [--sim S.png]\n",
                     argv[0]);
        return 2;
    }

    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    Rng rng{0x6b76706e6c303031ull};
    metalPlate(img, rng, rgb8(255, 253, 248));
    cairo_t* cr = cairo_create(img);
    drawPrinted(cr);
    drawParts(cr);
    cairo_destroy(cr);

    int rc = 0;
    if (!writeJpeg(img, out, 90)) {
        std::fprintf(stderr, "kv-panel-art: cannot write %s\n", out);
        rc = 1;
    }
    if (png && !writeVariant(img, png, nullptr)) rc = 1;
    if (guides && !writeVariant(img, guides, drawGuides)) rc = 1;
    if (sim && !writeVariant(img, sim, drawSimulated)) rc = 1;
    cairo_surface_destroy(img);
    // Return cairo's caches and pools, so a leak checker sees only real leaks.
    cairo_debug_reset_static_data();
    return rc;
}
