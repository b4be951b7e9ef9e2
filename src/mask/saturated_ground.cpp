/*
 * Measures, for each photo, what share of its ground-facing 8 x 8 blocks is blown out, and sums
 * the run up for the log. Blocks and their rays are worked out once per camera, then shared
 * read-only by the workers, which take each frame through reading, decoding of the ground rows and
 * averaging of the blocks. A frame that fails becomes a text in its result, so it does not stop
 * the others. The masks are written only after all workers are done, when the results are entered,
 * the figures computed and one warning added for the failures.
 */
#include "mask/saturated_ground.h"

#include "base/file_bytes.h"
#include "base/jpeg_decode.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/shelf.h"
#include "base/utf8.h"
#include "mask/ground_masks.h"
#include "mask/rim_rays.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {

namespace {

namespace fs = std::filesystem;

// The block side in pixels. The sample offset 3 in ground_blocks and the rounding constants 32 and
// 64 in saturated_fraction are written for a side of 8 and have to change with it.
constexpr std::uint32_t BLOCK = 8;

// Call it straight after the failing system call, since a later call may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Reads the photo whole, into the worker's buffer, after checking that it ends in the
// end-of-image marker: a truncated JPEG decodes without error and zero-fills what it never
// read, which would count as ground that is not saturated.
Result<void> read_photo(const fs::path& path, FileBytes& bytes, std::uint64_t limit) {
  // Only a regular file is read: a FIFO could hold the worker, a device feed it without end.
  auto opened = open_input_file(path);
  if (!opened) return fail(ToolError::Io{path, opened.error()});
  const int fd = opened->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(ToolError::Io{path, last_error()});
  // Checked before any of the content is read, so an oversized file costs no memory.
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    return fail(
        ToolError::Io{path, file_too_large_error(static_cast<std::uint64_t>(st.st_size), true)});
  }
  // A file shorter than two bytes fails here, because the offset would be negative; it is reported
  // as "Invalid argument".
  if (::lseek(fd, -2, SEEK_END) < 0) return fail(ToolError::Io{path, last_error()});
  std::uint8_t tail[2] = {0, 0};
  ::ssize_t n = 0;
  // A signal can interrupt the read before any byte arrives; that is no fault of the photo, so the
  // read is repeated.
  do {
    n = ::read(fd, tail, 2);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(ToolError::Io{path, last_error()});
  // A short read sets no errno, so a generic I/O error is given in its place.
  if (n != 2) return fail(ToolError::Io{path, std::make_error_code(std::errc::io_error)});
  if (tail[0] != 0xFF || tail[1] != 0xD9) {
    return fail(ToolError::Parse{
        path,
        0,
        fmt::format("jpeg: the last two bytes are {:02X} {:02X}, not the FF D9 end-of-image "
                    "marker: the stream is truncated. A truncated JPEG decodes without error and "
                    "zero-fills what it never read, which would report this frame as having no "
                    "saturated ground at all",
                    tail[0],
                    tail[1])});
  }
  // Reading the tail left the offset at the end of the file; without going back, the full read
  // would start there.
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(ToolError::Io{path, last_error()});
  // One byte past the bound tells a file that grew past it since its size was taken.
  if (const std::error_code error =
          read_open_file_into(fd, static_cast<std::size_t>(limit) + 1, bytes)) {
    return fail(ToolError::Io{path, error});
  }
  if (bytes.size() > limit) {
    return fail(ToolError::Io{path, file_too_large_error(bytes.size(), true)});
  }
  return {};
}

// Points into masks.cameras, so that vector must neither go away nor be resized while this is in
// use.
struct CameraBlocks {
  const CameraMask* camera = nullptr;
  std::vector<GroundBlock> blocks;
};

}  // namespace

