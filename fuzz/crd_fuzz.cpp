// The .crd coordinate-system file of a mesh job.
#include "crd_reader.h"
#include "fuzz_support.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto system = mesh_georef::parse_crd(fuzz::bytes_of(data, size)); !system) {
    (void)mesh_georef::to_text(system.error());
  }
  return 0;
}
