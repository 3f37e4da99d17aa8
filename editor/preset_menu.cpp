// The preset selector at the top of the strip: its layout, where the mouse hits it, its
// drawing and the loading of a factory preset. It shows the preset the panel's own
// parameter values equal (or "custom"), steps through the list with its arrows and opens
// the whole list over the strip on a click on the name. Loading goes through setParam,
// one parameter after another, so the panel never needs to know the plug-in format.
#include "editor/fkw.h"
#include "editor/gui.h"

#include "core/presets.h"

#include <cmath>

namespace kvgui {

namespace {

const fkw::Rgb GOLD = {208, 154, 16};  // hovered parts, as the panel's controls
const fkw::Rgb INK = {220, 222, 226};
const fkw::Rgb GREY = {154, 158, 166};
const fkw::Rgb FACE = {35, 38, 43};
const fkw::Rgb EDGE = {69, 71, 76};

// Where the selector lies, in strip units (1200 across the window). Its sizes follow the
// size its text is drawn at, which the smallest windows raise to keep it readable.
struct Layout {
    double t;      // window pixels per strip unit
    double top;    // the strip's top edge, window pixels
    double f;      // text size
    double x, y;   // top left corner of the selector
    double h;      // its height, and the width of each arrow
    double nameW;  // width of the name between the arrows
    double menuY;  // top of the open list
    double row;    // height of a row of the list
    double pad;    // space above the first row and below the last
};

Layout layout(int w) {
    Layout L;
    L.t = w / 1200.0;
    L.top = 240.0 * w / 1600.0;
    L.f = fkw::textSize(12.0, L.t);
    L.h = 1.6 * L.f;
    L.x = 240.0;             // right of the version text, however large it is drawn
    L.y = 16.0 - L.h / 2.0;  // centred on the top row of texts
    L.nameW = 16.0 * L.f;    // the longest name, "Rumble and hiss clean-up", with room
    L.menuY = L.y + L.h + 3.0;
    L.row = 1.5 * L.f;
    L.pad = 4.0;
    return L;
}

double width(const Layout& L) { return 2.0 * L.h + L.nameW; }

void triangle(cairo_t* cr, double cx, double cy, double r, int dir, fkw::Rgb c) {
    // dir: -1 points left, 1 right, 0 down
    cairo_new_path(cr);
    if (dir == 0) {
        cairo_move_to(cr, cx - r, cy - 0.5 * r);
        cairo_line_to(cr, cx + r, cy - 0.5 * r);
        cairo_line_to(cr, cx, cy + 0.6 * r);
    } else {
        cairo_move_to(cr, cx + 0.6 * r * dir, cy);
        cairo_line_to(cr, cx - 0.5 * r * dir, cy - r);
        cairo_line_to(cr, cx - 0.5 * r * dir, cy + r);
    }
    cairo_close_path(cr);
    fkw::setRgb(cr, c);
    cairo_fill(cr);
}

}  // namespace

int32_t hitPreset(int w, double x, double y) {
    const Layout L = layout(w);
    const double sx = x / L.t, sy = (y - L.top) / L.t;
    if (sy < L.y || sy > L.y + L.h || sx < L.x || sx > L.x + width(L)) return -1;
    if (sx < L.x + L.h) return K_PRESET_PREV;
    if (sx < L.x + L.h + L.nameW) return K_PRESET_NAME;
    return K_PRESET_NEXT;
}

int32_t menuRow(int w, double x, double y) {
    const Layout L = layout(w);
    const double sx = x / L.t, sy = (y - L.top) / L.t;
    const double bottom = L.menuY + 2.0 * L.pad + kt::FACTORY_PRESET_COUNT * L.row;
    if (sx < L.x || sx > L.x + width(L) || sy < L.menuY || sy > bottom) return -2;
    const double r = std::floor((sy - L.menuY - L.pad) / L.row);
    return r >= 0.0 && r < kt::FACTORY_PRESET_COUNT ? int32_t(r) : -1;
}

int32_t currentPreset(const Gui& g) {
    double p[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i) p[i] = g.getParam(i);
    return kt::matchingPreset(p);
}

std::string presetLabel(const Gui& g) {
    const int32_t i = currentPreset(g);
    return i >= 0 ? kt::FACTORY_PRESETS[i].name : "custom";
}

void loadPreset(Gui& g, int32_t i) {
    if (i < 0 || i >= kt::FACTORY_PRESET_COUNT) return;
    double v[N_PARAMS];
    if (!kt::presetValues(kt::FACTORY_PRESETS[i], v)) return;
    for (int id = 0; id < N_PARAMS; ++id)
        if (kt::presetSets(id)) g.setParam(id, v[id]);  // the quality stays the user's
    g.lastPreset = i;
}

void stepPreset(Gui& g, int dir) {
    const int32_t n = kt::FACTORY_PRESET_COUNT;
    if (n <= 0) return;
    int32_t cur = currentPreset(g);
    if (cur < 0) cur = g.lastPreset;
    const int32_t next = cur < 0 ? (dir > 0 ? 0 : n - 1) : ((cur + (dir > 0 ? 1 : n - 1)) % n);
    loadPreset(g, next);
}

void drawPresetSelector(cairo_t* cr, const Gui& g) {
    const Layout L = layout(g.width);
    const double w = width(L), cy = L.y + L.h / 2.0;
    const int32_t cur = currentPreset(g);

    fkw::roundRect(cr, L.x, L.y, w, L.h, 4.0);
    fkw::setRgb(cr, FACE);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1.0);
    fkw::setRgb(cr, EDGE);
    cairo_stroke(cr);
    for (double sep : {L.x + L.h, L.x + L.h + L.nameW}) {
        cairo_rectangle(cr, sep - 0.5, L.y + 3.0, 1.0, L.h - 6.0);
        fkw::setRgb(cr, EDGE);
        cairo_fill(cr);
    }
    triangle(cr, L.x + L.h / 2.0, cy, 0.2 * L.h, -1, INK);
    triangle(cr, L.x + L.h * 1.5 + L.nameW, cy, 0.2 * L.h, 1, INK);
    triangle(cr, L.x + L.h + L.nameW - 0.5 * L.h, cy, 0.16 * L.h, 0, GREY);
    // The name, centred between the left arrow and the list's small triangle; the
    // baseline sits below the centre by about half the height of a capital.
    const std::string name = cur >= 0 ? kt::FACTORY_PRESETS[cur].name : "custom";
    fkw::text(cr, L.x + L.h + (L.nameW - 0.8 * L.h) / 2.0, cy + 0.36 * L.f, name.c_str(), fkw::CENTRE, false,
              L.f, cur >= 0 ? INK : GREY);