std::vector<GroundBlock> ground_blocks(const CameraMask& camera) {
  std::vector<GroundBlock> blocks;
  // Integer division leaves out partial blocks: a width of 100 gives 12 blocks, and the last 4
  // columns are not measured.
  const std::uint32_t bw = camera.width / BLOCK;
  const std::uint32_t bh = camera.height / BLOCK;
  const SinCos empty{1.0, 0.0};
  for (std::uint32_t by = 0; by < bh; ++by) {
    for (std::uint32_t bx = 0; bx < bw; ++bx) {
      // One pixel near the middle stands for the whole block, both for the rim test and for the
      // ray. Block 2 covers columns 16 to 23 and is sampled at 19.
      const std::uint32_t x = BLOCK * bx + 3;
      const std::uint32_t y = BLOCK * by + 3;
      // The bounds are tested first, so mask_bit is asked only about pixels inside the raster.
      if (x >= camera.rim.width || y >= camera.rim.height || !mask_bit(camera.rim, x, y)) {
        continue;
      }
      const PixelRay ray = pixel_ray(camera, static_cast<double>(x), static_cast<double>(y));
      // The fallback keeps an empty table from being indexed.
      const SinCos sc = camera.theta_table.empty() ? empty : camera.theta_table[ray.index];
      blocks.push_back({bx, by, ray.ex, ray.ey, sc});
    }
  }
  return blocks;
}

JpegRows ground_rows(std::span<const GroundBlock> blocks,
                     const std::array<double, 3>& up,
                     double sin_threshold) {
  // Starting at the largest value with last at 0 makes first > last hold exactly when no block
  // passed. A single block in row 0 gives first = last = 0, which is a valid band.
  std::uint32_t first = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t last = 0;
  for (const GroundBlock& b : blocks) {
    // The very test the measurement makes, so no block it counts is left out.
    if (ray_dot(b.ex, b.ey, b.sc, up) > sin_threshold) continue;
    first = std::min(first, b.by);
    last = std::max(last, b.by);
  }
  if (first > last) return {0, 0};
  // The end is exclusive: block rows 3 to 5 give pixel rows 24 up to, but not including, 48.
  return {BLOCK * first, BLOCK * (last + 1)};
}

// Does not check the size of rgb: the caller must make sure that it holds width x height x 3 bytes
// and that the blocks come from this camera. measure_photo does both checks of size before
// calling.
Result<double> saturated_fraction(const CameraMask& camera,
                                  std::span<const GroundBlock> blocks,
                                  std::span<const std::uint8_t> rgb,
                                  const std::array<double, 3>& up,
                                  const fs::path& photo,
                                  double sin_threshold) {
  const std::size_t stride = static_cast<std::size_t>(camera.width) * 3;
  std::uint64_t ground = 0;
  std::uint64_t saturated = 0;
  for (const GroundBlock& b : blocks) {
    const double v = ray_dot(b.ex, b.ey, b.sc, up);
    // A ray exactly at the threshold counts as ground. The comparison has to stay the same as in
    // ground_rows, or blocks could be read from rows that were never asked of the decoder.
    if (v > sin_threshold) continue;
    ++ground;
    std::uint32_t sum[3] = {0, 0, 0};
    // The byte offset of the block's top left pixel. In a 64-pixel-wide photo the stride is 192,
    // so block (3, 3) starts at 24 * 192 + 24 * 3 = 4680.
    const std::uint8_t* origin =
        rgb.data() + static_cast<std::size_t>(BLOCK * b.by) * stride + BLOCK * b.bx * 3;
    for (std::uint32_t dy = 0; dy < BLOCK; ++dy) {
      const std::uint8_t* p = origin + dy * stride;
      for (std::uint32_t dx = 0; dx < BLOCK; ++dx, p += 3) {
        sum[0] += p[0];
        sum[1] += p[1];
        sum[2] += p[2];
      }
    }
    // Each channel is averaged over the 64 pixels, rounding half up, before the brightest is
    // taken, so one blown channel is enough. A channel sum of 15,968 is the least that reaches
    // 250: (15,968 + 32) / 64 = 250.
    const std::uint32_t value =
        std::max({(sum[0] + 32) / 64, (sum[1] + 32) / 64, (sum[2] + 32) / 64});
    if (value >= SATURATION_DN) ++saturated;
  }
  // Refused rather than returned as 0, which would read as ground without saturation; 0 / 0 would
  // give a NaN that upsets the later sort.
  if (ground == 0) {
    return fail(ToolError::Refused{fmt::format(
        "{}: not one {} x {} block of this frame looks at the ground under the {} deg cut, so its "
        "saturated fraction has no denominator",
        display_path(photo),
        BLOCK,
        BLOCK,
        format_shortest(SATURATED_GROUND_ELEVATION_DEG))});
  }
  return static_cast<double>(saturated) / static_cast<double>(ground);
}

