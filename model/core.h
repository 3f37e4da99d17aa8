// One channel's compiled, running circuit. apply() is the single path by which a new
// setting reaches the running circuit: rebuild, recompile (incrementally when only
// resistors moved), hand over to the runner keeping its state, rescale the histories
// of capacitors whose value changed.
#pragma once
#include "circuit/compiler.h"
#include "circuit/net.h"
#include "circuit/runner.h"
#include "model/build.h"
#include "model/parts.h"
#include "model/setting.h"

namespace korvane {

struct Core {
    double fs = 48000.0;
    Parts parts;
    Setting set;
    double capScale = 1.0;
    dk::Net net;
    dk::Runner runner;
    Built built;            // its rail is what every device of the runner reads
    dk::Compiler compiler;  // never copied between cores

    Core() = default;
    Core(const Core& o);
    // Copies everything but the compiler, then points the devices at this core's rail.
    Core& operator=(const Core& o);

    // Rebuilds and recompiles for s. A system that fails to compile is not taken:
    // the runner keeps the previous one (silence if there never was one).
    void apply(const Setting& s);
};

}  // namespace korvane
