// Frames per second of the mask stage per masks mode on a generated export, the split of one
// per-frame mask's time, and the decode time of its photos against djpeg's (the floor). Run by
// bench/masks.sh, which generates the export; arguments: EXPORT OUT_FOLDER.
#include "base/file_bytes.h"
#include "base/jpeg_decode.h"
#include "base/platform.h"
#include "base/png.h"
#include "base/pool.h"
#include "mask/mask_design.h"
#include "mask/mask_files.h"
#include "mask/mask_png.h"
#include "mask/photo_file.h"
#include "mask/rim_rays.h"
#include "mask/saturated_ground.h"
#include "project/calibration.h"
#include "project/export_files.h"
#include "project/posc.h"
#include "project/posl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using namespace kestry;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The trajectory through the export reader itself; the masks need only its headings.
std::vector<PoslSample> trajectory_samples(const fs::path& folder) {
  const auto path = find_one_file_ending_in(folder, ".PosL");
  if (!path) return {};
  auto posl = read_posl(*path);
  return posl ? std::move(posl->samples) : std::vector<PoslSample>{};
}

bool load(const fs::path& export_dir, Project& p) {
  p.export_dir = export_dir;
  for (const CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    const fs::path folder = export_dir / format_camera_id(id);
    const auto size = read_camera_photo_size(folder);
    const auto posc =
        find_one_file_ending_in(folder, fmt::format("_{}.PosC", format_camera_id(id)));
    if (!size || !posc) return false;
    const auto camera = read_calibration(folder / fmt::format("{}Param.txt", format_camera_id(id)),
                                         id,
                                         size->size.width,
                                         size->size.height);
    const auto frames = read_posc(*posc, id);
    if (!camera || !frames) return false;
    p.cameras.push_back(*camera);
    p.frames.insert(p.frames.end(), frames->frames.begin(), frames->frames.end());
  }
  p.trajectory.samples = trajectory_samples(export_dir / "Scanner1");
  return true;
}

// Every station 1.6 m above its ground, so each per-frame mask has its annulus.
Surface flat_surface(const Project& p) {
  Surface s;
  for (const Frame& f : p.frames) s.height_above_ground[frame_key(f)] = 1.6;
  return s;
}

