/*
 * Holds a package's mask files against its manifest and words what is wrong. check_mask_files
 * works out which paths to look at and sends each through one lambda, which finds the camera's
 * photo size, refuses a link out of the package and calls check_file. That one asks the file
 * system about the path, reads the bytes and hands them to check_mask_png, which walks the chunks
 * and streams the IDAT data through a RowCheck. The inner layers return a text, or none for a
 * pass; check_mask_files alone adds the path and makes a Finding of it.
 */
#include "verify/mask_check.h"

#include "base/desktop_files.h"
#include "base/file_bytes.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "verify/package_paths.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <zlib.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A mask of the largest photo compresses to a few hundred kB; a file far past that is no mask,
// and is not read whole.
constexpr std::uintmax_t MASK_FILE_BOUND = 64u << 20;

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The caller must have four readable bytes at p. Each byte is widened before its shift, since a
// plain uint8_t would promote to int and 0x80 << 24 does not fit one. 00 00 00 14 gives 20.
std::uint32_t big_endian_32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// A chunk's type as its four letters, or as hex when it holds anything else.
std::string ascii_or_hex(std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      })) {
    return std::string(name);
  }
  std::string hex = "0x";
  // The cast keeps a byte above 0x7F from being formatted as a negative number where char is
  // signed. "IDA" followed by byte 1 gives 0x49444101.
  for (const char c : name) hex += fmt::format("{:02X}", static_cast<unsigned char>(c));
  return hex;
}

// Inflates the IDAT data in steps of a fixed buffer and checks the rows as they come, so a file
// whose data would inflate to gigabytes costs no more memory than a real mask.
class RowCheck {
 public:
  // A row is one filter byte plus its pixels packed eight to a byte: 20 pixels take 3 + 1 = 4
  // bytes, so 6 rows expect 24. The product is taken in 64 bits, because two 32-bit factors can
  // pass 32 bits.
  RowCheck(std::uint32_t width, std::uint32_t height)
      : row_size_(std::uint64_t{(width + 7u) / 8u} + 1u),
        expected_(row_size_ * std::uint64_t{height}) {
    // zlib reads these three fields inside inflateInit, so they are set before it; null picks its
    // own allocator.
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    ready_ = inflateInit(&stream_) == Z_OK;
  }
  ~RowCheck() {
    if (ready_) inflateEnd(&stream_);
  }
  // A copy would share zlib's internal state, and both destructors would end it. With no move
  // either, the object has to be built in place, as the emplace in check_mask_png does.
  RowCheck(const RowCheck&) = delete;
  RowCheck& operator=(const RowCheck&) = delete;

  // Feeds one IDAT chunk's data; a failure text when the data cannot be what the rows need.
  std::optional<std::string> feed(std::span<const std::uint8_t> data) {
    // The compressed stream may be split between IDAT chunks at any byte, so stream_, ended_ and
    // inflated_ carry over from one call to the next.
    if (!ready_) return "the PNG decoder could not be started";
    if (ended_) {
      if (data.empty()) return std::nullopt;
      return "image data continue after the end of the compressed stream";
    }
    // zlib declares its input pointer non-const by default, but inflate only reads through it.
    stream_.next_in = const_cast<Bytef*>(data.data());
    stream_.avail_in = static_cast<uInt>(data.size());
    while (stream_.avail_in > 0 && !ended_) {
      std::array<std::uint8_t, 1u << 16> out;
      stream_.next_out = out.data();
      stream_.avail_out = static_cast<uInt>(out.size());
      const int status = inflate(&stream_, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible and is handled below. Any other status
      // fails, including a stream that asks for a preset dictionary.
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return fmt::format("the image data do not inflate ({})",
                           stream_.msg != nullptr ? stream_.msg : "zlib error");
      }
      const std::size_t produced = out.size() - stream_.avail_out;
      for (std::size_t i = 0; i < produced; ++i, ++inflated_) {
        // Tested before the byte is counted, so inflated_ never passes expected_. With 24 bytes
        // expected, the byte at index 24 is refused, and at most one buffer has been inflated in
        // vain.
        if (inflated_ >= expected_) {
          return fmt::format("the image data inflate to more than the {} bytes of its rows",
                             expected_);
        }
        // inflated_ is the byte's place in the whole image, so a multiple of the row size is a
        // filter byte wherever the buffer happens to start: 0, 4, 8 for rows of 4 bytes. Filters
        // are not undone; the pixels play no part in the check.
        if (inflated_ % row_size_ == 0 && out[i] > 4) {
          return fmt::format("row {} starts with filter type {}, which PNG does not have",
                             inflated_ / row_size_,
                             out[i]);
        }
      }
      if (status == Z_STREAM_END) ended_ = true;
      // Without this, a call that neither takes input nor gives output would repeat forever.
      if (status == Z_BUF_ERROR && produced == 0) break;
    }
    // The stream ended inside this chunk and left bytes over; the test at the top of feed catches
    // those that come in a later chunk.
    if (ended_ && stream_.avail_in > 0) {
      return "image data continue after the end of the compressed stream";
    }
    return std::nullopt;
  }

