/*
 * Judges whether the shipped camera rotations fit the coloured point cloud, by correlating the
 * cloud's luminance with that of the photos. The cloud is thinned to one sample in metres; for a
 * chosen frame the points near the camera are picked from it and scored at the shipped pose, then
 * with shuffled luminance, at the wrong conventions and over a sweep about each camera axis. A
 * frame that can be scored gives one tally, and medians over the tallies make the result. Frames
 * and poses run in parallel and borrow their scratch buffers from one shelf behind a mutex. A stop
 * request drops a frame whole, so no tally is made from part of its poses.
 */
#include "verify/photometric.h"

#include "base/byte_budget.h"
#include "base/file_bytes.h"
#include "base/jpeg_decode.h"
#include "base/las.h"
#include "base/pool.h"
#include "project/export_files.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace kestry {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// 1200/3937 as a double. The cloud is scaled by this factor while frame positions go through
// length_in_metres; both must mean the same foot, or the offsets between them would be wrong by a
// share of the full coordinate.
constexpr double US_FOOT_M = 0.3048006096012192;
constexpr double DEG_TO_RAD = 0.017453292519943295;
// Room for some rounding steps of a double, which are about 2.2e-16 at 1.0, but not for a matrix
// that is scaled or skewed.
constexpr double ORTHONORMAL_LIMIT = 1e-14;

// Multiplies the rows with one another, which should give 1 for a row with itself and 0 otherwise,
// and holds the worst miss against the limit. Handedness is not tested: a mirrored matrix passes,
// as it must for the conventions that negate a single row.
bool orthonormal(const Mat3& m) {
  double worst = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double dot = m[i][0] * m[j][0] + m[i][1] * m[j][1] + m[i][2] * m[j][2];
      worst = std::max(worst, std::abs(dot - (i == j ? 1.0 : 0.0)));
    }
  }
  return worst <= ORTHONORMAL_LIMIT;
}

// A result outside the limit gives way to the matrix it was made from, so the caller then gets the
// unchanged pose.
Mat3 checked(const Mat3& result, const Mat3& original) {
  return orthonormal(result) ? result : original;
}

std::array<double, 3> combine(double a,
                              const std::array<double, 3>& u,
                              double b,
                              const std::array<double, 3>& v) {
  return {a * u[0] + b * v[0], a * u[1] + b * v[1], a * u[2] + b * v[2]};
}

// 3937 survey feet give 1200 m. Each length carries its own unit, so the lengths of one frame are
// converted one by one.
double length_in_metres(const Length& value) {
  return value.unit == LinearUnit::UsSurveyFoot ? (value.value * 1200.0) / 3937.0 : value.value;
}

// Advances the state in place and returns it scrambled by the multiplication. The state must not
// be 0, since the shifts would keep it there for good.
std::uint64_t xorshift64_star(std::uint64_t& x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x * 0x2545F4914F6CDD1DULL;
}

// A Fisher-Yates shuffle from the top down: for m = 3, slot 2 swaps with one of 0 to 2, then slot
// 1 with one of 0 to 1. The seed is fixed, so the same number of points gives the same permutation
// on each run. With m at 0 or 1 nothing is shuffled, and the test also keeps m - 1 from wrapping
// round.
std::vector<std::uint64_t> null_permutation(std::size_t m) {
  std::vector<std::uint64_t> perm(m);
  for (std::size_t i = 0; i < m; ++i) perm[i] = i;
  if (m > 1) {
    std::uint64_t x = NULL_SHUFFLE_SEED;
    for (std::size_t i = m - 1; i >= 1; --i) {
      const std::uint64_t k = xorshift64_star(x) % (static_cast<std::uint64_t>(i) + 1);
      std::swap(perm[i], perm[k]);
    }
  }
  return perm;
}

