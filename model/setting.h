// The front-panel setting of one channel: tilt, pivot, balance and the switches.
#pragma once
#include <cstdint>

namespace korvane {

struct Setting {
    double tilt = 0.0;       // +3 brightest .. -3 warmest; whole numbers are the switch positions
    double pivot = 0.0;      // tilt pivot in Hz; <= 0 means the circuit's natural pivot
    double balance = -1.0;   // wiper position from the ground end (1 = top); negative = centre
    int32_t bass = 0;        // -3..-1 steps 300/170/100 Hz, 0 flat, +1..+3 lift +3/+6/+9 dB
    int32_t filter = 0;      // 0 off, 1 filter 1, 2 filter 2 (other non-zero values act as 1)
    bool slope = false;      // 12 dB/oct filter slope, consulted only with a filter on
    bool stepped = true;     // tilt rounded to the seven switch positions
};

inline bool operator==(const Setting& a, const Setting& b) {
    return a.tilt == b.tilt && a.pivot == b.pivot && a.balance == b.balance && a.bass == b.bass &&
           a.filter == b.filter && a.slope == b.slope && a.stepped == b.stepped;
}
inline bool operator!=(const Setting& a, const Setting& b) { return !(a == b); }

// Rounds to the nearest whole number, halves away from zero (the tilt switch's detents).
double roundHalfAway(double t);

}  // namespace korvane
