// The panel's response curves from its own copy of the parameters (as getParam gives
// them) through the product core's one mapping and the circuit's small-signal
// analysis, as heard at the host's rate and quality: the plot never reads the audio
// thread's memory, in any format.
#include "core/curves.h"
#include "core/params.h"
#include "editor/gui.h"

namespace kvgui {

void computeCurvesFromParams(Gui& g) {
    Gui* p = &g;
    g.getCurves = [p](std::vector<double>& cur, std::vector<double>& flat) {
        double par[N_PARAMS];
        for (int i = 0; i < N_PARAMS; ++i) par[i] = p->getParam(i);
        kt::curves(par, cur, flat, p->hostRate ? p->hostRate() : 0.0);
    };
}

}  // namespace kvgui
