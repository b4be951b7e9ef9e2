/*
 * Reads a carrier's text file back into a header and numbered rows. The file is first brought to
 * valid UTF-8 without byte-order marks, then cut into lines and fields by parse_carrier_csv, which
 * can also be called on text already in memory. Only the first line that is not blank can become
 * the header; callers then look up its columns with find_column.
 */
#include "emit/carrier_csv.h"

#include "base/text_lines.h"
#include "base/utf8.h"
#include "project/finite_number.h"

namespace kestry {

namespace {

std::vector<std::string> split_fields(std::string_view line, bool white_space_fields) {
  std::vector<std::string> fields;
  if (white_space_fields) {
    for (std::string_view field : split_white_space(line)) fields.emplace_back(field);
    return fields;
  }
  // Each comma ends a field, so "a,,b" gives three fields with an empty middle one, and "a," gives
  // "a" and an empty last field.
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    const std::string_view field =
        line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    fields.emplace_back(trim_white_space(field));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<std::string> read_text_strip_bom(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(ToolError::Io{path, bytes.error()});
  // The marks are looked for after decoding, in the text that is returned.
  std::string text = is_valid_utf8(*bytes) ? std::move(*bytes) : decode_utf8_lossy(*bytes);
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  std::size_t start = 0;
  while (std::string_view(text).substr(start).starts_with(BOM)) start += BOM.size();
  if (start > 0) text.erase(0, start);
  return text;
}

CarrierTable parse_carrier_csv(std::string_view text, bool white_space_fields) {
  CarrierTable table;
  bool header_or_data_taken = false;
  std::uint32_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = next;
    // Counted before blank lines are skipped, so the number matches the line in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) continue;
    std::vector<std::string> fields = split_fields(line, white_space_fields);
    if (!header_or_data_taken) {
      header_or_data_taken = true;
      // A first line with a single field also counts as the header, because it has no second field
      // to test.
      if (fields.size() < 2 || !parse_finite_number(fields[1])) {
        for (std::string& field : fields) {
          // A field made of '#' alone finds no other character; it becomes empty here, since
          // substr at npos would throw.
          const std::size_t hashes = field.find_first_not_of('#');
          field = std::string(
              trim_white_space(hashes == std::string::npos ? std::string_view() :
                                                             std::string_view(field).substr(hashes)));
        }
        table.header = std::move(fields);
        continue;
      }
    }
    // Tested after the header step, so a header that starts with '#' is not dropped as a comment.
    if (trimmed.front() == '#') continue;
    table.rows.push_back(CarrierRow{std::move(fields), number});
  }
  return table;
}

Result<CarrierTable> read_carrier_csv(const std::filesystem::path& path, bool white_space_fields) {
  auto text = read_text_strip_bom(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_carrier_csv(*text, white_space_fields);
}

std::optional<std::size_t> find_column(const std::vector<std::string>& header,
                                       std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (ascii_equal_ignoring_case(header[i], name)) return i;
  }
  return std::nullopt;
}

}  // namespace kestry