    const double parts[3][2] = {{L.x, L.h}, {L.x + L.h, L.nameW}, {L.x + L.h + L.nameW, L.h}};
    for (int i = 0; i < 3; ++i) {
        if (g.hover != K_PRESET_PREV + i && !(i == 1 && g.menuOpen)) continue;
        fkw::roundRect(cr, parts[i][0] + 1.0, L.y + 1.0, parts[i][1] - 2.0, L.h - 2.0, 3.0);
        cairo_set_line_width(cr, 2.0);
        fkw::setRgb(cr, GOLD);
        cairo_stroke(cr);
    }
    if (!g.menuOpen) return;

    // The list, over whatever lies below; the current preset's row carries a gold mark.
    const double mh = 2.0 * L.pad + kt::FACTORY_PRESET_COUNT * L.row;
    fkw::roundRect(cr, L.x, L.menuY, w, mh, 4.0);
    fkw::setRgb(cr, {30, 33, 38});
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1.0);
    fkw::setRgb(cr, {90, 94, 102});
    cairo_stroke(cr);
    for (int32_t i = 0; i < kt::FACTORY_PRESET_COUNT; ++i) {
        const double ry = L.menuY + L.pad + i * L.row;
        if (i == g.menuHover) {
            cairo_rectangle(cr, L.x + 2.0, ry, w - 4.0, L.row);
            fkw::setRgb(cr, {56, 60, 68});
            cairo_fill(cr);
        }
        if (i == cur) fkw::disc(cr, L.x + 0.8 * L.f, ry + L.row / 2.0, 0.22 * L.f, GOLD);
        fkw::text(cr, L.x + 1.6 * L.f, ry + L.row / 2.0 + 0.36 * L.f, kt::FACTORY_PRESETS[i].name, fkw::LEFT, false,
                  L.f, i == cur ? fkw::Rgb{255, 211, 77} : INK);
    }
}

}  // namespace kvgui
