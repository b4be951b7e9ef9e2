/*
 * Pins the exact wording of the message on hand-built reports, with no files on disk. One report
 * has zero counts throughout and must give no text; the other mixes zero, height-only and
 * two-sided counts, so both clauses, their order and the joining of names are checked in one
 * string.
 */
#include "verify/positions_not_checked.h"

#include "verify/image_audit.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Builds a check with one file; fields not set here keep their defaults.
CarrierCheck check_of(std::string carrier,
                      std::filesystem::path file,
                      std::uint64_t heights,
                      std::uint64_t horizontals) {
  CarrierCheck c;
  c.carrier = std::move(carrier);
  c.files = {std::move(file)};
  c.heights_not_checked = heights;
  c.horizontals_not_checked = horizontals;
  return c;
}

TEST(PositionsNotChecked, NamesTheFilesWhoseColumnsTheTruthCouldNotHold) {
  const std::filesystem::path package = "/site/package";
  VerifyReport every_one_checked;
  every_one_checked.carriers = {check_of("frames.csv", package / "frames.csv", 0, 0)};
  EXPECT_FALSE(positions_not_checked_text(every_one_checked, package));

  // Three checks have uncompared heights, so the first clause joins three names with a comma and
  // "and"; only cameras.kml also lacks horizontals, so the second names one. frames.csv, at 0 and
  // 0, must appear in neither list.
  VerifyReport report;
  report.carriers = {
      check_of("frames.csv", package / "frames.csv", 0, 0),
      check_of("gis/geodetic.csv", package / "packages/gis/geodetic.csv", 10, 0),
      check_of("gis/cameras.kml", package / "packages/gis/cameras.kml", 10, 10),
      check_of(std::string(IMAGE_AUDIT_LABEL), package / "images", 10, 0),
  };
  const auto text = positions_not_checked_text(report, package);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "the heights of packages/gis/geodetic.csv, packages/gis/cameras.kml and "
            "images/*.jpg (EXIF + XMP) were compared with nothing: the package writes them from "
            "the export's .PosC H_Ell column, and the truth of this re-check, the package's own "
            "frames.csv, carries the Height column only; the latitudes and longitudes of "
            "packages/gis/cameras.kml were compared with nothing: the truth of this re-check, "
            "the package's own frames.csv, leaves them empty. Every other column of those files "
            "was checked; a re-check that reads the export holds these to it too");
}

}  // namespace
}  // namespace kestry
