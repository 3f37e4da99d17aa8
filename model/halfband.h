// One polyphase IIR half-band stage: its design (the classic elliptic-derived two-path
// allpass half-band of Valenzuela and Constantinides, 1983) and its two directions,
// interpolation by two and decimation by two, each computed at the lower rate.
//
//   H(z) = ½·[A0(z²) + z⁻¹·A1(z²)],   Ak(z²) = Π (a + z⁻²) / (1 + a·z⁻²)
//
// with the ascending coefficients alternating between the branches (a0, a2, ... in A0,
// a1, a3, ... in A1). Both branches are allpass, so |H|² + |H(-z)|² = 1: the passband
// deviation is the square of the stopband's leakage (1e-10 at 100 dB), and H is zero
// at half the high rate.
#pragma once

#include <cstdint>

namespace korvane {

inline constexpr int32_t HB_MAX = 12;  // most coefficients of one stage

// Coefficients of a stage whose passband ends at fp = (1/4 - tbw/2)·fs and whose
// stopband starts at (1/4 + tbw/2)·fs (fs the high rate, tbw the transition band as a
// fraction of it), with the fewest coefficients that give stopDb of attenuation.
struct HalfbandDesign {
    int32_t n = 0;         // coefficients, 1..HB_MAX
    double a[HB_MAX] = {};  // ascending, all in (0, 1)
    double stopDb = 0.0;   // attenuation the design promises over the whole stopband
};

// The design for a transition band tbw in (0, 1/2) and an attenuation of at least
// stopDb (limited to what HB_MAX coefficients give).
HalfbandDesign designHalfband(double tbw, double stopDb);

// Complex response of the stage's H at f, a fraction of the high rate; |H| is the
// gain of both directions (interpolation counted with its factor 2).
void halfbandResponse(const HalfbandDesign& d, double f, double* re, double* im);

// The running state of one stage in one direction: each branch's cascade keeps the
// previous input of its first section and the previous output of every section.
struct Halfband {
    int32_t n0 = 0, n1 = 0;  // sections of A0 and of A1
    double c0[HB_MAX / 2] = {}, c1[HB_MAX / 2] = {};
    double z0[HB_MAX / 2 + 1] = {}, z1[HB_MAX / 2 + 1] = {};
};

void hbInit(Halfband& h, const HalfbandDesign& d);
// Back to silence.
void hbClear(Halfband& h);
// Every state scaled by k (the filter is linear: its past input scaled).
void hbScale(Halfband& h, double k);

// Interpolation: one sample x at the low rate gives y[0] then y[1] at the high rate,
// y[2n] = (A0 x)[n], y[2n+1] = (A1 x)[n] (the branch outputs are the two phases of
// 2·H applied to x with zeros stuffed between its samples).
void hbUp(Halfband& h, double x, double* y);
// Decimation: two high-rate samples u[0] (earlier), u[1] give one low-rate sample,
// H applied and every other output kept: ½·[(A0 of the later phase) + (A1 of the
// earlier)], computed as soon as the pair is in (no extra delay).
double hbDown(Halfband& h, const double* u);

}  // namespace korvane
