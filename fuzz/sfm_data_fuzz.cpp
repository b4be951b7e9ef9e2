// The re-read of packages/openmvg/sfm_data.json: views, intrinsics and poses against the
// package's frames and calibrations.
#include "emit/openmvg.h"
#include "fuzz_support.h"
#include "package_truth.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ExpectedFrames& truth = fuzz::package_truth();
  const std::filesystem::path path = fuzz::scratch_folder() / "sfm_data.json";
  fuzz::write_file(path, fuzz::text_of(data, size));
  if (const auto check = reread_openmvg_sfm_data(truth, path)) {
    KESTRY_FUZZ_CHECK(!(check->worst_position_m < 0.0));
  } else {
    (void)to_text(check.error());
  }
  return 0;
}
