// The camera folder's text files: CameraNParam.txt, Metashape.txt, the orbit table,
// ImgNameMap.csv and INSPose.dd. The first byte picks the reader (and the orbit table's unit).
#include "fuzz_support.h"
#include "project/auxiliary.h"
#include "project/calibration.h"

using namespace kestry;

namespace {

template <class R>
void show(const R& result) {
  if (!result) (void)to_text(result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::text_of(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      show(parse_calibration(text, "Camera1Param.txt", CameraId::Camera1, 3000, 3000));
      break;
    case 1:
      show(parse_calibration(text, "Camera2Param.txt", CameraId::Camera2, 1, 65535));
      break;
    case 2:
      show(parse_metashape_txt(text, "Metashape.txt"));
      break;
    case 3:
      show(parse_orbit_table(
          text, "Camera1.txt", (data[0] & 0x80) ? LinearUnit::UsSurveyFoot : LinearUnit::Metre));
      break;
    case 4:
      show(parse_img_name_map(text, "ImgNameMap.csv"));
      break;
    default:
      show(count_inspose_rows(text, "INSPose.dd"));
      break;
  }
  return 0;
}
