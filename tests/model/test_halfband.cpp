// The half-band stages and the resampling chain around the oversampled circuit:
// passband ripple and stopband measured in the time domain against the design's
// closed form, and zero latency shown by an impulse.
#include "model/oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

using namespace korvane;

namespace {

// Amplitude of the component at frequency f (a fraction of the rate) in x[from..), by
// correlation over n samples (n whole periods of f, so other components on the same
// grid of periods vanish).
double amplitude(const std::vector<double>& x, size_t from, size_t n, double f) {
    std::complex<double> a = 0.0;
    for (size_t t = 0; t < n; ++t) a += x[from + t] * std::polar(1.0, -2.0 * M_PI * f * double(t));
    return 2.0 * std::abs(a) / double(n);
}

double dB(double v) { return 20.0 * std::log10(v); }

double designDb(const HalfbandDesign& d, double f) {
    double re = 0.0, im = 0.0;
    halfbandResponse(d, f, &re, &im);
    return dB(std::hypot(re, im));
}

// A stage driven at the low rate by a sine of frequency f (fraction of the low rate):
// the level of the sine and of its image (1 - f) at the high rate, in dB, once the
// stage has forgotten its start (2048 samples: its slowest pole, 0.944 per sample, has
// then decayed by 1000 dB). f is moved onto the grid of whole periods of the window.
void upLevels(const HalfbandDesign& d, double f, double* passDb, double* imageDb) {
    Halfband h;
    hbInit(h, d);
    const size_t skip = 2048, n = 8192;
    f = std::round(f * double(n)) / double(n);
    std::vector<double> y(2 * (skip + n));
    for (size_t k = 0; k < skip + n; ++k) hbUp(h, std::sin(2.0 * M_PI * f * double(k)), &y[2 * k]);
    *passDb = dB(amplitude(y, 2 * skip, 2 * n, f / 2.0));
    *imageDb = dB(amplitude(y, 2 * skip, 2 * n, (1.0 - f) / 2.0));
}

// A stage fed at the high rate by a sine of frequency f (fraction of the high rate):
// the level at the low rate where it lands (f, or 1 - f folded back), in dB; f is moved
// onto the grid of whole periods of the window.
double downLevel(const HalfbandDesign& d, double f) {
    Halfband h;
    hbInit(h, d);
    const size_t skip = 2048, n = 8192;
    f = std::round(2.0 * f * double(n)) / double(2 * n);
    std::vector<double> y(skip + n);
    for (size_t k = 0; k < skip + n; ++k) {
        const double u[2] = {std::sin(2.0 * M_PI * f * double(2 * k)), std::sin(2.0 * M_PI * f * double(2 * k + 1))};
        y[k] = hbDown(h, u);
    }
    const double low = 2.0 * f <= 0.5 ? 2.0 * f : 1.0 - 2.0 * f;  // where it lands at the low rate
    return dB(amplitude(y, skip, n, low));
}

}  // namespace

// Both stages, both directions, in the passband and at its edge, in the transition band
// and across the stopband. The chain's stage 1 must be flat to 20 kHz at a 44.1 kHz
// host rate (0.2268 of its 88.2 kHz rate) within 0.01 dB and keep 100 dB from 24.1 kHz
// on; stage 2, at four times the host rate, must keep 100 dB from (1 + 20/44.1) of the
// host rate (0.3634 of its rate). The time-domain levels follow the design's closed
// form to 0.001 dB where it matters.
TEST(Halfband, RippleAndStopbandMeasured) {
    const double edge1 = OS_PASS / 2.0, stop1 = 0.5 - edge1;  // fractions of the stage's high rate
    const double edge2 = (1.0 - OS_PASS) / 4.0, stop2 = 0.5 - edge2;
    struct Case {
        const char* what;
        const HalfbandDesign* d;
        double lo, hi;  // band, fraction of the high rate
        bool pass;
    } cases[] = {
        {"stage 1 passband", &osStage1(), 0.001, edge1, true},
        {"stage 1 stopband", &osStage1(), stop1, 0.4999, false},
        {"stage 2 passband", &osStage2(), 0.001, edge2, true},
        {"stage 2 stopband", &osStage2(), stop2, 0.4999, false},
    };
    for (const Case& c : cases) {
        double worstUp = c.pass ? 0.0 : -400.0, worstDown = worstUp, worstDesign = worstUp;
        for (int i = 0; i <= 24; ++i) {
            const double f = c.lo + (c.hi - c.lo) * i / 24.0;
            double pass = 0.0, image = 0.0;
            // Interpolation: a low-rate sine at 2f gives f at the high rate and its image
            // at 1/2 - f; a stopband f is what the image of a passband sine meets.
            upLevels(*c.d, c.pass ? 2.0 * f : 1.0 - 2.0 * f, &pass, &image);
            const double up = c.pass ? pass : image;
            const double down = downLevel(*c.d, f);
            const double design = designDb(*c.d, f);
            if (c.pass) {
                worstUp = std::fmax(worstUp, std::fabs(up));
                worstDown = std::fmax(worstDown, std::fabs(down));
                worstDesign = std::fmax(worstDesign, std::fabs(design));
                EXPECT_NEAR(up, design, 1e-3) << c.what << " at " << f;
                EXPECT_NEAR(down, design, 1e-3) << c.what << " at " << f;
            } else {
                worstUp = std::fmax(worstUp, up);
                worstDown = std::fmax(worstDown, down);
                worstDesign = std::fmax(worstDesign, design);
            }
        }
        std::printf("%s: interpolation %.3g dB, decimation %.3g dB, design %.3g dB (promised %.1f dB)\n", c.what,
                    worstUp, worstDown, worstDesign, c.d->stopDb);
        if (c.pass) {
            EXPECT_LT(worstUp, 0.01) << c.what;
            EXPECT_LT(worstDown, 0.01) << c.what;
        } else {
            EXPECT_LT(worstUp, -100.0) << c.what;
            EXPECT_LT(worstDown, -100.0) << c.what;
            EXPECT_LT(worstDesign, -c.d->stopDb + 0.1) << c.what;
        }
    }
}

