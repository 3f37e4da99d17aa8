// The editor panel: the window handles it draws into, its six callbacks into the
// plug-in, the mouse state and two caches (the panel picture scaled to the window and
// the response curves). Everything is laid out in fixed design units scaled to the
// window width: a 1600 x 240 panel on top, a 1200 x 450 strip (meters, texts, small
// knobs, response plot) below, so the editor is 0.525 x its width high.
#pragma once

#include <X11/Xlib.h>
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvgui {

// Control ids: panel knobs 0 bass, 1 tilt, 2 balance, 3 tilt pivot; strip knobs 50
// level, 51 output; buttons 40 F1, 41 F2, 42 SLOPE; 30 the tilt-mode lever; 60..62 the
// quality selector's Off, 2x and 4x in the strip.
enum : int32_t {
    K_BASS = 0,
    K_TILT = 1,
    K_BALANCE = 2,
    K_PIVOT = 3,
    K_LEVER = 30,
    K_F1 = 40,
    K_F2 = 41,
    K_SLOPE = 42,
    K_LEVEL = 50,
    K_OUTPUT = 51,
    K_QUALITY = 60,  // + 0 Off, 1 2x, 2 4x
};

struct Knob {
    double x, y, r;  // centre and body radius, panel units
};
struct Btn {
    double x, y, w, h;  // centre and size, panel units
};

extern const Knob KVKNOB[4];       // bass, tilt, balance, tilt pivot
extern const Btn KVBTN[3];         // F1, F2, SLOPE
extern const int32_t KPARAM[4];    // parameter of each panel knob
extern const char* const BASSN[7]; // the seven bass positions, as the status line says them
extern const Btn KVQUALITY[3];     // the quality selector's segments, strip units

// The circuit's natural tilt pivot, Hz: the pivot knob snaps to it and a double-click
// returns there (the pivot parameter's default).
inline constexpr double PIVOT_NATURAL = 847.13;

struct Gui {
    // Window side, owned by the editor window code.
    Display* display = nullptr;
    Window window = 0;
    Window parent = 0;
    cairo_surface_t* surface = nullptr;
    cairo_surface_t* panelImg = nullptr;  // decoded panel picture, 1600 x 240 RGB
    int32_t width = 0, height = 0;
    // The window is mapped (the host's show, until its hide or a new window): a hidden
    // panel still reads its events and meters but draws nothing, and show catches up.
    bool shown = false;

    // Into the plug-in. getParam and setParam are required; the others may be empty.
    std::function<double(int)> getParam;
    std::function<void(int, double)> setParam;
    std::function<std::string()> statusText;
    std::function<void(int, bool)> gesture;
    std::function<void(std::vector<double>&, std::vector<double>&)> getCurves;
    std::function<void(double*)> getMeters;
    // The host's sample rate, for the plot (empty or 0: the analog circuit).
    std::function<double()> hostRate;

    std::vector<double> cur, flat;  // response curves in dB, 160 points each
    std::string curveKey;           // tone parameters, quality and rate the curves were computed for
    double meter[2] = {0.0, 0.0};   // drive of IC12 and IC19, fraction of the clip voltage
    int32_t drag = -1;
    double dragY = 0.0;    // pointer row of the drag's last motion, window pixels
    double dragVal = 0.0;  // knob position the drag has reached, before limits and steps
    int32_t hover = -1;
    double lastClickT = 0.0;
    int32_t lastClickKnob = -2;  // never a knob: the first press cannot be a double-click
    bool menuOpen = false;       // the preset list is shown below the selector
    int32_t menuHover = -1;      // row of the preset list under the pointer
    int32_t lastPreset = -1;     // the preset loaded last, where next and previous start
    cairo_surface_t* bgCache = nullptr;  // panelImg scaled to the current width
    double bgScale = 0.0;
    std::string drawKey;  // visible state of the last redraw
    // Each frame is drawn here, client-side, then painted onto the window in one go.
    // Text drawn straight onto an X surface would make cairo keep glyph caches tied to
    // the connection that outlive it, a leak per instance.
    cairo_surface_t* frame = nullptr;

    Gui() = default;
    ~Gui();  // releases panelImg, bgCache and frame; the window side goes first
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // Draws the whole editor for the current width.
    void drawTo(cairo_t* cr);
    // Reads the window's pending X events, reacts to the mouse, refreshes the meters
    // and, while shown, redraws when anything visible changed. Sends no request to the
    // X server when there is nothing to draw.
    void pump();
    // Ends a drag and the host's gesture with it (no drag: nothing).
    void endDrag();

    int32_t hitKnob(int w, double x, double y) const;  // window pixels; -1 none
    int32_t hitBtn(int w, double x, double y) const;
    void clickBtn(int b);            // 0 F1, 1 F2, 2 SLOPE
    void clickQuality(int q);        // 0 Off, 1 2x, 2 4x
    double knobVal(int id) const;    // 0..10
    // The value a knob position gives, v limited to 0..10 and put on the knob's steps;
    // fine (Shift held) skips the balance's centre detent and the pivot's snap.
    double knobTarget(int id, double v, bool fine = false) const;
    void setKnob(int id, double v, bool fine = false);  // knobTarget sent through setParam
    bool smooth() const;             // tilt control in smooth mode
};

// Binds getCurves to the panel's own parameters and hostRate through the core's one
// mapping (what every format does; tests may bind chosen curves instead).
void computeCurvesFromParams(Gui& g);

// Default knob position of a double-click: the natural pivot, else the centre.
double defaultPos(int id);
// Parameter a control sets (knobs only), -1 for any other id.
int32_t paramOf(int id);

// The preset selector at the top of the strip: previous, the current preset's name
// (a click opens the list of factory presets over the strip), next.
enum : int32_t {
    K_PRESET_PREV = 70,
    K_PRESET_NAME = 71,
    K_PRESET_NEXT = 72,
};
int32_t hitPreset(int w, double x, double y);  // one of the selector's three parts, or -1
// Row of the open preset list under a point (window pixels): 0..count-1, -1 inside the
// list but on no row, -2 outside it.
int32_t menuRow(int w, double x, double y);
// The factory preset the panel's parameters equal, or -1.
int32_t currentPreset(const Gui& g);
// What the selector shows: the current preset's name, or "custom".
std::string presetLabel(const Gui& g);
// Loads factory preset i: every parameter through setParam, so the host hears of each.
void loadPreset(Gui& g, int32_t i);
// The next (dir 1) or previous (dir -1) preset after the current one, else after the
// one loaded last; from none, the first or the last.
void stepPreset(Gui& g, int dir);
void drawPresetSelector(cairo_t* cr, const Gui& g);  // strip units, over everything else

// The text of a knob's value, as the plug-in prints it for its parameter.
std::string knobText(const Gui& g, int id);

// Texts of the strip. The tone line, "BASS 0 dB · TILT +0 · no filter", from the
// parameter values; the reading beside a drive meter, "50 %" or a dash near zero
// (u is already limited to 1.2).
std::string toneText(const double* p);
std::string meterText(double u);

// Decodes the embedded panel picture into a 24-bit RGB image; null when it fails.
cairo_surface_t* decodePanel();

// Draws the panel off-screen and paints it onto the window's surface in one go, so the
// window never shows a half-drawn frame; then flushes the surface and the connection.
void present(Gui& g);

}  // namespace kvgui
