// Rounding of the tilt control onto the switch's detents.
#include "model/setting.h"

#include <cmath>

namespace korvane {

double roundHalfAway(double t) { return std::round(t); }  // std::round rounds halves away from zero

}  // namespace korvane
