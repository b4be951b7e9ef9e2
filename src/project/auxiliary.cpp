/*
 * Turns the text files beside a camera's photos into rows and counts. The parsers work on text
 * already in memory and use the path they are given just to name the file in an error.
 * read_camera_auxiliary drives them: it takes the length unit from the .PosC header, reads the
 * tables that are there and passes that unit to the orbit parser. The first failure ends the read
 * and is handed up unchanged, so a caller gets a whole CameraAuxiliary or an error, not a partly
 * filled one.
 */
#include "project/auxiliary.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "project/errors.h"
#include "project/export_files.h"
#include "project/finite_number.h"
#include "project/posc.h"

#include <array>
#include <string>

#include <fmt/format.h>

namespace kestry {

namespace fs = std::filesystem;

namespace {

// Compared as one string after trimming the ends, so the single spaces between the names matter:
// the same names joined by tabs are refused.
constexpr std::string_view METASHAPE_HEADER = "imageName X Y Z Omega Phi Kappa";
// Checks the header line, sets the field count of a data row and names the column in a number
// error. Its order also fixes the indices used in parse_orbit_table, so a change here must be
// matched there.
constexpr std::array<std::string_view, 8> ORBIT_HEADER = {
    "Filename", "Timestamp", "X", "Y", "Z", "Pan", "Tilt", "Roll"};

// The error_code overload makes a missing path or a failed lookup come back as false instead of an
// exception. A directory of the same name is not a regular file, so it also counts as absent.
bool is_present(const fs::path& path) {
  std::error_code ec;
  return fs::status(path, ec).type() == fs::file_type::regular;
}

// Keeps empty fields, so n separators give n + 1 fields: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty field. The views point into the caller's text, which must outlive
// them.
void split_at(std::string_view text, char separator, std::vector<std::string_view>& out) {
  out.clear();
  for (;;) {
    const auto at = text.find(separator);
    out.push_back(text.substr(0, at));
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end. The last field is already stored, because substr with npos takes the
    // whole rest.
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

// Looks for the file whose name ends in, for example, "_Camera2.PosC" and reads just its first
// line, so a header without data rows is enough. A failed search is returned as an error here,
// unlike the one for the orbit table.
Result<LinearUnit> posc_unit(const fs::path& camera_folder, std::string_view folder_name) {
  auto posc = find_one_file_ending_in(camera_folder, fmt::format("_{}.PosC", folder_name));
  if (!posc) return std::unexpected(std::move(posc.error()));
  auto text = read_text_file(*posc);
  if (!text) return std::unexpected(std::move(text.error()));
  LineReader lines(*text);
  std::string_view header;
  if (!lines.next(header))
    return std::unexpected(project_errors::parse(*posc, 1, "the file is empty"));
  auto us_foot = parse_posc_header(header);
  if (!us_foot) {
    return std::unexpected(project_errors::parse(*posc, 1, format_tool_error(us_foot.error())));
  }
  return *us_foot ? LinearUnit::UsSurveyFoot : LinearUnit::Metre;
}

}  // namespace

// Keeps all seven fields as text, so "1.50" stays "1.50" and no number is checked here. The header
// must match exactly, while data rows go through split_fields and may be separated by tabs.
Result<std::vector<MetashapeTxtRow>> parse_metashape_txt(std::string_view text,
                                                         const fs::path& path) {
  LineReader lines(text);
  std::string_view line;
  if (!lines.next(line))
    return std::unexpected(project_errors::parse(path, 1, "the file is empty"));
  const std::string_view header = trim_white_space(line);
  if (header != METASHAPE_HEADER) {
    return std::unexpected(project_errors::parse(
        path,
        1,
        fmt::format("expected {}, got {}", quote_text(METASHAPE_HEADER), quote_text(header))));
  }
  std::vector<MetashapeTxtRow> rows;
  std::vector<std::string_view> f;
  while (lines.next(line)) {
    split_fields(line, f);
    // Blank lines are skipped but still counted by line_number, so an error after one names the
    // true line of the file.
    if (f.empty()) continue;
    if (f.size() != 7) {
      return std::unexpected(project_errors::parse(
          path, lines.line_number(), fmt::format("{} fields, expected 7", format_uint(f.size()))));
    }
    rows.push_back(MetashapeTxtRow{std::string(f[0]),
                                   std::string(f[1]),
                                   std::string(f[2]),
                                   std::string(f[3]),
                                   std::string(f[4]),
                                   std::string(f[5]),
                                   std::string(f[6])});
  }
  return rows;
}

// The caller must have checked the field count first, since `index` goes unchecked into both
// `fields` and ORBIT_HEADER. Text such as "nan" is refused as well as words, because the value has
// to be finite.
Result<double> parse_auxiliary_column(std::span<const std::string_view> fields,
                                      const fs::path& path,
                                      std::uint32_t line,
                                      std::size_t index) {
  auto value = parse_finite_number(fields[index]);
  if (value) return *value;
  return std::unexpected(project_errors::parse(
      path,
      line,
      fmt::format("{} is not a number: {}", ORBIT_HEADER[index], quote_text(fields[index]))));
}

Result<std::vector<AuxiliaryRow>> parse_orbit_table(std::string_view text,
                                                    const fs::path& path,
                                                    LinearUnit unit) {
  LineReader lines(text);
  std::string_view line;
  if (!lines.next(line))
    return std::unexpected(project_errors::parse(path, 1, "the file is empty"));
  std::vector<std::string_view> f;
  // The header is split at tabs, but the data rows below are split at commas.
  split_at(line, '\t', f);
  // The four-iterator form also compares the lengths, so a missing or extra column fails. Names
  // are not trimmed: "Roll " with a trailing space is a mismatch.
  if (!std::equal(f.begin(), f.end(), ORBIT_HEADER.begin(), ORBIT_HEADER.end())) {
    std::string expected;
    for (std::size_t i = 0; i < ORBIT_HEADER.size(); ++i) {
      if (i > 0) expected += '\t';
      expected += ORBIT_HEADER[i];
    }
    // Quoting the fields one by one makes a stray space or an empty last column visible in the
    // message.
    std::string got = "[";
    for (std::size_t i = 0; i < f.size(); ++i) {
      if (i > 0) got += ", ";
      got += quote_text(f[i]);
    }
    got += "]";
    return std::unexpected(project_errors::parse(
        path,
        1,
        fmt::format("expected the tab-separated header {}, got {}", quote_text(expected), got)));
  }
  std::vector<AuxiliaryRow> rows;
  while (lines.next(line)) {
    // Needed because split_at returns one empty field for an empty line, which would fail the
    // count below.
    if (trim_white_space(line).empty()) continue;
    const std::uint32_t n = lines.line_number();
    split_at(line, ',', f);
    if (f.size() != ORBIT_HEADER.size()) {
      return std::unexpected(
          project_errors::parse(path,
                                n,
                                fmt::format("{} comma-separated fields, expected {}",
                                            format_uint(f.size()),
                                            format_uint(ORBIT_HEADER.size()))));
    }
    // Indexed like ORBIT_HEADER. v[0] stays 0 and is not used, because field 0 is the file name
    // and is kept as text.
    std::array<double, 8> v{};
    for (std::size_t i = 1; i < ORBIT_HEADER.size(); ++i) {
      auto value = parse_auxiliary_column(f, path, n, i);
      if (!value) return std::unexpected(std::move(value.error()));
      v[i] = *value;
    }
    // The file name is stored untrimmed and may be empty. X, Y and Z take the unit passed in, as
    // the table itself does not state one.
    rows.push_back(AuxiliaryRow{std::string(f[0]),
                                v[1],
                                Length{v[2], unit},
                                Length{v[3], unit},
                                Length{v[4], unit},
                                v[5],
                                v[6],
                                v[7]});
  }
  return rows;
}

Result<std::vector<ImgNameMapEntry>> parse_img_name_map(std::string_view text,
                                                        const fs::path& path) {
  std::vector<ImgNameMapEntry> entries;
  LineReader lines(text);
  std::string_view line;
  while (lines.next(line)) {
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) continue;
    // Splits at the first comma, so further commas land in the flag: "a,b,1" fails with "b,1" as
    // the flag.
    const auto comma = trimmed.find(',');
    if (comma == std::string_view::npos) {
      return std::unexpected(project_errors::parse(
          path, lines.line_number(), quote_text(line) + " is not <name>,<flag>"));
    }
    const std::string_view flag_text = trim_white_space(trimmed.substr(comma + 1));
    const auto flag = parse_integer<std::int64_t>(flag_text);
    if (!flag) {
      return std::unexpected(project_errors::parse(
          path, lines.line_number(), quote_text(flag_text) + " is not an integer flag"));
    }
    // Entries keep the order of the file, and a repeated or empty name is stored like any other.
    entries.push_back(
        ImgNameMapEntry{std::string(trim_white_space(trimmed.substr(0, comma))), *flag});
  }
  return entries;
}

// Checks the number of columns but not what they hold, so 11 words pass as a row.
Result<std::uint64_t> count_inspose_rows(std::string_view text, const fs::path& path) {
  std::uint64_t rows = 0;
  LineReader lines(text);
  std::string_view line;
  std::vector<std::string_view> f;
  while (lines.next(line)) {
    split_fields(line, f);
    if (f.empty()) continue;
    if (f.size() != 11) {
      return std::unexpected(
          project_errors::parse(path,
                                lines.line_number(),
                                fmt::format("{} columns, expected 11", format_uint(f.size()))));
    }
    ++rows;
  }
  return rows;
}

Result<std::uint64_t> check_inspose_dd(const fs::path& path) {
  // Absence is a valid result of 0 rows, whereas a file that exists but cannot be read is an
  // error.
  if (!is_present(path)) return std::uint64_t{0};
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return count_inspose_rows(*text, path);
}

Result<CameraAuxiliary> read_camera_auxiliary(const fs::path& camera_folder,
                                              std::string_view folder_name) {
  // Runs before the optional tables because the orbit table needs the unit. It also runs when
  // there is no orbit table, so a failure here fails the whole camera.
  auto unit = posc_unit(camera_folder, folder_name);
  if (!unit) return std::unexpected(std::move(unit.error()));
  CameraAuxiliary out;

  const fs::path metashape = camera_folder / "Metashape.txt";
  if (is_present(metashape)) {
    auto text = read_text_file(metashape);
    if (!text) return std::unexpected(std::move(text.error()));
    auto rows = parse_metashape_txt(*text, metashape);
    if (!rows) return std::unexpected(std::move(rows.error()));
    out.metashape_rows = std::move(*rows);
  }

  // None or several orbit tables: the camera simply has none.
  if (auto orbit =
          find_one_file_ending_in(camera_folder, fmt::format("_{}_OrbitPos.txt", folder_name))) {
    // Once a single table has been found, a failure to read or parse it is reported and no longer
    // treated as absence.
    auto text = read_text_file(*orbit);
    if (!text) return std::unexpected(std::move(text.error()));
    auto rows = parse_orbit_table(*text, *orbit, *unit);
    if (!rows) return std::unexpected(std::move(rows.error()));
    out.orbit_rows = std::move(*rows);
  }

  const fs::path name_map = camera_folder / "ImgNameMap.csv";
  if (is_present(name_map)) {
    auto text = read_text_file(name_map);
    if (!text) return std::unexpected(std::move(text.error()));
    auto entries = parse_img_name_map(*text, name_map);
    if (!entries) return std::unexpected(std::move(entries.error()));
    out.img_name_map = std::move(*entries);
  }

  auto inspose = check_inspose_dd(camera_folder / "INSPose.dd");
  if (!inspose) return std::unexpected(std::move(inspose.error()));
  out.inspose_rows = *inspose;

  // These two lists hold paths; the files themselves are not opened here.
  out.kml_files = list_files_with_extension(camera_folder, "kml");
  out.db_files = list_files_with_extension(camera_folder, "db");
  return out;
}

}  // namespace kestry
