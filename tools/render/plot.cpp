// Drawing and tabulating a measured response (see plot.h). The picture follows the
// editor's plot: dark ground, the setting as a solid line, the flat setting dashed,
// frequency on a log axis from 20 Hz to 20 kHz.
#include "tools/render/plot.h"

#include "tools/render/fail.h"
#include "tools/render/outfile.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kvr {

namespace {

// Sizes are pixels of the image, and cairo's y grows downward, so Y0 is the top edge of the plot
// and Y1 the bottom. The margins hold text placed by fixed offsets: title, subtitle, settings and
// legend above Y0, dB labels left of X0, frequency labels and "Hz" below Y1.
constexpr int W = 1200, H = 640;
constexpr double X0 = 78, X1 = W - 30, Y0 = 96, Y1 = H - 58;  // plot area
constexpr double F_LO = 20.0, F_HI = 20000.0;

// Equal frequency ratios get equal widths: 20 Hz gives 78, 20 kHz gives 1170, and 200 Hz, one of
// three decades up, gives 78 + 1092 / 3 = 442. f must be above zero, and nothing is clamped, so a
// frequency outside the range lands outside the plot.
double xOf(double f) { return X0 + (X1 - X0) * std::log(f / F_LO) / std::log(F_HI / F_LO); }

// Only s is lowered before comparing, so e must be given in lower case: "A.PNG" ends with ".png".
bool endsWith(const std::string& s, const char* e) {
    const size_t n = std::strlen(e);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != e[i]) return false;
    return true;
}

// align is the share of the text's width that lies left of x: 0 starts there, 0.5 centres, 1 ends
// there. y is the baseline. The colour is whatever source the caller set last.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, double align, bool bold = false) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - align * e.x_advance, y);
    cairo_show_text(cr, s.c_str());
}

// db needs a value for each entry of f, and hi must exceed lo. Values beyond the scale are
// clamped, so the line runs along the edge instead of leaving the plot. With lo = -10 and hi = 10,
// 0 dB lies at 582 - 486 * 10 / 20 = 339. Colour, width and dash come from the caller.
void curve(cairo_t* cr, const std::vector<double>& f, const std::vector<double>& db, double lo, double hi) {
    for (size_t i = 0; i < f.size(); ++i) {
        const double y = Y1 - (Y1 - Y0) * (std::clamp(db[i], lo, hi) - lo) / (hi - lo);
        if (i == 0)
            cairo_move_to(cr, xOf(f[i]), y);
        else
            cairo_line_to(cr, xOf(f[i]), y);
    }
    cairo_stroke(cr);
}