Result<double> measure_photo(const CameraMask& camera,
                             std::span<const GroundBlock> blocks,
                             const Frame& frame,
                             const fs::path& path,
                             double sin_threshold,
                             PhotoScratch& scratch) {
  auto read = read_photo(path, scratch.bytes, photo_read_limit(camera.width, camera.height));
  if (!read) return std::unexpected(std::move(read.error()));
  const std::array<double, 3> up = frame_up(frame);
  // Only the rows of the blocks that look at the ground are measured, so only they are decoded
  // (the rest of the stream is still read and checked): on a level camera that skips the sky.
  const JpegRows rows = ground_rows(blocks, up, sin_threshold);
  // The rows must come from the same up vector and threshold as the call to saturated_fraction
  // below, which reads pixels only in that band.
  const auto size = scratch.decoder.decode_rows(
      scratch.bytes, JpegPixels::Rgb, scratch.rgb, rows, JpegSize{camera.width, camera.height});
  if (!size) return fail(ToolError::Parse{path, 0, "jpeg: " + size.error()});
  if (size->width != camera.width || size->height != camera.height) {
    return fail(ToolError::Parse{path,
                                 0,
                                 fmt::format("jpeg: {} x {} where CameraNParam.txt says {} x {}",
                                             size->width,
                                             size->height,
                                             camera.width,
                                             camera.height)});
  }
  // The indexing in saturated_fraction relies on this size: the buffer spans the full photo even
  // when only a band of rows is wanted.
  if (scratch.rgb.size() != static_cast<std::size_t>(camera.width) * camera.height * 3) {
    return fail(ToolError::Parse{path,
                                 0,
                                 fmt::format("jpeg: {} bytes decoded for {} x {} in three channels",
                                             scratch.rgb.size(),
                                             camera.width,
                                             camera.height)});
  }
  // Such a camera has no blocks at all, and would otherwise be reported as one that sees no
  // ground.
  if (camera.width / BLOCK < 1 || camera.height / BLOCK < 1) {
    return fail(ToolError::Parse{
        path,
        0,
        fmt::format(
            "jpeg: {} x {} is smaller than one {} block", camera.width, camera.height, BLOCK)});
  }
  return saturated_fraction(camera, blocks, scratch.rgb, up, path, sin_threshold);
}

std::vector<SaturatedGroundResult> saturated_ground_job(std::span<const Frame> frames,
                                                        const Masks& masks,
                                                        const Project& project,
                                                        double sin_threshold,
                                                        FrameProgress* progress) {
  std::vector<CameraBlocks> cameras(masks.cameras.size());
  for (std::size_t c = 0; c < masks.cameras.size(); ++c) {
    cameras[c].camera = &masks.cameras[c];
    cameras[c].blocks = ground_blocks(masks.cameras[c]);
  }
  // Photo after photo, a worker reads and decodes into the buffers it borrowed: a 12-megapixel
  // photo's 36 MB of pixels would otherwise be mapped, cleared and unmapped for each of them.
  Shelf<PhotoScratch> shelf;
  if (progress != nullptr) progress->begin("saturated ground", frames.size());
  // One slot per frame lets workers write without a lock, as each index belongs to one range, and
  // keeps project order whichever worker finishes first.
  std::vector<std::optional<SaturatedGroundResult>> slots(frames.size());
  pool_for_each_range(frames.size(), [&](std::size_t begin, std::size_t end) {
    // Borrowed once per range, so the frames of a range share one set of buffers and no other
    // worker uses it meanwhile.
    const Shelf<PhotoScratch>::Loan scratch = shelf.borrow();
    for (std::size_t i = begin; i < end; ++i) {
      const Frame& frame = frames[i];
      const CameraBlocks* cam = nullptr;
      for (const CameraBlocks& c : cameras) {
        if (c.camera->camera == frame.camera) {
          cam = &c;
          break;
        }
      }
      if (cam == nullptr) {
        // Skipped frames are counted too, since the total given to begin covers all frames;
        // otherwise the progress would stop short.
        count_frame(progress);
        continue;
      }
      const fs::path path =
          project.export_dir / format_camera_id(frame.camera) / (frame.name() + ".jpg");
      auto fraction =
          measure_photo(*cam->camera, cam->blocks, frame, path, sin_threshold, *scratch);
      SaturatedGroundResult result{frame_key(frame), 0.0};
      if (fraction) {
        result.value = *fraction;
      } else {
        result.value = format_tool_error(fraction.error());
      }
      slots[i] = std::move(result);
      count_frame(progress);
    }
  });
  std::vector<SaturatedGroundResult> results;
  // Slots still empty belong to frames whose camera has no design; they are dropped, so results
  // may be fewer than frames.
  for (auto& slot : slots) {
    if (slot) results.push_back(std::move(*slot));
  }
  return results;
}

