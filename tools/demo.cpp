// Demo of the simulator without a host: prints the calibration of the tone section,
// its small-signal response for a few settings, and the level of a sine run through
// one channel unit sample by sample, beside the response it should match.
#include "model/korvane.h"

#include <cmath>
#include <cstdio>
#include <vector>

using namespace korvane;

namespace {

struct Named {
    const char* name;
    Setting s;
};

Setting make(double tilt, int bass, int filter, bool slope) {
    Setting s;
    s.tilt = tilt;
    s.bass = bass;
    s.filter = filter;
    s.slope = slope;
    return s;
}

// Level (dB) of a -40 dBFS sine through a unit at fs after 1 s of settling.
double simulatedDb(const Setting& s, double f, double fs) {
    Unit u;
    u.activate(fs, PARTS0, s, inputGain(0.0));
    const int settle = int(fs), len = int(fs);
    std::vector<float> buf(256);
    double sc = 0, ss = 0;
    for (int k = 0; k < settle + len;) {
        const int n = std::min(256, settle + len - k);
        for (int j = 0; j < n; ++j) buf[j] = float(0.01 * std::sin(2 * M_PI * f * (k + j) / fs));
        u.process(buf.data(), n);
        for (int j = 0; j < n; ++j, ++k)
            if (k >= settle) {
                sc += buf[j] * std::cos(2 * M_PI * f * k / fs);
                ss += buf[j] * std::sin(2 * M_PI * f * k / fs);
            }
    }
    return 20 * std::log10(2 * std::hypot(sc, ss) / len / 0.01);
}

}  // namespace

int main() {
    std::printf("Korvane Tilt tone section, default components\n");
    std::printf("  natural pivot %.2f Hz, balance centre %.4f, 1 kHz reference gain %.4f\n\n", pivot0(), balC(), gain0());

    const Named settings[] = {
        {"flat", make(0, 0, 0, false)},          {"tilt +3", make(3, 0, 0, false)},
        {"tilt -3", make(-3, 0, 0, false)},      {"bass step 300 Hz", make(0, -3, 0, false)},
        {"bass lift +9 dB", make(0, 3, 0, false)}, {"filter 2, slope", make(0, 0, 2, true)},
    };
    const double freqs[] = {30, 100, 300, 1000, 3000, 10000, 20000};
    std::printf("Small-signal response, dB re the flat 1 kHz level\n%-18s", "");
    for (double f : freqs) std::printf("%8.0f", f);
    std::printf("  Hz\n");
    for (const Named& n : settings) {
        std::printf("%-18s", n.name);
        for (double f : freqs) std::printf("%8.2f", 20 * std::log10(std::abs(response(PARTS0, n.s, f)) / gain0()));
        std::printf("\n");
    }

    const double fs = 48000.0;
    std::printf("\nSample-by-sample simulation at %.0f Hz against the response at the warped frequency\n", fs);
    std::printf("%-18s %8s %12s %12s\n", "", "f (Hz)", "simulated", "expected");
    for (const Named& n : settings)
        for (double f : {100.0, 10000.0}) {
            const double fa = fs / M_PI * std::tan(M_PI * f / fs);  // the trapezoidal rule maps fa onto f
            std::printf("%-18s %8.0f %9.3f dB %9.3f dB\n", n.name, f, simulatedDb(n.s, f, fs),
                        20 * std::log10(std::abs(response(PARTS0, n.s, fa)) / gain0()));
        }
    return 0;
}