// Cairo hands over the PNG in pieces through this callback. write may take only part of a piece,
// so the loop goes on from where it stopped; an interrupted call is repeated, and a result of zero
// counts as an error, which keeps the loop from spinning.
cairo_status_t toFd(void* closure, const unsigned char* data, unsigned int len) {
    const int fd = *static_cast<int*>(closure);
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return CAIRO_STATUS_WRITE_ERROR;
        data += n;
        len -= unsigned(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

void writePng(const Response& r, OutFile& o) {
    // Starting both at zero keeps 0 dB inside the scale even when the curves all lie on one side
    // of it.
    double mn = 0.0, mx = 0.0;
    for (const auto* v : {&r.left, &r.right, &r.flatLeft, &r.flatRight})
        for (double d : *v) {
            // With this argument order a NaN compares false and leaves mn and mx as they were.
            mn = std::min(mn, d);
            mx = std::max(mx, d);
        }
    // At least ±10 dB, in whole 5 dB steps, a little room around the curves.
    double lo = std::floor((std::max(mn, -80.0) - 1.0) / 5.0) * 5.0;
    // A peak of 12.3 dB gives ceil(13.3 / 5) * 5 = 15. The limits of -80 and 60 bound the scale to
    // -85 and 65, so a silent point at minus infinity cannot stretch it without end; curve()
    // clamps such points to the edge.
    double hi = std::ceil((std::min(mx, 60.0) + 1.0) / 5.0) * 5.0;
    lo = std::min(lo, -10.0);
    hi = std::max(hi, 10.0);
    // A tall scale gets wider steps to keep the labels apart: -50 to 20 spans 70 dB and gets eight
    // lines.
    const double step = hi - lo > 60.0 ? 10.0 : 5.0;
    // The right side gets its own curves and legend entry only if the setting's two sides differ
    // by more than 0.05 dB somewhere; otherwise the left curves stand for both.
    bool twoSides = false;
    for (size_t i = 0; i < r.left.size(); ++i) twoSides = twoSides || std::fabs(r.left[i] - r.right[i]) > 0.05;

    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    cairo_t* cr = cairo_create(img);
    cairo_set_source_rgb(cr, 0.086, 0.094, 0.11);
    cairo_paint(cr);

    cairo_set_source_rgb(cr, 0.9, 0.91, 0.93);
    text(cr, X0, 36, "Measured response", 20, 0.0, true);
    cairo_set_source_rgb(cr, 0.62, 0.65, 0.7);
    char sub[160];
    std::snprintf(sub, sizeof(sub), "sines at %.0f dBFS through the plug-in's process, %.0f Hz; gain in dB re the input",
                  r.levelDb, r.rate);
    text(cr, X0, 60, sub, 13, 0.0);
    cairo_set_source_rgb(cr, 0.85, 0.87, 0.9);
    text(cr, X0, 82, r.settings, 14, 0.0);

    // Grid and labels.
    cairo_set_line_width(cr, 1.0);
    for (double d = lo; d <= hi + 1e-9; d += step) {
        // A line one pixel wide is sharp only when centred on a pixel row, hence the rounding and
        // the added half.
        const double y = std::round(Y1 - (Y1 - Y0) * (d - lo) / (hi - lo)) + 0.5;
        cairo_set_source_rgb(cr, d == 0.0 ? 0.4 : 0.2, d == 0.0 ? 0.42 : 0.21, d == 0.0 ? 0.46 : 0.24);
        cairo_move_to(cr, X0, y);
        cairo_line_to(cr, X1, y);
        cairo_stroke(cr);
        char lab[16];
        // The plus sign is asked for only above zero, so that the middle line reads "0" and not
        // "+0".
        std::snprintf(lab, sizeof(lab), d > 0 ? "%+.0f" : "%.0f", d);
        cairo_set_source_rgb(cr, 0.7, 0.72, 0.76);
        text(cr, X0 - 10, y + 4, lab, 12, 1.0);
    }
    for (double dec = 10.0; dec <= 10000.0; dec *= 10.0)
        for (int m = 1; m <= 9; ++m) {
            // The decades start at 10 and end at 90000, so the range test drops 10 Hz at the low
            // end and everything from 30 kHz at the high end.
            const double f = dec * m;
            if (f < F_LO || f > F_HI) continue;
            const double x = std::round(xOf(f)) + 0.5;
            cairo_set_source_rgb(cr, m == 1 ? 0.27 : 0.17, m == 1 ? 0.28 : 0.18, m == 1 ? 0.31 : 0.2);
            cairo_move_to(cr, x, Y0);
            cairo_line_to(cr, x, Y1);
            cairo_stroke(cr);
        }
    const struct {
        double f;
        const char* s;
    } XL[] = {{20, "20"},   {50, "50"}, {100, "100"}, {200, "200"}, {500, "500"},
              {1e3, "1k"}, {2e3, "2k"}, {5e3, "5k"},   {1e4, "10k"}, {2e4, "20k"}};
    cairo_set_source_rgb(cr, 0.7, 0.72, 0.76);
    for (const auto& l : XL) text(cr, xOf(l.f), Y1 + 20, l.s, 12, 0.5);
    text(cr, (X0 + X1) / 2, Y1 + 42, "Hz", 12, 0.5);
    text(cr, 22, (Y0 + Y1) / 2, "dB", 12, 0.5);

    // Curves: flat dashed under the setting.
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const double dash[2] = {8.0, 6.0};
    cairo_set_dash(cr, dash, 2, 0.0);
    cairo_set_line_width(cr, 2.0);
    cairo_set_source_rgb(cr, 0.62, 0.64, 0.68);
    curve(cr, r.freq, r.flatLeft, lo, hi);
    if (twoSides) curve(cr, r.freq, r.flatRight, lo, hi);
    // Cairo keeps the dash until it is changed; without this reset the setting's curves would be
    // dashed too.
    cairo_set_dash(cr, nullptr, 0, 0.0);
    cairo_set_line_width(cr, 3.0);
    // The right curve goes first so that the left one stays on top where they meet.
    if (twoSides) {
        cairo_set_source_rgb(cr, 0.96, 0.6, 0.25);
        curve(cr, r.freq, r.right, lo, hi);
    }
    cairo_set_source_rgb(cr, 0.29, 0.62, 0.98);
    curve(cr, r.freq, r.left, lo, hi);

    // Legend, top right.
    struct Item {
        double rgb[3];
        bool dashed;
        const char* label;
    };
    // Listed in reading order but laid out from the right edge backwards, so the loop below walks
    // them in reverse.
    std::vector<Item> items = {{{0.29, 0.62, 0.98}, false, twoSides ? "setting, left" : "setting"}};
    if (twoSides) items.push_back({{0.96, 0.6, 0.25}, false, "setting, right"});
    items.push_back({{0.62, 0.64, 0.68}, true, "flat"});
    double x = X1;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        // The font and size must match those text() uses below, or the measured width would not
        // place the label's end at x.
        cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 13);
        cairo_text_extents_t e;
        cairo_text_extents(cr, it->label, &e);
        x -= e.x_advance;
        cairo_set_source_rgb(cr, 0.85, 0.87, 0.9);
        text(cr, x, 40, it->label, 13, 0.0);
        cairo_set_source_rgb(cr, it->rgb[0], it->rgb[1], it->rgb[2]);
        cairo_set_line_width(cr, it->dashed ? 2.0 : 3.0);
        if (it->dashed) cairo_set_dash(cr, dash, 2, 0.0);
        cairo_move_to(cr, x - 40, 35.5);
        cairo_line_to(cr, x - 8, 35.5);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0.0);
        // The line sample begins 40 pixels left of the label; the other 24 are the gap to the next
        // item.
        x -= 64;
    }

    cairo_destroy(cr);
    // toFd takes a pointer to the descriptor. The descriptor itself stays open and belongs to o.
    int fd = o.fd;
    const cairo_status_t st = cairo_surface_write_to_png_stream(img, toFd, &fd);
    // Released before the status is tested, because fail() throws and would skip it.
    cairo_surface_destroy(img);
    if (st != CAIRO_STATUS_SUCCESS) fail(EXIT_OUTPUT, "cannot write " + o.target + ": " + cairo_status_to_string(st));
}

}  // namespace

