// The camera station tables (.PosC), for either camera.
#include "fuzz_support.h"
#include "project/posc.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  for (const CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    // The file name stays the same in both passes, so only the camera differs; an error is worded
    // to run that code too.
    if (const auto posc = parse_posc(text, "Camera1.PosC", camera); !posc) {
      (void)to_text(posc.error());
    }
  }
  return 0;
}
