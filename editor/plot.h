// The response plot of the editor's strip: the flat and the current curve over
// 20 Hz..20 kHz on a level scale that widens to fit them.
#pragma once

#include <cairo.h>

#include <vector>

namespace kvgui {

// Level range of the plot: at least -25..+15 dB, widened in 5 dB steps to keep 3 dB
// of air around the curves; the grid is 10 dB apart on a span above 60 dB, else 5.
struct PlotRange {
    double lo, hi, span, step;
};
PlotRange plotRange(const std::vector<double>& cur, const std::vector<double>& flat);

// Plot units: 1200 x 300, the axis box from x 58 to 1182 and from y 36 to 260.
double plotX(double hz);
double plotY(const PlotRange& r, double dB);

// Draws the plot in plot units (the caller places and scales it).
void drawPlot(cairo_t* cr, const std::vector<double>& cur, const std::vector<double>& flat);

}  // namespace kvgui
