// The manifest reader (kestry-manifest.json), with every record reader beneath it, and what a
// re-check derives from a manifest that reads: the files its sections imply and the failures of
// its list of written files (its tool version read as numbers).
#include "fuzz_support.h"
#include "manifest/manifest_json.h"
#include "verify/implied_files.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto manifest = read_manifest_json(fuzz::text_of(data, size));
  if (!manifest) {
    (void)format_json_error(manifest.error());
    return 0;
  }
  (void)files_the_manifest_implies(*manifest);
  (void)written_list_failures(*manifest);
  return 0;
}
