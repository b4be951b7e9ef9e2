#pragma once

// The parts of README.txt, one function per section. What every section needs to know about
// the run is worked out once, in `ReadmeFacts`.

#include "emit/carrier.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestry::readme {

struct ReadmeFacts {
  const EmitContext* context = nullptr;
  std::string unit_word;  // "metre" or "US survey foot"
  std::string class_letter;
  GeorefClass georef_class = GeorefClass::C;
  bool us_feet = false;
  // packages/gis/crs.prj is in this package: gis was asked for and the pair's rule holds.
  bool crs_prj_written = false;
  // The pair's rule alone (whether gis would write it).
  bool crs_pair_rule = false;
  // Class B without an EPSG code given: no projected sidecar anywhere.
  bool class_b_unasserted = false;
  std::string las_name;  // the LAS file under surface/
  std::string images_mode;
  // Why the package holds no rim mask (--masks static or none), with the option that writes
  // one; none when it holds them. The sections that name mask files say this instead.
  std::optional<std::string> no_rim_masks;
};

[[nodiscard]] ReadmeFacts readme_facts(const EmitContext& context);

// "{title}\n" and a line of '-' as long as the title.
[[nodiscard]] std::string heading(std::string_view title);

// `text` broken at blanks into lines of at most 78 characters (a longer word stands alone),
// ended by a line feed.
[[nodiscard]] std::string paragraph(std::string_view text);

[[nodiscard]] std::string metashape_section(const ReadmeFacts& facts);
[[nodiscard]] std::string contextcapture_section(const ReadmeFacts& facts);
[[nodiscard]] std::string pix4d_section(const ReadmeFacts& facts);
[[nodiscard]] std::string openmvg_section(const ReadmeFacts& facts);
[[nodiscard]] std::string odm_section(const ReadmeFacts& facts);
[[nodiscard]] std::string globalmapper_section(const ReadmeFacts& facts);
[[nodiscard]] std::string threedsurvey_section(const ReadmeFacts& facts);
[[nodiscard]] std::string gis_section(const ReadmeFacts& facts);

}  // namespace kestry::readme
