/*
 * Translates image and mask modes to and from their command line names, and refuses prep options
 * that cannot work. The refusals come in two stages: check_prep_options looks at the options
 * alone, and check_prep_options_for_export needs the Project filled from the export. Each stage
 * returns at its first failure, so the order of the tests decides which message a user with
 * several bad options sees.
 */
#include "job/prep_options.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "project/project.h"

#include <cmath>
#include <initializer_list>
#include <string>

#include <fmt/format.h>

namespace kestry {

std::string_view images_mode_name(ImagesMode mode) {
  switch (mode) {
    case ImagesMode::InPlace:
      return "in-place";
    case ImagesMode::Copy:
      return "copy";
    case ImagesMode::Link:
      return "link";
    case ImagesMode::None:
      return "none";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new mode is left out.
  return "none";
}

std::string_view masks_mode_name(MasksMode mode) {
  switch (mode) {
    case MasksMode::PerFrame:
      return "per-frame";
    case MasksMode::Static:
      return "static";
    case MasksMode::Rim:
      return "rim";
    case MasksMode::Ground:
      return "ground";
    case MasksMode::None:
      return "none";
  }
  return "none";
}

// Compares with the output of images_mode_name, so the spelling lives in one place. A new mode
// must also join this list, or its name prints but does not parse.
std::optional<ImagesMode> parse_images_mode(std::string_view name) {
  for (ImagesMode m : {ImagesMode::InPlace, ImagesMode::Copy, ImagesMode::Link, ImagesMode::None}) {
    if (images_mode_name(m) == name) return m;
  }
  return std::nullopt;
}

std::optional<MasksMode> parse_masks_mode(std::string_view name) {
  for (MasksMode m : {MasksMode::PerFrame,
                      MasksMode::Static,
                      MasksMode::Rim,
                      MasksMode::Ground,
                      MasksMode::None}) {
    if (masks_mode_name(m) == name) return m;
  }
  return std::nullopt;
}

// The wide runs of blanks inside two of these sentences are part of the product's wording.
#define GAP "              "

Result<void> check_prep_options(const PrepOptions& options) {
  // The range test is negated as a whole so that NaN is refused: both comparisons are false for
  // it, whereas a test for <= 0 or >= 90 would let it through. An empty theta_max skips the check.
  if (options.theta_max && !(*options.theta_max > 0.0 && *options.theta_max < 90.0)) {
    return fail(ToolError::Refused{"--theta-max " + format_shortest(*options.theta_max) +
                                   " is outside (0, 90): a ray past 90 deg folds back onto the" GAP
                                   "opposite side of the principal point"});
  }
  if (options.masks == MasksMode::PerFrame && !options.surface_package) {
    return fail(ToolError::Refused{
        "--masks per-frame needs --surface package. The per-frame mask is design 5.3's" GAP
        "usable-radius annulus, and its radius is a distance on the GROUND: turning it" GAP
        "into an image radius needs the height each station stood above the ground, which" GAP
        "only the packaged surface builds. With --surface link no annulus can be placed," GAP
        "masks/per-frame/ would be written empty, and the emitted zo7_prep.py would still" GAP
        "tell Metashape to look there. Add --surface package, or use --masks rim for the" GAP
        "project-wide cut."});
  }
  // Both ends are allowed, so 90 passes and 90.5 is refused. In the other mask modes the margin is
  // not looked at, and even NaN passes.
  if (options.masks == MasksMode::Ground &&
      !(std::isfinite(options.ground_margin) && std::fabs(options.ground_margin) <= 90.0)) {
    return fail(ToolError::Refused{
        "--ground-margin " + format_shortest(options.ground_margin) +
        " is outside -90 to +90: it is the elevation of a ray above the local horizontal, and "
        "every ray above it is cut from masks/ground/. The measured useful band is +10 to +15 "
        "and the shipped default is +" +
        format_float_text(DEFAULT_GROUND_MARGIN_DEG)});
  }
  // An empty option and a zero differ: the first asks for the default, the second is refused.
  if (options.threads && *options.threads == 0) {
    return fail(ToolError::Refused{
        "--threads 0: pass a positive count, or omit the flag for one thread per core"});
  }
  // The finite test is there for infinity, which is above 0; NaN already fails the comparison.
  // There is no upper bound.
  if (!(std::isfinite(options.turn_max) && options.turn_max > 0.0)) {
    return fail(ToolError::Refused{
        "--turn-max " + format_shortest(options.turn_max) +
        " is not a turn rate above 0: it is the rate in degrees per second above which a "
        "station counts as turning, so it must be a finite number above 0. The shipped default "
        "is " +
        format_float_text(DEFAULT_TURN_MAX_DEG_PER_S)});
  }
  return {};
}

#undef GAP

namespace {

bool exif_ascii(std::string_view text) {
  for (char c : text) {
    // Where char is signed, the byte 0xC3 is negative and would slip past the comparison with
    // 0x80; the cast makes it 195. Empty text passes.
    const auto b = static_cast<unsigned char>(c);
    if (b == 0 || b >= 0x80) return false;
  }
  return true;
}

// The file of the export a name was read from, for the refusal to name; empty when the run did
// not read one of that name.
std::filesystem::path read_file_named(const Project& project,
                                      std::initializer_list<std::string> names) {
  for (const auto& [path, digest] : project.files_read) {
    for (const std::string& name : names) {
      // Matches the last path component byte for byte, whatever the directory. With several names,
      // the first match in the order of files_read wins, not the first in `names`.
      if (path.filename().native() == name) return path;
    }
  }
  return {};
}

}  // namespace

Result<void> check_prep_options_for_export(const PrepOptions& options, const Project& project) {
  // The other two modes tag no photo, so the serial's bytes do not matter to them.
  if (options.images != ImagesMode::InPlace && options.images != ImagesMode::Copy) return {};
  const bool from_raw = project.capture_info.has_value();
  // A raw capture decides the serial as soon as it is present, so a project name with accents is
  // no obstacle beside an ASCII DevSN, and an unusable DevSN does not fall back to the project
  // name.
  const std::string& serial = from_raw ? project.capture_info->dev_sn : project.project_name;
  if (exif_ascii(serial)) return {};
  if (from_raw) {
    const std::filesystem::path file = read_file_named(project, {"info.json"});
    const std::string source = fmt::format("the raw capture's DevSN {} (in {})",
                         quote_text(serial),
                         file.empty() ? std::string("info.json") : display_path(file));
    // The doubled braces are fmt's escape: the user reads {serial} literally, while the single
    // pairs take the mode name and the source.
    return fail(ToolError::Refused{fmt::format(
        "--images {}: {} is not 7-bit ASCII, and every tagged photo carries it in its EXIF "
        "Model (\"ZO7 {{serial}} C1\"), which can hold only 7-bit ASCII without NUL, so the "
        "tagging step would fail after the other package files were written. Correct the DevSN "
        "in that file, or run with --images link or --images none, which write no EXIF.",
        images_mode_name(options.images),
        source)});
  }
  // For a project SITE_0315 this looks for SITE_0315_Camera1.PosC and SITE_0315_Camera2.PosC.
  // Where neither was read, the path is empty and the message speaks of the .PosC files in
  // general.
  const std::filesystem::path file = read_file_named(
      project, {project.project_name + "_Camera1.PosC", project.project_name + "_Camera2.PosC"});
  return fail(ToolError::Refused{fmt::format(
      "--images {}: the project name {} is not 7-bit ASCII, and with no raw capture's DevSN it "
      "is the serial every tagged photo carries in its EXIF Model (\"ZO7 {{serial}} C1\"), which "
      "can hold only 7-bit ASCII without NUL, so the tagging step would fail after the other "
      "package files were written. Rename {} and the export's other files named after the "
      "project to an ASCII name, pass --raw with the capture whose info.json gives the DevSN, "
      "or run with --images link or --images none, which write no EXIF.",
      images_mode_name(options.images),
      quote_text(project.project_name),
      file.empty() ? std::string("the .PosC files") : display_path(file))});
}

}  // namespace kestry