// The photo of a frame as luminance, or none when it cannot be read or decoded. Only a photo of
// the camera's own frame size is decoded, and only a file a JPEG of that size can fill is read.
// The file's bytes are asked of the photo budget before they are read and given back once the
// photo is decoded; the scoring that follows holds only the luminance.
std::optional<LumaImage> read_luma(const std::filesystem::path& path, const Camera& camera) {
  auto file = open_whole_read(path, photo_read_limit(camera.width, camera.height), true);
  if (!file) return std::nullopt;
  // Declared before the bytes, so that on return the bytes are freed first and the budget gets its
  // share back after that.
  const ByteBudget::Lease lease = photo_byte_budget().acquire(file->stamp.size);
  FileBytes bytes;
  if (read_opened_whole(*file, bytes)) return std::nullopt;
  JpegDecoder decoder;
  UninitialisedVector<std::uint8_t> pixels;
  auto size = decoder.decode({bytes.data(), bytes.size()},
                             JpegPixels::Gray,
                             pixels,
                             JpegSize{camera.width, camera.height});
  if (!size) return std::nullopt;
  LumaImage image;
  image.width = size->width;
  image.height = size->height;
  // Keeps the promise that width times height samples are there before the image is handed to the
  // scoring.
  if (pixels.size() < image.width * image.height) return std::nullopt;
  image.samples = std::move(pixels);
  return image;
}

// Z-buffers lent to the poses being scored, so that no more are made than poses run at once.
class ScratchShelf {
 public:
  // Does not wait for a buffer: with none free it hands out an empty one. A buffer taken is off
  // the list, so two poses cannot write to the same one.
  PoseScratch take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    PoseScratch scratch = std::move(free_.back());
    free_.pop_back();
    return scratch;
  }
  void give_back(PoseScratch scratch) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(scratch));
  }

 private:
  std::mutex mutex_;
  // Buffers not on loan, guarded by mutex_. The one given back last is lent first.
  std::vector<PoseScratch> free_;
};

std::optional<PoseScore> correlate_on_shelf(ScratchShelf& shelf,
                                            const LumaImage& image,
                                            std::span<const PointOffset> points,
                                            std::span<const double> luminance,
                                            const Mat3& rotation,
                                            const Kb4& camera,
                                            std::optional<std::span<const std::uint64_t>> shuffle) {
  PoseScratch scratch = shelf.take();
  auto score = correlate_at_pose(image, points, luminance, rotation, camera, shuffle, &scratch);
  // Given back whether or not the pose had a score, so that the next pose can reuse it.
  shelf.give_back(std::move(scratch));
  return score;
}

// One pose to score: the rotation and whether the shuffled luminance is paired with it.
struct PoseJob {
  Mat3 rotation{};
  bool shuffled = false;
};

}  // namespace

// Negates one row of the matrix, which holds one camera axis. This turns a rotation into its
// mirror image, with a determinant of -1 in place of 1.
Mat3 negate_camera_axis(const Mat3& r, int axis) {
  Mat3 m = r;
  for (double& v : m[axis]) v = -v;
  return checked(m, r);
}

// Negating two rows keeps the determinant, so this stays a true rotation: half a turn about the
// camera's x axis.
Mat3 convention_no_flip(const Mat3& r) {
  Mat3 m = r;
  for (int c : {1, 2}) {
    for (double& v : m[c]) v = -v;
  }
  return checked(m, r);
}

Mat3 convention_kappa_sign(const Mat3& r) { return negate_camera_axis(r, 2); }
Mat3 convention_phi_sign(const Mat3& r) { return negate_camera_axis(r, 0); }
Mat3 convention_omega_sign(const Mat3& r) { return negate_camera_axis(r, 1); }

// For a rotation the transpose is the inverse, so this is the pose read in the opposite direction.
Mat3 convention_transposed(const Mat3& r) {
  Mat3 m{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = r[j][i];
  }
  return checked(m, r);
}

Mat3 swept_rotation(const Mat3& r, SweepAxis axis, double angle_deg) {
  // The matrix of the unit quaternion of half-angle a/2 about one camera axis.
  const double half = angle_deg * DEG_TO_RAD * 0.5;
  const double sh = std::sin(half);
  const double ch = std::cos(half);
  // The half-angle forms of the cosine and sine of the full angle: at 10 degrees sh is about
  // 0.0872, which gives c of about 0.9848 and s of about 0.1736. At 0 they are exactly 1 and 0, so
  // the middle of a sweep is the shipped pose again.
  const double c = 1.0 - 2.0 * sh * sh;
  const double s = 2.0 * ch * sh;
  Mat3 m = r;
  // Two rows are mixed and the row of the turning axis stays. Both new rows are built from r and
  // not from m, whose first row has already been replaced when the second is made.
  switch (axis) {
    case SweepAxis::Yaw:  // about y
      m[0] = combine(c, r[0], -s, r[2]);
      m[2] = combine(s, r[0], c, r[2]);
      break;
    case SweepAxis::Pitch:  // about x
      m[1] = combine(c, r[1], s, r[2]);
      m[2] = combine(-s, r[1], c, r[2]);
      break;
    case SweepAxis::Roll:  // about z
      m[0] = combine(c, r[0], s, r[1]);
      m[1] = combine(-s, r[0], c, r[1]);
      break;
  }
  return checked(m, r);
}

