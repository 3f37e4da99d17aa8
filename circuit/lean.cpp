// The Newton sweeps of a lean runner (runner.h: every nonlinear port a one-port device
// in a Newton group of its own) once a limiter is at work, with the port count known
// when compiled: the same operations in the same order as the predictor's last part
// and sweepOnes(), without a call and a context record for each port's solve. A
// limiter at its rail spends most of its step here, in a chain of dependent
// operations (law, Newton step, law); two channels stepped together take turns
// iteration by iteration, so that their chains overlap.

// The Newton update and the vlin updates are separate multiplies and adds; keep them
// that way so results do not depend on the target's fused multiply-add.
#pragma GCC optimize("fp-contract=off")

#include "circuit/fused.h"
#include "circuit/one_port.h"
#include "circuit/runner.h"

#include <cmath>
#include <cstddef>

namespace dk {

namespace {

// The predictor's last part, once the device laws have been evaluated at the
// predicted voltages: vlin = base + Mpp*ip, the product skipped when every current is
// zero (Mpp is finite, so each row's sum is exactly +0).
template <int N>
inline void linearPart(Runner& R, const OneCtx& c) {
    double* kp = R.kip.data();
    const double* bs = R.base.data();
    bool zero = true;
    for (int k = 0; k < N; ++k) zero = zero & (c.ip[k] == 0.0);
    if (zero) {
        for (int k = 0; k < N; ++k) {
            kp[k] = 0.0;
            c.vlin[k] = bs[k] + 0.0;
        }
        return;
    }
    product(R.sys.K, R.packK, c.ip, kp);
    for (int k = 0; k < N; ++k) c.vlin[k] = bs[k] + kp[k];
}

// The sweeps of C channels (one, or two taking turns), each channel's vlin formed
// first where predict[ch] is set: group after group, every channel's solve of the
// group running until each has ended; a channel leaves once a sweep found every group
// within tolerance (done[ch]). Every channel has the same port count and sweep budget.
template <int N, int C>
inline void sweepChannels(Runner* const (&R)[C], const bool (&predict)[C], bool (&done)[C]) {
    OneCtx c[C];
    for (int ch = 0; ch < C; ++ch) c[ch] = oneCtx(*R[ch]);
    for (int ch = 0; ch < C; ++ch) {
        if (predict[ch]) linearPart<N>(*R[ch], c[ch]);
        done[ch] = false;
    }
    bool open[C];
    int left = C;
    for (int ch = 0; ch < C; ++ch) open[ch] = true;
    const int32_t sweeps = R[0]->sweeps;
    for (int32_t s = 0; s < sweeps && left > 0; ++s) {
        double worst[C];
        for (int ch = 0; ch < C; ++ch) worst[ch] = 0.0;
        for (int g = 0; g < N; ++g) {
            Solve S[C] = {};
            bool any = false;
            for (int ch = 0; ch < C; ++ch) {
                if (!open[ch]) continue;
                const int32_t p = R[ch]->onePort[std::size_t(g)];
                solveBegin(c[ch], S[ch], p, c[ch].devs[R[ch]->oneDev[std::size_t(g)]]);
                any = any | S[ch].on;
            }
            while (any) {
                any = false;
                for (int ch = 0; ch < C; ++ch)
                    if (S[ch].on) {
                        solveStep<N>(c[ch], S[ch]);
                        any = any | S[ch].on;
                    }
            }
            for (int ch = 0; ch < C; ++ch)
                if (open[ch] && S[ch].e > worst[ch]) worst[ch] = S[ch].e;
        }
        for (int ch = 0; ch < C; ++ch)
            if (open[ch] && c[ch].tol > worst[ch]) {  // every group was within tolerance when its turn came
                done[ch] = true;
                open[ch] = false;
                --left;
            }
    }
}

template <int N>
bool sweepN(Runner& R, bool predict) {
    Runner* const r[1] = {&R};
    const bool p[1] = {predict};
    bool done[1];
    sweepChannels<N, 1>(r, p, done);
    return done[0];
}

template <int N>
void sweepPairN(Runner& a, Runner& b, bool predictA, bool predictB, bool (&done)[2]) {
    Runner* const r[2] = {&a, &b};
    const bool p[2] = {predictA, predictB};
    sweepChannels<N, 2>(r, p, done);
}

}  // namespace

bool Runner::sweepLean(bool predict) {
    switch (sys.np) {  // a lean runner has 1 .. QUIET_MAX_PORTS ports
        case 1: return sweepN<1>(*this, predict);
        case 2: return sweepN<2>(*this, predict);
        case 3: return sweepN<3>(*this, predict);
        case 4: return sweepN<4>(*this, predict);
        case 5: return sweepN<5>(*this, predict);
        case 6: return sweepN<6>(*this, predict);
        case 7: return sweepN<7>(*this, predict);
        case 8: return sweepN<8>(*this, predict);
        default: return false;
    }
}

void sweepLeanPair(Runner& a, Runner& b, bool predictA, bool predictB, bool (&done)[2]) {
    switch (a.sys.np) {  // both lean, with as many ports and sweeps
        case 1: sweepPairN<1>(a, b, predictA, predictB, done); return;
        case 2: sweepPairN<2>(a, b, predictA, predictB, done); return;
        case 3: sweepPairN<3>(a, b, predictA, predictB, done); return;
        case 4: sweepPairN<4>(a, b, predictA, predictB, done); return;
        case 5: sweepPairN<5>(a, b, predictA, predictB, done); return;
        case 6: sweepPairN<6>(a, b, predictA, predictB, done); return;
        case 7: sweepPairN<7>(a, b, predictA, predictB, done); return;
        case 8: sweepPairN<8>(a, b, predictA, predictB, done); return;
        default: done[0] = done[1] = false; return;
    }
}

}  // namespace dk