// The design is that of the literature: both branches allpass, so |H(f)|² + |H(1/2 -
// f)|² = 1 everywhere (power complementary), and H vanishes at half the rate.
TEST(Halfband, DesignIsPowerComplementary) {
    for (const HalfbandDesign* d : {&osStage1(), &osStage2()}) {
        for (int i = 0; i <= 50; ++i) {
            const double f = 0.5 * i / 50.0;
            double r1, i1, r2, i2;
            halfbandResponse(*d, f, &r1, &i1);
            halfbandResponse(*d, 0.5 - f, &r2, &i2);
            EXPECT_NEAR(r1 * r1 + i1 * i1 + r2 * r2 + i2 * i2, 1.0, 1e-12) << "f " << f;
        }
        double re, im;
        halfbandResponse(*d, 0.5, &re, &im);
        EXPECT_LT(std::hypot(re, im), 1e-12);
        for (int i = 0; i < d->n; ++i) {
            EXPECT_GT(d->a[i], 0.0);
            EXPECT_LT(d->a[i], 1.0);
            if (i > 0) {
                EXPECT_GT(d->a[i], d->a[i - 1]);
            }
        }
    }
    EXPECT_EQ(osStage1().n, 8);  // 104.1 dB
    EXPECT_EQ(osStage2().n, 4);  // 108.8 dB
}

// Zero latency: an impulse at the host rate comes out of the whole chain (up, a wire
// standing for the circuit, down) in the very sample it went in; the chain is causal
// IIR, so its delay is a group delay, not a latency to report. The group delay at low
// frequencies, from the impulse response's centroid, agrees with the phase slope of
// the design's closed form: H of each stage twice, and each decimation keeping the
// high-rate sample that completes its pair (z·H: one high-rate sample earlier than
// the even phase).
TEST(Halfband, ChainStartsAtOnceAndItsGroupDelayIsTheDesigns) {
    for (int32_t factor : {2, 4}) {
        Oversampler o;
        osInit(o, factor);
        const size_t n = 4096;
        std::vector<double> h(n);
        double hi[4];
        for (size_t k = 0; k < n; ++k) {
            osUp(o, k == 0 ? 1.0 : 0.0, hi);
            h[k] = osDown(o, hi);
        }
        EXPECT_NE(h[0], 0.0) << "factor " << factor << ": the first output already answers";
        std::printf("factor %d: impulse response %.3g %.3g %.3g %.3g %.3g %.3g %.3g %.3g ...\n", factor, h[0], h[1], h[2],
                    h[3], h[4], h[5], h[6], h[7]);
        double sum = 0.0, moment = 0.0;
        for (size_t k = 0; k < n; ++k) {
            sum += h[k];
            moment += double(k) * h[k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-9) << "unity gain at DC";
        // Phase of the chain at f (a fraction of the host rate).
        auto phase = [factor](double f) {
            double re, im;
            halfbandResponse(osStage1(), f / 2.0, &re, &im);
            std::complex<double> c = std::complex<double>(re, im) * std::complex<double>(re, im) *
                                     std::polar(1.0, 2.0 * M_PI * f / 2.0);
            if (factor == 4) {
                halfbandResponse(osStage2(), f / 4.0, &re, &im);
                c *= std::complex<double>(re, im) * std::complex<double>(re, im) * std::polar(1.0, 2.0 * M_PI * f / 4.0);
            }
            return std::arg(c);
        };
        const double df = 1e-5, gd = -(phase(df) - phase(-df)) / (2.0 * M_PI * 2.0 * df);
        EXPECT_NEAR(moment / sum, gd, 1e-6) << "factor " << factor;
        std::printf("factor %d: group delay at low frequencies %.3f host samples (%.1f us at 44.1 kHz)\n", factor,
                    moment / sum, moment / sum / 44.1e-3);
    }
}

// A factor other than 2 or 4 is a plain wire; clearing and scaling act on every state.
TEST(Halfband, WireClearAndScale) {
    Oversampler o;
    osInit(o, 3);
    double hi[4] = {0, 0, 0, 0};
    osUp(o, 0.7, hi);
    EXPECT_EQ(hi[0], 0.7);
    EXPECT_EQ(osDown(o, hi), 0.7);
    EXPECT_EQ(osGain(1, 0.3), 1.0);

    Oversampler a, b;
    osInit(a, 4);
    osInit(b, 4);
    for (int k = 0; k < 100; ++k) {
        osUp(a, std::sin(0.3 * k), hi);
        osDown(a, hi);
        osUp(b, 2.0 * std::sin(0.3 * k), hi);
        osDown(b, hi);
    }
    osScale(a, 2.0);  // a now continues as if it had always been fed twice the signal
    for (int k = 100; k < 200; ++k) {
        double ha[4], hb[4];
        osUp(a, 2.0 * std::sin(0.3 * k), ha);
        osUp(b, 2.0 * std::sin(0.3 * k), hb);
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(ha[j], hb[j], 1e-12);
        EXPECT_NEAR(osDown(a, ha), osDown(b, hb), 1e-12);
    }
    osClear(a);
    osUp(a, 0.0, hi);
    for (double v : hi) EXPECT_EQ(v, 0.0);
}
