// The compiler's inverse cache: a full inversion of G binds it to a netlist and a
// rate; later netlists that differ only in resistor values move it along by
// Sherman-Morrison rank-one updates instead of a new O(n^3) inversion. Every buffer
// is the compiler's or the target system's own and is reused from one compilation
// to the next.

// Products and differences are written as separate operations; keep them that way so
// results do not depend on the target's fused multiply-add.
#pragma GCC optimize("fp-contract=off")

#include "circuit/compiler.h"

#include "circuit/cpu.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace dk {

namespace {

bool sameR2(const std::vector<Net::R2>& a, const std::vector<Net::R2>& b, bool values) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].a != b[i].a || a[i].b != b[i].b) return false;
        if (values && !(a[i].v == b[i].v)) return false;
    }
    return true;
}

bool sameVC(const std::vector<Net::VC>& a, const std::vector<Net::VC>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].a != b[i].a || a[i].b != b[i].b || a[i].c != b[i].c || a[i].d != b[i].d || !(a[i].g == b[i].g))
            return false;
    return true;
}

// S := S - (S·e)·δ'·(e^T·S) for a conductance change δ between nodes a and b, with
// δ' = δ / (1 + δ·e^T·S·e). False when the update is too close to singular. S is
// bordered with its columns moved (see Compiler::inv); a row of S is updated in its
// stored column order, and its ground row and column are neither read nor written.
__attribute__((always_inline)) inline bool rankOneAny(Mat& S, const int32_t* pos, int32_t a, int32_t b, double delta,
                                                    std::vector<double>& x, std::vector<double>& y) {
    const int32_t n = S.rows - 1;
    const size_t sn = size_t(S.cols);  // row stride
    double* s = S.data.data() + sn + 1;  // node 1's row, from the first stored column
    const int32_t ca = pos[a] - 1, cb = pos[b] - 1;  // where columns a and b are stored
    // x = S·e (a column), y = e^T·S (a row)
    for (int32_t i = 0; i < n; ++i) {
        const double* r = s + size_t(i) * sn;
        double t = 0.0;
        if (a != 0) t += r[ca];
        if (b != 0) t -= r[cb];
        x[size_t(i)] = t;
    }
    {
        const double* ra = a != 0 ? s + size_t(a - 1) * sn : nullptr;
        const double* rb = b != 0 ? s + size_t(b - 1) * sn : nullptr;
        for (int32_t j = 0; j < n; ++j) {
            double t = 0.0;
            if (ra) t += ra[j];
            if (rb) t -= rb[j];
            y[size_t(j)] = t;
        }
    }
    double w = 0.0;
    if (a != 0) w += x[size_t(a - 1)];
    if (b != 0) w -= x[size_t(b - 1)];
    const double den = 1.0 + delta * w;
    if (!(std::fabs(den) > 1e-9)) return false;
    const double dp = delta / den;
    for (int32_t i = 0; i < n; ++i) {
        const double xi = x[size_t(i)] * dp;
        if (xi == 0.0) continue;
        double* r = s + size_t(i) * sn;
        for (int32_t j = 0; j < n; ++j) r[j] -= xi * y[size_t(j)];
    }
    return true;
}

// Built for the baseline instruction set and for AVX2 (cpu.h); same bits.
__attribute__((noinline)) bool rankOneBase(Mat& S, const int32_t* pos, int32_t a, int32_t b, double delta,
                                           std::vector<double>& x, std::vector<double>& y) {
    return rankOneAny(S, pos, a, b, delta, x, y);
}
__attribute__((noinline, target("avx2"))) bool rankOneAvx2(Mat& S, const int32_t* pos, int32_t a, int32_t b,
                                                           double delta, std::vector<double>& x,
                                                           std::vector<double>& y) {
    return rankOneAny(S, pos, a, b, delta, x, y);
}
bool rankOne(Mat& S, const int32_t* pos, int32_t a, int32_t b, double delta, std::vector<double>& x,
             std::vector<double>& y, bool baseline) {
    return HAVE_AVX2 && !baseline ? rankOneAvx2(S, pos, a, b, delta, x, y) : rankOneBase(S, pos, a, b, delta, x, y);
}

}  // namespace

