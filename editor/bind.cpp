// Binds a new editor panel to one instance: its six callbacks are the instance's
// plain editor functions.
#include "editor/editor.h"
#include "editor/gui.h"

kvgui::Gui* makePanel(Plugin& pl) {
    auto* g = new kvgui::Gui;
    Plugin* p = &pl;
    g->getParam = [p](int id) { return ::getParam(*p, id); };
    g->setParam = [p](int id, double v) { ::setParam(*p, id, v); };
    g->statusText = [p]() { return ::statusText(*p); };
    g->gesture = [p](int id, bool begin) { ::gesture(*p, id, begin); };
    g->getCurves = [p](std::vector<double>& cur, std::vector<double>& flat) { ::getCurves(*p, cur, flat); };
    g->getMeters = [p](double* m) { ::getMeters(*p, m); };
    return g;
}
