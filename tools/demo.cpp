// Small demo: compiles an RC low-pass with the circuit engine, steps it with a sine
// and prints its measured level beside the small-signal response.
#include "circuit/dk.h"

#include <cmath>
#include <complex>
#include <cstdio>

int main() {
    const double R = 1000.0, C = 1e-6, fs = 48000.0;
    dk::Net net;
    const int32_t in = net.n("in");
    net.src.push_back({in, R, 0});
    net.c("in", "0", C);
    const int32_t node = net.n("in");
    net.outs.push_back({node, 0});

    dk::Compiler comp;
    dk::Sys sys = comp.compile(net, fs);
    dk::Runner run;
    if (!sys.ok || !run.set(sys)) {
        std::fprintf(stderr, "compilation failed\n");
        return 1;
    }
    std::printf("RC low-pass, R = %.0f ohm, C = %.0e F, fc = %.1f Hz, fs = %.0f Hz\n", R, C,
                1.0 / (2 * M_PI * R * C), fs);
    std::printf("%10s %14s %14s\n", "f (Hz)", "AC (dB)", "stepped (dB)");
    for (double f : {20.0, 50.0, 100.0, 159.0, 300.0, 1000.0, 3000.0, 10000.0}) {
        const double fa = fs / M_PI * std::tan(M_PI * f / fs);  // analog frequency the trapezoidal rule maps to f
        const double ac = 20 * std::log10(std::abs(dk::acResponse(net, {}, {}, fa, 0, node, 0)));
        run.x.assign(run.x.size(), 0.0);
        double peak = 0.0;
        const int settle = int(fs), total = int(fs) * 2;
        for (int k = 0; k < total; ++k) {
            const double u = std::sin(2 * M_PI * f * k / fs);
            double y = 0.0;
            run.step(&u, &y);
            if (k >= settle) peak = std::fmax(peak, std::fabs(y));
        }
        std::printf("%10.0f %14.3f %14.3f\n", f, ac, 20 * std::log10(peak));
    }
    return 0;
}
