// A panel bound to a fake plug-in: ten parameter values with the plug-in's ranges,
// a log of every setParam and gesture call, and curves and meters the test chooses.
#pragma once

#include "editor/gui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace ft {

struct Call {
    char what;  // 'v' value, 'b' gesture begin, 'e' gesture end
    int id;
    double value;
};

struct Fake {
    // Tilt, bass, balance, filter, slope, mode, pivot, level, output, oversampling, as
    // the plug-in starts.
    double par[10] = {0.0, 3.0, 0.0, 0.0, 0.0, 0.0, 847.13, -10.0, 0.0, 0.0};
    std::vector<Call> calls;
    std::vector<double> cur, flat;
    int curveCalls = 0;
    double meters[2] = {0.0, 0.0};
    std::string status = "CPU 1.0 % of one core \u00b7 48000 Hz";

    void bind(kvgui::Gui& g) {
        static const double LO[10] = {-3, 0, -1, 0, 0, 0, 80, -30, -24, 0};
        static const double HI[10] = {3, 6, 1, 2, 1, 1, 4000, 10, 24, 2};
        g.getParam = [this](int id) { return id >= 0 && id < 10 ? par[id] : 0.0; };
        g.setParam = [this](int id, double v) {
            if (id < 0 || id > 9) return;
            par[id] = std::min(HI[id], std::max(LO[id], v));
            calls.push_back({'v', id, v});
        };
        g.gesture = [this](int id, bool begin) { calls.push_back({begin ? 'b' : 'e', id, 0.0}); };
        g.statusText = [this]() { return status; };
        g.getCurves = [this](std::vector<double>& c, std::vector<double>& f) {
            ++curveCalls;
            c = cur;
            f = flat;
        };
        g.getMeters = [this](double* m) {
            m[0] = meters[0];
            m[1] = meters[1];
        };
    }
};

// The calls as text, for failure messages: "b1 v1=-2 e1".
inline std::string str(const std::vector<Call>& c) {
    std::string s;
    char buf[64];
    for (const Call& x : c) {
        if (x.what == 'v')
            std::snprintf(buf, sizeof buf, "v%d=%.6g ", x.id, x.value);
        else
            std::snprintf(buf, sizeof buf, "%c%d ", x.what, x.id);
        s += buf;
    }
    return s;
}

// The whole editor g at a width (its height in the panel's proportion), into a fresh
// image that replaces img.
inline void renderInto(kvgui::Gui& g, cairo_surface_t*& img, int width) {
    if (img) cairo_surface_destroy(img);
    g.width = width;
    g.height = int(std::lround(width * 0.525));
    img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.width, g.height);
    cairo_t* cr = cairo_create(img);
    g.drawTo(cr);
    cairo_destroy(cr);
}

}  // namespace ft
