// The default component table and element-wise comparison of component values.
#include "model/parts.h"

namespace korvane {

const Parts PARTS0{};

bool operator==(const Parts& a, const Parts& b) {
    const double* x = partsValues(a);
    const double* y = partsValues(b);
    for (int k = 0; k < N_PARTS; ++k)
        if (!(x[k] == y[k])) return false;
    return true;
}

}  // namespace korvane