bool Compiler::sameTopo(const Net& a, const Net& b) {
    if (a.nn != b.nn || a.res.size() != b.res.size() || a.caps.size() != b.caps.size() ||
        a.src.size() != b.src.size() || a.ports.size() != b.ports.size() || a.outs.size() != b.outs.size() ||
        a.vcs.size() != b.vcs.size() || a.isrcs.size() != b.isrcs.size() || a.inds.size() != b.inds.size())
        return false;
    if (!sameR2(a.res, b.res, false)) return false;
    if (!sameR2(a.caps, b.caps, true)) return false;
    for (size_t i = 0; i < a.src.size(); ++i)
        if (a.src[i].n != b.src[i].n || !(a.src[i].r == b.src[i].r) || a.src[i].in != b.src[i].in) return false;
    for (size_t i = 0; i < a.ports.size(); ++i)
        if (a.ports[i].a != b.ports[i].a || a.ports[i].b != b.ports[i].b) return false;
    for (size_t i = 0; i < a.outs.size(); ++i)
        if (a.outs[i].a != b.outs[i].a || a.outs[i].b != b.outs[i].b) return false;
    if (!sameVC(a.vcs, b.vcs) || !sameVC(a.isrcs, b.isrcs)) return false;
    for (size_t i = 0; i < a.inds.size(); ++i) {
        const Net::Lg& p = a.inds[i];
        const Net::Lg& q = b.inds[i];
        if (p.ports != q.ports) return false;
        if (p.lmat.data.size() != q.lmat.data.size()) return false;
        for (size_t k = 0; k < p.lmat.data.size(); ++k)
            if (!(p.lmat.data[k] == q.lmat.data[k])) return false;
    }
    return true;
}

