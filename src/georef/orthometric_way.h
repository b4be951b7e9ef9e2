#pragma once

// What a run that delivered ellipsoidal altitudes would have to change to deliver orthometric
// ones, for this export: the same answer in the manifest's warning (and so the run log and the
// report page) and in README.txt.

#include "geo/core_types.h"
#include "georef/frame_values.h"
#include "georef/identify.h"

#include <optional>
#include <string>

namespace kestry {

struct HeightDelivery {
  GeorefClass georef_class = GeorefClass::C;
  bool alt_ellipsoidal = false;  // --alt ellipsoidal was given
  bool raw_given = false;        // --raw named a capture folder
  GeoidChoice choice;            // resolve_geoid_separation for the run
  Length posc_separation;        // the median of Height minus H_Ell over the frames
  double posc_separation_sd_m = 0.0;
};

// H_Ell with no separation taken off.
[[nodiscard]] bool delivers_ellipsoidal(const GeoidChoice& choice);

// None when the altitudes are orthometric. Otherwise what ships orthometric altitudes from this
// export: dropping --alt ellipsoidal (the Height column on class A; the rtk.gga separation on
// class B when the raw capture measured one), giving --raw (class B without it, and without
// --alt ellipsoidal too), or, where the raw capture given measures no separation, that no run
// does.
[[nodiscard]] std::optional<std::string> orthometric_way(const HeightDelivery& delivery);

}  // namespace kestry
