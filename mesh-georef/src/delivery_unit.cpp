/*
 * Decides which unit a job is delivered in and reports the choice as one UNIT line. An asserted
 * unit wins; otherwise a .cpr, either given or found by walking up from the export folder, is
 * read, searched for its unit attribute and matched against known names. Each step passes failure
 * on as an empty optional, and resolve_delivery_unit turns that into metre, so a caller learns of
 * a fallback from the line and not from the return value.
 */
#include "delivery_unit.h"

#include "base/platform.h"
#include "base/utf8.h"
#include "georef_files.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace mesh_georef {
namespace {

// The length test comes first because three characters are then indexed. Folding covers ASCII
// letters only and ignores the locale: 'C' is 67, plus 32 gives 99, 'c'.
bool has_cpr_extension(const std::filesystem::path& path) {
  const auto ext = kestry::path_extension(path);
  if (!ext || ext->size() != 3) return false;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return lower((*ext)[0]) == 'c' && lower((*ext)[1]) == 'p' && lower((*ext)[2]) == 'r';
}

}  // namespace

std::optional<std::filesystem::path> find_cpr_above(const std::filesystem::path& export_dir) {
  std::optional<std::filesystem::path> folder = export_dir;
  // Five rounds are the export folder and four parents. A folder that cannot be listed is skipped
  // and the climb goes on. The nearest folder with a .cpr ends the search, even if that file later
  // proves unusable.
  for (int i = 0; i < 5 && folder; ++i) {
    std::error_code ec;
    std::filesystem::directory_iterator listing(*folder, ec);
    if (!ec) {
      std::vector<std::filesystem::path> found;
      while (auto next = find_cpr_files(listing)) found.push_back(std::move(*next));
      if (!found.empty()) {
        // Directory listings come in no specified order, so the smallest path is taken to make the
        // choice repeatable.
        return *std::min_element(found.begin(), found.end(), kestry::PathLess{});
      }
    }
    folder = parent_folder(*folder);
  }
  return std::nullopt;
}

// A plain text search, not XML parsing, so entities stay undecoded and an attribute of a later
// element can match. The leading space keeps names that merely end in "unit" from matching. In
// `<CoPreWorkspace unit="Metres">` the attribute is found at 15, the value starts at 15 + 7 = 22
// and ends at 28, giving six characters.
std::optional<std::string> cpr_unit_of_text(std::string_view text) {
  const auto element = text.find("<CoPreWorkspace");
  if (element == std::string_view::npos) return std::nullopt;
  constexpr std::string_view ATTRIBUTE = " unit=\"";
  const auto attribute = text.find(ATTRIBUTE, element);
  if (attribute == std::string_view::npos) return std::nullopt;
  const auto start = attribute + ATTRIBUTE.size();
  const auto end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

std::optional<std::string> read_cpr_unit(const std::filesystem::path& path) {
  const auto bytes = read_file_bytes(path);
  if (!bytes || !kestry::is_valid_utf8(*bytes)) return std::nullopt;
  return cpr_unit_of_text(*bytes);
}

std::optional<kestry::GridUnit> parse_cpr_unit_name(std::string_view text) {
  const std::string_view name = kestry::trim_white_space(text);
  if (name == "Meter" || name == "Metre" || name == "Meters" || name == "Metres") {
    return kestry::GridUnit::Metre;
  }
  if (name == "US Survey Feet" || name == "Feet(US Survey)") return kestry::GridUnit::UsSurveyFoot;
  if (name == "International Feet" || name == "Feet(International)") {
    return kestry::GridUnit::InternationalFoot;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_cpr_files(std::filesystem::directory_iterator& listing) {
  const std::filesystem::directory_iterator end;
  std::error_code ec;
  while (listing != end) {
    std::filesystem::path path = listing->path();
    // Advances before returning, so the next call resumes at the following entry; the path is
    // copied first because the iterator moves on. If advancing fails, the listing is set to its
    // end to stop the loop, while the entry already taken is still tested.
    listing.increment(ec);
    if (ec) listing = end;
    if (has_cpr_extension(path)) return path;
  }
  return std::nullopt;
}

kestry::GridUnit resolve_delivery_unit(std::optional<kestry::GridUnit> asserted,
                                       const std::optional<std::filesystem::path>& cpr,
                                       const std::filesystem::path& export_dir,
                                       kestry::EngineSink& sink) {
  if (asserted) {
    sink.emit_line(fmt::format("\nUNIT  {} (asserted)", kestry::grid_unit_name(*asserted)), false);
    return *asserted;
  }
  // A given .cpr replaces the search entirely: if it cannot be read, no other file is tried.
  const auto path = cpr ? cpr : find_cpr_above(export_dir);
  const auto value = path ? read_cpr_unit(*path) : std::nullopt;
  if (!value) {
    sink.emit_line(
        "\nUNIT  metre (default). No .cpr above the export and nothing asserted, so nothing "
        "states the job's delivery unit.",
        false);
    return kestry::GridUnit::Metre;
  }
  // Both path and value hold something from here on, as a value is read only when there is a path.
  const auto unit = parse_cpr_unit_name(*value);
  if (!unit) {
    sink.emit_line(fmt::format("\nUNIT  metre (default). {} says unit=\"{}\", which this tool "
                               "does not write; choose one instead.",
                               kestry::display_path(*path),
                               *value),
                   false);
    return kestry::GridUnit::Metre;
  }
  sink.emit_line(fmt::format("\nUNIT  {} (from {} unit=\"{}\")",
                             kestry::grid_unit_name(*unit),
                             kestry::display_path(*path),
                             *value),
                 false);
  return *unit;
}

}  // namespace mesh_georef
