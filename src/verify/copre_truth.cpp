/*
 * Reads the expected camera poses back from an export folder, to compare a package against. The
 * files are found first, with recorded paths taking precedence over a search. Each camera's PosC
 * table then becomes frames with converted angles and a rotation, its Metashape.txt is kept as
 * text, and the PosL file supplies the trajectory texts. Everything gathers in one ExpectedFrames,
 * which is sorted by camera and time and then indexed. The first error ends the work and is
 * returned, but a file that is simply absent is skipped, as long as at least one PosC table was
 * read.
 */
#include "verify/copre_truth.h"

#include "base/desktop_files.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "emit/carrier_csv.h"
#include "geo/finite_number.h"
#include "project/export_files.h"
#include "project/posl.h"
#include "project/rotation.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

constexpr std::size_t POSC_COLUMNS = 14;
// The order matters: the index is shared with the posc entries of CopreTruthFiles, where 0 means
// Camera1.
constexpr std::array<std::string_view, 2> CAMERA_FOLDERS = {"Camera1", "Camera2"};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A run of whitespace counts as one separator, so no field is ever empty. The fields are views
// into the line and must not outlive the text it came from.
std::vector<std::string_view> split_white(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Lines at LF with one CR dropped before each; a last line without LF counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // "a\r\nb\n" gives "a" and "b": after the final LF start equals the size, so no empty line is
  // added. An empty text gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A CR at the end of a last line without LF is kept. It does no harm to the fields, as
    // split_white treats it as whitespace.
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Also true for a line with no characters.
bool blank(std::string_view line) { return std::all_of(line.begin(), line.end(), is_space); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A folder, links followed as the export reader follows them: an export whose camera folder
// is a link to one elsewhere is read through it. Io when it may not be looked at.
Result<bool> is_export_folder(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // An error that names_nothing accepts turns into a plain false below; other errors are reported,
  // so that a folder that cannot be looked at is not mistaken for a missing one.
  if (ec && !names_nothing(ec)) return fail(ToolError::Io{path, ec});
  return !ec && std::filesystem::is_directory(status);
}

// The file of the folder that the export reader takes by the end of its name; none when the
// folder is missing or holds no regular file so named but a desktop's own.
Result<std::optional<std::filesystem::path>> found_by_reader(const std::filesystem::path& folder,
                                                             std::string_view ending) {
  auto is_folder = is_export_folder(folder);
  if (!is_folder) return std::unexpected(std::move(is_folder.error()));
  if (!*is_folder) return std::optional<std::filesystem::path>();
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(ToolError::Io{folder, ec});
  bool any = false;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ToolError::Io{folder, ec});
    // An entry whose status cannot be read is passed over. It has its own error variable so that
    // ec speaks only for the walk through the folder.
    std::error_code status_error;
    const auto status = it->status(status_error);
    const std::string name = it->path().filename().native();
    if (!status_error && std::filesystem::is_regular_file(status) && name.ends_with(ending) &&
        !is_desktop_file(name)) {
      any = true;
    }
  }
  // A failed increment can leave the iterator at its end, which stops the loop before the check
  // inside it runs. Without this test a half-read folder would look like one without a match.
  if (ec) return fail(ToolError::Io{folder, ec});
  if (!any) return std::optional<std::filesystem::path>();
  // The scan only tells whether there is a candidate at all. Which file to take, or whether to
  // fail, is left to the same lookup the export reader uses.
  auto found = find_one_file_ending_in(folder, ending);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::optional<std::filesystem::path>(std::move(*found));
}

// Whether a file named for the re-read is a regular file now (links followed); Io when it may
// not be looked at.
Result<bool> is_file_to_read(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec && !names_nothing(ec)) return fail(ToolError::Io{path, ec});
  return !ec && std::filesystem::is_regular_file(status);
}

// Callers pass line numbers counted from 1, or 0 when the message concerns the whole file.
ToolError parse_error(const std::filesystem::path& path, std::size_t line, std::string message) {
  return ToolError{ToolError::Parse{path, static_cast<std::uint32_t>(line), std::move(message)}};
}

// The contents of one camera's table. The unit comes from its header, and the coordinates stay in
// that unit.
struct PoscTruth {
  LinearUnit unit = LinearUnit::Metre;
  std::vector<ExpectedFrame> frames;
};