  // Both conditions are needed: a stream may end with too few rows, or give every row and then
  // lack its end. A file without any IDAT fails here too, with 0 bytes inflated.
  std::optional<std::string> finish() const {
    if (!ended_ || inflated_ != expected_) {
      return fmt::format(
          "the image data hold {} of the {} bytes of its rows: the file is cut "
          "short or damaged",
          inflated_,
          expected_);
    }
    return std::nullopt;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
  // Must stay declared before expected_: members are initialised in this order, and expected_ is
  // computed from row_size_.
  std::uint64_t row_size_;
  std::uint64_t expected_;
  std::uint64_t inflated_ = 0;
};

// The cheap questions come first, so that nothing is read until the path is known to be a regular
// file of bounded size.
std::optional<std::string> check_file(const fs::path& path,
                                      std::uint32_t width,
                                      std::uint32_t height) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // An error that names_nothing accepts is let through, and the exists test below words it as a
  // missing mask.
  if (ec && !names_nothing(ec)) {
    return fmt::format("the mask cannot be looked at: {}; {}",
                       os_error_text(ec),
                       cannot_look_at_advice(ec, "the package's folders"));
  }
  if (!fs::exists(status)) return "the mask is missing (deleted, or a link to nothing)";
  if (!fs::is_regular_file(status)) return "this is not a regular file, so it is no mask";
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fmt::format("it cannot be read: {}", ec.message());
  if (size > MASK_FILE_BOUND) {
    return fmt::format(
        "{} bytes is past the {} bytes a mask ever takes, so it is no mask", size, MASK_FILE_BOUND);
  }
  auto bytes = read_file_bytes_whole(path);
  if (!bytes) return fmt::format("it cannot be read: {}", bytes.error().message());
  return check_mask_png(std::span<const std::uint8_t>(bytes->data(), bytes->size()), width, height);
}

// The photo size of each camera, by its label "C1" or "C2".
std::optional<std::pair<std::uint32_t, std::uint32_t>> photo_size(const Manifest& manifest,
                                                                  std::string_view label) {
  for (const CalibrationSection& c : manifest.calibration) {
    // Any index other than Camera1 counts as "C2". A label that is neither finds no size, which
    // the caller reports.
    const std::string_view own = c.as_read.index == CameraId::Camera1 ? "C1" : "C2";
    if (own == label) return std::pair{c.as_read.width, c.as_read.height};
  }
  return std::nullopt;
}

}  // namespace

// At the top of each round `at` is the start of a chunk and no larger than bytes.size(), so the
// subtractions below cannot wrap. The loop ends at IEND or at the first fault.
std::optional<std::string> check_mask_png(std::span<const std::uint8_t> bytes,
                                          std::uint32_t width,
                                          std::uint32_t height) {
  if (bytes.size() < PNG_SIGNATURE.size() ||
      !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), bytes.begin())) {
    return "it does not start with the PNG signature, so it is no PNG";
  }
  std::size_t at = PNG_SIGNATURE.size();
  bool header_seen = false;
  std::optional<RowCheck> rows;
  while (true) {
    // 12 is the least a chunk takes: four bytes each for length, type and CRC.
    if (bytes.size() - at < 12) return "the PNG ends before its IEND chunk: the file is cut short";
    const std::uint32_t length = big_endian_32(&bytes[at]);
    // Compared by subtraction, since adding to a length taken from the file could overflow. Past
    // this line the data and the CRC are known to lie inside the span.
    if (length > bytes.size() - at - 12) {
      return fmt::format("a chunk claims {} bytes past the end of the file: the file is cut short",
                         length);
    }
    const std::uint8_t* type = &bytes[at + 4];
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    const std::span<const std::uint8_t> data = bytes.subspan(at + 8, length);
    const std::uint32_t stored_crc = big_endian_32(&bytes[at + 8 + length]);
    // The CRC covers type and data but not the length field, hence 4 + length from the type on. It
    // is checked before the content is given any meaning.
    const auto crc = static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0), type, 4 + length));
    if (crc != stored_crc) {
      return fmt::format("the CRC of its {} chunk does not hold: the file is damaged",
                         ascii_or_hex(name));
    }
    at += 12 + length;
    if (!header_seen) {
      // The length of 13 is what makes the reads of data[0] to data[12] below valid.
      if (name != "IHDR" || length != 13) return "its first chunk is no IHDR header";
      header_seen = true;
      const std::uint32_t w = big_endian_32(&data[0]);
      const std::uint32_t h = big_endian_32(&data[4]);
      if (data[8] != 1 || data[9] != 0) {
        return fmt::format(
            "it holds {}-bit pixels of colour type {}, where a mask is one-bit "
            "grey",
            data[8],
            data[9]);
      }
      if (data[10] != 0 || data[11] != 0 || data[12] != 0) {
        return "its compression, filter or interlace method is not the one a mask is written with";
      }
      if (w != width || h != height) {
        return fmt::format(
            "it is {} x {} pixels where its camera's photos are {} x {}", w, h, width, height);
      }
      // Filled before any other chunk is handled, so the IDAT and IEND branches may dereference
      // rows.
      rows.emplace(width, height);
      continue;
    }
    if (name == "IDAT") {
      if (auto wrong = rows->feed(data)) return wrong;
    } else if (name == "IEND") {
      // Bit 0x20 is what makes an ASCII letter small, and a capital first letter marks a chunk a
      // reader must understand. So tEXt is skipped, while PLTE or a second IHDR is refused.
      return rows->finish();
    } else if ((type[0] & 0x20) == 0) {
      return fmt::format("it holds a {} chunk that a one-bit grey PNG cannot have",
                         ascii_or_hex(name));
    }
  }
}

