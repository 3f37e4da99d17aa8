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
#include <type_traits>

namespace dk {

namespace {

// The sweeps of C channels (one, or two taking turns), each channel's vlin formed
// first where predict[ch] is set: group after group, every channel's solve of the
// group running until each has ended; a channel leaves once a sweep found every group
// within tolerance (done[ch]). Every channel has the same port count and sweep budget.
template <int N, int C>
inline void sweepChannels(Runner* const (&R)[C], const bool (&predict)[C], bool (&done)[C]) {
    OneCtx c[C];
    for (int ch = 0; ch < C; ++ch) c[ch] = oneCtx(*R[ch]);
    for (int ch = 0; ch < C; ++ch) {
        if (predict[ch]) linearPart<N>(*R[ch]);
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

// fn(std::integral_constant<int, N>{}) for a lean runner's port count np (1 ..
// QUIET_MAX_PORTS), otherwise for any other.
template <typename R, typename Fn>
R withPorts(int32_t np, R otherwise, Fn fn) {
    switch (np) {
        case 1: return fn(std::integral_constant<int, 1>{});
        case 2: return fn(std::integral_constant<int, 2>{});
        case 3: return fn(std::integral_constant<int, 3>{});
        case 4: return fn(std::integral_constant<int, 4>{});
        case 5: return fn(std::integral_constant<int, 5>{});
        case 6: return fn(std::integral_constant<int, 6>{});
        case 7: return fn(std::integral_constant<int, 7>{});
        case 8: return fn(std::integral_constant<int, 8>{});
        default: return otherwise;
    }
}

}  // namespace

bool Runner::sweepLean(bool predict) {
    return withPorts(sys.np, false, [&](auto n) { return sweepN<decltype(n)::value>(*this, predict); });
}

void sweepLeanPair(Runner& a, Runner& b, bool predictA, bool predictB, bool (&done)[2]) {
    done[0] = done[1] = false;
    withPorts(a.sys.np, false, [&](auto n) {  // both lean, with as many ports and sweeps
        sweepPairN<decltype(n)::value>(a, b, predictA, predictB, done);
        return true;
    });
}

}  // namespace dk
