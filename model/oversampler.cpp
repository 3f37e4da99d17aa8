// The chain of half-band stages around an oversampled circuit: 1 or 2 stages up,
// the same stages down in reverse order.
#include "model/oversampler.h"

#include <cmath>

namespace korvane {

const HalfbandDesign& osStage1() {
    static const HalfbandDesign d = designHalfband(0.5 - OS_PASS, OS_STOP_DB);
    return d;
}

const HalfbandDesign& osStage2() {
    static const HalfbandDesign d = designHalfband(0.5 * OS_PASS, OS_STOP_DB);
    return d;
}

void osInit(Oversampler& o, int32_t factor) {
    o.factor = factor == 2 || factor == 4 ? factor : 1;
    hbInit(o.up1, osStage1());
    hbInit(o.down1, osStage1());
    hbInit(o.up2, osStage2());
    hbInit(o.down2, osStage2());
}

void osClear(Oversampler& o) {
    hbClear(o.up1);
    hbClear(o.up2);
    hbClear(o.down2);
    hbClear(o.down1);
}

void osScale(Oversampler& o, double k) {
    hbScale(o.up1, k);
    hbScale(o.up2, k);
    hbScale(o.down2, k);
    hbScale(o.down1, k);
}

void osUp(Oversampler& o, double x, double* hi) {
    switch (o.factor) {
    case 2:
        hbUp(o.up1, x, hi);
        return;
    case 4: {
        double mid[2];
        hbUp(o.up1, x, mid);
        hbUp(o.up2, mid[0], hi);
        hbUp(o.up2, mid[1], hi + 2);
        return;
    }
    default:
        hi[0] = x;
        return;
    }
}

double osDown(Oversampler& o, const double* hi) {
    switch (o.factor) {
    case 2:
        return hbDown(o.down1, hi);
    case 4: {
        const double mid[2] = {hbDown(o.down2, hi), hbDown(o.down2, hi + 2)};
        return hbDown(o.down1, mid);
    }
    default:
        return hi[0];
    }
}

double osGain(int32_t factor, double f) {
    if (factor != 2 && factor != 4) return 1.0;
    double re = 0.0, im = 0.0;
    // Stage 1 runs at twice the host rate, stage 2 at four times.
    halfbandResponse(osStage1(), f / 2.0, &re, &im);
    double g = re * re + im * im;  // |H1|, up and down
    if (factor == 4) {
        halfbandResponse(osStage2(), f / 4.0, &re, &im);
        g *= re * re + im * im;
    }
    return g;
}

}  // namespace korvane
