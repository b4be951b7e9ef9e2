#include "app/package_heights.h"

#include "app/output_folders.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "georef/orthometric_way.h"

#include <fmt/format.h>

namespace kestry {

namespace {

// What every package's Easting/Northing carry, whichever altitudes it gives beside them.
constexpr std::string_view GRID_HEIGHTS =
    "frames.csv's X, Y and Z, like every file that gives Easting/Northing, carry the export's "
    "PosC Height column as given.";

// The fixes of a raw capture whose every fix gave a separation of exactly 0, as the run's
// warning in the manifest says it; none for any other capture.
std::optional<std::uint64_t> zero_separation_fixes_of(const Manifest& manifest) {
  for (const std::string& warning : manifest.warnings) {
    if (auto fixes = zero_separation_fixes(warning)) return fixes;
  }
  return std::nullopt;
}

// None when the manifest records no kind of heights.
std::optional<std::string> altitudes_text(const Manifest& manifest) {
  const HeightSection& height = manifest.height;
  const std::string column = fmt::format("the export's PosC {} column", height.column_used);
  constexpr std::string_view WITH = "the altitudes given with latitude and longitude are";
  if (height.datum == "ORTHOMETRIC") {
    if (const auto& applied = height.geoid_applied) {
      return fmt::format(
          "Orthometric (above sea level): {} {} less the {} m geoid separation the raw capture's "
          "rtk.gga gives (the median of its {} fixes).",
          WITH,
          column,
          format_fixed(applied->separation_m, 3),
          applied->n_fixes);
    }
    return fmt::format("Orthometric (above sea level): {} {}.", WITH, column);
  }
  if (height.datum != "ELLIPSOIDAL") return std::nullopt;
  std::string text = fmt::format("Ellipsoidal (GPS heights, not sea level): {} {}", WITH, column);
  const RunOptionsSection& run = manifest.run_options;
  if (run.altitude == "ellipsoidal") {
    text += ", as the form asked (Heights: Ellipsoidal).";
  } else if (const auto zero = zero_separation_fixes_of(manifest); run.raw_dir && zero) {
    // As the run's warning and README.txt say it.
    text += fmt::format(
        ", with nothing taken off: this export gives no sea-level heights with them, and the "
        "raw capture read, {}, gives a geoid separation of exactly 0 on each of its {} fixes at "
        "the photos' times, as a receiver with no geoid model loaded writes it: that is no "
        "separation.",
        display_path(*run.raw_dir),
        *zero);
  } else if (run.raw_dir) {
    text += fmt::format(
        ", with nothing taken off: this export gives no sea-level heights with them, and the "
        "raw capture read, {}, gives no geoid separation in its rtk.gga.",
        display_path(*run.raw_dir));
  } else {
    text +=
        ", with nothing taken off: this export gives no sea-level heights with them, and no raw "
        "capture was read. A run with the scan's raw capture (Raw capture folder, under More "
        "options) makes them orthometric where its rtk.gga gives the geoid separation.";
  }
  return text;
}

}  // namespace

std::optional<std::string> package_heights_text(const Manifest& manifest) {
  // A class-C package gives no latitude and longitude, so no altitude beside them either.
  if (manifest.georeference && manifest.georeference->georef_class == GeorefClass::C) {
    return fmt::format("No altitudes: this package gives no latitude and longitude. {}",
                       GRID_HEIGHTS);
  }
  const auto altitudes = altitudes_text(manifest);
  if (!altitudes) return std::nullopt;
  return fmt::format("{} {}", *altitudes, GRID_HEIGHTS);
}

std::optional<std::string> package_heights(const std::filesystem::path& package) {
  const auto origin = package_origin(package);
  if (!origin || origin->record.run_options.dry_run || origin->record.run_finished == false) {
    return std::nullopt;
  }
  return package_heights_text(origin->record);
}

}  // namespace kestry
