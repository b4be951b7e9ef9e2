/*
 * Turns the text of a camera's station table into frames and finds the pixel size of that camera's
 * photos. The header is checked first because it alone fixes the linear unit, which then tags the
 * lengths read from the rows. Rows are checked, converted and appended in file order, and the
 * first defect ends the parse with an error carrying path and line. The photo half walks JPEG
 * segments to a frame header, trying a small prefix of the file before a larger read, and compares
 * the frames' photos with one given size. No state is kept between calls.
 */
#include "project/posc.h"

#include "base/file_bytes.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "project/errors.h"
#include "project/export_files.h"
#include "project/finite_number.h"
#include "project/rotation.h"

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace kestry {

namespace fs = std::filesystem;

namespace {

// Indices of Easting, Northing, Height and H_Ell. Easting must stay first: its unit becomes the
// reference for the other three, and the mixed-unit message names it as such.
constexpr std::array<std::size_t, 4> LINEAR_COLUMNS = {2, 3, 4, 7};

// "Easting(x)" gives "Easting"; without a parenthesis find returns npos and substr keeps the whole
// field.
std::string_view column_name(std::string_view field) { return field.substr(0, field.find('(')); }

// A Name becomes a file name ("<Name>.jpg") and a path component downstream, so it must be
// one component and nothing a file system treats specially.
bool is_safe_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  std::size_t pos = 0;
  // Code points are tested, not bytes, because UTF-8 continuation bytes overlap the control range
  // 0x80 to 0x9f: "À" is C3 80, and a byte test would refuse it.
  while (pos < name.size()) {
    const char32_t cp = next_code_point(name, pos);
    if (cp == U'/' || cp == U'\\' || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return false;
  }
  return true;
}

}  // namespace

Result<bool> parse_posc_header(std::string_view header_line) {
  std::vector<std::string_view> fields;
  split_fields(header_line, fields);
  // The exact count must be settled first, since the loops below index fields and
  // POSC_COLUMN_NAMES together without a bounds check.
  if (fields.size() != POSC_COLUMN_COUNT) {
    return std::unexpected(
        project_errors::refused(fmt::format("a .PosC header has {} columns; this one has {}: {}",
                                            format_uint(POSC_COLUMN_COUNT),
                                            format_uint(fields.size()),
                                            quote_text(header_line))));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view name = column_name(fields[i]);
    // The parenthesised part is dropped before comparing, so on a column outside LINEAR_COLUMNS it
    // is accepted unread.
    if (name != POSC_COLUMN_NAMES[i]) {
      return std::unexpected(
          project_errors::refused(fmt::format("a .PosC header reads {} where {} is expected: {}",
                                              quote_text(name),
                                              quote_text(POSC_COLUMN_NAMES[i]),
                                              quote_text(header_line))));
    }
  }
  std::optional<LinearUnit> easting_unit;
  for (std::size_t i : LINEAR_COLUMNS) {
    const std::string_view field = fields[i];
    const auto open = field.find('(');
    // Once this passes, the field has at least two characters from the "(" on, so the length
    // computed below cannot wrap around.
    if (open == std::string_view::npos || open + 1 == field.size() || field.back() != ')') {
      return std::unexpected(
          project_errors::refused(fmt::format("the .PosC header's {} column carries no unit: {}",
                                              POSC_COLUMN_NAMES[i],
                                              quote_text(header_line))));
    }
    // Takes what lies between the parentheses: "Easting(ab)" has size 11 and open 7, so 11 - 7 - 2
    // = 2 characters, "ab".
    const std::string_view text = field.substr(open + 1, field.size() - open - 2);
    const std::optional<LinearUnit> known = linear_unit_from_symbol(text);
    if (!known) {
      return std::unexpected(project_errors::refused(fmt::format(
          "the .PosC header declares its linear unit as {}, which Kestry has never seen. The unit "
          "is read from this header and nowhere else (R3), so there is nothing safe to fall back "
          "to. The photo route knows the metre and the US survey foot; a job in international "
          "feet can still be rendered by the orthomosaic route, which delivers in all three",
          quote_text(text))));
    }
    const LinearUnit unit = *known;
    if (!easting_unit) {
      easting_unit = unit;
    } else if (unit != *easting_unit) {
      return std::unexpected(project_errors::refused(
          fmt::format("the .PosC header mixes units: Easting is {} and {} is {}",
                      linear_unit_symbol(*easting_unit),
                      POSC_COLUMN_NAMES[i],
                      linear_unit_symbol(unit))));
    }
  }
  // LINEAR_COLUMNS is not empty and each pass either sets the unit or returns, so easting_unit
  // holds a value here.
  return *easting_unit == LinearUnit::UsSurveyFoot;
}

Result<double> parse_posc_column(std::span<const std::string_view> fields,
                                 const fs::path& path,
                                 std::uint32_t line,
                                 std::size_t column) {
  // The column is not checked against the row's length; parse_posc calls this only after its own
  // count check.
  auto value = parse_finite_number(fields[column]);
  if (value) return *value;
  return std::unexpected(project_errors::parse(
      path,
      line,
      fmt::format("{}: {}", POSC_COLUMN_NAMES[column], format_tool_error(value.error()))));
}

Result<PoscFile> parse_posc(std::string_view text, const fs::path& path, CameraId camera) {
  LineReader lines(text);
  std::string_view line;
  if (!lines.next(line))
    return std::unexpected(project_errors::parse(path, 1, "the file is empty"));
  auto us_foot = parse_posc_header(line);
  if (!us_foot) {
    return std::unexpected(project_errors::parse(path, 1, format_tool_error(us_foot.error())));
  }
  PoscFile out;
  out.unit = *us_foot ? LinearUnit::UsSurveyFoot : LinearUnit::Metre;
  std::vector<std::string_view> fields;
  // Any finite time exceeds minus infinity, so the first row passes the order check without a
  // special case.
  double previous_time = -std::numeric_limits<double>::infinity();
  while (lines.next(line)) {
    const std::uint32_t n = lines.line_number();
    split_fields(line, fields);
    // A line that splits into no fields is skipped, not refused for its column count.
    if (fields.empty()) continue;
    if (fields.size() != POSC_COLUMN_COUNT) {
      return std::unexpected(project_errors::parse(path,
                                                   n,
                                                   fmt::format("{} columns, expected {}",
                                                               format_uint(fields.size()),
                                                               format_uint(POSC_COLUMN_COUNT))));
    }
    if (!is_safe_name(fields[0])) {
      return std::unexpected(project_errors::parse(
          path,
          n,
          fmt::format("the Name {} cannot name a photo file: a Name must not be empty, \".\" or "
                      "\"..\", and must hold no \"/\", \"\\\", NUL or control character",
                      quote_text(fields[0]))));
    }
    // Indexed like the columns; v[0] stays zero because the Name is text and is not parsed as a
    // number.
    std::array<double, POSC_COLUMN_COUNT> v{};
    for (std::size_t c = 1; c < POSC_COLUMN_COUNT; ++c) {
      auto value = parse_posc_column(fields, path, n, c);
      if (!value) return std::unexpected(std::move(value.error()));
      v[c] = *value;
    }
    // The bounds themselves pass. A NaN would slip through this comparison, so it relies on the
    // values having been parsed as finite.
    if (std::fabs(v[5]) > 90.0) {
      return std::unexpected(project_errors::parse(
          path, n, fmt::format("Latitude {} is outside [-90, 90]", format_shortest(v[5]))));
    }
    if (std::fabs(v[6]) > 180.0) {
      return std::unexpected(project_errors::parse(
          path, n, fmt::format("Longitude {} is outside [-180, 180]", format_shortest(v[6]))));
    }
    // Turns Omega by half a circle, in the direction that keeps an input from -180 to 180 within
    // that range: 170 becomes -10, -170 becomes 10 and 0 becomes -180.
    const double omega = v[12] >= 0.0 ? v[12] - 180.0 : v[12] + 180.0;
    Frame frame;
    // The fields and the line are views into the caller's text, which read_posc frees on return,
    // so the frame must own copies.
    for (std::size_t c = 0; c < POSC_COLUMN_COUNT; ++c) frame.columns[c] = std::string(fields[c]);
    frame.row_text = std::string(line);
    frame.gps_time = v[1];
    frame.easting = Length{v[2], out.unit};
    frame.northing = Length{v[3], out.unit};
    frame.height = Length{v[4], out.unit};
    frame.latitude = v[5];
    frame.longitude = v[6];
    frame.h_ell = Length{v[7], out.unit};
    frame.roll = v[8];
    frame.pitch = v[9];
    frame.heading = v[10];
    // The rotation comes from Omega, Phi and Kappa alone; Roll, Pitch and Heading are only stored.
    // The table has Phi before Omega, hence index 12 ahead of 11.
    frame.cam_to_enu = cam_to_enu_from_opk(omega, -v[11], -v[13]);
    frame.camera = camera;
    // Times must rise strictly, so a repeated time is refused as well as an earlier one.
    if (!(frame.gps_time > previous_time)) {
      return std::unexpected(project_errors::parse(
          path,
          n,
          fmt::format("GPSTime {} does not advance past the previous row's {}",
                      format_shortest(frame.gps_time),
                      format_shortest(previous_time))));
    }
    previous_time = frame.gps_time;
    out.frames.push_back(std::move(frame));
  }
  if (out.frames.empty()) {
    return std::unexpected(project_errors::parse(path, 1, "the file holds a header and no rows"));
  }
  return out;
}

Result<PoscFile> read_posc(const fs::path& path, CameraId camera) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_posc(*text, path, camera);
}