// Takes the unit from the first token of the form Easting(...), with the name in any case. For
// "Easting(us-ft)" the bracket is at 7 and the length is 14, so 14 - 7 - 2 = 5 characters are cut
// out: "us-ft". The unit itself must match exactly, and a space before the bracket splits the
// token, so no unit is found.
std::optional<LinearUnit> posc_header_unit(std::string_view header) {
  for (std::string_view token : split_white(header)) {
    if (token.empty() || token.back() != ')') continue;
    const std::size_t open = token.find('(');
    if (ascii_lower(token.substr(0, open)) != "easting") continue;
    if (open == std::string_view::npos) return std::nullopt;
    const std::string_view unit = token.substr(open + 1, token.size() - open - 2);
    if (unit == "us-ft") return LinearUnit::UsSurveyFoot;
    if (unit == "m") return LinearUnit::Metre;
    return std::nullopt;
  }
  return std::nullopt;
}

// One bad line fails the whole table, so the frames returned are never a partial set. A table with
// a good header and no data lines is accepted and gives no frames.
Result<PoscTruth> read_posc_truth(const std::filesystem::path& path, CameraId camera) {
  auto text = read_text_strip_bom(path);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto lines = split_lines(*text);
  if (lines.empty()) return std::unexpected(parse_error(path, 0, "the file is empty"));
  const auto unit = posc_header_unit(lines[0]);
  if (!unit) {
    return std::unexpected(
        parse_error(path, 1, fmt::format("no linear unit in header {}", lines[0])));
  }
  PoscTruth truth;
  truth.unit = *unit;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t line_number = i + 1;
    if (blank(lines[i])) continue;
    const auto fields = split_white(lines[i]);
    if (fields.size() != POSC_COLUMNS) {
      return std::unexpected(parse_error(
          path, line_number, fmt::format("expected 14 columns, found {}", fields.size())));
    }
    std::array<double, POSC_COLUMNS> value{};
    // Columns 0, 8, 9 and 10 are left out and survive only as text, so they may hold something
    // other than numbers. When several columns are bad, the first in this order is the one
    // reported.
    for (std::size_t column : {11, 12, 13, 1, 2, 3, 4, 5, 6, 7}) {
      auto parsed = parse_finite_number(fields[column]);
      if (!parsed) {
        return std::unexpected(
            parse_error(path, line_number, fmt::format("column {} is not a number", column)));
      }
      value[column] = *parsed;
    }
    ExpectedFrame frame;
    // Copies are needed because the fields are views into the file's text, which is gone when this
    // function returns.
    for (std::size_t c = 0; c < POSC_COLUMNS; ++c) frame.texts[c] = std::string(fields[c]);
    frame.texts[TEXT_ROW] = std::string(lines[i]);
    frame.key = expected_key(camera, fields[TEXT_NAME]);
    frame.epoch = value[TEXT_GPS_TIME];
    frame.easting = value[TEXT_EASTING];
    frame.northing = value[TEXT_NORTHING];
    frame.height = value[TEXT_HEIGHT];
    frame.latitude = value[TEXT_LATITUDE];
    frame.longitude = value[TEXT_LONGITUDE];
    frame.h_ell = value[TEXT_H_ELL];
    // The angles are converted from the table's convention: omega through carrier_omega, phi and
    // kappa by a change of sign. The rotation is built from the converted values, so it has to
    // come after them.
    frame.omega = carrier_omega(value[TEXT_OMEGA]);
    frame.phi = -value[TEXT_PHI];
    frame.kappa = -value[TEXT_KAPPA];
    frame.rotation = cam_to_enu_from_opk(frame.omega, frame.phi, frame.kappa);
    frame.camera = camera;
    truth.frames.push_back(std::move(frame));
  }
  return truth;
}

}  // namespace

// Times are compared by their bit patterns, which for values from zero up gives the same order as
// the numbers: 1.0 starts with 3FF and 2.0 with 400. A negative time has the top bit set and sorts
// after the positive ones. Frames with the same camera and time keep their order of reading.
void sort_truth_frames(std::vector<ExpectedFrame>& frames) {
  std::stable_sort(
      frames.begin(), frames.end(), [](const ExpectedFrame& a, const ExpectedFrame& b) {
        if (a.camera != b.camera) return a.camera < b.camera;
        return std::bit_cast<std::uint64_t>(a.epoch) < std::bit_cast<std::uint64_t>(b.epoch);
      });
}

