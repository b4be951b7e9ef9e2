// The two GGA readers: the raw capture's rtk.gga and the receiver's raw *_T.gps log, which
// may hold binary records between the sentences.
#include "fuzz_support.h"
#include "gnss_log.h"
#include "project/raw_capture.h"

#include <cmath>

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const RtkGga gga = parse_rtk_gga(text);
  KESTRY_FUZZ_CHECK(gga.bad_checksums + gga.rejected + gga.sentences.size() == gga.lines);
  for (const auto& sentence : gga.sentences) {
    if (const auto found = photo_fix(gga.sentences, sentence.time_of_day_s)) {
      KESTRY_FUZZ_CHECK(has_fix(gga.sentences[found->index]));
    }
  }
  const mesh_georef::GgaLog log = mesh_georef::parse_gga_log(text);
  for (std::size_t i = 0; i < log.fixes.size(); ++i) {
    KESTRY_FUZZ_CHECK(std::isfinite(log.fixes[i].lat) && std::isfinite(log.fixes[i].lon));
    if (i > 0) KESTRY_FUZZ_CHECK(log.fixes[i - 1].tod < log.fixes[i].tod);
  }
  return 0;
}
