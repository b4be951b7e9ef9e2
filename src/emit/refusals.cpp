/*
 * Decides when a carrier must not be written, and words the refusal. The check functions look at
 * the project or its frames, return an empty Result when nothing stands in the way, and otherwise
 * fail at the first offender they meet. The name checks with a separator or markup rule share one
 * scan, which decodes a name and asks about each character in turn. The two class texts are plain
 * strings: whether a project belongs to that class is for the caller to have settled. No state is
 * kept between calls.
 */
#include "emit/refusals.h"

#include "base/number_text.h"
#include "base/utf8.h"

#include <fmt/format.h>

namespace kestry {

namespace {

// Every id other than Camera1 comes out as C2, so a further camera needs its own case here.
std::string camera_short(CameraId camera) { return camera == CameraId::Camera1 ? "C1" : "C2"; }

// What a character is called in the refusal, or none when the file can carry it.
std::optional<std::string> unwritable(char32_t cp, std::string_view separators, bool markup) {
  // These cases come before the range and separator tests, so a tab is called "a tab" even where
  // it is also the separator, and not U+0009.
  switch (cp) {
    case U'"':
      if (markup) return std::nullopt;  // written as &quot;
      return "a double quote";
    case U'\r':
      return "a carriage return";
    case U'\n':
      return "a line feed";
    case U'\t':
      return "a tab";
    case U'/':
      return "a \"/\"";
    case U'\\':
      return "a \"\\\"";
    default:
      break;
  }
  // The named control characters have returned by now; the rest get their code point padded to
  // four digits, so 0x1B reads U+001B.
  if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
    return fmt::format("the control character U+{:04X}", static_cast<std::uint32_t>(cp));
  }
  // The bound keeps the cast to char exact. Without it U+012C would be cut to 0x2C and be taken
  // for a comma.
  if (cp < 0x80 && separators.find(static_cast<char>(cp)) != std::string_view::npos) {
    if (cp == U' ') return std::string("a blank, this file's field separator");
    return fmt::format("\"{}\", this file's field separator", static_cast<char>(cp));
  }
  // A file split at blanks is read back split at every Unicode white space.
  if (cp >= 0x80 && separators.find(' ') != std::string_view::npos && is_unicode_white_space(cp)) {
    // U+0085 is white space as well, but it has already been named as a control character above.
    return fmt::format("the white-space character U+{:04X}, which splits this file's fields",
                       static_cast<std::uint32_t>(cp));
  }
  return std::nullopt;
}

// Goes through the frames in the order given and stops at the first bad character of the first bad
// name. An empty name has nothing to scan and passes.
Result<void> check_names(std::span<const Frame> frames,
                         std::string_view label,
                         std::string_view separators,
                         bool markup) {
  for (const Frame& frame : frames) {
    const std::string& name = frame.name();
    std::size_t pos = 0;
    while (pos < name.size()) {
      // The loop has no step of its own: next_code_point moves `pos` past the character it
      // decodes, and the `continue` below relies on that.
      const char32_t cp = next_code_point(name, pos);
      auto what = unwritable(cp, separators, markup);
      if (!what) continue;
      return fail(ToolError::Refused{fmt::format(
          "{}: the {} frame named {} holds {}, which this file cannot carry in a name: the row "
          "would break the file or read back as another frame, so the file is not written. "
          "Rename the photo and its .PosC row",
          label,
          camera_short(frame.camera),
          quote_text(name),
          *what)});
    }
  }
  return {};
}

}  // namespace

Result<void> check_guards(const Project& project) {
  for (const GuardVerdict& verdict : project.guards) {
    // Skipping a tripped G1NullIsland moves on to the next verdict instead of returning, so
    // another guard that tripped later in the list still stops the project.
    if (verdict.status != GuardStatus::Trip || verdict.id == Guard::G1NullIsland) continue;
    return fail(
        ToolError::GuardTrip{verdict.id, verdict.message, verdict.value, verdict.threshold});
  }
  return {};
}

std::string class_c_refusal(std::string_view label) {
  return fmt::format(
      "{}: this project is class C - every PosC Latitude/Longitude lies within one arc-minute "
      "of (0, 0), so it carries a local frame written as pseudo-geodetic (G1). No geodetic "
      "output is written: no EXIF coordinate, no KML, no geodetic.csv and no CRS. The "
      "local-frame packages under packages/ are written as usual.",
      label);
}

std::string class_b_refusal(std::string_view label, const Georeference& georeference) {
  // The grid kind picks just the wording. Any kind but OutsideTable gets the local tangent text,
  // including the advice to pass --crs, so a new kind needs a look here.
  if (georeference.grid_kind == GridKind::OutsideTable) {
    return fmt::format(
        "{}: this project is class B - its Easting/Northing are on a projected grid that "
        "Kestry's table does not hold, and no grid of the table fits them within {} m (G2). A "
        "projected sidecar would name a grid that Kestry could not check against the "
        "coordinates. Use packages/gis/ and footprints.kml, which carry the latitude, longitude "
        "and altitudes instead.",
        label,
        format_fixed(georeference.residual_m, 3));
  }
  return fmt::format(
      "{}: this project is class B - its Easting/Northing are a local tangent grid and no "
      "projected CRS fits within {} m (G2). A projected sidecar would invite its consumer to "
      "attach a CRS to coordinates that have none. Pass --crs EPSG:nnnn to assert one, or use "
      "packages/gis/ and footprints.kml, which carry the geodetic columns instead.",
      label,
      format_fixed(georeference.residual_m, 3));
}

Result<void> check_frame_names(std::span<const Frame> frames,
                               std::string_view label,
                               std::string_view separators) {
  return check_names(frames, label, separators, false);
}

Result<void> check_markup_frame_names(std::span<const Frame> frames, std::string_view label) {
  // The markup flag lifts the ban on the double quote alone; '/', '\' and control characters are
  // still refused.
  return check_names(frames, label, "", true);
}

Result<void> check_frame_names_utf8(std::span<const Frame> frames, std::string_view label) {
  for (const Frame& frame : frames) {
    // The name is tested as a whole, so the message can name the frame but not a character in it.
    if (is_valid_utf8(frame.name())) continue;
    return fail(ToolError::Refused{fmt::format(
        "{}: the {} frame named {} is not valid UTF-8, and a JSON file can carry only Unicode "
        "text, so the file is not written. Rename the photo and its .PosC row",
        label,
        camera_short(frame.camera),
        quote_text(frame.name()))});
  }
  return {};
}

Result<void> check_camera_has_frames(const Project& project,
                                     CameraId camera,
                                     std::string_view what) {
  // One matching frame is enough. A project without frames is refused for either camera.
  for (const Frame& frame : project.frames) {
    if (frame.camera == camera) return {};
  }
  const std::string_view name = format_camera_id(camera);
  return fail(ToolError::Refused{
      fmt::format("{}: the export has no {} photos, so no {} exists to write", name, name, what)});
}

}  // namespace kestry
