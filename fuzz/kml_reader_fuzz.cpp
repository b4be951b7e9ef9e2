// The KML readers: the placemark reader of the carrier re-reads and the coordinate reader of
// the export's geodetic guard.
#include "emit/kml.h"
#include "fuzz_support.h"
#include "project/guards_geodetic.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (const auto document = parse_kml_placemarks(text, "doc.kml")) {
    (void)discloses_datum(document->description);
  } else {
    (void)to_text(document.error());
  }
  if (const auto coordinates = parse_kml_coordinates(text, "doc.kml"); !coordinates) {
    (void)to_text(coordinates.error());
  }
  return 0;
}
