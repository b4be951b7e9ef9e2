#pragma once

// The mask design of a prep run: for each calibrated fisheye camera a disc around the
// principal point out to the cut angle, minus the device shell, with the figures the manifest
// reports; in ground and per-frame modes one further mask per photo.

#include "geo/tool_error.h"
#include "mask/device_shell.h"
#include "mask/mask_raster.h"
#include "project/project.h"
#include "job/prep_options.h"
#include "surface/surface.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

inline constexpr double DEFAULT_THETA_MAX_DEG = 89.0;
inline constexpr double THETA_TABLE_STEP_PX = 0.25;
// pi / 180 as one double: every angle of the ground and per-frame masks goes through it.
inline constexpr double MASK_DEG_TO_RAD = 0.017453292519943295;

struct SinCos {
  double s = 0.0;
  double c = 0.0;
  friend bool operator==(const SinCos&, const SinCos&) = default;
};

struct CameraMask {
  CameraId camera = CameraId::Camera1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ShellStatistic statistic;
  MaskRaster rim;                   // the r_max_px disc minus the shell
  MaskRaster rim88;                 // the min(r88_px, r_max_px) disc minus the shell
  std::optional<MaskRaster> shell;  // static mode with a detected shell: the frame minus it
  // Entry k: the angle from the optical axis whose image radius is k x theta_table_step px.
  std::vector<SinCos> theta_table;
  double theta_table_step = THETA_TABLE_STEP_PX;
  double cx = 0.0;
  double cy = 0.0;
  double theta_max_deg = 0.0;
  double r_max_px = 0.0;
  double r88_px = 0.0;
  double depression_median_deg = 0.0;  // NaN when no frame gave one
  double depression_min_deg = 0.0;
  double depression_max_deg = 0.0;
  double nadir_theta_deg = 0.0;
  std::uint64_t tilted_frames = 0;
  double kept_area_fraction = 0.0;
  double kept_area_fraction_88 = 0.0;
  std::uint64_t kept_px = 0;
  std::uint64_t device_shell_excluded_px = 0;
  std::uint64_t device_shell_excluded_px_88 = 0;
};

struct GroundFrameMask {
  std::string key;  // frame_key
  double kept_area_fraction = 0.0;
  std::array<double, 3> up{};  // the ENU up axis in camera axes
  CameraId camera = CameraId::Camera1;
};

struct FrameMask {
  std::string key;
  std::optional<double> height_above_ground;  // metres, finite and above 0
  std::optional<double> annulus_deg;  // half-angle from the nadir inside which the ground stays
  double rate_deg_s = 0.0;            // heading rate; NaN when none could be fitted
  double usable_radius_m = 0.0;       // NaN when the rate is NaN
  std::array<double, 3> down{};       // the ENU down axis in camera axes
  CameraId camera = CameraId::Camera1;
};

struct Masks {
  std::vector<std::filesystem::path> files;  // relative to the package folder, writing order
  std::vector<double> cut_deg_by_camera;
  std::vector<double> depression_by_camera;
  std::vector<double> kept_fraction_by_camera;
  std::vector<CameraMask> cameras;  // Camera1 first
  std::vector<FrameMask> per_frame;
  std::vector<GroundFrameMask> ground;  // sorted by key
  std::vector<std::string> warnings;
  double ground_margin_deg = 0.0;
  std::map<std::string, double> saturated_ground;  // by frame_key
  MasksMode mode = MasksMode::Rim;

  // Designs the masks of every calibrated camera of the project. surface may be null (the run
  // built none). Reads only the photos the device-shell measurement samples; writes nothing.
  [[nodiscard]] static Result<Masks> build_with_surface(const Project& project,
                                                        MasksMode mode,
                                                        std::optional<double> theta_max,
                                                        double ground_margin_deg,
                                                        const Surface* surface);
};

// "C1" or "C2".
[[nodiscard]] std::string_view camera_label(CameraId camera);

// "{C1|C2}_{Name}": names a frame's mask files and its saturated-ground entry.
[[nodiscard]] std::string frame_key(const Frame& frame);

// The camera's design, or null when it has none.
[[nodiscard]] const CameraMask* find_camera_mask(const Masks& masks, CameraId camera);

// Whether a per-frame record gets a file: it has an annulus and its camera has a design.
[[nodiscard]] bool has_per_frame_file(const Masks& masks, const FrameMask& frame);

// The disc of `radius` around (cx, cy) (pixel centres at integer coordinates); pixels in a set
// block of shell_grid are left out and counted.
struct DiscRaster {
  MaskRaster raster;
  std::uint64_t excluded_px = 0;
};
[[nodiscard]] DiscRaster disc_raster(double cx,
                                     double cy,
                                     std::uint32_t width,
                                     std::uint32_t height,
                                     double radius,
                                     const BlockGrid* shell_grid);

// The length of the radius-to-angle table: max(ceil(4 r_max_px), 1) + 2 entries (2 for an
// infinite radius), but no more than the image's farthest pixel from the principal point can
// reach (ceil(4 farthest_px) + 2), so an absurd lens cannot ask for billions of entries. A pixel
// finds the same entry either way.
[[nodiscard]] std::size_t theta_table_length(double r_max_px, double farthest_px);

// The table of (sin t, cos t) for image radii 0, 0.25, 0.5 ... px, `length` entries.
[[nodiscard]] std::vector<SinCos> build_theta_table(const Kb4& calib,
                                                    std::size_t length,
                                                    double limit_rad);

// The relative paths of the mask files of a finished design, in writing order.
[[nodiscard]] std::vector<std::filesystem::path> mask_file_list(const Masks& masks);

}  // namespace kestry