std::vector<Finding> check_mask_files(const fs::path& package, const Manifest& manifest) {
  std::vector<Finding> failures;
  // A dry run designs the masks and records them, and writes none.
  if (!manifest.masks || manifest.run_options.dry_run) return failures;
  const MaskSection& section = *manifest.masks;
  const fs::path masks = package / "masks";
  const auto check = [&](const fs::path& relative, std::string_view camera) {
    const auto size = photo_size(manifest, camera);
    if (!size) {
      failures.push_back(remake_finding(fmt::format(
          "{}: the manifest has no calibration of camera {}, so the mask's size cannot be checked",
          display_path(relative),
          camera)));
      return;
    }
    // Asked before check_file, so a mask whose path leads out of the package is never opened.
    if (auto out = link_out_of_package(package, package / relative)) {
      failures.push_back(
          Finding{fmt::format("{}: {}", display_path(relative), *out), link_out_way_on()});
      return;
    }
    if (auto wrong = check_file(package / relative, size->first, size->second)) {
      failures.push_back(remake_finding(fmt::format("{}: {}", display_path(relative), *wrong)));
    }
  };

  if (section.policy != "static") {
    for (const MaskCameraRecord& camera : section.cameras) {
      check(fs::path("masks") / fmt::format("{}_rim.png", camera.camera), camera.camera);
      check(fs::path("masks") / fmt::format("{}_rim88.png", camera.camera), camera.camera);
    }
  }
  for (const std::string_view camera : {"C1", "C2"}) {
    const fs::path shell = fs::path("masks") / fmt::format("{}_shell.png", camera);
    std::error_code ec;
    // Shell masks are optional, so an absent one is passed over. symlink_status does not follow
    // links: a dangling one still counts as present and is then reported as missing.
    if (fs::exists(fs::symlink_status(package / shell, ec))) check(shell, camera);
  }

  // The frame masks: as many as the section counts, each named for a frame of a camera.
  const auto frame_masks = [&](std::string_view folder, std::uint64_t written) {
    const fs::path relative = fs::path("masks") / folder;
    std::vector<fs::path> found;
    std::error_code ec;
    // A folder that leads out is refused once, not once for every mask in it.
    if (auto out = link_out_of_package(package, package / relative)) {
      failures.push_back(
          Finding{fmt::format("{}/: {}", display_path(relative), *out), link_out_way_on()});
      return;
    }
    // A folder that does not exist leaves `found` empty, which passes when no masks were written
    // and otherwise fails the count below.
    if (fs::is_directory(package / relative, ec)) {
      for (fs::directory_iterator it(package / relative, ec), end; !ec && it != end;
           it.increment(ec)) {
        // A desktop's "._" file beside a mask is named like one and holds none.
        if (it->path().extension() == ".png" && !is_desktop_file(it->path().filename().native())) {
          found.push_back(it->path().filename());
        }
      }
      // A failed open or step ends the loop through ec. The return keeps a half-read listing from
      // being reported as a wrong count as well.
      if (ec) {
        failures.push_back(
            remake_finding(fmt::format("{}/: the folder cannot be listed: {}; "
                                       "give it back its permissions",
                                       display_path(relative),
                                       os_error_text(ec))));
        return;
      }
    }
    // Directory order is unspecified; sorting keeps the findings in the same order from run to
    // run.
    std::sort(found.begin(), found.end(), PathLess{});
    // A wrong count does not end the check: the masks that are there are still looked at one by
    // one.
    if (found.size() != written) {
      failures.push_back(remake_finding(
          fmt::format("{}/: the manifest says the run wrote {} masks here and the package holds {}",
                      display_path(relative),
                      written,
                      found.size())));
    }
    for (const fs::path& name : found) {
      const std::string text = display_path(name);
      // A name without the C2_ prefix is measured against camera 1, whatever else it says.
      check(relative / name, text.starts_with("C2_") ? "C2" : "C1");
    }
  };
  if (section.ground) frame_masks("ground", section.ground->frames_written);
  if (section.policy == "per-frame") frame_masks("per-frame", section.per_frame_written);
  return failures;
}

}  // namespace kestry
