/*
 * Picks LiDAR points spread over the site, works out where each should appear in the project's
 * images and writes the result as a CSV. One pass over the cloud keeps, for each cell of a grid,
 * the sampled point nearest the cell's centre, and chosen_cells then thins the filled cells.
 * view_of projects each chosen point into a frame, or gives nothing when the frame cannot show it.
 * The views are sorted by ground size per pixel and cut to the best few. The text is built in
 * memory, and the folder is made only once at least one row exists.
 */
#include "verify/check_points.h"

#include "base/las.h"
#include "base/number_text.h"
#include "base/one_line_text.h"
#include "base/platform.h"
#include "base/utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include <fmt/format.h>

namespace kestry {

namespace {

// Changing this alone is not enough: grid_index has 16 and 15 written out, and the cell centres
// use 0.0625, which is 1/16.
constexpr int GRID = 16;
// chosen_cells depends on this value through its literals: 23 is one less than it, and 46 is twice
// that.
constexpr std::size_t MOST_POINTS = 24;
constexpr std::size_t VIEWS_PER_POINT = 6;
constexpr std::uint64_t SAMPLE_TARGET = 2000000;
constexpr std::uint64_t READ_CHUNK = 500000;
// Stands in for a zero width or depth, so that a cloud whose points share one x divides 0 by a
// tiny number and gets cell 0, not 0 / 0.
constexpr double SMALLEST_SPAN = std::numeric_limits<double>::min();
constexpr double NEAREST_RANGE_M = 0.8;
constexpr double DEFAULT_CUT_DEG = 89.0;
constexpr double DEG_PER_RAD = 57.29577951308232;
constexpr double RAD_PER_DEG = 0.017453292519943295;

// The distance and coordinates mean something only once filled is true.
struct Cell {
  bool filled = false;
  double distance = 0.0;
  std::array<double, 3> xyz{};
};

// Both forms are kept because the CSV prints the coordinates as read, while the projection needs
// metres to match the frame positions.
struct ChosenPoint {
  std::array<double, 3> xyz{};  // as read, in the file's unit
  std::array<double, 3> m{};    // in metres
};

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Takes the first listed surface file that has a las extension in any case and is a regular file
// in the package, else the project's own cloud. An error while looking at a candidate counts as
// not found, and the search moves on.
std::filesystem::path lidar_file(const Project& project,
                                 const Surface& surface,
                                 const std::filesystem::path& package) {
  for (const std::filesystem::path& file : surface.files) {
    const auto extension = path_extension(file);
    if (!extension || ascii_lower(*extension) != "las") continue;
    std::error_code ec;
    if (std::filesystem::is_regular_file(package / file, ec)) return package / file;
  }
  return project.cloud;
}

// Falls back to 89 degrees when there are no masks, no entry for this camera, or an entry that is
// zero, negative or not finite.
double usable_cut(const Masks* masks, std::size_t camera) {
  if (masks == nullptr || camera >= masks->cut_deg_by_camera.size()) return DEFAULT_CUT_DEG;
  const double cut = masks->cut_deg_by_camera[camera];
  return std::isfinite(cut) && cut > 0.0 ? cut : DEFAULT_CUT_DEG;
}

// With lo 0 and span 8, x = 3 gives 16 * 3 / 8 = 6. The largest x gives 16 and is clamped to 15,
// so the far edge belongs to the last cell. The negated test also sends NaN to 0, which must
// happen before the cast to int.
int grid_index(double x, double lo, double span) {
  const double i = std::floor(16.0 * (x - lo) / span);
  if (!(i >= 0.0) || std::isinf(i)) return 0;
  return i > 15.0 ? 15 : static_cast<int>(i);
}

double metres(const Length& length) {
  return length.unit == LinearUnit::UsSurveyFoot ? length.value * US_SURVEY_FOOT_M : length.value;
}

// The pointer refers into project.cameras, so it is good only while that vector is unchanged. Null
// means the project has no such camera.
const Camera* camera_of(const Project& project, CameraId id) {
  for (const Camera& camera : project.cameras) {
    if (camera.index == id) return &camera;
  }
  return nullptr;
}

std::optional<CheckPointView> view_of(const ChosenPoint& point,
                                      const Frame& frame,
                                      const Camera& camera,
                                      double cut_deg) {
  const std::array<double, 3> d{point.m[0] - metres(frame.easting),
                                point.m[1] - metres(frame.northing),
                                point.m[2] - metres(frame.height)};
  const double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (range < NEAREST_RANGE_M) return std::nullopt;
  // Column c of the stored rotation is camera axis c in east, north, up.
  std::array<double, 3> c{};
  for (int axis = 0; axis < 3; ++axis) {
    const auto& col = frame.cam_to_enu[axis];
    c[axis] = col[0] * d[0] + col[1] * d[1] + col[2] * d[2];
  }
  // Zero or negative depth means 90 degrees or more off the axis, which is beside or behind the
  // camera.
  if (c[2] <= 0.0) return std::nullopt;
  const Kb4& k = camera.calib;
  const double rho = std::hypot(c[0], c[1]);
  const double theta = std::atan2(rho, c[2]);
  double u = k.cx;
  double v = k.cy;
  // On the axis rho is 0 and the divisions below would be 0 / 0, so u and v stay at the principal
  // point.
  if (rho > 0.0) {
    const double t2 = theta * theta;
    const double t4 = t2 * t2;
    const double t6 = t4 * t2;
    const double t8 = t4 * t4;
    const double r = theta * (1.0 + k.k[0] * t2 + k.k[1] * t4 + k.k[2] * t6 + k.k[3] * t8);
    u = k.cx + k.fx * r * c[0] / rho;
    v = k.cy + k.fy * r * c[1] / rho;
  }
  const double theta_deg = theta * DEG_PER_RAD;
  if (theta_deg > cut_deg) return std::nullopt;
  if (u < 0.0 || v < 0.0 || u >= camera.width || v >= camera.height) return std::nullopt;
  const double t = theta_deg * RAD_PER_DEG;
  const double t2 = t * t;
  const double t4 = t2 * t2;
  const double t6 = t4 * t2;
  const double t8 = t4 * t4;
  // Slope of the lens curve in pixels per degree, taken along x only: the derivative of r by
  // theta, times fx. With fx 100 and no distortion it is 1.745.
  const double p =
      k.fx * (1.0 + 3.0 * k.k[0] * t2 + 5.0 * k.k[1] * t4 + 7.0 * k.k[2] * t6 + 9.0 * k.k[3] * t8) *
      std::numbers::pi / 180.0;
  // Where the slope is not positive the curve has stopped rising and a pixel no longer stands for
  // one angle. A NaN passes the comparisons above, since each is false for it, and is dropped
  // here.
  if (!(p > 0.0) || !std::isfinite(p)) return std::nullopt;
  CheckPointView view;
  view.image =
      fmt::format("{}_{}.jpg", frame.camera == CameraId::Camera1 ? "C1" : "C2", frame.name());
  view.camera = frame.camera;
  view.u_px = u;
  view.v_px = v;
  view.theta_deg = theta_deg;
  view.range_m = range;
  // Range times the angle one pixel covers, in radians. At 10 m with 1.745 pixels per degree this
  // is 0.1 m.
  view.ground_m_per_px = range * (1.0 / p) * RAD_PER_DEG;
  return view;
}

// The 0 fills the line number, which a binary file does not have.
ToolError las_parse_error(const std::filesystem::path& path, std::string message) {
  return ToolError{ToolError::Parse{path, 0, std::move(message)}};
}

}  // namespace

void sort_by_score_then_name(std::vector<CheckPointView>& views) {
  std::stable_sort(
      views.begin(), views.end(), [](const CheckPointView& a, const CheckPointView& b) {
        if (a.ground_m_per_px < b.ground_m_per_px) return true;
        if (b.ground_m_per_px < a.ground_m_per_px) return false;
        return std::string_view(a.image) < std::string_view(b.image);
      });
}

// With 25 filled cells, k = 11 gives 551 / 46 = 11 and k = 12 gives 599 / 46 = 13, so only
// position 12 is left out. Above 24 cells the spacing is more than 1, so no position comes twice.
std::vector<std::size_t> chosen_cells(std::size_t filled) {
  std::vector<std::size_t> out;
  if (filled <= MOST_POINTS) {
    for (std::size_t i = 0; i < filled; ++i) out.push_back(i);
    return out;
  }
  // round(k (c - 1) / 23), half away from zero, in integers: floor((2 k (c - 1) + 23) / 46).
  for (std::size_t k = 0; k < MOST_POINTS; ++k) out.push_back((2 * k * (filled - 1) + 23) / 46);
  return out;
}

Result<std::filesystem::path> write_las_check_points(const Project& project,
                                                     const Masks* masks,
                                                     const Surface& surface,
                                                     const std::filesystem::path& package) {
  const std::filesystem::path cloud = lidar_file(project, surface, package);
  const std::array<double, 2> cuts{usable_cut(masks, 0), usable_cut(masks, 1)};

  auto reader = LasReader::open(cloud);
  if (!reader) {
    return std::unexpected(
        las_parse_error(cloud, "the LiDAR file could not be opened: " + reader.error()));
  }
  const LasHeader& header = reader->header();
  const std::uint64_t n = header.point_count;
  if (n == 0) {
    return fail(ToolError::Refused{
        fmt::format("{} holds no points to choose check points from", display_path(cloud))});
  }
  const double min_x = header.minimum[0];
  const double min_y = header.minimum[1];
  const double span_x = std::max(header.maximum[0] - min_x, SMALLEST_SPAN);
  const double span_y = std::max(header.maximum[1] - min_y, SMALLEST_SPAN);
  // The target sets the stride and is not a cap: 5,000,000 points give a step of 2 and 2,500,000
  // samples, while 3,999,999 points are all looked at.
  const std::uint64_t step = std::max<std::uint64_t>(1, n / SAMPLE_TARGET);

  std::array<Cell, GRID * GRID> cells{};
  std::vector<std::uint8_t> records;
  // Number of points in the chunks already read, which lets the stride run on across chunk
  // borders.
  std::uint64_t index = 0;
  for (;;) {
    auto got = reader->read_points(READ_CHUNK, records);
    if (!got) return std::unexpected(las_parse_error(cloud, "chunked read failed: " + got.error()));
    if (*got == 0) break;
    const std::size_t length = header.layout.record_length;
    // The first index of this chunk that is a multiple of the step.
    std::uint64_t i = (index + step - 1) / step * step - index;
    // With step 3 and 500000 points already read, i starts at 1, which is point 500001 of the
    // cloud. When i starts at or past the end of a short chunk, nothing is sampled from it.
    for (; i < *got; i += step) {
      const std::array<double, 3> xyz = las_xyz(header, records.data() + i * length);
      const int ix = grid_index(xyz[0], min_x, span_x);
      const int iy = grid_index(xyz[1], min_y, span_y);
      const double centre_x = min_x + (ix + 0.5) * span_x * 0.0625;
      const double centre_y = min_y + (iy + 0.5) * span_y * 0.0625;
      // Height plays no part in which point wins a cell.
      const double distance = std::hypot(xyz[0] - centre_x, xyz[1] - centre_y);
      Cell& cell = cells[static_cast<std::size_t>(iy * GRID + ix)];
      // The strict comparison keeps the earlier of two equally near points, so the result follows
      // the order of the file.
      if (!cell.filled || distance < cell.distance) cell = Cell{true, distance, xyz};
    }
    index += *got;
  }

  // The pointers refer into cells, which must not change from here on. They run row by row from
  // the lowest y, and chosen_cells picks positions in this order.
  std::vector<const Cell*> filled;
  for (const Cell& cell : cells) {
    if (cell.filled) filled.push_back(&cell);
  }
  if (filled.empty()) {
    return fail(ToolError::Refused{fmt::format(
        "{} holds no point this run could place on the site grid", display_path(cloud))});
  }
  const double f = project.unit == LinearUnit::UsSurveyFoot ? US_SURVEY_FOOT_M : 1.0;
  std::vector<ChosenPoint> points;
  for (std::size_t position : chosen_cells(filled.size())) {
    const auto& xyz = filled[position]->xyz;
    points.push_back(ChosenPoint{xyz, {f * xyz[0], f * xyz[1], f * xyz[2]}});
  }

  // The cloud's path goes through one_line_text because a line break in it would end the comment
  // line early.
  std::string text = fmt::format(
      "# Kestry check points: {} LiDAR points, the {} images that see each best, and the pixel "
      "each should land on.\n"
      "# Source: {}. Mask cut: theta <= {} / {} deg per camera. Predicted through the project's "
      "own Kannala-Brandt curve; no photogrammetry package needed to check it.\n"
      "point_id,X,Y,Z,unit,image,camera,u_px,v_px,theta_deg,range_m,inside_mask\n",
      points.size(),
      VIEWS_PER_POINT,
      one_line_text(display_path(cloud)),
      format_float_text(cuts[0]),
      format_float_text(cuts[1]));
  const std::string_view unit = project.unit == LinearUnit::UsSurveyFoot ? "us-ft" : "m";
  bool any_row = false;
  for (std::size_t p = 0; p < points.size(); ++p) {
    std::vector<CheckPointView> views;
    for (const Frame& frame : project.frames) {
      const Camera* camera = camera_of(project, frame.camera);
      if (camera == nullptr) continue;
      const double cut = cuts[frame.camera == CameraId::Camera1 ? 0 : 1];
      if (auto view = view_of(points[p], frame, *camera, cut)) views.push_back(std::move(*view));
    }
    // Sorting has to come before the cut, or the views dropped would not be the worst ones.
    sort_by_score_then_name(views);
    if (views.size() > VIEWS_PER_POINT) views.resize(VIEWS_PER_POINT);
    for (const CheckPointView& view : views) {
      any_row = true;
      // The last column can be a fixed yes because view_of drops what lies beyond the cut. A point
      // without views gets no row but keeps its number, so the ids may have gaps.
      text += fmt::format("{},{},{},{},{},{},{},{},{},{},{},yes\n",
                          p + 1,
                          format_float_text(points[p].xyz[0]),
                          format_float_text(points[p].xyz[1]),
                          format_float_text(points[p].xyz[2]),
                          unit,
                          view.image,
                          view.camera == CameraId::Camera1 ? 1 : 2,
                          format_float_text(view.u_px),
                          format_float_text(view.v_px),
                          format_float_text(view.theta_deg),
                          format_float_text(view.range_m));
    }
  }
  if (!any_row) {
    return fail(ToolError::VerificationFailed{
        "no LiDAR point is visible in any frame, so the check-point file would claim nothing. "
        "Either the cloud and the cameras are in different frames, or the attitude convention "
        "is wrong - both are exactly what this file exists to show"});
  }

  // Must stay the parent folder of CHECK_POINTS_FILE, since the write below goes to that path.
  const std::filesystem::path folder = package / "verify";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ToolError::Io{folder, ec});
  const std::filesystem::path path = package / CHECK_POINTS_FILE;
  if (std::error_code written = write_file_atomic(path, text)) {
    return fail(ToolError::Io{path, written});
  }
  return path;
}

}  // namespace kestry
