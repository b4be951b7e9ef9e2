#pragma once

// The three job forms: what the user typed or chose for each job, kept as entered (text where
// the user types) and checked only when a run starts.

#include "base/platform.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// How the Ortho raster is placed.
enum class CoordinateMode : std::uint8_t {
  AsScanned = 0,       // the scan's own metres from where the scanner was switched on
  GroundUsFeet = 1,    // tied to the grid through the job's GNSS log, in US survey feet
  GroundMetres = 2,    // the same, in metres
  GroundIntlFeet = 3,  // the same, in international feet
};

// The variant names, which are also the names in the settings file, in code order.
inline constexpr std::array<std::string_view, 4> COORDINATE_MODE_NAMES = {
    "AsScanned", "GroundUsFeet", "GroundMetres", "GroundIntlFeet"};

// The Prep form ("Prep photos for photogrammetry"). Member order is the file's order.
struct Form {
  std::string export_dir;
  std::string out_dir;
  std::string raw_dir;
  bool use_raw = false;
  std::string images = "in-place";  // "copy" on a development machine: see default_form
  std::vector<std::string> targets = {"3dsurvey"};
  std::string surface = "package";
  std::string masks = "rim";
  std::string ground_margin;
  std::string crs = "auto";
  std::string alt = "orthometric";
  std::string theta_max = "auto";
  std::string turn_max = "39";
  std::string threads;
  bool out_is_default = true;  // the folder out is the one worked out from the folder in

  friend bool operator==(const Form&, const Form&) = default;
};

// The Ortho form ("Make an orthomosaic").
struct OrthoForm {
  std::string in_dir;
  std::string out_dir;
  bool out_is_default = true;
  std::string name = "ortho";
  std::string gsd_cm = "1";
  std::string zcut;
  std::string epsg;
  CoordinateMode coordinates = CoordinateMode::AsScanned;
  std::string gnss;
  std::array<std::string, 4> bbox;  // min X, min Y, max X, max Y: all four or none
  bool nearest = false;
  std::string threads;
  std::string extra;

  friend bool operator==(const OrthoForm&, const OrthoForm&) = default;
};

// The Combine form ("Combine mesh tiles").
struct CombineForm {
  std::string in_dir;
  std::string out_dir;
  bool out_is_default = false;
  std::string extra;

  friend bool operator==(const CombineForm&, const CombineForm&) = default;
};

// A fresh Prep form. On a development machine (KESTRY_DEV set, to any value) the images are
// copied, never tagged in place; the protected exports play no part until a folder is known.
[[nodiscard]] Form default_form(const EnvLookup& env);

}  // namespace kestry
