// The model calibrates itself from its own circuit: the natural tilt pivot, the
// balance centre and the 1 kHz reference gain, each computed once per process by
// small-signal analysis of the default circuit, and the response the editor plots.
#include "model/calib.h"

#include "circuit/ac.h"
#include "model/build.h"

#include <cmath>
#include <utility>
#include <vector>

namespace korvane {

std::complex<double> response(const Parts& p, const Setting& s, double f) {
    Built b;
    buildInto(b, p, s, pivotScale(s.pivot));
    // The limiters conduct nothing at the quiescent point, so they drop out of the
    // linear analysis: a 1x1 zero conductance per device.
    std::vector<std::vector<double>> g(b.dev.size(), std::vector<double>(1, 0.0));
    std::vector<std::pair<int32_t, int32_t>> ranges;
    ranges.reserve(b.dev.size());
    for (const dk::Dev& d : b.dev) ranges.emplace_back(d.first, d.count);
    const dk::Net::Out& o = b.net.outs[OUT_AUDIO];
    return dk::acResponse(b.net, g, ranges, f, 0, o.a, o.b);
}

double pivotScale(double pivot) { return pivot > 0.0 ? pivot0() / pivot : 1.0; }

double pivot0() {
    static const double p = [] {
        Setting A;  // tilt fully bright, natural pivot, centred balance
        A.tilt = 3.0;
        A.pivot = -1.0;
        A.balance = -1.0;
        Setting B = A;
        B.tilt = 0.0;
        double lo = 300.0, hi = 3000.0;
        for (int k = 0; k < 80; ++k) {
            const double f = std::sqrt(lo * hi);
            const double r = std::abs(response(PARTS0, A, f)) / std::abs(response(PARTS0, B, f));
            if (r - 1.0 < 0.0)
                lo = f;
            else
                hi = f;
        }
        return std::sqrt(lo * hi);
    }();
    return p;
}

double balC() {
    static const double c = [] {
        Setting s;
        s.balance = 1.0;  // wiper at the top of the track
        const double ref = std::abs(response(PARTS0, s, 1000.0));
        double lo = 0.5, hi = 1.0;
        for (int k = 0; k < 60; ++k) {
            const double mid = (lo + hi) * 0.5;
            s.balance = mid;
            const double a = 20.0 * std::log10(ref / std::abs(response(PARTS0, s, 1000.0)));
            if (a > 2.5)
                lo = mid;
            else
                hi = mid;
        }
        return (lo + hi) * 0.5;
    }();
    return c;
}

double gain0() {
    static const double g = std::abs(response(PARTS0, Setting{}, 1000.0));
    return g;
}

}  // namespace korvane
