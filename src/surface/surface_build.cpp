#include "surface/surface.h"

#include "base/las.h"
#include "base/number_text.h"
#include "surface/ground_grid.h"
#include "surface/las_error.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace kestry {

namespace {

// The link mode's verdict is taken from one chunk of this many points; the passes read at most
// this many at a time as well, but fewer, so that a chunk is still in the cache when its
// points are walked after its colours.
constexpr std::uint64_t CHUNK_POINTS = 500'000;
constexpr std::uint64_t PASS_CHUNK_POINTS = 65'536;
constexpr std::size_t READ_BUFFER_BYTES = 8192;

std::string station_key(const Frame& frame) {
  return (frame.camera == CameraId::Camera1 ? "C1_" : "C2_") + frame.name();
}

void append_cell(std::string& out, const std::string& text, double value) {
  out += text.empty() ? format_float_text(value) : text;
}

std::string trajectory_text(const std::vector<PoslSample>& samples) {
  std::string out;
  for (const PoslSample& s : samples) {
    append_cell(out, s.gps_time_text, s.gps_time);
    out += ' ';
    append_cell(out, s.easting_text, s.easting.value);
    out += ' ';
    append_cell(out, s.northing_text, s.northing.value);
    out += ' ';
    append_cell(out, s.height_text, s.height.value);
    out += '\n';
  }
  return out;
}

ToolError cloud_error(const std::filesystem::path& cloud, std::string_view reason) {
  return ToolError{ToolError::Io{cloud, las_error(reason)}};
}

// What the colour fields of the records read so far say.
struct ColourScan {
  bool seen = false;
  std::uint16_t rgb_max = 0;

  void add(const LasPointLayout& layout, const std::vector<std::uint8_t>& records,
           std::uint64_t count) {
    seen = true;
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto rgb = las_rgb(layout, records.data() + i * layout.record_length);
      rgb_max = std::max({rgb_max, rgb[0], rgb[1], rgb[2]});
    }
  }

  [[nodiscard]] ColourVerdict verdict() const {
    if (!seen) return ColourVerdict::NoColour;
    return rgb_max < 256 ? ColourVerdict::EightBit : ColourVerdict::SixteenBit;
  }
};

// Streams every point of the cloud through `visit(x, y, z)` in metres; returns the number of
// points read. Colour is gathered into `colour` when given.
template <class Visit>
Result<std::uint64_t> stream_cloud(const std::filesystem::path& cloud,
                                   bool us_feet,
                                   ColourScan* colour,
                                   Visit&& visit) {
  auto reader = LasReader::open(cloud, READ_BUFFER_BYTES);
  if (!reader) return std::unexpected(cloud_error(cloud, reader.error()));
  const LasHeader& header = reader->header();
  const LasPointLayout& layout = header.layout;
  std::vector<std::uint8_t> records;
  std::uint64_t total = 0;
  for (;;) {
    const auto count = reader->read_points(PASS_CHUNK_POINTS, records);
    if (!count) return std::unexpected(cloud_error(cloud, count.error()));
    if (*count == 0) break;
    total += *count;
    if (colour != nullptr && layout.colour) colour->add(layout, records, *count);
    const std::uint8_t* record = records.data();
    for (std::uint64_t i = 0; i < *count; ++i, record += layout.record_length) {
      auto [x, y, z] = las_xyz(header, record);
      if (us_feet) {
        x = us_survey_feet_to_metres(x);
        y = us_survey_feet_to_metres(y);
        z = us_survey_feet_to_metres(z);
      }
      visit(x, y, z);
    }
  }
  return total;
}

