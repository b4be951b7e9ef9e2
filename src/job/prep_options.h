#pragma once

#include "georef/crs_choice.h"
#include "geo/tool_error.h"
#include "job/target.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kestry {

enum class ImagesMode : std::uint8_t { InPlace = 0, Copy = 1, Link = 2, None = 3 };

enum class MasksMode : std::uint8_t { PerFrame = 0, Static = 1, Rim = 2, Ground = 3, None = 4 };

// The desktop form always leaves this at None.
enum class PinholeDerivation : std::uint8_t { None = 0, B40 = 1, B2 = 2 };

// What one prep run is asked to do. Option names as the command line writes them.
struct PrepOptions {
  std::optional<double> theta_max;       // --theta-max, degrees; none: the mask design's default
  std::optional<std::uint64_t> threads;  // --threads; none: the pool's own default
  std::filesystem::path export_dir;      // first argument
  std::filesystem::path out_dir;         // --out
  std::vector<Target> targets;           // --for, in the order given
  std::optional<std::filesystem::path> raw_dir;  // --raw
  CrsChoice crs;                                 // --crs
  double ground_margin = 15.0;                   // --ground-margin, degrees
  double turn_max = 39.0;                        // --turn-max, degrees per second
  bool alt_ellipsoidal = false;                  // --alt ellipsoidal
  bool datum_wgs84 = false;                      // --datum wgs84 --i-know
  bool surface_package = true;                   // --surface package (true) or link (false)
  bool dry_run = false;                          // --dry-run
  ImagesMode images = ImagesMode::Copy;          // --images
  MasksMode masks = MasksMode::Rim;              // --masks
  PinholeDerivation pinhole = PinholeDerivation::None;
  // The user has said that a finished package of another export in --out may be replaced: the
  // window's box under the folder out. No word of the command line says it: there the way is
  // another --out, or removing that folder first.
  bool replace_another_exports_package = false;
};

inline constexpr double DEFAULT_GROUND_MARGIN_DEG = 15.0;
inline constexpr double DEFAULT_TURN_MAX_DEG_PER_S = 39.0;

// "in-place", "copy", "link", "none".
[[nodiscard]] std::string_view images_mode_name(ImagesMode mode);
// "per-frame", "static", "rim", "ground", "none".
[[nodiscard]] std::string_view masks_mode_name(MasksMode mode);
// The mode whose name is exactly `name`, else none.
[[nodiscard]] std::optional<ImagesMode> parse_images_mode(std::string_view name);
[[nodiscard]] std::optional<MasksMode> parse_masks_mode(std::string_view name);

// Refuses the option combinations that cannot give a sound package, before anything is read
// or written. Reads no file.
[[nodiscard]] Result<void> check_prep_options(const PrepOptions& options);

struct Project;

// The checks of the options against the export just read, before anything is written: with
// --images in-place or copy every photo gets the EXIF Model "ZO7 {serial} C<n>", the serial
// being the raw capture's DevSN or else the project name, and EXIF text is 7-bit ASCII without
// NUL. Refused naming the file the text comes from, so that a dry run reports it and a full run
// stops before its first file rather than in the tagging step after the sidecars.
[[nodiscard]] Result<void> check_prep_options_for_export(const PrepOptions& options,
                                                         const Project& project);

}  // namespace kestry
