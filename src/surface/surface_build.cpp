#include "surface/surface.h"

#include "base/las.h"
#include "base/number_text.h"
#include "base/pool.h"
#include "surface/ground_grid.h"
#include "surface/las_error.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include <fmt/format.h>

namespace kestry {

namespace {

using ground_grid_detail::PointPlacer;

// The link mode's verdict is taken from one chunk of this many points. The passes read chunks
// of far fewer, so that a chunk stays in the cache while it is walked and the buffers of a few
// chunks per thread stay small.
constexpr std::uint64_t CHUNK_POINTS = 500'000;
constexpr std::uint64_t PASS_CHUNK_POINTS = 16'384;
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

// The largest red, green or blue value of `count` records of a colour layout.
std::uint16_t rgb_max_of(const LasPointLayout& layout, const std::uint8_t* records,
                         std::size_t count) {
  std::uint16_t high = 0;
  const std::uint8_t* p = records + layout.rgb_offset;
  for (std::size_t i = 0; i < count; ++i, p += layout.record_length) {
    std::array<std::uint16_t, 3> rgb;
    std::memcpy(rgb.data(), p, sizeof rgb);  // little-endian, as the reader's las_rgb
    high = std::max({high, rgb[0], rgb[1], rgb[2]});
  }
  return high;
}

// What the colour fields of the records read so far say.
struct ColourScan {
  bool seen = false;
  std::uint16_t rgb_max = 0;

  void add(const LasPointLayout& layout, const std::vector<std::uint8_t>& records,
           std::uint64_t count) {
    seen = true;
    rgb_max = std::max(rgb_max, rgb_max_of(layout, records.data(), static_cast<std::size_t>(count)));
  }

