// The compiled discrete-time system of a netlist at one sample rate (nodal DK method):
// projections of the inverse nodal matrix onto reactive ports (states x), inputs (u)
// and nonlinear ports (p), plus the sparse products the runner applies every sample.
#pragma once
#include "circuit/mat.h"

#include <cstdint>
#include <vector>

namespace dk {

struct Sys {
    // Compressed sparse row matrix, optionally kept densely when it is full enough.
    struct Csr {
        std::vector<int32_t> row;  // rows + 1 row starts
        std::vector<int32_t> col;  // ascending within a row
        std::vector<double> val;
        int32_t ncol = 0;
        bool dense = false;
        std::vector<double> full;  // rows x ncol, only when dense

        int32_t rows() const { return row.empty() ? 0 : int32_t(row.size()) - 1; }
        // Whether dense storage pays off for the stored values over ncol columns:
        // ncol > 7 and >= 60 % filled.
        bool worthDense(int32_t ncol) const;
        // Sets ncol and picks dense storage when allowed and worth it.
        void fin(int32_t ncol, bool allowDense);
        // y = A*x (overwrites y, one value per row).
        void apply(const double* x, double* y) const;
    };

    int32_t nx = 0;  // reactive ports = states (capacitors first, then windings)
    int32_t np = 0;  // nonlinear ports
    int32_t nu = 0;  // inputs
    int32_t no = 0;  // outputs
    int32_t nc = 0;  // capacitors
    double T = 0.0;  // sample period (s)
    Mat Mxx, Mxu, Mxp;
    Mat Mpx, Mpu, Mpp;
    Mat Mox, Mou, Mop;
    std::vector<double> gc;      // capacitor companion conductances (2C/T)
    std::vector<Mat> lg;         // per inductor group: (T/2)*inverse(L)
    std::vector<int32_t> lfirst; // per inductor group: state index of its first winding
    Mat MppT;
    Csr P;  // [Mpx | Mpu]
    Csr K;  // Mpp
    Csr X;  // [Mxx | Mxu | Mxp]
    Csr O;  // [Mox | Mou | Mop]
    bool ok = false;

    // Builds MppT and the four sparse products from the projections (sparse storage).
    void finish();
    // Exchanges every member with o's (storage included, nothing copied).
    void swap(Sys& o);
    // Reserves storage for a system of like's shape (every product as large as dense),
    // so that compiling into this one or copying such a system into it allocates
    // nothing. The contents are left as they are (inductor groups this one does not
    // have yet get their storage when they first arrive).
    void reserve(const Sys& like);
};

}  // namespace dk
