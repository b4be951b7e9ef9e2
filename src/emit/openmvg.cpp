#include "emit/registry.h"

namespace kestry {

// Not built yet: the target is neither offered nor emitted while this list is empty.
CarrierList openmvg_carriers() { return {}; }

}  // namespace kestry