// Gives the upper of the two middle values for an even count, not their mean: 1, 2, 3, 4 gives 3.
// The result is thus a value that occurred. NaN and infinite values are left out, and NaN comes
// back when nothing is left.
double median_finite(std::span<const double> values) {
  std::vector<double> finite;
  for (double v : values) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  if (finite.empty()) return NaN;
  std::sort(finite.begin(), finite.end());
  return finite[finite.size() / 2];
}

std::vector<std::size_t> lock_frame_indices(std::size_t frame_count) {
  std::vector<std::size_t> chosen;
  if (frame_count <= LOCK_MAX_FRAMES) {
    for (std::size_t i = 0; i < frame_count; ++i) chosen.push_back(i);
    return chosen;
  }
  // Spreads the picks evenly from the first frame to the last; with a limit of 5, 9 frames would
  // give 0, 2, 4, 6, 8. There are more frames than picks here, so neighbouring picks lie more than
  // 1 apart before rounding and no frame is taken twice.
  const double last = static_cast<double>(frame_count - 1);
  for (std::size_t k = 0; k < LOCK_MAX_FRAMES; ++k) {
    const double at = last * static_cast<double>(k) / static_cast<double>(LOCK_MAX_FRAMES - 1);
    chosen.push_back(static_cast<std::size_t>(std::round(at)));
  }
  return chosen;
}

Result<LockCloud> read_lock_cloud(const std::filesystem::path& las_path, bool us_survey_foot) {
  auto reader = LasReader::open(las_path, 8192);
  if (!reader) {
    return fail(ToolError::Parse{
        las_path, 0, fmt::format("the LiDAR file could not be opened: {}", reader.error())});
  }
  const LasHeader& header = reader->header();
  if (!header.layout.colour) {
    return fail(ToolError::Refused{fmt::format(
        "{} carries no RGB, and the photometric lock correlates the LAS colour with the image",
        las_path.string())});
  }
  const double f = us_survey_foot ? US_FOOT_M : 1.0;
  // Takes every step-th point so that the sample spans the whole file. The division rounds down:
  // for a sample of 1000, 2500 points give a step of 2 and 1250 points kept. A cloud smaller than
  // the sample gives 0, which is raised to 1 because the index is divided by it.
  const std::uint64_t step = std::max<std::uint64_t>(1, header.point_count / LOCK_CLOUD_SAMPLE);
  LockCloud cloud;
  std::vector<std::uint8_t> records;
  std::uint64_t index = 0;
  const std::size_t length = header.layout.record_length;
  while (true) {
    auto got = reader->read_points(LOCK_CLOUD_CHUNK, records);
    if (!got) {
      return fail(
          ToolError::Parse{las_path, 0, fmt::format("chunked read failed: {}", got.error())});
    }
    if (*got == 0) break;
    // The index runs on across chunks, so the spacing does not start afresh with each one.
    for (std::uint64_t i = 0; i < *got; ++i, ++index) {
      if (index % step != 0) continue;
      const std::uint8_t* record = records.data() + i * length;
      const auto xyz = las_xyz(header, record);
      cloud.positions.push_back({xyz[0] * f, xyz[1] * f, xyz[2] * f});
      const auto rgb = las_rgb(header.layout, record);
      cloud.luminance.push_back(0.114 * rgb[2] + (0.299 * rgb[0] + 0.587 * rgb[1]));
      cloud.largest_channel = std::max({cloud.largest_channel, rgb[0], rgb[1], rgb[2]});
    }
    // Tested between chunks only, so the sample can end up larger than LOCK_CLOUD_SAMPLE.
    if (cloud.positions.size() >= LOCK_CLOUD_SAMPLE) break;
  }
  // A channel above 255 shows that the colours use 16 bits, and 65535 / 257 = 255 brings them to
  // the 8-bit scale. The largest channel of the whole sample decides, so all its points are scaled
  // alike; this has to wait until the reading is done.
  if (cloud.largest_channel > 255) {
    for (double& l : cloud.luminance) l /= 257.0;
  }
  return cloud;
}