namespace {

// Reads two bytes, high byte first: 0B B8 gives 3000. The casts matter where char is signed, since
// B8 would otherwise extend to a negative value and overwrite the high byte. The caller must
// ensure that i + 1 is inside the view.
std::uint32_t be16(std::string_view b, std::size_t i) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << 8) |
         static_cast<unsigned char>(b[i + 1]);
}

}  // namespace

Result<PhotoSize> jpeg_frame_size(std::string_view b, const fs::path& path) {
  auto no_header = [&] {
    return std::unexpected(
        project_errors::parse(path, 1, "no JPEG frame header; this is not a baseline JPEG"));
  };
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() < 6 || byte(0) != 0xFF || byte(1) != 0xD8) return no_header();
  std::size_t i = 2;
  // Four readable bytes cover a marker and its length field, so be16 at i + 2 stays in bounds.
  while (i + 3 < b.size()) {
    const unsigned m = byte(i + 1);
    if (byte(i) != 0xFF || m == 0xFF) {
      // Not at a marker, or at an FF fill byte before one: step a single byte and look again.
      i += 1;
    } else if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
      // These markers stand alone with no length field, so only their two bytes are skipped.
      i += 2;
    } else if (m == 0xDA) {
      // Compressed scan data starts here, and a frame header has to come before it.
      return no_header();
    } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      // From i the segment holds marker (2), length (2), precision (1), height (2) and width (2),
      // so the last byte needed is i + 8. Height precedes width, which is why the offsets below
      // look swapped.
      if (b.size() < i + 9) return no_header();
      const PhotoSize size{be16(b, i + 7), be16(b, i + 5)};
      if (size.width == 0 || size.height == 0) return no_header();
      return size;
    } else {
      // The length counts its own two bytes but not the marker: a length of 16 moves i by 18.
      // Skipping the segment whole keeps a thumbnail's frame header inside the camera tags from
      // being taken for the photo's. A jump past the end of a cut prefix ends the loop with no
      // header found.
      i += 2 + be16(b, i + 2);
    }
  }
  return no_header();
}

