#include "emit/registry.h"

namespace kestry {

// Not built yet: the target is neither offered nor emitted while this list is empty.
CarrierList metashape_carriers() { return {}; }

Result<std::filesystem::path> write_metashape_script(const EmitContext&,
                                                     const std::filesystem::path&) {
  return fail(ToolError::NotImplemented{"the Metashape script"});
}

}  // namespace kestry
