/*
 * Builds the text of zo7_prep.py from a header and a body template and writes it below
 * packages/metashape. The guards are checked first, then the package path; either refusal goes
 * back to the caller before anything is written. Project, georeference, mask and surface data are
 * then turned into Python source text and put in place of the templates' marks. One angle, from
 * metashape_gamma_deg, gives both the stated gamma and the choice of the _msframe files, so the
 * two cannot disagree. A template mark without a value aborts the process instead of returning an
 * error.
 */
#include "emit/metashape_script.h"

#include "base/number_text.h"
#include "base/shell_word.h"
#include "base/utf8.h"
#include "emit/metashape_script_text.h"
#include "emit/package_file.h"
#include "emit/package_wkt.h"
#include "emit/python_literal.h"
#include "emit/refusals.h"
#include "emit/registry.h"
#include "job/prep_words.h"
#include "mask/masks.h"
#include "surface/surface.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr double RESOLUTION_M = 0.02;
// 0.02 m in US survey feet, as the seventeen digits the script states.
constexpr double RESOLUTION_US_FT = 0.06561666666666666;
// This goes into the script as a value only; the choice of the _msframe files here uses
// MSFRAME_MIN_GAMMA_DEG.
constexpr double GAMMA_WARN_DEG = 0.01;

std::string_view python_bool(bool value) { return value ? "True" : "False"; }

// The path as the platform spells it, as bytes (so a name that is not UTF-8 still reaches
// the script as the same file).
std::string path_bytes(const std::filesystem::path& path) { return path.native(); }

// The length test comes first because size() - 4 would wrap around for a shorter name. Only the
// letters A to Z are lowered, so other bytes stay as they are: "SCAN.LAZ" matches, "las" does not.
bool ascii_ends_with_las(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".las" || tail == ".laz";
}

// Produces one Python dict as source text. The images keep the order of project.frames, and frames
// of the other camera are skipped; a camera without frames gets an empty list.
std::string camera_entry(const Project& project, const Camera& camera) {
  const std::string_view prefix = camera.index == CameraId::Camera1 ? "C1" : "C2";
  const Kb4& k = camera.calib;
  // The folder is made absolute so that the script does not depend on the directory it is started
  // from.
  const std::filesystem::path folder =
      absolute_path(project.export_dir) / format_camera_id(camera.index);
  std::string names;
  for (const Frame& frame : project.frames) {
    if (frame.camera != camera.index) continue;
    if (!names.empty()) names += ", ";
    names += python_string_literal(fmt::format("{}_{}.jpg", prefix, frame.name()));
  }
  const double w = camera.width;
  const double h = camera.height;
  std::string entry;
  // In fmt text a doubled brace prints one brace, so the dict opens here and is closed by the
  // images line at the end.
  entry += fmt::format("    {{\"prefix\": \"{}\", \"width\": {}, \"height\": {},\n",
                       prefix,
                       camera.width,
                       camera.height);
  // cx and cy are written as offsets from the image centre, after a shift of half a pixel. With a
  // width of 4000 and a cx of 1999.5, the sum is 2000 and the offset written is 0.
  entry += fmt::format("     \"f\": {}, \"cx\": {}, \"cy\": {},\n",
                       format_float_text(k.fx),
                       format_float_text((k.cx + 0.5) - w * 0.5),
                       format_float_text((k.cy + 0.5) - h * 0.5));
  entry += fmt::format("     \"k\": [{}, {}, {}, {}],\n",
                       format_float_text(k.k[0]),
                       format_float_text(k.k[1]),
                       format_float_text(k.k[2]),
                       format_float_text(k.k[3]));
  entry += fmt::format("     \"reference_base\": \"cameras_{}\",\n", prefix);
  entry += fmt::format("     \"fallback_dir\": {},\n", python_raw_or_escaped(path_bytes(folder)));
  entry += fmt::format("     \"images\": [{}]}},\n", names);
  return entry;
}

// The entries come out as Camera1, then Camera2, whatever the order in the project. The break
// keeps only the first entry of a repeated index, and an absent camera is left out, so the result
// is a valid Python list even when empty.
std::string cameras_value(const Project& project) {
  std::string text = "[\n";
  for (CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    for (const Camera& camera : project.cameras) {
      if (camera.index == id) {
        text += camera_entry(project, camera);
        break;
      }
    }
  }
  return text + "]";
}

