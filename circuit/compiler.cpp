// The compiler's inverse cache: a full inversion of G binds it to a netlist and a
// rate; later netlists that differ only in resistor values move it along by
// Sherman-Morrison rank-one updates instead of a new O(n^3) inversion.
#include "circuit/compiler.h"

#include <cmath>
#include <cstddef>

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
// δ' = δ / (1 + δ·e^T·S·e). False when the update is too close to singular.
bool rankOne(Mat& S, int32_t a, int32_t b, double delta, std::vector<double>& x, std::vector<double>& y) {
    const int32_t n = S.rows;
    const size_t sn = size_t(n);
    double* s = S.data.data();
    // x = S·e (a column), y = e^T·S (a row)
    for (int32_t i = 0; i < n; ++i) {
        const double* r = s + size_t(i) * sn;
        double t = 0.0;
        if (a != 0) t += r[a - 1];
        if (b != 0) t -= r[b - 1];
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

Sys Compiler::compile(const Net& n, double rate) {
    Sys sys;
    PortList xports;
    Mat G;
    compileHead(n, rate, sys, xports, G);

    // An inductor group without an inverse cannot be discretised: report the netlist
    // as unusable the same way as a singular nodal matrix.
    for (size_t g = 0; g < n.inds.size(); ++g) {
        if (sys.lg[g].rows != int32_t(n.inds[g].ports.size()) || sys.lg[g].cols != sys.lg[g].rows) {
            valid = false;
            return sys;
        }
    }

    if (valid && rate == fs && upd < maxUpd && sameTopo(net, n)) {
        int32_t changed = 0;
        for (size_t k = 0; k < n.res.size(); ++k)
            if (n.res[k].v != net.res[k].v) ++changed;
        if (changed <= maxChg) {
            bool incr = true;
            if (changed > 0) {
                std::vector<double> x(size_t(n.nn)), y(size_t(n.nn));
                for (size_t k = 0; k < n.res.size() && incr; ++k) {
                    const double rOld = net.res[k].v;
                    const double rNew = n.res[k].v;
                    if (rNew == rOld) continue;
                    // Small resistances make the update lose too many digits.
                    if (std::fmin(rOld, rNew) < 10.0) {
                        incr = false;
                        break;
                    }
                    const double delta = 1.0 / rNew - 1.0 / rOld;
                    if (!rankOne(inv, n.res[k].a, n.res[k].b, delta, x, y)) {
                        incr = false;
                        break;
                    }
                    net.res[k].v = rNew;
                }
            }
            if (incr) {
                ++upd;
                compileTail(n, sys, xports, inv);
                return sys;
            }
        }
    }

    // Full path; an abandoned update above is simply overwritten here.
    inv = std::move(G);
    if (!invert(inv)) {
        valid = false;
        return sys;
    }
    net = n;
    valid = true;
    upd = 0;
    fs = rate;
    compileTail(n, sys, xports, inv);
    return sys;
}

}  // namespace dk
