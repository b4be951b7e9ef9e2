#pragma once

// frames.csv at the package root: one row per frame, in the export's frame order, with the
// .PosC texts as CoPre wrote them, the exact angles, the geodetic position and the station
// figures, and its re-read.

#include "emit/carrier.h"
#include "emit/carrier_check.h"
#include "emit/expected_frames.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

inline constexpr std::string_view FRAMES_CSV_HEADER =
    "name,camera,epoch,X,Y,Z,omega,phi,kappa,lat,lon,alt,gnss_fix_class,angular_rate_deg_s,"
    "usable_radius_m,height_above_ground_m,valid_pixel_fraction,surface_confidence,"
    "station_spacing_m,forward_overlap,distance_to_path_m,saturated_ground_fraction,"
    "ground_mask_fraction,enabled,reject_reason";

struct StationFigures {
  std::optional<double> angular_rate_deg_s;
  std::optional<double> usable_radius_m;  // NaN for a non-finite rate
  std::optional<double> station_spacing_m;
  std::optional<double> distance_to_path_m;
};

// The figures of every frame of the project, in frame order.
[[nodiscard]] std::vector<StationFigures> station_figures(const Project& project);

// "usable radius {} m is below the {} m floor: ..." when the radius is below 0.5 m.
[[nodiscard]] std::optional<std::string> usable_radius_note(const StationFigures& figures);

// The whole text of frames.csv.
[[nodiscard]] Result<std::string> frames_csv_text(const EmitContext& context);

// Writes <package root>/frames.csv; returns its path.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_frames_csv(
    const EmitContext& context, const std::filesystem::path& package_root);

[[nodiscard]] Result<CarrierCheck> reread_frames_csv(const ExpectedFrames& expected,
                                                     const std::filesystem::path& path);

[[nodiscard]] std::unique_ptr<Carrier> make_frames_csv_carrier();

}  // namespace kestry
