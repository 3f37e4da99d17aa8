// Drawing kit for the front-panel artwork: a seeded random source, the brushed-metal
// plate, soft shadows, and the hardware parts (knob caps, push buttons, LED lenses,
// toggle nut, screws) plus printed text. Everything is deterministic for a given seed.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace kvart {

// splitmix64: tiny, seedable, and identical on every platform, so the artwork is
// byte-for-byte reproducible.
struct Rng {
    uint64_t s = 0;
    uint64_t next();
    double uni();    // [0, 1)
    double sym();    // [-1, 1)
    double gauss();  // approximately normal, unit variance (sum of four uniforms)
};

struct Rgb {
    double r, g, b;  // 0..1
};

inline Rgb rgb8(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

// Polar point on a control scale: 0 degrees points up, positive angles turn clockwise,
// the same convention the editor uses when it rotates a knob pointer.
void polar(double cx, double cy, double r, double deg, double* x, double* y);

// Brushed, lightly anodised aluminium written straight into an RGB24 image surface:
// horizontal brush streaks of several lengths, a broad sheen, vignetting and the
// chamfered plate edge.
void metalPlate(cairo_surface_t* img, Rng& rng, Rgb tint);

// Soft drop shadows: shapes are traced into a coverage mask with `cr` (an A8 context
// from shadowBegin), then blurred and laid onto the target darkening only.
struct Shadow {
    cairo_surface_t* mask = nullptr;
    cairo_t* cr = nullptr;
};
Shadow shadowBegin(int w, int h);
void shadowEnd(Shadow& sh, cairo_t* target, double blur, double alpha);

// A dark fluted knob cap of radius r centred on (cx, cy), rendered per pixel with
// supersampling. The face is left clear so the editor's pointer reads on top of it.
void knobCap(cairo_t* cr, double cx, double cy, double r);

// A push-button cap exactly w × h with corner radius 4 (the editor's lit overlay covers
// the same rectangle), sitting in a slightly larger dark recess.
void buttonCap(cairo_t* cr, double cx, double cy, double w, double h);

// An unlit LED: chrome bezel and dark red lens of radius 5, which the editor's lit disc
// covers exactly.
void ledLens(cairo_t* cr, double cx, double cy);

// Hex nut and washer of a toggle switch; the editor draws the bushing and the lever.
void toggleNut(cairo_t* cr, double cx, double cy, double across);

// Chrome cross-head screw, slot turned by `deg`.
void screw(cairo_t* cr, double cx, double cy, double r, double deg);

// Printed text in the toy "Sans" face. `tracking` adds that many units after every
// character (letter-spaced legends); align: -1 left, 0 centred, +1 right on x.
// When `vcentre` is true, y is the visual middle of the ink instead of the baseline.
void text(cairo_t* cr, const char* s, double x, double y, double size, bool bold,
          double tracking, int align, bool vcentre, Rgb c, double alpha = 1.0);

// Width the same call of text() would cover.
double textWidth(cairo_t* cr, const char* s, double size, bool bold, double tracking);

}  // namespace kvart
