// A channel's compiled, running circuit and the one path by which a new setting
// reaches it.
#include "model/core.h"

#include "model/calib.h"

#include <vector>

namespace korvane {

namespace {

// Every device of the runner reads the clip voltage of its own core's Built, so a
// copied core never reads the rail of the core it was copied from.
void pointDevicesAt(dk::Runner& r, Built& b) {
    for (dk::Dev& d : r.devs) d.param = &b.rail;
}

}  // namespace

Core::Core(const Core& o)
    : fs(o.fs), parts(o.parts), set(o.set), capScale(o.capScale), net(o.net), runner(o.runner), built(o.built) {
    pointDevicesAt(runner, built);
}

Core& Core::operator=(const Core& o) {
    if (this == &o) return *this;
    fs = o.fs;
    parts = o.parts;
    set = o.set;
    capScale = o.capScale;
    net = o.net;
    runner = o.runner;
    built = o.built;
    pointDevicesAt(runner, built);
    return *this;
}

void Core::apply(const Setting& s) {
    set = s;
    // The natural pivot costs 160 small-signal analyses once per process: pay it here
    // (activation, main thread) rather than inside a glide on the audio thread.
    pivot0();
    capScale = pivotScale(s.pivot);
    built = Built{};
    buildInto(built, parts, s, capScale);
    net = built.net;

    // The runner refuses a system that failed to compile (or whose devices do not
    // fit it) and keeps running the previous one, so the device data only changes
    // together with an accepted system.
    const std::vector<double> oldGc = runner.sys.gc;
    const dk::Sys sys = compiler.compile(net, fs);
    std::vector<dk::Dev> prevDevs = runner.devs;
    std::vector<int32_t> prevGroup = runner.devGroup;
    runner.devs = built.dev;
    runner.devGroup = built.group;
    runner.devFn = devFn;
    pointDevicesAt(runner, built);
    if (!runner.set(sys)) {
        runner.devs = std::move(prevDevs);
        runner.devGroup = std::move(prevGroup);
        pointDevicesAt(runner, built);
        return;
    }
    runner.stepLimit = 8.0;

    // Capacitors whose value changed (the pivot-scaled ones) keep their charge: the
    // history source scales with the companion conductance.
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
