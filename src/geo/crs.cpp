#include "geo/crs.h"

namespace kestry {

std::string_view format_posl_euler_convention(PoslEulerConvention convention) {
  switch (convention) {
    case PoslEulerConvention::RzNegHeadingRxPitchRyRoll:
      return "Rz(-heading) Rx(pitch) Ry(roll)";
    case PoslEulerConvention::RzPosHeadingRyPitchRxRoll:
      return "Rz(+heading) Ry(pitch) Rx(roll)";
  }
  return "Rz(-heading) Rx(pitch) Ry(roll)";
}

// The records own all their data, so a copy is already deep.
Crs clone_crs(const Crs& crs) { return crs; }

}  // namespace kestry