  [[nodiscard]] ColourVerdict verdict() const {
    if (!seen) return ColourVerdict::NoColour;
    return rgb_max < 256 ? ColourVerdict::EightBit : ColourVerdict::SixteenBit;
  }
};

// A point of a chunk that lies in a band: its height, its cell and, in the second pass, the bit
// of its 2 cm sub-cell.
struct BandedPoint {
  double z;
  std::uint32_t index;
  std::uint32_t bit;
};
static_assert(GROUND_CELL_CAP <= std::numeric_limits<std::uint32_t>::max(),
              "a cell index fits in 32 bits");

// One chunk of the cloud, read and placed on the grid.
struct PlacedChunk {
  std::vector<std::uint8_t> records;
  std::unique_ptr<BandedPoint[]> points = std::make_unique_for_overwrite<BandedPoint[]>(
      static_cast<std::size_t>(PASS_CHUNK_POINTS));
  std::size_t banded = 0;  // points[0, banded): the banded points, in file order
  std::uint16_t rgb_max = 0;
};

// Keeps the banded points of `count` records. The arithmetic is las_xyz's, with the header's
// figures held in registers; every point is written and only the banded ones are kept, so the
// loop has no branch on where a point falls. Kept out of line and working on local copies, so
// that the loop's figures stay in registers rather than being reloaded after every store.
template <bool SecondPass, bool Colour>
[[gnu::noinline]] void place_records(const LasHeader& header,
                                     const PointPlacer& shared_placer,
                                     bool us_feet,
                                     std::size_t count,
                                     PlacedChunk& out) {
  const PointPlacer placer = shared_placer;
  const std::size_t stride = header.layout.record_length;
  const std::size_t rgb_offset = header.layout.rgb_offset;
  const double sx = header.scale[0], sy = header.scale[1], sz = header.scale[2];
  const double ox = header.offset[0], oy = header.offset[1], oz = header.offset[2];
  BandedPoint* kept = out.points.get();
  std::size_t k = 0;
  std::uint16_t high = 0;
  const std::uint8_t* record = out.records.data();
  for (std::size_t i = 0; i < count; ++i, record += stride) {
    std::int32_t raw_x, raw_y, raw_z;  // little-endian, as las_xyz reads them
    std::memcpy(&raw_x, record, 4);
    std::memcpy(&raw_y, record + 4, 4);
    std::memcpy(&raw_z, record + 8, 4);
    double x = static_cast<double>(raw_x) * sx + ox;
    double y = static_cast<double>(raw_y) * sy + oy;
    double z = static_cast<double>(raw_z) * sz + oz;
    if (us_feet) {
      x = us_survey_feet_to_metres(x);
      y = us_survey_feet_to_metres(y);
      z = us_survey_feet_to_metres(z);
    }
    const auto at = placer.place<SecondPass>(x, y);
    kept[k] = {z, at.index, at.bit};
    k += at.banded ? 1 : 0;
    if constexpr (Colour) {
      std::uint16_t rgb[3];
      std::memcpy(rgb, record + rgb_offset, sizeof rgb);  // as las_rgb reads them
      high = std::max(high, std::max(rgb[0], std::max(rgb[1], rgb[2])));
    }
  }
  out.banded = k;
  out.rgb_max = high;
}

// Reads chunk `chunk` and keeps its banded points. Only reads the grid: runs on many threads.
Result<void> place_chunk(const std::filesystem::path& cloud,
                         const LasReader& reader,
                         const PointPlacer& placer,
                         bool us_feet,
                         bool second_pass,
                         std::uint64_t chunk,
                         PlacedChunk& out) {
  const auto count =
      reader.read_points_at(chunk * PASS_CHUNK_POINTS, PASS_CHUNK_POINTS, out.records);
  if (!count) return std::unexpected(cloud_error(cloud, count.error()));
  const LasHeader& header = reader.header();
  const auto n = static_cast<std::size_t>(*count);
  if (second_pass) {
    place_records<true, false>(header, placer, us_feet, n, out);
  } else if (header.layout.colour) {
    place_records<false, true>(header, placer, us_feet, n, out);
  } else {
    place_records<false, false>(header, placer, us_feet, n, out);
  }
  return {};
}

// The first pass's or the second pass's work on the grid for one chunk's banded points.
void apply_chunk(GroundGrid& grid, bool second_pass, const PlacedChunk& chunk) {
  const BandedPoint* p = chunk.points.get();
  const std::size_t n = chunk.banded;
  constexpr std::size_t AHEAD = 16;  // slots fetched this far ahead of their use
  for (std::size_t i = 0; i < n; ++i) {
    if (i + AHEAD < n) __builtin_prefetch(&grid.cell_slot[p[i + AHEAD].index]);
    if (second_pass) {
      ground_grid_detail::mark_in_cell(grid, p[i].index, p[i].z, p[i].bit);
    } else {
      ground_grid_detail::count_in_cell(grid, p[i].index, p[i].z);
    }
  }
}

// Chunk buffers for the passes: two batches, one being read while the other is applied.
struct PassBuffers {
  explicit PassBuffers(std::size_t batch) : batches{std::vector<PlacedChunk>(batch),
                                                    std::vector<PlacedChunk>(batch)} {}
  std::array<std::vector<PlacedChunk>, 2> batches;
};

// Streams every point of the cloud through the grid: the first pass counts points and finds
// each cell's lowest point, the second marks the ground points. Chunks are read and placed on
// the pool while the chunks before them are applied to the grid by one item in file order, so
// the grid is exactly what one thread reading the file front to back makes, whatever the
// number of threads. Returns the number of points read; colour is gathered into `colour` when
// given.
Result<std::uint64_t> stream_cloud(const std::filesystem::path& cloud,
                                   bool us_feet,
                                   bool second_pass,
                                   ColourScan* colour,
                                   GroundGrid& grid,
                                   PassBuffers& buffers) {
  auto reader = LasReader::open(cloud, READ_BUFFER_BYTES);
  if (!reader) return std::unexpected(cloud_error(cloud, reader.error()));
  const LasHeader& header = reader->header();
  const PointPlacer placer(grid);
  const std::uint64_t chunks = (header.point_count + PASS_CHUNK_POINTS - 1) / PASS_CHUNK_POINTS;
  const std::size_t batch = buffers.batches[0].size();
  std::uint16_t rgb_max = 0;
  std::size_t pending = 0;  // chunks of the previous batch not yet applied
  std::size_t current = 0;
  for (std::uint64_t next = 0; next < chunks || pending > 0;) {
    const auto reading = static_cast<std::size_t>(std::min<std::uint64_t>(batch, chunks - next));
    std::vector<PlacedChunk>& read_into = buffers.batches[current];
    const std::vector<PlacedChunk>& to_apply = buffers.batches[current ^ 1];
    // Item 0 applies the previous batch; the others read and place the next one.
    auto done = parallel_map(reading + 1, [&](std::size_t item) -> Result<void> {
      if (item == 0) {
        for (std::size_t c = 0; c < pending; ++c) apply_chunk(grid, second_pass, to_apply[c]);
        return {};
      }
      return place_chunk(cloud, *reader, placer, us_feet, second_pass, next + item - 1,
                         read_into[item - 1]);
    });
    if (!done) return std::unexpected(done.error());
    for (std::size_t c = 0; c < reading; ++c) rgb_max = std::max(rgb_max, read_into[c].rgb_max);
    next += reading;
    pending = reading;
    current ^= 1;
  }
  if (colour != nullptr && header.layout.colour && header.point_count > 0) {
    colour->seen = true;
    colour->rgb_max = std::max(colour->rgb_max, rgb_max);
  }
  return header.point_count;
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
  // A few small chunks per thread in a batch, so that a thread the machine holds back delays
  // its batch little.
  PassBuffers buffers(std::clamp<std::size_t>(4 * current_pool_threads(), 2, 64));
  const auto first = stream_cloud(surface.cloud_path, us_feet, false, &colour, g, buffers);
  if (!first) return std::unexpected(first.error());
  surface.points_read = *first;
  const auto second = stream_cloud(surface.cloud_path, us_feet, true, nullptr, g, buffers);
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
  surface.cloud_file_name = surface_cloud_file_name(project.project_name);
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