Result<void> build_ground_model(const Project& project, Surface& surface) {
  const bool us_feet = project.unit == LinearUnit::UsSurveyFoot;
  const auto metres = [us_feet](double v) { return us_feet ? us_survey_feet_to_metres(v) : v; };

  std::vector<PlanePoint> walk;
  walk.reserve(project.trajectory.samples.size());
  for (const PoslSample& s : project.trajectory.samples) {
    walk.push_back({metres(s.easting.value), metres(s.northing.value)});
  }
  const std::vector<PlanePoint> kept = thin_walk(walk);
  if (kept.empty()) {
    return fail(ToolError::Refused{
        "the .PosL trajectory holds no usable position, so no ground model can be built"});
  }
  auto grid = make_ground_grid(kept);
  if (!grid) return std::unexpected(grid.error());
  surface.grid = std::move(*grid);
  GroundGrid& g = surface.grid;

  ColourScan colour;
  const auto first = stream_cloud(surface.cloud_path, us_feet, &colour,
                                  [&g](double x, double y, double z) { count_point(g, x, y, z); });
  if (!first) return std::unexpected(first.error());
  surface.points_read = *first;
  const auto second =
      stream_cloud(surface.cloud_path, us_feet, nullptr,
                   [&g](double x, double y, double z) { mark_ground_point(g, x, y, z); });
  if (!second) return std::unexpected(second.error());

  surface.bands = confidence_bands(g);
  for (const ConfidenceBand& band : surface.bands) {
    surface.cells_2cm_filled_total += band.cells_2cm_filled;
  }
  surface.fill_fraction_near = surface.bands[0].fill_fraction;
  surface.fill_fraction_mid = surface.bands[2].fill_fraction;
  surface.fill_fraction_far = surface.bands[4].fill_fraction;

  std::vector<double> heights;
  std::uint64_t missing = 0;
  for (const Frame& frame : project.frames) {
    const auto ground =
        station_ground(g, to_metres(frame.easting), to_metres(frame.northing));
    if (!ground) {
      ++missing;
      continue;
    }
    const double above = to_metres(frame.height) - *ground;
    surface.height_above_ground.insert_or_assign(station_key(frame), above);
    heights.push_back(above);
  }
  if (missing > 0) {
    surface.notes.push_back(fmt::format(
        "{} of {} camera stations stand over a 0.5 m cell with no LiDAR within 1.5 m, so their "
        "height above ground is not stated",
        format_uint(missing),
        format_uint(project.frames.size())));
  }
  surface.median_height_above_ground_m = upper_median(std::move(heights));

  surface.colour_points = surface.points_read;
  surface.rgb_max = colour.rgb_max;
  surface.colour_verdict = colour.verdict();
  return {};
}

Result<void> read_colour_lead(Surface& surface) {
  auto reader = LasReader::open(surface.cloud_path, READ_BUFFER_BYTES);
  if (!reader) return std::unexpected(cloud_error(surface.cloud_path, reader.error()));
  std::vector<std::uint8_t> records;
  const auto count = reader->read_points(CHUNK_POINTS, records);
  if (!count) return std::unexpected(cloud_error(surface.cloud_path, count.error()));
  ColourScan colour;
  if (reader->header().layout.colour) colour.add(reader->header().layout, records, *count);
  surface.rgb_max = colour.rgb_max;
  surface.colour_verdict = colour.verdict();
  surface.colour_points = *count;
  surface.notes.push_back(fmt::format(
      "--surface link: the colour verdict was taken from the leading {} points rather than the "
      "whole cloud, and no ground model was built, so no frame carries a height above ground",
      format_uint(*count)));
  return {};
}

}  // namespace

Result<Surface> build_surface(const Project& project, bool package_mode) {
  Surface surface;
  surface.cloud_path = project.cloud;
  surface.cloud_file_name = project.project_name + "_Scanner1.las";
  surface.package_mode = package_mode;
  const std::vector<PoslSample>& samples = project.trajectory.samples;
  surface.posl_sample_count = samples.size();
  surface.trajectory_text = trajectory_text(samples);
  if (samples.empty()) {
    surface.notes.emplace_back("the .PosL trajectory is empty, so surface/trajectory.txt is");
  }
  if (package_mode) {
    if (auto built = build_ground_model(project, surface); !built) {
      return std::unexpected(built.error());
    }
  } else if (auto read = read_colour_lead(surface); !read) {
    return std::unexpected(read.error());
  }
  const std::filesystem::path folder = "surface";
  surface.files = {folder / "trajectory.txt", folder / surface.cloud_file_name};
  if (package_mode) surface.files.push_back(folder / "confidence.csv");
  return surface;
}

}  // namespace kestry
