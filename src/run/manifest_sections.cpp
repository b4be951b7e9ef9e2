/*
 * Turns a run's options and its geoid choice into the texts and flags of the manifest, and adds a
 * warning where the heights need one. The options builder goes first: the height builder reads the
 * altitude text and raw_dir it left in run_options, along with the georeference and the geoid
 * separation already in the manifest. Both set height.column_used, and the later call wins.
 * Warnings are appended, so building the heights twice on one manifest can repeat one.
 */
#include "run/manifest_sections.h"

#include "base/number_text.h"
#include "georef/orthometric_way.h"

#include <cmath>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view DATUM_ASSERTION_COST =
    "1 to 2 m in CONUS, unquantified for this capture: NAD83(2011) and WGS84(G2139) differ by "
    "that much and the realisation CoPre ties to is UNCONFIRMED, so the offset cannot be "
    "computed, only disclosed";

constexpr std::string_view ELLIPSOIDAL_DISCLOSURE =
    "R7b: every altitude in this package is ELLIPSOIDAL, and EXIF has no GPSAltitudeRef code for "
    "that which a consumer can be relied on to honour - the byte carries the sign of GPSAltitude "
    "and nothing else, so height.exif_altituderef_is_nominal is true. The {} column is not a "
    "sea-level height on this project. {}";

// The words README.txt and the report page say it with too.
constexpr std::string_view CARRIED_TO_CAMERA =
    "each camera centre's own, carried from the PosC H_Ell column (the IMU point's height, G8)";

constexpr std::string_view SPREAD_DISCLOSURE =
    "R7b: the rtk.gga geoid separation subtracted from every altitude in this package is the "
    "MEDIAN of the {} fixes at the photos' times, which span {} m, past the {} m this tool "
    "treats as one model. A single scalar cannot represent a separation that moved during the "
    "walk, and wherever it moved these altitudes are out by up to that spread. Check the "
    "receiver's geoid model, or take the ellipsoidal heights with --alt ellipsoidal and convert "
    "them yourself.";

// The spread is compared with a strict greater-than, so 0.1 m passes without a warning and 0.25 m
// gets one. The same constant is printed in the text, as 0.10.
constexpr double SPREAD_LIMIT_M = 0.1;

std::string_view pinhole_name(PinholeDerivation pinhole) {
  switch (pinhole) {
    case PinholeDerivation::None:
      return "none";
    case PinholeDerivation::B40:
      return "b40";
    case PinholeDerivation::B2:
      return "b2";
  }
  return "none";
}

}  // namespace

void build_run_options_section(Manifest& manifest, const PrepOptions& options) {
  // Filled from empty, so a second call with other options leaves no old targets or datum cost
  // behind.
  RunOptionsSection r;
  r.images = std::string(images_mode_name(options.images));
  r.masks = std::string(masks_mode_name(options.masks));
  r.surface = options.surface_package ? "package" : "link";
  for (Target target : options.targets) r.targets.emplace_back(target_option_name(target));
  switch (options.crs.kind) {
    case CrsChoice::Kind::Local:
      r.crs = "local";
      break;
    case CrsChoice::Kind::Epsg:
      r.crs = fmt::format("EPSG:{}", options.crs.epsg);
      break;
    case CrsChoice::Kind::Auto:
      r.crs = "auto";
      break;
  }
  r.theta_max = options.theta_max ? format_float_text(*options.theta_max) : "auto";
  r.turn_max_deg_per_s = options.turn_max;
  r.derive_pinhole = std::string(pinhole_name(options.pinhole));
  r.datum = options.datum_wgs84 ? "wgs84 (--i-know)" : "as-written";
  r.altitude = options.alt_ellipsoidal ? "ellipsoidal" : "orthometric";
  if (options.datum_wgs84) r.datum_assertion_cost = std::string(DATUM_ASSERTION_COST);
  r.raw_dir = options.raw_dir;
  r.dry_run = options.dry_run;
  manifest.run_options = std::move(r);
  // Provisional, from the flag alone: a class-B run without --alt ellipsoidal can get Height here
  // and H_Ell once the height section is built.
  manifest.height.column_used = options.alt_ellipsoidal ? "H_Ell" : "Height";
}

void build_height_section(Manifest& manifest,
                          const GeoidChoice& choice,
                          const std::optional<CameraSeparation>& at_camera) {
  HeightSection& h = manifest.height;
  const bool applied = choice.kind == GeoidChoice::Kind::Applied;
  // The column that was read, which is not the datum: an Applied choice with use_h_ell gives H_Ell
  // here and ORTHOMETRIC below, because the separation has been taken off.
  h.column_used = choice.use_h_ell ? "H_Ell" : "Height";
  const bool ellipsoidal = choice.use_h_ell && !applied;
  h.datum = ellipsoidal ? "ELLIPSOIDAL" : "ORTHOMETRIC";
  h.exif_altituderef_is_nominal = ellipsoidal;
  // Cleared first so that an earlier build leaves nothing; a measurement that was made but not
  // applied stays out.
  h.geoid_applied.reset();
  if (applied && choice.measurement) h.geoid_applied = *choice.measurement;
  h.carried.reset();
  if (manifest.georeference &&
      altitudes_carried_to_camera(*manifest.georeference, choice.use_h_ell)) {
    h.carried = std::string(CARRIED_TO_CAMERA);
  }
  if (ellipsoidal) {
    // The way to orthometric altitudes depends on the class, the options and what the raw
    // capture measured: --raw helps only a class-B run, and only without --alt ellipsoidal.
    HeightDelivery delivery;
    // With no georeference the delivery is described as class C.
    delivery.georef_class =
        manifest.georeference ? manifest.georeference->georef_class : GeorefClass::C;
    if (manifest.georeference) delivery.grid_kind = manifest.georeference->grid_kind;
    // Compared with the exact text the options builder writes; a changed word there would make
    // this false without an error.
    delivery.alt_ellipsoidal = manifest.run_options.altitude == "ellipsoidal";
    delivery.raw_given = manifest.run_options.raw_dir.has_value();
    delivery.choice = choice;
    delivery.posc_separation = h.geoid_separation;
    delivery.posc_separation_sd_m = h.geoid_separation_sd_m;
    delivery.at_camera = at_camera;
    manifest.warnings.push_back(fmt::format(fmt::runtime(ELLIPSOIDAL_DISCLOSURE),
                                            h.column_used,
                                            orthometric_way(delivery).value_or("")));
  }
  // Cannot join the warning above: that one needs a choice that is not Applied, and geoid_applied
  // is set only for Applied.
  if (h.geoid_applied && h.geoid_applied->spread_m > SPREAD_LIMIT_M) {
    manifest.warnings.push_back(fmt::format(fmt::runtime(SPREAD_DISCLOSURE),
                                            h.geoid_applied->n_fixes,
                                            format_fixed(h.geoid_applied->spread_m, 3),
                                            format_fixed(SPREAD_LIMIT_M, 2)));
  }
}

}  // namespace kestry
