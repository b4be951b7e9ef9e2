// The re-read of packages/contextcapture/blocks.xml: its root and version, then every photo's
// centre and rotation against the package's frames.
#include "emit/contextcapture.h"
#include "fuzz_support.h"
#include "package_truth.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ExpectedFrames& truth = fuzz::package_truth();
  const std::filesystem::path path = fuzz::scratch_folder() / "blocks.xml";
  fuzz::write_file(path, fuzz::text_of(data, size));
  if (const auto check = reread_contextcapture_blocks(truth, path)) {
    KESTRY_FUZZ_CHECK(check->records_checked <= truth.frames.size() * 1000000u);
    KESTRY_FUZZ_CHECK(!(check->worst_angle_deg < 0.0));
  } else {
    (void)to_text(check.error());
  }
  return 0;
}
