#include "emit/registry.h"

namespace kestry {

// Not built yet: the package root then holds frames.csv alone.
std::unique_ptr<Carrier> make_footprints_kml_carrier() { return nullptr; }

}  // namespace kestry