SaturatedGroundSummary summarise_saturated_ground(Masks& masks,
                                                  std::span<const SaturatedGroundResult> results,
                                                  std::size_t frame_count) {
  SaturatedGroundSummary summary;
  std::optional<std::string> first_failure;
  for (const SaturatedGroundResult& r : results) {
    if (const double* fraction = std::get_if<double>(&r.value)) {
      // A repeated key replaces the earlier fraction, while frames_measured still counts both
      // results.
      masks.saturated_ground.insert_or_assign(r.key, *fraction);
      ++summary.frames_measured;
    } else {
      ++summary.frames_failed;
      // With results in project order, the quoted failure does not depend on thread timing.
      if (!first_failure) first_failure = std::get<std::string>(r.value);
    }
  }
  std::vector<double> sorted;
  sorted.reserve(masks.saturated_ground.size());
  // The figures cover the whole map, including entries that were in it before this call.
  for (const auto& [key, fraction] : masks.saturated_ground) sorted.push_back(fraction);
  std::sort(sorted.begin(), sorted.end());
  // With no fractions the figures stay 0; the indexing below needs at least one element.
  if (!sorted.empty()) {
    const std::size_t n = sorted.size();
    // For an even count this is the upper of the two middle values: 0.1, 0.2, 0.3, 0.4 gives 0.3.
    summary.median_fraction = sorted[n / 2];
    summary.max_fraction = sorted.back();
    // The nearest rank: element ceil(0.9 n) - 1, in integers.
    summary.p90_fraction = sorted[(9 * n + 9) / 10 - 1];
    // Strictly above, so a fraction of exactly 0.05 is not counted.
    summary.frames_over_5pc = static_cast<std::uint64_t>(
        std::count_if(sorted.begin(), sorted.end(), [](double f) { return f > 0.05; }));
  }
  // One warning stands for all failures. Its total is frame_count, which also includes frames
  // skipped for want of a design.
  if (first_failure) {
    masks.warnings.push_back(fmt::format(
        "saturated_ground_fraction: {} of {} frames could not be decoded, so their column is "
        "empty rather than zero. The first one says: {}",
        summary.frames_failed,
        frame_count,
        *first_failure));
  }
  return summary;
}

SaturatedGroundSummary measure_saturated_ground(Masks& masks,
                                                const Project& project,
                                                FrameProgress* progress) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<SaturatedGroundResult> results = saturated_ground_job(
      project.frames, masks, project, SATURATED_GROUND_SIN_ELEVATION, progress);
  // Taken before the summary, so the time covers only the measuring job.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SaturatedGroundSummary summary =
      summarise_saturated_ground(masks, results, project.frames.size());
  summary.seconds = seconds;
  return summary;
}

// Fractions are turned into percentages here, and the unreadable count appears only when it is not
// zero.
std::string format_saturated_ground_log(const SaturatedGroundSummary& s) {
  return fmt::format(
      "  saturated ground: {} frames measured in {} s, median {} pc, p90 {} pc, max {} pc, {} "
      "over 5 pc{}",
      s.frames_measured,
      format_fixed(s.seconds, 1),
      format_fixed(100.0 * s.median_fraction, 2),
      format_fixed(100.0 * s.p90_fraction, 2),
      format_fixed(100.0 * s.max_fraction, 2),
      s.frames_over_5pc,
      s.frames_failed > 0 ? fmt::format(", {} frames unreadable", s.frames_failed) : "");
}

}  // namespace kestry