// Skips the first line without looking at it and keeps the seven fields of each other line as
// text, with no check that they are numbers. An empty file gives no rows and is not an error.
Result<std::vector<std::array<std::string, 7>>> read_metashape_txt(
    const std::filesystem::path& path) {
  auto text = read_text_strip_bom(path);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto lines = split_lines(*text);
  std::vector<std::array<std::string, 7>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (blank(lines[i])) continue;
    const auto fields = split_white(lines[i]);
    if (fields.size() != 7) {
      return std::unexpected(
          parse_error(path, i + 1, fmt::format("expected 7 columns, found {}", fields.size())));
    }
    std::array<std::string, 7> row;
    for (std::size_t c = 0; c < 7; ++c) row[c] = std::string(fields[c]);
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<CopreTruthFiles> find_copre_truth_files(const std::filesystem::path& export_dir,
                                               const CopreTruthFiles& recorded) {
  // Recorded paths are kept as they are, even if the file has gone since. Only the empty entries
  // are searched for, and one may stay empty when the folder holds no match.
  CopreTruthFiles files = recorded;
  for (std::size_t i = 0; i < files.posc.size(); ++i) {
    if (files.posc[i]) continue;
    const std::string_view folder = CAMERA_FOLDERS[i];
    auto found = found_by_reader(export_dir / folder, posc_name_ending(folder));
    if (!found) return std::unexpected(std::move(found.error()));
    files.posc[i] = std::move(*found);
  }
  if (!files.posl) {
    auto found = found_by_reader(export_dir / "Scanner1", POSL_NAME_ENDING);
    if (!found) return std::unexpected(std::move(found.error()));
    files.posl = std::move(*found);
  }
  return files;
}

// Looks up the files and passes them to the overload below, which does the reading.
Result<ExpectedFrames> reread_copre_truth(const std::filesystem::path& export_dir) {
  auto files = find_copre_truth_files(export_dir);
  if (!files) return std::unexpected(std::move(files.error()));
  return reread_copre_truth(export_dir, *files);
}

Result<ExpectedFrames> reread_copre_truth(const std::filesystem::path& export_dir,
                                          const CopreTruthFiles& files) {
  ExpectedFrames truth;
  truth.truth_origin = truth_origin::CoprePosc{export_dir};
  truth.export_path = export_dir;
  std::optional<LinearUnit> unit;
  for (std::size_t i = 0; i < files.posc.size(); ++i) {
    const std::optional<std::filesystem::path>& posc = files.posc[i];
    if (!posc) continue;
    auto readable = is_file_to_read(*posc);
    if (!readable) return std::unexpected(std::move(readable.error()));
    // A path that no longer leads to a regular file is treated as if this camera had no table.
    if (!*readable) continue;
    const CameraId camera = i == 0 ? CameraId::Camera1 : CameraId::Camera2;
    auto read = read_posc_truth(*posc, camera);
    if (!read) return std::unexpected(std::move(read.error()));
    // The result has a single flag for the unit of all frames, so two tables in different units
    // cannot be combined.
    if (unit && *unit != read->unit) return fail(ToolError::UnitMismatch{*unit, read->unit});
    unit = read->unit;
    for (ExpectedFrame& f : read->frames) truth.frames.push_back(std::move(f));
    // Looked for only once this camera's PosC has been read, and in the export folder even when
    // the PosC path was recorded elsewhere.
    const auto metashape = export_dir / CAMERA_FOLDERS[i] / "Metashape.txt";
    std::error_code ec;
    // The error code is not examined, so a file whose status cannot be read counts as absent.
    if (std::filesystem::is_regular_file(std::filesystem::status(metashape, ec))) {
      auto rows = read_metashape_txt(metashape);
      if (!rows) return std::unexpected(std::move(rows.error()));
      for (auto& row : *rows) truth.metashape_rows.push_back(std::move(row));
    }
  }
  // The unit is set only by a table that was read, so no unit means no table. A table without data
  // lines does set it and gets past this check.
  if (!unit) {
    return fail(ToolError::Refused{
        fmt::format("{} holds no Camera<n>/*.PosC, so there is nothing to verify a package against",
                    display_path(export_dir))});
  }
  truth.us_survey_foot = *unit == LinearUnit::UsSurveyFoot;
  sort_truth_frames(truth.frames);
  if (files.posl) {
    auto readable = is_file_to_read(*files.posl);
    if (!readable) return std::unexpected(std::move(readable.error()));
    // A trajectory that is absent leaves trajectory_texts as it was, while one that is there but
    // cannot be read fails the whole call.
    if (*readable) {
      // Read as the run reads it: a .PosL the run would refuse is no truth to hold a package to.
      auto posl = read_posl(*files.posl);
      if (!posl) return std::unexpected(std::move(posl.error()));
      truth.trajectory_texts = trajectory_texts_of(posl->samples);
    }
  }
  // Comes after the sort, so that the index is built on the frames in their final order.
  index_expected_frames(truth);
  return truth;
}

}  // namespace kestry
