// Netlist: named nodes (ground is "0") and one list per element kind.
// A plain value: the model rewrites its element lists per setting (by node number,
// reusing their storage), the compiler keeps a copy of the lists.
#pragma once
#include "circuit/mat.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dk {

struct Net {
    struct R2 {  // resistor (ohm) or capacitor (farad), by the list it sits in
        int32_t a = 0, b = 0;
        double v = 0.0;
    };
    struct Src {  // input u[in] behind series resistance r into node n
        int32_t n = 0;
        double r = 0.0;
        int32_t in = 0;
    };
    struct Port {  // nonlinear device port; current flows a -> device -> b
        int32_t a = 0, b = 0;
    };
    struct Out {  // output probe v(a) - v(b)
        int32_t a = 0, b = 0;
    };
    struct VC {  // vcs: g*(v(c)-v(d)) from a through the source to b; isrcs: g*u[c]
        int32_t a = 0, b = 0, c = 0, d = 0;
        double g = 0.0;
    };
    struct Lg {  // coupled inductors: winding pairs and their inductance matrix (henry)
        std::vector<std::pair<int32_t, int32_t>> ports;
        Mat lmat;
    };

    std::map<std::string, int32_t, std::less<>> names;  // ground is never stored
    int32_t nn = 0;
    std::vector<R2> res;
    std::vector<R2> caps;
    std::vector<Lg> inds;
    std::vector<Src> src;
    std::vector<Port> ports;
    std::vector<Out> outs;
    std::vector<VC> vcs;
    std::vector<VC> isrcs;

    // Index of the node called name, numbering new names 1, 2, ... in order of first mention.
    int32_t n(std::string_view name);
    // Resistor a-b; values below 1 milliohm are raised to 1 milliohm.
    void r(std::string_view a, std::string_view b, double ohms);
    // Capacitor a-b, stored unchanged.
    void c(std::string_view a, std::string_view b, double farads);
    // The same two by node number, for a builder that numbers its nodes itself
    // (inline: a rebuild makes dozens of them).
    void r(int32_t a, int32_t b, double ohms) { res.push_back(R2{a, b, Net::ohms(ohms)}); }
    // The value r() stores for a resistance: a 1 milliohm floor keeps a shorted switch
    // contact from putting an infinite conductance into the nodal matrix.
    static double ohms(double v) { return std::max(v, 0.001); }
    void c(int32_t a, int32_t b, double farads) { caps.push_back(R2{a, b, farads}); }
    // Empties every element list, keeping their storage, the names and nn.
    void clearElements();
};

}  // namespace dk
