/*
 * Writes one CSV row of image name, latitude, longitude and altitude for each frame of a project,
 * and reads the file again to check it. The carrier class only forwards to the two public
 * functions: write passes the package root on, while reread first builds the expected frames and
 * the file's path. Writing runs its refusals first, builds the whole text in memory and stores it
 * last. Re-reading runs the shared positional comparison, then adds two checks of the file's shape
 * to the same failure list.
 */
#include "emit/globalmapper.h"

#include "base/utf8.h"
#include "emit/carrier_csv.h"
#include "emit/package_file.h"
#include "emit/positional_csv.h"
#include "emit/refusals.h"
#include "emit/registry.h"
#include "georef/frame_values.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>

namespace kestry {

namespace {

constexpr std::string_view LABEL = "globalmapper/image_positions.csv";
// Caps the line numbers named in the field-count failure, so a file that is wrong throughout still
// gives a short message.
constexpr std::size_t LISTED_LINES = 24;

std::filesystem::path positions_path(const std::filesystem::path& package_root) {
  return package_root / "packages" / "globalmapper" / "image_positions.csv";
}

// The text's lines without their LF (and a CR before it), blank ones dropped.
std::vector<std::string_view> non_blank_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // The bound is inclusive because a text ending in LF leaves pos equal to size(); substr is valid
  // there and gives an empty line, which is dropped.
  while (pos <= text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim_white_space(line).empty()) lines.push_back(line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return lines;
}

class GlobalMapperImagePositions final : public Carrier {
 public:
  std::string_view path() const override { return LABEL; }
  Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_globalmapper_positions(context, package_root);
  }
  Result<CarrierCheck> reread(const EmitContext& context,
                              const std::filesystem::path& package_root) const override {
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_globalmapper_positions(expected, positions_path(package_root));
  }
};

}  // namespace

std::vector<std::uint64_t> lines_without_four_fields(std::string_view text, std::size_t limit) {
  const auto lines = non_blank_lines(text);
  std::vector<std::uint64_t> numbers;
  // Index 0 is the header, so the scan starts at 1 and reports i + 1. With a header, two good rows
  // and then a row of five fields, that last row has index 3 and is reported as 4, whatever blank
  // lines lie between.
  for (std::size_t i = 1; i < lines.size() && numbers.size() < limit; ++i) {
    if (std::count(lines[i].begin(), lines[i].end(), ',') != 3) numbers.push_back(i + 1);
  }
  return numbers;
}

Result<std::vector<std::filesystem::path>> write_globalmapper_positions(
    const EmitContext& context, const std::filesystem::path& package_root) {
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  // Class C is refused before a position is asked for, so this project class gets no file at all.
  if (context.georeference.georef_class == GeorefClass::C) {
    return fail(ToolError::Refused{class_c_refusal(LABEL)});
  }
  // The importer reads no quoting: a comma in a Name would add a field.
  if (auto ok = check_frame_names(context.project.frames, LABEL, ","); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  std::string text(GLOBALMAPPER_HEADER);
  text += '\n';
  // Rows only gather in text here. A frame whose position fails returns from inside the loop,
  // before the file is written, so no partial list is left behind.
  for (const Frame& frame : context.project.frames) {
    auto position = frame_geodetic_position(
        context.project, context.georeference, context.options.alt_ellipsoidal, frame);
    if (!position) return std::unexpected(std::move(position.error()));
    text += fmt::format("{}.jpg,{},{},{}\n",
                        expected_key(frame.camera, frame.name()),
                        position->latitude_text,
                        position->longitude_text,
                        position->altitude_text);
  }
  auto written = write_package_file(positions_path(package_root), text);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::vector<std::filesystem::path>{std::move(*written)};
}

Result<CarrierCheck> reread_globalmapper_positions(const ExpectedFrames& expected,
                                                   const std::filesystem::path& path) {
  // EVERY_FRAME and the column order given here must agree with the rows the writer makes: one per
  // frame, latitude before longitude.
  auto check =
      reread_positional_csv(expected, path, LABEL, PositionColumns::LatLonAltitude, EVERY_FRAME);
  if (!check) return check;
  auto text = read_text_strip_bom(path);
  if (!text) return std::unexpected(std::move(text.error()));

  // These two shape checks come after the positional re-read and outside its cap.
  const auto lines = non_blank_lines(*text);
  const std::optional<std::string_view> header =
      lines.empty() ? std::nullopt : std::optional<std::string_view>(lines.front());
  // The comparison ignores white space around the header, but the message quotes the header
  // untrimmed. A file with no non-blank line has no header and is reported as None.
  if (!header || trim_white_space(*header) != GLOBALMAPPER_HEADER) {
    check->failures.push_back(fmt::format(
        "the header is {} where Global Mapper's importer reads {}",
        header ? fmt::format("Some({})", quote_text(*header)) : std::string("None"),
        quote_text(GLOBALMAPPER_HEADER)));
  }
  const auto bad = lines_without_four_fields(*text, LISTED_LINES);
  if (!bad.empty()) {
    check->failures.push_back(fmt::format(
        "lines [{}] do not hold exactly four comma-separated fields; the Pixels to Points "
        "importer takes Filename, Latitude, Longitude and Elevation and nothing else",
        fmt::join(bad, ", ")));
  }
  return check;
}

CarrierList globalmapper_carriers() {
  CarrierList carriers;
  carriers.push_back(std::make_unique<GlobalMapperImagePositions>());
  return carriers;
}

}  // namespace kestry