// The settings text is appended directly and not through the fixed line buffer, so its length is
// not limited. The other four vectors must be as long as freq.
std::string responseCsv(const Response& r) {
    std::string s = "# korvane-render response: " + r.settings;
    char line[200];
    std::snprintf(line, sizeof(line), "; sines at %.0f dBFS, %.0f Hz; gains in dB re the input\n", r.levelDb, r.rate);
    s += line;
    s += "frequency_hz,left_db,right_db,flat_left_db,flat_right_db\n";
    for (size_t i = 0; i < r.freq.size(); ++i) {
        std::snprintf(line, sizeof(line), "%.3f,%.4f,%.4f,%.4f,%.4f\n", r.freq[i], r.left[i], r.right[i],
                      r.flatLeft[i], r.flatRight[i]);
        s += line;
    }
    return s;
}

// Uses the same test as writeResponse, in which every target not ending in .png becomes a table;
// calling this first is what keeps other extensions out.
void checkResponsePath(const std::string& path) {
    if (!endsWith(path, ".png") && !endsWith(path, ".csv"))
        fail(EXIT_FORMAT, "unsupported response format \"" + path + "\" (use .png or .csv)");
}

void writeResponse(const Response& r, OutFile& o) {
    if (endsWith(o.target, ".png"))
        writePng(r, o);
    else
        outWriteAll(o, responseCsv(r));
}

}  // namespace kvr