// Counts the frames that have a mask file of their own; the script is told of per-frame masks only
// when this is above zero.
std::size_t per_frame_written(const Masks& masks) {
  std::size_t n = 0;
  for (const FrameMask& frame : masks.per_frame) {
    if (has_per_frame_file(masks, frame)) ++n;
  }
  return n;
}

// Replaces every <@key@> of the template with its value; an unknown key is a bug.
template <std::size_t N>
std::string fill(std::string_view text,
                 const std::array<std::pair<std::string_view, std::string>, N>& values) {
  std::string out;
  out.reserve(text.size() + 4096);
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find("<@", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find("@>", open + 2);
    if (close == std::string_view::npos) std::abort();
    out.append(text.substr(pos, open - pos));
    // For "a<@3@>b", open is 1 and close is 4, so the key is the one character at 3, and the scan
    // resumes at 6, on the b.
    const std::string_view key = text.substr(open + 2, close - open - 2);
    bool found = false;
    for (const auto& [name, value] : values) {
      if (name == key) {
        // The value goes straight to the output and is not scanned again, so a project name
        // containing "<@" is copied as it stands.
        out += value;
        found = true;
        break;
      }
    }
    if (!found) std::abort();
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}

// The text within Python %-format text: each % doubled.
std::string percent_escaped(std::string text) {
  // The search resumes two places on, past both the inserted sign and the original. One place on,
  // it would find the same sign again and never end: "50%" becomes "50%%".
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 2)) {
    text.insert(at, 1, '%');
  }
  return text;
}

}  // namespace

// The result is itself a Python %-format text whose single %s takes the output folder. Any other
// percent sign from an option or a path must therefore be doubled.
std::string metashape_remake_text(const PrepOptions& options) {
  PrepOptions asked = options;
  // The command shows the word RAW in place of the real path, which the sentence after the command
  // gives. The change is made on a copy, so the caller's options stay intact.
  if (asked.raw_dir) asked.raw_dir = std::filesystem::path("RAW");
  const std::vector<Target> default_targets = targets_with_carriers();
  std::string command = "kestry prep EXPORT --out %s";
  for (const std::string& word : package_option_words(asked, default_targets)) {
    // Shell quoting comes first, because it must suit the word the shell will see; the doubled
    // percent signs are gone again once Python has formatted the text.
    command += ' ' + percent_escaped(quote_shell_word(word));
  }
  std::string names = "EXPORT being the export's folder";
  if (options.raw_dir) {
    names += fmt::format(
        " and RAW the folder of the raw capture, which the run that wrote this package read with "
        "--raw at {}",
        percent_escaped(display_path(*options.raw_dir)));
  }
  if (options.images == ImagesMode::None) {
    return fmt::format(
        "A package written with --images none holds no photos of its own and reads them from "
        "the export it was made from: put the export back there; or run kestry prep again on "
        "the export beside this package, into this package's folder, asking for what the run "
        "that wrote it asked for - it writes no photo, and this script then reads the photos "
        "where that export is: {}; {}.",
        command,
        names);
  }
  return fmt::format(
      "This package was written with --images {}, so its photos belong in images/: copy the "
      "package again whole from where the run wrote it; or run kestry prep again on the export, "
      "into this package's folder, asking for what the run that wrote it asked for: {}; {}.",
      images_mode_name(options.images),
      command,
      names);
}

// Outside class A the angle is 0 whatever convergence_deg holds.
double metashape_gamma_deg(const Georeference& georeference) {
  if (georeference.georef_class != GeorefClass::A) return 0.0;
  return georeference.convergence_deg;
}

