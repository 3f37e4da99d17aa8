// Component values of the tone section: 58 doubles in a fixed order (resistances in
// ohm, capacitances in farad, the clip level in volt). Default construction gives the
// production values; PARTS0 is the one constant default table.
#pragma once

namespace korvane {

struct Parts {
    double rs = 10.0;          // source resistance at "in"
    double cin = 2.2e-07;      // input coupling "in"-"A"
    double rbias = 2200000.0;  // "A"-ground
    double rin = 820000.0;     // "A"-"N"
    double rfb = 820000.0;     // "N"-"O"
    double cfb = 2.2e-07;      // "O"-"Cb"
    double cw = 6.8e-08;       // tilt tap "W"-"N"
    double ra3 = 91000.0;
    double ra1 = 91000.0;
    double ra2 = 56000.0;
    double ca1 = 3.3e-09;      // scaled by the pivot factor
    double ca2 = 1e-09;        // scaled by the pivot factor
    double rb0 = 91000.0;
    double rb1 = 91000.0;
    double rb2 = 56000.0;
    double cb1 = 3.3e-09;      // scaled by the pivot factor
    double cb2 = 1e-09;        // scaled by the pivot factor
    double rt[8] = {13000.0, 9100.0, 9100.0, 9100.0, 9100.0, 9100.0, 9100.0, 13000.0};  // tilt chain "P1".."P3"
    double rd = 100000.0;
    double cd = 2.2e-07;
    double rstep[3] = {4300.0, 7000.0, 11700.0};  // bass step 300, 170, 100 Hz
    double rlift[3] = {10700.0, 6000.0, 3300.0};  // bass lift +3, +6, +9 dB
    double cout = 0.0001;      // IC12 output coupling
    double rbal = 5000.0;      // balance pot track
    double rfx = 15000.0;
    double rmx = 8200.0;
    double rmy = 18000.0;
    double rfy = 39000.0;
    double cxy = 6.8e-10;
    double cxk = 1e-09;
    double rky = 2200000.0;
    double rxz = 10000.0;
    double ryz = 22000.0;
    double czl = 1e-09;
    double rl = 2200000.0;
    double cz = 2.2e-10;
    double rnf = 8200.0;       // IC19 feedback
    double cnf = 1.2e-10;      // IC19 feedback
    double cg = 0.0001;        // IC19 output coupling
    double rgh = 2700.0;
    double rho = 2200.0;
    double rload = 1000.0;
    double ron = 120.0;             // closed switch contact
    double roff = 10000000000.0;    // open switch contact
    double aol = 10000.0;           // op-amp open-loop gain
    double rout = 100.0;            // op-amp output resistance
    double vclip = 7.5;             // op-amp output swing limit (V)
};

static_assert(sizeof(Parts) == 58 * sizeof(double), "Parts is exactly 58 doubles, in table order");

inline constexpr int N_PARTS = 58;
// The values in table order (the record is laid out as a plain array of doubles).
inline const double* partsValues(const Parts& p) { return &p.rs; }
// Element-by-element equality of all 58 values.
bool operator==(const Parts& a, const Parts& b);
inline bool operator!=(const Parts& a, const Parts& b) { return !(a == b); }

extern const Parts PARTS0;

}  // namespace korvane
