// The manifest reader (kestry-manifest.json), with every record reader beneath it.
#include "fuzz_support.h"
#include "manifest/manifest_json.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto manifest = read_manifest_json(fuzz::text_of(data, size)); !manifest) {
    (void)format_json_error(manifest.error());
  }
  return 0;
}
