// Netlist node numbering and the two-terminal element helpers.
#include "circuit/net.h"

namespace dk {

int32_t Net::n(std::string_view name) {
    // Only the exact name "0" is ground; "00" or an empty name gets an ordinary number.
    if (name.size() == 1 && name[0] == '0') return 0;
    auto it = names.find(name);
    if (it != names.end()) return it->second;
    ++nn;
    names.emplace(std::string(name), nn);
    return nn;
}

void Net::r(std::string_view a, std::string_view b, double ohms) {
    // Separate statements number a before b; as call arguments, their evaluation order would be
    // unspecified, and so would new nodes' numbers.
    const int32_t na = n(a);
    const int32_t nb = n(b);
    r(na, nb, ohms);
}

void Net::c(std::string_view a, std::string_view b, double farads) {
    const int32_t na = n(a);
    const int32_t nb = n(b);
    c(na, nb, farads);
}

// Node numbers obtained earlier stay valid for refilling the lists.
void Net::clearElements() {
    res.clear();
    caps.clear();
    inds.clear();
    src.clear();
    ports.clear();
    outs.clear();
    vcs.clear();
    isrcs.clear();
}

}  // namespace dk