// The first LAS or LAZ file of the surface goes ahead of the project's own cloud; later surface
// files are not looked at. "ground.laz" and "cloud.las" give both names in that order. A lone name
// keeps a trailing comma, which Python needs to read a parenthesised single value as a tuple.
std::string point_cloud_candidates(const EmitContext& context) {
  // Names as bytes: the escaper keeps a byte that is not UTF-8 as the same byte for Python's
  // file functions, so the script still finds the file.
  std::string cloud_name = path_bytes(context.project.cloud.filename());
  if (cloud_name.empty()) cloud_name = "cloud.las";
  if (context.surface != nullptr) {
    for (const std::filesystem::path& file : context.surface->files) {
      const std::string name = path_bytes(file.filename());
      if (!ascii_ends_with_las(name)) continue;
      // Both names being equal, the file is listed once.
      if (name == cloud_name) return python_string_literal(name) + ",";
      return python_string_literal(name) + ", " + python_string_literal(cloud_name);
    }
  }
  return python_string_literal(cloud_name) + ",";
}

Result<std::string> metashape_script_text(const EmitContext& context,
                                          const std::filesystem::path& package_root) {
  const Project& project = context.project;
  const Georeference& georeference = context.georeference;
  auto root_text = check_package_path(absolute_path(package_root));
  if (!root_text) return std::unexpected(std::move(root_text.error()));

  const double gamma = metashape_gamma_deg(georeference);
  const bool us_feet = project.unit == LinearUnit::UsSurveyFoot;
  // The size of the angle decides, not its sign, so a negative gamma selects the _msframe files as
  // well.
  const std::string suffix = std::fabs(gamma) >= MSFRAME_MIN_GAMMA_DEG ? "_msframe" : "";
  const Masks* masks = context.masks;
  // The mode alone is not enough: PerFrame with no file written still gives False.
  const bool per_frame =
      masks != nullptr && masks->mode == MasksMode::PerFrame && per_frame_written(*masks) > 0;
  const std::size_t ground_frames = masks != nullptr ? masks->ground.size() : 0;
  const bool has_ground = ground_frames > 0;

  // The keys must match the marks in the header template. A missing key aborts in fill, while a
  // key the template does not use is dropped silently. The size 19 must grow with the table; set
  // too large, it would leave empty pairs at the end.
  const std::array<std::pair<std::string_view, std::string>, 19> header_values = {{
      {"0", python_string_body(context.run.tool_version)},
      {"1", python_string_body(project.project_name)},
      {"2", std::string(METASHAPE_DEFAULT_FRAME_TEXT)},
      {"3", format_float_text(gamma)},
      {"4", format_float_text(GAMMA_WARN_DEG)},
      {"5", python_raw_or_escaped(*root_text)},
      {"6", python_raw_triple_or_escaped(srs_wkt(project, georeference))},
      {"7", python_raw_triple_or_escaped(grid_aligned_local_wkt(project, georeference))},
      {"8", format_float_text(RESOLUTION_M)},
      {"9", std::string(format_length_unit(project.unit))},
      {"10", format_float_text(us_feet ? RESOLUTION_US_FT : RESOLUTION_M)},
      {"11", suffix},
      {"12", "as_written"},
      {"13", std::string(python_bool(per_frame))},
      {"14", has_ground ? format_float_text(masks->ground_margin_deg) : std::string("None")},
      {"15", std::string(python_bool(has_ground))},
      {"16", format_uint(ground_frames)},
      {"17", format_uint(context.surface != nullptr ? context.surface->points_read : 0)},
      {"18", cameras_value(project)},
  }};
  const std::array<std::pair<std::string_view, std::string>, 3> body_values = {{
      {"B0", "txyz"},
      {"B1", point_cloud_candidates(context)},
      {"B2", python_string_body(metashape_remake_text(context.options))},
  }};
  // Each template is filled from its own table, so a mark moved from one to the other needs its
  // value moved too.
  return fill(zo7_prep_text::header_template(), header_values) +
         fill(zo7_prep_text::body_template(), body_values);
}

Result<std::filesystem::path> write_metashape_script(const EmitContext& context,
                                                     const std::filesystem::path& package_root) {
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  // The text is complete before the file is touched, so an error here leaves an existing script as
  // it was.
  auto text = metashape_script_text(context, package_root);
  if (!text) return std::unexpected(std::move(text.error()));
  return write_package_file(package_root / "packages" / "metashape" / "zo7_prep.py", *text);
}

}  // namespace kestry
