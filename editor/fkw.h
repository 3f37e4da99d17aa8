// Small helpers of the editor: number formatting with a decimal point, and cairo
// drawing: colours given as 8-bit components, aligned toy-API text in the "Sans"
// face, rounded rectangles and the small knob of the strip.
#pragma once

#include <cairo.h>

#include <cstddef>

namespace fkw {

// snprintf in the C locale, whatever locale the host gave the process or this thread:
// the editor's numbers read like the host's parameter texts ("3.4", not "3,4").
int print(char* buf, size_t cap, const char* format, ...) __attribute__((format(printf, 3, 4)));

struct Rgb {
    int r, g, b;
};

void setRgb(cairo_t* cr, Rgb c, double alpha = 1.0);

enum Align { LEFT, CENTRE, RIGHT };

// Text is never drawn below this many device pixels, whatever the window's size: at
// the smallest window the strip's 12-unit texts would otherwise be 7 px high.
inline constexpr double MIN_TEXT_PX = 9.0;
// The size of a text of size units drawn at pxPerUnit device pixels a unit: size, or
// larger where that would fall below MIN_TEXT_PX (layouts use it to leave room).
double textSize(double size, double pxPerUnit);
// Device pixels a unit of cr's current transformation spans (rotation included).
double unitPx(cairo_t* cr);
// Selects "Sans" in the weight and the size given, kept to MIN_TEXT_PX on the device.
void font(cairo_t* cr, bool bold, double size);
// Text whose pen is placed by its extents: left-aligned at x starts at x - x_bearing,
// centred on x at x - width/2 - x_bearing, right-aligned at x - width - x_bearing.
void text(cairo_t* cr, double x, double y, const char* s, Align a, bool bold, double size, Rgb c);
// Width of a text in the current font.
double textWidth(cairo_t* cr, const char* s);

void roundRect(cairo_t* cr, double x, double y, double w, double h, double r);
void disc(cairo_t* cr, double cx, double cy, double r, Rgb c);

// A small knob (body radius 22) with its label and value below; pos is 0..1 over the
// knob's 300 degrees of travel, hot draws the highlight ring, dim greys the texts.
void smallKnobV(cairo_t* cr, double cx, double cy, double pos, const char* label, const char* value, bool hot,
                bool dim);

}  // namespace fkw
