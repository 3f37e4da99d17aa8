// Binds a new editor panel to one instance: its callbacks are the instance's plain
// editor functions, which go to the core's editor bridge, and the host's rate the
// instance was activated at (main thread, like the panel) for the plot.
#include "editor/gui.h"
#include "plugin/editor_ext.h"

kvgui::Gui* makePanel(Plugin& pl) {
    auto* g = new kvgui::Gui;
    Plugin* p = &pl;
    g->getParam = [p](int id) { return ::getParam(*p, id); };
    g->setParam = [p](int id, double v) { ::setParam(*p, id, v); };
    g->statusText = [p]() { return ::statusText(*p); };
    g->gesture = [p](int id, bool begin) { ::gesture(*p, id, begin); };
    g->getMeters = [p](double* m) { ::getMeters(*p, m); };
    g->hostRate = [p]() { return p->k.sr; };
    kvgui::computeCurvesFromParams(*g);
    return g;
}
