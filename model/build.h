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
    // What the last rebuild was made from beyond the glided controls, and where it put
    // the elements tilt, pivot and balance move, for retuneInto(). set is false until a
    // rebuild has filled it.
    struct Glided {
        bool set = false;
        Parts parts;
        int32_t bass = 0, filter = 0;
        bool slope = false;
        int32_t tilt = 0;     // res: "P1"-"W", then "W"-"P3"
        int32_t balance = 0;  // res: "E"-"F", then "F"-ground
        int32_t pivot = 0;    // caps: ca1, ca2, cb1, cb2 from here on
    } glided;
};

// Output probes of every built netlist, OUTS of them.
enum : int { OUT_AUDIO = 0, OUT_IC12 = 1, OUT_IC19 = 2, OUTS = 3 };

// Writes the whole tone section for setting s into b, replacing what b held, with
// the node names; k scales the four pivot capacitors (ca1, ca2, cb1, cb2).
void buildInto(Built& b, const Parts& p, const Setting& s, double k);
// The same netlist and devices without touching the name table: the audio path's
// rebuild. It reuses b's storage, so once b has held the largest netlist (a bass
// lift adds a resistor) it allocates nothing.
void rebuildInto(Built& b, const Parts& p, const Setting& s, double k);

// When b holds the netlist rebuildInto() made from the same parts (bit for bit) and
// s's switches (bass, filter, slope), only tilt, pivot and balance can differ: their
// values are rewritten in place, to the bits rebuildInto() gives them, and true is
// returned. Otherwise b is left as it is and false returned.
bool retuneInto(Built& b, const Parts& p, const Setting& s, double k);

// Op-amp output limiter: an odd, smooth clamp conducting 10 kS beyond +-rail.
void devFn(const dk::Dev& d, const double* v, double* i, double* J);

// Tap resistance "P1"-"W" of the tilt chain for tilt t (already rounded if stepped).
double tiltTap(const Parts& p, double t);

}  // namespace korvane