// Keeps the points strictly between the near and far limits, as offsets from the camera that are
// not yet rotated. Offsets and luminance are pushed together, because the scoring pairs them by
// index.
GatedPoints gate_points(const LockCloud& cloud, const PointOffset& centre) {
  GatedPoints gated;
  for (std::size_t p = 0; p < cloud.positions.size(); ++p) {
    const PointOffset& q = cloud.positions[p];
    const PointOffset d{q[0] - centre[0], q[1] - centre[1], q[2] - centre[2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (r > LOCK_GATE_NEAR_M && r < LOCK_GATE_FAR_M) {
      gated.offsets.push_back(d);
      gated.luminance.push_back(cloud.luminance[p]);
    }
  }
  return gated;
}

namespace {

// `stopped`, when given, is asked before each pose: once it says so, no pose is scored further
// and the frame gives no tally.
std::optional<LockFrameTally> score_frame_on_shelf(ScratchShelf& shelf,
                                                   const LumaImage& image,
                                                   std::span<const PointOffset> points,
                                                   std::span<const double> luminance,
                                                   const Mat3& rotation,
                                                   const Kb4& camera,
                                                   const std::function<bool()>* stopped = nullptr) {
  // The shipped pose decides whether the frame is tested at all; then every other pose is
  // scored in parallel and tallied in pose order.
  const auto shipped =
      correlate_on_shelf(shelf, image, points, luminance, rotation, camera, std::nullopt);
  if (!shipped) return std::nullopt;
  // The order of the jobs is a contract with the tally below, which reads the scores by position:
  // the shuffled pose at 0, then the wrong conventions, then yaw, pitch and roll with 2 *
  // LOCK_SWEEP_DEG + 1 angles each. A new kind of pose must be added in both places.
  std::vector<PoseJob> jobs;
  jobs.push_back({rotation, true});
  for (const WrongConvention& convention : WRONG_CONVENTIONS) {
    jobs.push_back({convention.apply(rotation), false});
  }
  for (SweepAxis axis : {SweepAxis::Yaw, SweepAxis::Pitch, SweepAxis::Roll}) {
    for (int a = -LOCK_SWEEP_DEG; a <= LOCK_SWEEP_DEG; ++a) {
      jobs.push_back({swept_rotation(rotation, axis, a), false});
    }
  }
  const std::vector<std::uint64_t> permutation = null_permutation(points.size());
  const auto scores = parallel_map(jobs.size(), [&](std::size_t i) -> std::optional<PoseScore> {
    if (stopped != nullptr && (*stopped)()) return std::nullopt;
    std::optional<std::span<const std::uint64_t>> shuffle;
    if (jobs[i].shuffled) shuffle = std::span<const std::uint64_t>(permutation);
    return correlate_on_shelf(shelf, image, points, luminance, jobs[i].rotation, camera, shuffle);
  });
  // Asked again after the poses, because a pose skipped by a stop looks just like one without a
  // score and would otherwise be tallied as such.
  if (stopped != nullptr && (*stopped)()) return std::nullopt;

  LockFrameTally tally;
  tally.shipped = shipped->correlation;
  tally.cells = shipped->cells;
  tally.null = scores[0] ? scores[0]->correlation : NaN;
  // A frame whose shipped pose gives no number has won nothing: there was no score to beat.
  bool won = std::isfinite(tally.shipped);
  std::size_t at = 1;
  for (std::size_t c = 0; c < WRONG_CONVENTIONS.size(); ++c, ++at) {
    if (!scores[at]) continue;
    tally.conventions[c] = scores[at]->correlation;
    // A tie costs the win. A NaN correlation compares false and so costs nothing.
    if (scores[at]->correlation >= tally.shipped) won = false;
  }
  bool within_one_degree = true;
  double end_sum = 0.0;
  std::size_t end_count = 0;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    double best = -std::numeric_limits<double>::infinity();
    int best_angle = 0;
    // The position moves on in the loop header, so a pose without a score still uses up its place.
    for (int a = -LOCK_SWEEP_DEG; a <= LOCK_SWEEP_DEG; ++a, ++at) {
      if (!scores[at]) continue;
      const double corr = scores[at]->correlation;
      if (a == -LOCK_SWEEP_DEG || a == LOCK_SWEEP_DEG) {
        end_sum += corr;
        ++end_count;
      }
      // Strictly greater, so the lowest angle wins a tie and NaN is not taken. If nothing is taken
      // the angle stays 0.
      if (corr > best) {
        best = corr;
        best_angle = a;
      }
    }
    tally.peak_deg[axis] = best_angle;
    if (std::abs(best_angle) > 1) within_one_degree = false;
  }
  tally.end_mean = end_count == 0 ? NaN : end_sum / static_cast<double>(end_count);
  // The sweep's ends stand for the correlation of a pose that is plainly off; a negative or
  // undefined mean counts as 0. With a mean of 0.20 the shipped pose needs 0.26, so 0.30 locks if
  // the three peaks lie within one degree. A shipped NaN fails the comparison, so it cannot lock.
  const double end_floor = std::isnan(tally.end_mean) ? 0.0 : std::max(tally.end_mean, 0.0);
  tally.locked = within_one_degree && tally.shipped >= 1.3 * end_floor;
  tally.won = won;
  return tally;
}

}  // namespace

std::optional<LockFrameTally> score_lock_frame(const LumaImage& image,
                                               std::span<const PointOffset> points,
                                               std::span<const double> luminance,
                                               const Mat3& rotation,
                                               const Kb4& camera,
                                               const std::function<bool()>& stop_requested) {
  ScratchShelf shelf;
  // An empty function is passed on as null, since calling it would throw.
  return score_frame_on_shelf(shelf,
                              image,
                              points,
                              luminance,
                              rotation,
                              camera,
                              stop_requested ? &stop_requested : nullptr);
}

// Reduces the tallies to medians, so a few odd frames do not carry the result. No tallies at all
// is valid input: the correlations and peaks come out as NaN, the counts as 0 and the convention
// as "none scored".
PhotometricLock assemble_lock(std::span<const LockFrameTally> frames) {
  std::vector<double> shipped;
  std::vector<double> cells;
  std::vector<double> nulls;
  std::vector<double> ends;
  std::array<std::vector<double>, 3> peaks;
  std::map<std::string, std::vector<double>, std::less<>> by_convention;
  PhotometricLock lock;
  for (const LockFrameTally& f : frames) {
    shipped.push_back(f.shipped);
    cells.push_back(static_cast<double>(f.cells));
    nulls.push_back(f.null);
    ends.push_back(f.end_mean);
    for (std::size_t a = 0; a < 3; ++a) peaks[a].push_back(f.peak_deg[a]);
    for (std::size_t c = 0; c < WRONG_CONVENTIONS.size(); ++c) {
      // A convention without a score in this frame adds nothing, so its median is over fewer
      // frames than were tested.
      if (f.conventions[c]) {
        by_convention[std::string(WRONG_CONVENTIONS[c].name)].push_back(*f.conventions[c]);
      }
    }
    if (f.locked) ++lock.frames_locked;
    if (f.won) ++lock.frames_won;
  }
  for (std::size_t a = 0; a < 3; ++a) lock.peak_deg[a] = median_finite(peaks[a]);
  lock.peak_correlation = median_finite(shipped);
  lock.baseline_correlation = median_finite(ends);
  lock.null_correlation = median_finite(nulls);
  lock.best_wrong_convention = "none scored";
  lock.best_wrong_correlation = NaN;
  // The best finite median; on a tie the later name wins. A NaN median (every correlation of
  // that convention undefined, as over a uniform sky) says nothing about the convention, so it
  // is reported only when no convention has a number: ranked first, it would hide a real wrong
  // convention behind a value the margins count as 0.
  bool finite = false;
  for (const auto& [name, values] : by_convention) {  // names in byte order
    const double median = median_finite(values);
    if (std::isnan(median)) {
      if (!finite) lock.best_wrong_convention = name;
      continue;
    }
    if (!finite || median >= lock.best_wrong_correlation) {
      lock.best_wrong_convention = name;
      lock.best_wrong_correlation = median;
      finite = true;
    }
  }
  lock.frames_tested = frames.size();
  lock.z_buffer_cell_px = Z_BUFFER_CELL_PX;
  const double cells_median = median_finite(cells);
  // The counts behind the median are whole numbers and thus finite, so NaN means that no frame was
  // tested; it must be caught because casting it to an integer is undefined.
  lock.points_scored =
      std::isnan(cells_median) ? 0 : static_cast<std::uint64_t>(std::round(cells_median));
  return lock;
}

Result<PhotometricLock> run_photometric_lock(const Project& project) {
  return run_photometric_lock(project, LockWatch{});
}

Result<PhotometricLock> run_photometric_lock(const Project& project, const LockWatch& watch) {
  const std::function<bool()>* stopped = watch.stop_requested ? &watch.stop_requested : nullptr;
  const auto cancelled = [] {
    return fail(ToolError::Cancelled{"judge the photometric attitude lock"});
  };
  // Read before the frames are looked at, so a cloud that cannot be used is reported first, even
  // for a project without frames.
  auto cloud = read_lock_cloud(project.cloud, project.unit == LinearUnit::UsSurveyFoot);
  if (!cloud) return std::unexpected(std::move(cloud.error()));
  if (project.frames.empty()) {
    return fail(ToolError::Refused{"the photometric lock needs at least one frame"});
  }
  if (cloud->positions.empty()) {
    return fail(ToolError::Refused{
        "the photometric lock needs a colourised point cloud; this one is empty"});
  }
  if (stopped != nullptr && (*stopped)()) return cancelled();
  const std::vector<std::size_t> chosen = lock_frame_indices(project.frames.size());
  if (watch.progress != nullptr) watch.progress->begin("photometric lock", chosen.size());
  ScratchShelf shelf;  // shared by the frames: a buffer a photo's poses are done with serves the next
  // The tallies come back by position, whatever order the frames finish in. Each frame spreads its
  // own poses over a further parallel_map.
  const auto tallies = parallel_map(chosen.size(), [&](std::size_t i) {
    std::optional<LockFrameTally> none;
    const Frame& frame = project.frames[chosen[i]];
    const auto camera = std::find_if(project.cameras.begin(),
                                     project.cameras.end(),
                                     [&](const Camera& c) { return c.index == frame.camera; });
    // Counted as done however it ends: a frame that gives no score is done with too.
    struct Counted {
      FrameProgress* progress;
      ~Counted() {
        if (progress != nullptr) progress->finished();
      }
    } counted{watch.progress};
    if (stopped != nullptr && (*stopped)()) return none;
    if (camera == project.cameras.end()) return none;
    const char* folder = frame.camera == CameraId::Camera1 ? "Camera1" : "Camera2";
    auto image = read_luma(project.export_dir / folder / (frame.name() + ".jpg"), *camera);
    if (!image) return none;
    // The centre has to be in metres like the cloud, as gate_points subtracts one from the other
    // and its limits are in metres.
    const PointOffset centre{length_in_metres(frame.easting),
                             length_in_metres(frame.northing),
                             length_in_metres(frame.height)};
    const GatedPoints gated = gate_points(*cloud, centre);
    // Gives up a frame with too few points nearby before any pose is scored.
    if (gated.offsets.size() < MIN_SCORED_CELLS) return none;
    return score_frame_on_shelf(
        shelf, *image, gated.offsets, gated.luminance, frame.cam_to_enu, camera->calib, stopped);
  });
  // Frames cut short by a stop return none, just like frames that could not be tested; without
  // this check they would pass for a finished run with fewer frames.
  if (stopped != nullptr && (*stopped)()) return cancelled();
  std::vector<LockFrameTally> tested;
  for (const auto& t : tallies) {
    // Frames without a tally are dropped, so frames_tested can be lower than the number chosen. If
    // none is left, the result is still a lock with 0 frames tested, not an error.
    if (t) tested.push_back(*t);
  }
  return assemble_lock(tested);
}

}  // namespace kestry