Result<CameraPhotoSize> read_camera_photo_size(const fs::path& camera_folder) {
  const auto photos = list_files_with_extension(camera_folder, "jpg");
  if (photos.empty()) return CameraPhotoSize{PhotoSize{3000, 3000}, std::nullopt};
  // The frame header nearly always lies in the first 64 KiB, behind the camera's tags; only a
  // photo whose header is not found there is read whole, and then says what is wrong with it.
  if (auto prefix = read_file_prefix(photos.front(), std::size_t{64} << 10)) {
    const std::string_view view(reinterpret_cast<const char*>(prefix->data()), prefix->size());
    if (auto size = jpeg_frame_size(view, photos.front())) {
      return CameraPhotoSize{*size, photos.front()};
    }
  }
  // Also reached when the prefix could not be read; the error reported is then that of this full
  // read.
  auto bytes = read_file_bytes(photos.front());
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto size = jpeg_frame_size(*bytes, photos.front());
  if (!size) return std::unexpected(std::move(size.error()));
  return CameraPhotoSize{*size, photos.front()};
}

std::expected<std::optional<PhotoSize>, std::error_code> photo_head_frame_size(
    const fs::path& path) {
  // Camera tags come first and rarely pass 64 KiB, so one small read finds nearly every frame
  // header; a larger read is the exception.
  constexpr std::size_t FIRST_READ = 64 << 10;
  constexpr std::size_t LAST_READ = 4 << 20;
  // The second pass reads again from the start of the file, because the segment walk has to begin
  // at the first marker.
  for (const std::size_t limit : {FIRST_READ, LAST_READ}) {
    auto bytes = read_file_prefix(path, limit);
    if (!bytes) return std::unexpected(bytes.error());
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto header = jpeg_frame_size(view, path)) return *header;
    if (bytes->size() < limit) break;  // the whole file was read
  }
  // A file that is no JPEG at all also ends here, as none and not as an error.
  return std::nullopt;
}

Result<void> check_photo_frame_sizes(const fs::path& camera_folder,
                                     const std::vector<Frame>& frames,
                                     PhotoSize size) {
  // Photos are checked in row order and the first defect ends the check, so the message names a
  // single photo.
  for (const Frame& frame : frames) {
    const auto photo = find_frame_photo(camera_folder, frame.name());
    if (!photo) continue;
    const auto head = photo_head_frame_size(*photo);
    if (!head) return std::unexpected(project_errors::io(*photo, head.error()));
    const std::optional<PhotoSize>& found = *head;
    // Both sides must agree; a photo with width and height exchanged is refused too.
    if (found && (found->width != size.width || found->height != size.height)) {
      return std::unexpected(project_errors::refused(fmt::format(
          "{}: the frame header gives {}x{} pixels where this camera's photos are {}x{}. Every "
          "photo of a camera has the size its calibration was made for, and a frame header is "
          "what sizes the decoding of a photo, so the export is refused: put the camera's own "
          "photo in its place",
          display_path(*photo),
          format_uint(found->width),
          format_uint(found->height),
          format_uint(size.width),
          format_uint(size.height))));
    }
  }
  return {};
}

}  // namespace kestry
