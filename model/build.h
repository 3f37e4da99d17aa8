// The tone-section circuit builder and the op-amp output-limit law.
// One builder serves the audio path and the small-signal plots, so both hear and
// show the same circuit.
#pragma once
#include "circuit/net.h"
#include "circuit/runner.h"
#include "model/parts.h"
#include "model/setting.h"

#include <cstdint>
#include <vector>

namespace korvane {

// A built netlist with the device data the runner needs beside it.
struct Built {
    dk::Net net;
    std::vector<dk::Dev> dev;    // one per op-amp limiter, in build order
    std::vector<int32_t> group;  // Newton group of each device (IC12: 0, IC19: 1)
    double rail = 0.0;           // clip voltage the device law reads
};

// Output probes of every built netlist.
enum : int { OUT_AUDIO = 0, OUT_IC12 = 1, OUT_IC19 = 2 };

// Writes the whole tone section for setting s into b, replacing what b held, with
// the node names; k scales the four pivot capacitors (ca1, ca2, cb1, cb2).
void buildInto(Built& b, const Parts& p, const Setting& s, double k);
// The same netlist and devices without touching the name table: the audio path's
// rebuild. It reuses b's storage, so once b has held the largest netlist (a bass
// lift adds a resistor) it allocates nothing.
void rebuildInto(Built& b, const Parts& p, const Setting& s, double k);

// Op-amp output limiter: an odd, smooth clamp conducting 10 kS beyond +-rail.
void devFn(const dk::Dev& d, const double* v, double* i, double* J);

// Tap resistance "P1"-"W" of the tilt chain for tilt t (already rounded if stepped).
double tiltTap(const Parts& p, double t);

}  // namespace korvane
