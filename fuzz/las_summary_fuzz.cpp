// The re-check's reading of the package's LiDAR file: header, WKT and the colour sample.
#include "fuzz_support.h"
#include "verify/las_summary.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path path = fuzz::scratch_folder() / "cloud.las";
  fuzz::write_file(path, fuzz::text_of(data, size));
  if (const auto summary = read_las_summary(path, 1000)) {
    KESTRY_FUZZ_CHECK(summary->points_sampled <= 1000u);
    KESTRY_FUZZ_CHECK(summary->points_sampled <= summary->point_count);
  } else {
    (void)to_text(summary.error());
  }
  return 0;
}
