#pragma once

// What a run that delivered ellipsoidal altitudes would have to change to deliver orthometric
// ones, for this export: the same answer in the manifest's warning (and so the run log and the
// report page) and in README.txt.

#include "geo/core_types.h"
#include "georef/frame_values.h"
#include "georef/georeference.h"
#include "georef/identify.h"
#include "project/project.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

// Where the altitudes start from H_Ell and the geodetic columns, H_Ell with them, are the IMU
// point, every geodetic writer carries H_Ell to the camera with its lever (R t). Height less
// those altitudes, over the frames, is then the separation a run without --alt ellipsoidal
// moves them by; the PosC's Height minus H_Ell mixes in the lever's vertical part.
struct CameraSeparation {
  double median_m = 0.0;  // the upper of the two middle values for an even count
  double sd_m = 0.0;
  double rise_min_m = 0.0;  // the least and the largest height of the IMU point above the
  double rise_max_m = 0.0;  // camera centre
};

struct HeightDelivery {
  GeorefClass georef_class = GeorefClass::C;
  GridKind grid_kind = GridKind::LocalFrame;  // what the Easting/Northing are
  bool alt_ellipsoidal = false;  // --alt ellipsoidal was given
  bool raw_given = false;        // --raw named a capture folder
  GeoidChoice choice;            // resolve_geoid_separation for the run
  Length posc_separation;        // the median of Height minus H_Ell over the frames
  double posc_separation_sd_m = 0.0;
  std::optional<CameraSeparation> at_camera;  // stated in place of the two above
};

// None where the altitudes are not carried from the IMU point (see CameraSeparation), or where
// no frame's camera publishes a lever.
[[nodiscard]] std::optional<CameraSeparation> separation_at_camera(const Project& project,
                                                                   const Georeference& georeference,
                                                                   const GeoidChoice& choice);

// Whether the altitudes in the geodetic files are each camera centre's, carried from H_Ell,
// which names the IMU point (G8): through the identified grid with the camera's lever, or
// through the local-to-geodetic anchor of a class-B export. `use_h_ell`: the altitudes start
// from H_Ell.
[[nodiscard]] bool altitudes_carried_to_camera(const Georeference& georeference, bool use_h_ell);

// H_Ell with no separation taken off.
[[nodiscard]] bool delivers_ellipsoidal(const GeoidChoice& choice);

// None when the altitudes are orthometric. Otherwise what ships orthometric altitudes from this
// export: dropping --alt ellipsoidal (the Height column on class A; the rtk.gga separation on
// class B when the raw capture measured one), giving --raw (class B without it, and without
// --alt ellipsoidal too), or, where the raw capture given measures no separation, that no run
// does.
[[nodiscard]] std::optional<std::string> orthometric_way(const HeightDelivery& delivery);

// Of a text that holds what orthometric_way says of a raw capture whose every fix gives a
// separation of exactly 0 (the manifest's warning, README.txt), the number of those fixes; none
// for any other text.
[[nodiscard]] std::optional<std::uint64_t> zero_separation_fixes(std::string_view text);

}  // namespace kestry
