// One channel's compiled, running circuit. apply() is the single path by which a new
// setting reaches the running circuit: rebuild, recompile (incrementally when only
// resistors moved), hand over to the runner keeping its state, rescale the histories
// of capacitors whose value changed. Once the core is prepared (its first apply does
// that), apply() and copying one prepared core into another allocate nothing: every
// buffer was sized for the largest netlist a switch combination gives, the node
// numbering never changes, only values do.
#pragma once
#include "circuit/compiler.h"
#include "circuit/net.h"
#include "circuit/runner.h"
#include "model/build.h"
#include "model/parts.h"
#include "model/setting.h"

#include <cstdint>
#include <vector>

namespace korvane {

struct Core {
    double fs = 48000.0;
    Parts parts;
    Setting set;
    double capScale = 1.0;
    dk::Runner runner;
    Built built;            // the netlist of the running system; its rail is what every device reads
    // This core's own scratch, never copied between cores: the compiler with its
    // inverse cache, the system the next compilation is written into (it changes
    // places with the runner's), and room to restore the runner's devices.
    dk::Compiler compiler;
    dk::Sys spare;
    std::vector<dk::Dev> keepDevs;
    std::vector<int32_t> keepGroup;
    bool prepared = false;
    // The runner's devices are built.dev and built.group, pointed at built.rail: an
    // apply handed them over and built's devices have not changed since.
    bool devsHeld = false;

    Core() = default;
    Core(const Core& o);
    // Copies everything but the scratch, then points the devices at this core's rail.
    Core& operator=(const Core& o);

    // Sizes every buffer of this core for the largest netlist of any switch
    // combination. Changes no state the output depends on; allocates. apply() calls it
    // itself when the core is not prepared or its runner holds no system (a new core,
    // a copy-constructed one, or one whose runner was replaced).
    void prepare();
    // Rebuilds and recompiles for s. A system that fails to compile is not taken:
    // the runner keeps the previous one (silence if there never was one).
    void apply(const Setting& s);
};

}  // namespace korvane