// The median of `reps` timings of fn, in milliseconds.
template <class F>
double median_ms(int reps, F&& fn) {
  std::vector<double> times;
  for (int i = 0; i < reps; ++i) {
    const auto start = Clock::now();
    fn();
    times.push_back(1e3 * seconds_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Where one per-frame mask's time goes, on one thread: rendering the cut, encoding the PNG
// (deflate included) and writing the file.
bool print_per_frame_split(const Masks& masks, const fs::path& folder) {
  const FrameMask* record = nullptr;
  for (const FrameMask& f : masks.per_frame) {
    if (f.annulus_deg && f.camera == masks.cameras[0].camera) {
      record = &f;
      break;
    }
  }
  if (record == nullptr) return true;
  const CameraMask& camera = masks.cameras[0];
  const double limit = std::cos(*record->annulus_deg * MASK_DEG_TO_RAD);
  constexpr int REPS = 15;
  MaskRaster raster;
  const double render = median_ms(
      REPS, [&] { render_rim_cut(camera, RayCut::Annulus, record->down, limit, raster); });
  std::vector<std::uint8_t> png;
  const double encode =
      median_ms(REPS, [&] { png = *encode_png_gray1(raster.width, raster.height, raster.bits); });
  const fs::path path = folder / "split.png";
  bool written = true;
  const double write =
      median_ms(REPS, [&] { written = written && !write_file_atomic_steps(path, png); });
  if (!written) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::printf(
      "one per-frame mask of %u x %u (%zu bytes of rows, %zu bytes of PNG), one thread: "
      "render %.2f ms, encode %.2f ms, write %.2f ms\n",
      camera.width,
      camera.height,
      raster.bits.size() + raster.height,
      png.size(),
      render,
      encode,
      write);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: masks_bench EXPORT OUT_FOLDER\n");
    return 2;
  }
  const fs::path export_dir = argv[1];
  const fs::path out = argv[2];
  Project p;
  if (!load(export_dir, p)) {
    std::fprintf(stderr, "cannot read the export %s\n", argv[1]);
    return 1;
  }
  const Surface surface = flat_surface(p);
  const double frames = static_cast<double>(p.frames.size());
  std::printf("%zu photos of %u x %u, %zu threads\n",
              p.frames.size(),
              p.cameras[0].width,
              p.cameras[0].height,
              current_pool_threads());

  const std::pair<const char*, MasksMode> modes[] = {{"rim", MasksMode::Rim},
                                                     {"static", MasksMode::Static},
                                                     {"ground", MasksMode::Ground},
                                                     {"per-frame", MasksMode::PerFrame}};
  for (const auto& [name, mode] : modes) {
    const auto start = Clock::now();
    auto masks = Masks::build_with_surface(p, mode, std::nullopt, 15.0, &surface);
    if (!masks) {
      std::fprintf(stderr, "%s\n", format_tool_error(masks.error()).c_str());
      return 1;
    }
    const double design = seconds_since(start);
    const auto written_at = Clock::now();
    auto written = write_masks(*masks, out / name);
    if (!written) {
      std::fprintf(stderr, "%s\n", format_tool_error(written.error()).c_str());
      return 1;
    }
    const double files = seconds_since(written_at);
    const auto measured_at = Clock::now();
    const SaturatedGroundSummary summary = measure_saturated_ground(*masks, p);
    const double measure = seconds_since(measured_at);
    // A photo the measurement could not read was not paid for: no figure then.
    if (summary.frames_failed > 0) {
      std::fprintf(stderr,
                   "no figures: --masks %s could not measure %llu of the photos\n",
                   name,
                   static_cast<unsigned long long>(summary.frames_failed));
      return 1;
    }
    if (mode == MasksMode::PerFrame && !print_per_frame_split(*masks, out)) return 1;
    std::printf(
        "--masks %-9s design %6.2f s, %4zu files %6.2f s, saturated ground %6.2f s: "
        "%7.1f frames/s (%llu measured)\n",
        name,
        design,
        written->size(),
        files,
        measure,
        frames / (design + files + measure),
        static_cast<unsigned long long>(summary.frames_measured));
  }

  // Decoding alone, one photo at a time on one thread, against djpeg on the same files.
  std::vector<fs::path> photos;
  for (const Frame& f : p.frames) {
    photos.push_back(export_dir / format_camera_id(f.camera) / (f.name() + ".jpg"));
  }
  JpegDecoder decoder;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> pixels;
  const auto ours_at = Clock::now();
  for (const fs::path& photo : photos) {
    if (read_file_into(photo, bytes, WHOLE_FILE_LIMIT_BYTES) ||
        !decoder.decode(bytes, JpegPixels::Rgb, pixels)) {
      std::fprintf(stderr, "cannot decode %s\n", photo.c_str());
      return 1;
    }
  }
  const double ours = seconds_since(ours_at);
  // The least a decode of the whole stream can cost: every row skipped but the last, so the
  // entropy-coded data is still read and checked but nothing is transformed or converted.
  UninitialisedVector<std::uint8_t> band;
  const auto entropy_at = Clock::now();
  for (const fs::path& photo : photos) {
    if (read_file_into(photo, bytes, WHOLE_FILE_LIMIT_BYTES) ||
        !decoder.decode_rows(bytes, JpegPixels::Rgb, band, JpegRows{0, 0})) {
      std::fprintf(stderr, "cannot decode %s\n", photo.c_str());
      return 1;
    }
  }
  const double entropy = seconds_since(entropy_at);
  const auto djpeg_at = Clock::now();
  for (const fs::path& photo : photos) {
    const auto r = run_program({"djpeg", "-outfile", "/dev/null", photo.string()});
    if (!r || r->exit_code != 0) {
      std::fprintf(stderr, "djpeg failed on %s\n", photo.c_str());
      return 1;
    }
  }
  const double theirs = seconds_since(djpeg_at);
  std::printf(
      "decode to RGB, one thread: kestry %.1f ms/photo, djpeg %.1f ms/photo, "
      "ratio djpeg/kestry %.2f; the stream read and checked with no row decoded %.1f ms/photo\n",
      1e3 * ours / frames,
      1e3 * theirs / frames,
      theirs / ours,
      1e3 * entropy / frames);
  return 0;
}
