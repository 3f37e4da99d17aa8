// A channel's compiled, running circuit and the one path by which a new setting
// reaches it.
#include "model/core.h"

#include "model/calib.h"

#include <cstddef>

namespace korvane {

namespace {

// Every device of the runner reads the clip voltage of its own core's Built, so a
// copied core never reads the rail of the core it was copied from.
void pointDevicesAt(dk::Runner& r, Built& b) {
    for (dk::Dev& d : r.devs) d.param = &b.rail;
}

}  // namespace

Core::Core(const Core& o)
    : fs(o.fs), parts(o.parts), set(o.set), capScale(o.capScale), runner(o.runner), built(o.built),
      devsHeld(o.devsHeld) {
    pointDevicesAt(runner, built);
}

Core& Core::operator=(const Core& o) {
    if (this == &o) return *this;
    fs = o.fs;
    parts = o.parts;
    set = o.set;
    capScale = o.capScale;
    runner = o.runner;
    built = o.built;
    devsHeld = o.devsHeld;
    pointDevicesAt(runner, built);
    return *this;
}

void Core::prepare() {
    // The largest netlist of all switch combinations (a bass lift adds a resistor),
    // compiled once apart, gives every buffer's size.
    Built big;
    size_t most = 0;
    for (int32_t bass = -3; bass <= 3; ++bass)
        for (int32_t filter = 0; filter <= 2; ++filter)
            for (bool slope : {false, true}) {
                Setting s;
                s.bass = bass;
                s.filter = filter;
                s.slope = slope;
                Built b;
                rebuildInto(b, parts, s, 1.0);
                const dk::Net& n = b.net;
                const size_t count = n.res.size() + n.caps.size() + n.src.size() + n.ports.size() + n.outs.size() +
                                     n.vcs.size() + n.isrcs.size() + n.inds.size();
                if (count > most) {
                    most = count;
                    big = b;
                }
            }
    dk::Compiler apart;
    const dk::Sys shape = apart.compile(big.net, fs);

    dk::Net& n = built.net;
    n.res.reserve(big.net.res.size());
    n.caps.reserve(big.net.caps.size());
    n.src.reserve(big.net.src.size());
    n.ports.reserve(big.net.ports.size());
    n.outs.reserve(big.net.outs.size());
    n.vcs.reserve(big.net.vcs.size());
    n.isrcs.reserve(big.net.isrcs.size());
    n.inds.reserve(big.net.inds.size());
    built.dev.reserve(big.dev.size());
    built.group.reserve(big.group.size());
    keepDevs.reserve(big.dev.size());
    keepGroup.reserve(big.group.size());
    compiler.reserve(big.net);
    spare.reserve(shape);
    runner.reserve(shape);
    devsHeld = false;  // the runner may be a new one
    prepared = true;
}

void Core::apply(const Setting& s) {
    if (!prepared || !runner.sys.ok) prepare();
    set = s;
    // The natural pivot costs 160 small-signal analyses once per process: pay it here
    // (activation, main thread) rather than inside a glide on the audio thread.
    pivot0();
    capScale = pivotScale(s.pivot);
    // A glide moves element values only: rewrite those unless a switch or a part
    // changed. Then the devices stay what they were.
    if (!retuneInto(built, parts, s, capScale)) {
        rebuildInto(built, parts, s, capScale);
        devsHeld = false;
    }

    // The runner refuses a system that failed to compile (or whose devices do not
    // fit it) and keeps running the previous one, so the device data only changes
    // together with an accepted system.
    compiler.compileInto(built.net, fs, spare);
    const bool handOver = !devsHeld;
    if (handOver) {
        keepDevs = runner.devs;
        keepGroup = runner.devGroup;
        runner.devs = built.dev;
        runner.devGroup = built.group;
        pointDevicesAt(runner, built);
    }
    runner.devFn = devFn;
    if (!runner.take(spare)) {
        if (handOver) {
            runner.devs = keepDevs;
            runner.devGroup = keepGroup;
            pointDevicesAt(runner, built);
        }
        return;
    }
    devsHeld = true;
    runner.stepLimit = 8.0;

    // Capacitors whose value changed (the pivot-scaled ones) keep their charge: the
    // history source scales with the companion conductance. The previous system is
    // now in spare.
    const std::vector<double>& oldGc = spare.gc;
    const std::vector<double>& newGc = runner.sys.gc;
    const size_t n = oldGc.size();
    if (n > 0 && newGc.size() == n && runner.x.size() >= n) {
        for (size_t i = 0; i < n; ++i) {
            const bool changed = !(newGc[i] == oldGc[i]);
            if (changed && oldGc[i] > 0.0) runner.x[i] *= newGc[i] / oldGc[i];
        }
    }
}

}  // namespace korvane
