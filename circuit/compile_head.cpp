// System head: counts, trapezoidal companion conductances of the reactive elements,
// the reactive port list and the nodal conductance matrix G of a netlist, each in
// the storage it already has.
#include "circuit/compiler.h"

#include <algorithm>
#include <cstddef>

namespace dk {

namespace {

// G being stamped, rows ld apart: G itself (node k's row and column at index k - 1,
// ground never a row or column), or its bordered form (node k at index k, ground's
// row and column collecting whatever falls there until they are cleared), with per
// row the columns stamped (bit k for node k in the bordered form; or null).
template <bool Bordered>
struct Stamp {
    double* g;
    size_t ld;
    uint64_t* nz;

    void add(int32_t p, int32_t q, double y) {
        if (Bordered) {
            g[size_t(p) * ld + size_t(q)] += y;
            nz[p] |= uint64_t(1) << q;
        } else if (p != 0 && q != 0) {
            g[size_t(p - 1) * ld + size_t(q - 1)] += y;
            if (nz) nz[p - 1] |= uint64_t(1) << (q - 1);
        }
    }
    // y between nodes a and b: the usual two-terminal conductance stamp.
    void two(int32_t a, int32_t b, double y) {
        add(a, a, y);
        add(b, b, y);
        add(a, b, -y);
        add(b, a, -y);
    }
};

// G's stamps, in the order that fixes its bits.
template <bool Bordered>
void stampAll(const Net& net, const Sys& sys, Stamp<Bordered> st) {
    const int32_t nn = net.nn;
    for (const Net::R2& r : net.res) st.two(r.a, r.b, 1.0 / r.v);
    // Norton form of each source: 1/r to ground, its current enters through the inputs.
    for (const Net::Src& s : net.src) st.add(s.n, s.n, 1.0 / s.r);
    for (const Net::VC& v : net.vcs) {
        st.add(v.a, v.c, v.g);
        st.add(v.a, v.d, -v.g);
        st.add(v.b, v.c, -v.g);
        st.add(v.b, v.d, v.g);
    }
    for (size_t k = 0; k < net.caps.size(); ++k) st.two(net.caps[k].a, net.caps[k].b, sys.gc[k]);
    for (size_t k = 0; k < net.inds.size(); ++k) {
        const Net::Lg& g = net.inds[k];
        const Mat& y = sys.lg[k];
        if (y.rows == 0) continue;  // no inverse: nothing stamped
        const int32_t m = int32_t(g.ports.size());
        for (int32_t i = 0; i < m; ++i) {
            const int32_t ai = g.ports[size_t(i)].first, bi = g.ports[size_t(i)].second;
            for (int32_t j = 0; j < m; ++j) {
                const int32_t aj = g.ports[size_t(j)].first, bj = g.ports[size_t(j)].second;
                const double v = y.at(i, j);
                st.add(ai, aj, v);
                st.add(ai, bj, -v);
                st.add(bi, aj, -v);
                st.add(bi, bj, v);
            }
        }
    }
    if (Bordered) {
        for (int32_t k = 0; k <= nn; ++k) st.g[size_t(k)] = 0.0;  // ground's row
        for (int32_t k = 1; k <= nn; ++k) st.g[size_t(k) * st.ld] = 0.0;  // and column
    }
    // A node with nothing connected gets a tiny conductance to ground so G stays invertible.
    const size_t o = Bordered ? 0 : 1;
    for (int32_t k = 1; k <= nn; ++k) {
        double& d = st.g[(size_t(k) - o) * st.ld + size_t(k) - o];
        if (d == 0.0) d = 1e-12;
    }
}

}  // namespace

void compileHeadOnly(const Net& net, double fs, Sys& sys, PortList& xports, std::vector<double>& aug) {
    sys.np = int32_t(net.ports.size());
    sys.no = int32_t(net.outs.size());
    sys.nc = int32_t(net.caps.size());
    sys.T = 1.0 / fs;
    int32_t nu = 0;
    for (const Net::Src& s : net.src) nu = std::max(nu, s.in + 1);
    for (const Net::VC& s : net.isrcs) nu = std::max(nu, s.c + 1);
    sys.nu = nu;

    // Capacitors first, then each inductor group's windings consecutively.
    xports.clear();
    for (const Net::R2& c : net.caps) xports.emplace_back(c.a, c.b);
    sys.lfirst.clear();
    for (const Net::Lg& g : net.inds) {
        sys.lfirst.push_back(int32_t(xports.size()));
        xports.insert(xports.end(), g.ports.begin(), g.ports.end());
    }
    sys.nx = int32_t(xports.size());

    // Trapezoidal companion of C: conductance 2C/T beside a history current source.
    sys.gc.clear();
    for (const Net::R2& c : net.caps) sys.gc.push_back((c.v + c.v) / sys.T);
    // Trapezoidal companion of coupled inductors: (T/2)*L^-1 between the windings.
    sys.lg.resize(net.inds.size());
    const double h = sys.T * 0.5;
    for (size_t k = 0; k < net.inds.size(); ++k) {
        const Net::Lg& g = net.inds[k];
        Mat& y = sys.lg[k];
        y = g.lmat;
        // A group without an inverse (or whose matrix does not match its windings) gets an
        // empty entry and no stamp; the compiler then refuses the netlist, as for a singular G.
        if (y.rows != int32_t(g.ports.size()) || !invert(y, aug)) {
            y.assign(0, 0);
            continue;
        }
        for (double& e : y.data) e = e * h;
    }
}

void stampNodal(const Net& net, const Sys& sys, Mat& G, std::vector<uint64_t>* rowNz) {
    const int32_t nn = net.nn;
    G.assign(nn, nn);
    uint64_t* nz = nullptr;
    if (rowNz && nn <= 64) {
        // Every diagonal: the tiny conductance makes the empty ones non-zero.
        rowNz->resize(size_t(nn > 0 ? nn : 0));
        for (int32_t k = 0; k < nn; ++k) (*rowNz)[size_t(k)] = uint64_t(1) << k;
        nz = rowNz->data();
    } else if (rowNz) {
        rowNz->clear();
    }
    stampAll(net, sys, Stamp<false>{G.data.data(), size_t(G.cols), nz});
}

void stampBordered(const Net& net, const Sys& sys, Mat& B, std::vector<uint64_t>& rowNz) {
    const int32_t nn = net.nn > 0 ? net.nn : 0;
    B.assign(nn + 1, int32_t(borderedStride(nn)));
    rowNz.assign(size_t(nn) + 1, 0);
    stampAll(net, sys, Stamp<true>{B.data.data(), size_t(B.cols), rowNz.data()});
    // Node k's bit k becomes bit k - 1 of row k - 1, with the diagonal.
    for (int32_t k = 0; k < nn; ++k) rowNz[size_t(k)] = (rowNz[size_t(k) + 1] >> 1) | (uint64_t(1) << k);
    rowNz.resize(size_t(nn));
}


void compileHead(const Net& net, double fs, Sys& sys, PortList& xports, Mat& G) {
    std::vector<double> aug;
    compileHeadOnly(net, fs, sys, xports, aug);
    stampNodal(net, sys, G);
}

}  // namespace dk