namespace {

// The cached netlist: the element lists of n, in the storage the cache already has
// (the names are not needed to compare topologies).
void copyElements(Net& to, const Net& from) {
    to.nn = from.nn;
    to.res = from.res;
    to.caps = from.caps;
    to.inds = from.inds;
    to.src = from.src;
    to.ports = from.ports;
    to.outs = from.outs;
    to.vcs = from.vcs;
    to.isrcs = from.isrcs;
}

// compile() and compileInto(): the same decisions and arithmetic, with the full
// inversion done by invert() (reference) or gaussJordanInPlace() in the cache.
bool compileWith(Compiler& c, const Net& n, double rate, Sys& sys, bool reference) {
    sys.ok = false;
    compileHeadOnly(n, rate, sys, c.xports, c.work.aug);

    // An inductor group without an inverse cannot be discretised: report the netlist
    // as unusable the same way as a singular nodal matrix.
    for (size_t g = 0; g < n.inds.size(); ++g) {
        if (sys.lg[g].rows != int32_t(n.inds[g].ports.size()) || sys.lg[g].cols != sys.lg[g].rows) {
            c.valid = false;
            return false;
        }
    }

    if (c.valid && rate == c.fs && c.upd < c.maxUpd && Compiler::sameTopo(c.net, n)) {
        int32_t changed = 0;
        for (size_t k = 0; k < n.res.size(); ++k)
            if (n.res[k].v != c.net.res[k].v) ++changed;
        if (changed <= c.maxChg) {
            bool incr = true;
            if (changed > 0) {
                c.x.resize(size_t(n.nn));
                c.y.resize(size_t(n.nn));
                for (size_t k = 0; k < n.res.size() && incr; ++k) {
                    const double rOld = c.net.res[k].v;
                    const double rNew = n.res[k].v;
                    if (rNew == rOld) continue;
                    // Small resistances make the update lose too many digits.
                    if (std::fmin(rOld, rNew) < 10.0) {
                        incr = false;
                        break;
                    }
                    const double delta = 1.0 / rNew - 1.0 / rOld;
                    if (!rankOne(c.inv, c.pos.data(), n.res[k].a, n.res[k].b, delta, c.x, c.y, c.work.baseline)) {
                        incr = false;
                        break;
                    }
                    c.net.res[k].v = rNew;
                }
            }
            if (incr) {
                ++c.upd;
                compileTail(n, sys, c.xports, c.inv, c.pos.data(), c.tail);
                return true;
            }
        }
    }

    // Full path; an abandoned update above is simply overwritten here. G is only
    // needed here, so only stamped here: in place in the cache for the sparse
    // elimination, which leaves S there; for invert() (the reference, and whatever the
    // elimination leaves to it) on its own, then copied in.
    const int32_t nn = n.nn > 0 ? n.nn : 0;
    c.pos.resize(size_t(nn) + 1);
    bool inverted = false;
    if (!reference && nn <= 63) {
        stampBordered(n, sys, c.inv, c.gNz);
        inverted = gaussJordanInPlace(c.inv.data.data(), size_t(c.inv.cols), nn, c.gNz.data(), c.pos.data(), c.work);
        if (!inverted) ++c.work.fallbacks;
    }
    if (!inverted) {
        stampNodal(n, sys, c.G);
        inverted = invert(c.G, c.work.aug);
        if (inverted) {
            c.inv.assign(nn + 1, int32_t(borderedStride(nn)));
            const size_t w = size_t(c.inv.cols);
            for (size_t i = 0; i < size_t(nn); ++i)
                for (size_t j = 0; j < size_t(nn); ++j) c.inv.data[(i + 1) * w + j + 1] = c.G.data[i * size_t(nn) + j];
            for (int32_t k = 0; k <= nn; ++k) c.pos[size_t(k)] = k;
        }
    }
    if (!inverted) {
        c.valid = false;
        return false;
    }
    copyElements(c.net, n);
    c.valid = true;
    c.upd = 0;
    c.fs = rate;
    compileTail(n, sys, c.xports, c.inv, c.pos.data(), c.tail);
    return true;
}

}  // namespace

Sys Compiler::compile(const Net& n, double rate) {
    Sys sys;
    compileWith(*this, n, rate, sys, true);
    return sys;
}

bool Compiler::compileInto(const Net& n, double rate, Sys& sys) { return compileWith(*this, n, rate, sys, false); }

void Compiler::reserve(const Net& n) {
    const size_t nn = size_t(n.nn > 0 ? n.nn : 0);
    size_t windings = 0;
    for (const Net::Lg& g : n.inds) windings += g.ports.size();
    int32_t nu = 0;
    for (const Net::Src& s : n.src) nu = std::max(nu, s.in + 1);
    for (const Net::VC& s : n.isrcs) nu = std::max(nu, s.c + 1);
    G.data.reserve(nn * nn);
    gNz.reserve(nn + 1);
    inv.data.reserve((nn + 1) * borderedStride(int32_t(nn)));
    pos.reserve(nn + 1);
    x.reserve(nn);
    y.reserve(nn);
    work.reserve(int32_t(nn));
    xports.reserve(n.caps.size() + windings);
    tail.sb.reserve(size_t(nu) * (nn + 1));
    tail.pp.reserve(n.ports.size());
    tail.po.reserve(n.outs.size());
    for (std::vector<int32_t>* v : {&tail.xc, &tail.xd}) v->reserve(n.caps.size() + windings);
    for (std::vector<int32_t>* v : {&tail.pc, &tail.pd}) v->reserve(n.ports.size());
    net.res.reserve(n.res.size());
    net.caps.reserve(n.caps.size());
    net.inds.reserve(n.inds.size());
    net.src.reserve(n.src.size());
    net.ports.reserve(n.ports.size());
    net.outs.reserve(n.outs.size());
    net.vcs.reserve(n.vcs.size());
    net.isrcs.reserve(n.isrcs.size());
}

}  // namespace dk
