// The mesh job's .PosI trajectory, line by line as the reader streams it.
#include "fuzz_support.h"
#include "trajectory.h"

#include <cmath>

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  mesh_georef::Trajectory trajectory;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    mesh_georef::add_posi_line(text.substr(0, end), trajectory);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  for (const auto& epoch : trajectory.epochs) {
    KESTRY_FUZZ_CHECK(std::isfinite(epoch.t) && std::isfinite(epoch.x) && std::isfinite(epoch.y));
  }
  return 0;
}
