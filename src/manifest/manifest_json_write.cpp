/*
 * Turns a Manifest into pretty-printed JSON, section by section in a fixed order.
 * write_manifest_json creates one Out and hands it to the section writers, which append to the
 * same JsonWriter; the caller writes a section's key and the helper then writes its value. A path
 * that is not UTF-8 does not stop the walk: Out notes the first one, and the finished text is then
 * discarded for an error. Absent values are either null or left out with their key, depending on
 * the member, and manifests already written rely on that difference to come back byte for byte.
 */
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "manifest/manifest_json.h"

#include <optional>
#include <string>

namespace kestry {

namespace {

constexpr std::string_view INVALID_PATH = "path contains invalid UTF-8 characters";

// The manifest's writer: the pretty JSON writer with the manifest's number form, and a note of
// the first path that cannot be written as text.
class Out {
 public:
  // Doubles written through this writer share the manifest's number form, in which NaN and
  // infinity become null.
  JsonWriter w{format_manifest_json_number};
  std::optional<std::filesystem::path> bad_path;  // the first path that is not UTF-8

  void text(std::string_view key, std::string_view v) {
    w.key(key);
    w.string_value(v);
  }
  // The key stays when there is no value, with null after it. Members that must vanish when unset
  // are tested by the caller instead.
  void optional_text(std::string_view key, const std::optional<std::string>& v) {
    w.key(key);
    if (v) {
      w.string_value(*v);
    } else {
      w.null_value();
    }
  }
  void number(std::string_view key, double v) {
    w.key(key);
    w.number_value(v);
  }
  // Counts are written as integers, since a double would round values above 2^53.
  void count(std::string_view key, std::uint64_t v) {
    w.key(key);
    w.uint_value(v);
  }
  void flag(std::string_view key, bool v) {
    w.key(key);
    w.bool_value(v);
  }
  // A path that cannot be converted still gets a null, so that the key or array place already
  // begun has its value and the writer's nesting stays intact. That null does not reach a caller,
  // because write_manifest_json returns the error once bad_path is set.
  void path_value(const std::filesystem::path& p) {
    auto utf8 = path_to_utf8(p);
    if (!utf8) {
      // Later bad paths leave the first one in place, so the error names the earliest in writing
      // order.
      if (!bad_path) bad_path = p;
      w.null_value();
      return;
    }
    w.string_value(*utf8);
  }
  void texts(std::string_view key, const std::vector<std::string>& v) {
    w.key(key);
    w.begin_array();
    for (const auto& s : v) w.string_value(s);
    w.end_array();
  }
  // Holds JSON of any shape, passed to the writer as it stands; an empty optional becomes null.
  void free_value(std::string_view key, const std::optional<JsonValue>& v) {
    w.key(key);
    if (v) {
      w.value(*v);
    } else {
      w.null_value();
    }
  }
};

// The order of the members counts here, because the reader also accepts a run stamp as a plain
// array and assigns the four values by position.
void write_run_stamp(Out& o, const RunStamp& run) {
  o.w.begin_object();
  o.text("tool_version", run.tool_version);
  o.text("started_at", run.started_at);
  o.text("invocation", run.invocation);
  o.text("input_digest", run.input_digest);
  o.w.end_object();
}

void write_tool(Out& o, const ToolSection& tool) {
  o.w.begin_object();
  o.text("name", tool.name);
  o.text("version", tool.version);
  o.text("git_commit", tool.git_commit);
  o.w.key("run");
  write_run_stamp(o, tool.run);
  o.w.end_object();
}

// [[path, digest], ...]: the form of both digest lists.
void write_file_digests(Out& o,
                        const std::vector<std::pair<std::filesystem::path, std::string>>& files) {
  // The list's own order is kept, without sorting or removing duplicates, so a list that was read
  // is written back the same.
  o.w.begin_array();
  for (const auto& [path, digest] : files) {
    o.w.begin_array();
    o.path_value(path);
    o.w.string_value(digest);
    o.w.end_array();
  }
  o.w.end_array();
}

// A record is path, digest and size in bytes, told apart by position alone.
void write_files_written(Out& o, const std::vector<WrittenFile>& files) {
  o.w.begin_array();
  for (const WrittenFile& file : files) {
    o.w.begin_array();
    o.path_value(file.path);
    o.w.string_value(file.sha256);
    o.w.uint_value(file.bytes);
    o.w.end_array();
  }
  o.w.end_array();
}

// [[source, digest, bytes, width, height, stripped digest, orientation, colour], ...], and the
// comment-free digest last for a photo that carried a comment; a photo an earlier version
// recorded keeps the five or six members it was recorded with.
void write_export_photos(Out& o, const std::vector<ExportPhoto>& photos) {
  o.w.begin_array();
  for (const ExportPhoto& photo : photos) {
    o.w.begin_array();
    o.w.string_value(photo.source);
    o.w.string_value(photo.sha256);
    o.w.uint_value(photo.bytes);
    o.w.uint_value(photo.width);
    o.w.uint_value(photo.height);
    // Members have no names, so one may follow only if those before it are there. The nested tests
    // ensure this: a photo with shown set but no stripped digest still gets five members, and one
    // with a comment-free digest but no shown gets six.
    if (!photo.stripped_sha256.empty()) {
      o.w.string_value(photo.stripped_sha256);
      if (photo.shown) {
        // Orientation and colour are added together, so a record has five, six, eight or nine
        // members and not seven.
        o.w.uint_value(photo.shown->orientation);
        o.w.string_value(photo.shown->colour);
        if (!photo.comment_free_sha256.empty()) o.w.string_value(photo.comment_free_sha256);
      }
    }
    o.w.end_array();
  }
  o.w.end_array();
}

void write_export(Out& o, const ExportSection& e) {
  o.w.begin_object();
  o.w.key("absolute_path");
  o.path_value(e.absolute_path);
  o.text("project_name", e.project_name);
  o.w.key("frame_counts");
  o.w.begin_array();
  for (const auto n : e.frame_counts) o.w.uint_value(n);
  o.w.end_array();
  o.w.key("sha256_of_every_file_read");
  write_file_digests(o, e.sha256_of_every_file_read);
  o.text("copre_kml_altitude_note", e.copre_kml_altitude_note);
  // This key and the two after it are left out when unset, not written as null, so a manifest that
  // was read without them is written back unchanged.
  if (e.path_from_package) {
    o.w.key("path_from_package");
    o.path_value(*e.path_from_package);
  }
  if (e.raw_path_from_package) {
    o.w.key("raw_path_from_package");
    o.path_value(*e.raw_path_from_package);
  }
  if (e.raw_log_first_fix) o.text("raw_log_first_fix", *e.raw_log_first_fix);
  o.w.end_object();
}

void write_unit(Out& o, const UnitSection& u) {
  o.w.begin_object();
  // The unit is written by its variant name, such as UsSurveyFoot, which is the spelling the
  // reader matches, including capitals.
  o.text("value", linear_unit_variant_name(u.value));
  o.text("read_from", u.read_from);
  o.optional_text("las_wkt_claimed", u.las_wkt_claimed);
  o.w.end_object();
}

void write_geoid_separation(Out& o, const GeoidSeparation& g) {
  o.w.begin_object();
  o.text("source", g.source);
  o.number("separation_m", g.separation_m);
  o.number("spread_m", g.spread_m);
  o.count("n_fixes", g.n_fixes);
  o.w.end_object();
}

void write_height(Out& o, const HeightSection& h) {
  o.w.begin_object();
  o.text("column_used", h.column_used);
  o.w.key("geoid_separation");
  write_length_json(o.w, h.geoid_separation);
  o.number("geoid_separation_sd_m", h.geoid_separation_sd_m);
  o.text("datum", h.datum);
  o.w.key("geoid_applied");
  // An absent geoid_applied is written as null, whereas carried below disappears with its key.
  if (h.geoid_applied) {
    write_geoid_separation(o, *h.geoid_applied);
  } else {
    o.w.null_value();
  }
  o.flag("exif_altituderef_is_nominal", h.exif_altituderef_is_nominal);
  if (h.carried) o.text("carried", *h.carried);
  o.w.end_object();
}

void write_attitude(Out& o, const AttitudeSection& a) {
  o.w.begin_object();
  o.text("convention", a.convention);
  o.text("posl_convention", a.posl_convention);
  o.number("posl_residual_median_m", a.posl_residual_median_m);
  // May be NaN when there is no figure to give; it is then written as null and reads back as NaN.
  o.number("posl_rejected_residual_median_m", a.posl_rejected_residual_median_m);
  o.flag("metashape_txt_bit_exact", a.metashape_txt_bit_exact);
  o.number("copre_attitude_copy_gap_deg", a.copre_attitude_copy_gap_deg);
  o.free_value("photometric_lock", a.photometric_lock);
  o.w.end_object();
}

void write_masks(Out& o, const MaskSection& m) {
  o.w.begin_object();
  o.text("policy", m.policy);
  o.text("cut", m.cut);
  o.w.key("cameras");
  o.w.begin_array();
  for (const auto& c : m.cameras) {
    o.w.begin_object();
    o.text("camera", c.camera);
    o.number("theta_max_deg", c.theta_max_deg);
    o.number("r_max_px", c.r_max_px);
    o.number("r88_px", c.r88_px);
    o.count("inside_cut_px", c.inside_cut_px);
    o.count("device_shell_excluded_px", c.device_shell_excluded_px);
    o.number("device_shell_excluded_fraction", c.device_shell_excluded_fraction);
    o.count("device_shell_excluded_px_88", c.device_shell_excluded_px_88);
    o.count("kept_px", c.kept_px);
    o.number("kept_area_fraction", c.kept_area_fraction);
    o.text("shell_verdict", c.shell_verdict);
    o.w.end_object();
  }
  o.w.end_array();
  o.count("per_frame_written", m.per_frame_written);
  // Unlike the sections of the manifest, ground has no null form: without it the key is missing
  // and the warnings directly follow per_frame_written.
  if (m.ground) {
    const auto& g = *m.ground;
    o.w.key("ground");
    o.w.begin_object();
    o.number("margin_deg", g.margin_deg);
    o.number("saturated_ground_elevation_deg", g.saturated_ground_elevation_deg);
    o.count("frames_written", g.frames_written);
    o.number("kept_area_fraction_mean", g.kept_area_fraction_mean);
    o.number("kept_area_fraction_min", g.kept_area_fraction_min);
    o.number("kept_area_fraction_max", g.kept_area_fraction_max);
    o.text("trade", g.trade);
    o.w.end_object();
  }
  o.texts("warnings", m.warnings);
  o.w.end_object();
}

void write_images(Out& o, const ImagesSection& s) {
  o.w.begin_object();
  o.text("mode", s.mode);
  o.text("requested", s.requested);
  o.flag("tagged", s.tagged);
  o.flag("in_place", s.in_place);
  o.count("export_files_rewritten", s.export_files_rewritten);
  o.count("already_tagged", s.already_tagged);
  o.count("hardlinked", s.hardlinked);
  o.count("copied", s.copied);
  o.count("fell_back", s.fell_back);
  // The list has the same key as the section that contains it, so the records are found at
  // images.images; run_options has an images key as well, which holds text.
  o.w.key("images");
  o.w.begin_array();
  for (const auto& r : s.images) {
    o.w.begin_object();
    o.text("name", r.name);
    o.text("source", r.source);
    o.text("stripped_sha256", r.stripped_sha256);
    o.text("sha256", r.sha256);
    o.text("delivery", r.delivery);
    o.flag("already_tagged", r.already_tagged);
    o.flag("rewritten_in_place", r.rewritten_in_place);
    o.w.end_object();
  }
  o.w.end_array();
  o.w.end_object();
}

void write_run_options(Out& o, const RunOptionsSection& r) {
  o.w.begin_object();
  o.text("images", r.images);
  o.text("masks", r.masks);
  o.text("surface", r.surface);
  o.texts("targets", r.targets);
  o.text("crs", r.crs);
  o.text("theta_max", r.theta_max);
  o.number("turn_max_deg_per_s", r.turn_max_deg_per_s);
  o.text("derive_pinhole", r.derive_pinhole);
  o.text("datum", r.datum);
  o.text("altitude", r.altitude);
  o.optional_text("datum_assertion_cost", r.datum_assertion_cost);
  // Written out here because the path has to pass the UTF-8 check in path_value, which
  // optional_text does not make.
  o.w.key("raw_dir");
  if (r.raw_dir) {
    o.path_value(*r.raw_dir);
  } else {
    o.w.null_value();
  }
  o.flag("dry_run", r.dry_run);
  o.w.end_object();
}

void write_frames(Out& o, const FramesSection& f) {
  o.w.begin_object();
  o.count("total", f.total);
  o.count("enabled", f.enabled);
  o.count("disabled", f.disabled);
  o.w.key("disabled_by_reason");
  o.w.begin_object();
  // The reasons themselves are the keys, so this object's members vary with the data.
  for (const auto& [reason, n] : f.disabled_by_reason) o.count(reason, n);  // byte order
  o.w.end_object();
  o.w.key("collisions_by_class");
  o.w.begin_array();
  for (const auto n : f.collisions_by_class) o.w.uint_value(n);
  o.w.end_array();
  o.w.end_object();
}

void write_guards(Out& o, const std::vector<GuardVerdict>& guards) {
  o.w.begin_array();
  for (const auto& g : guards) {
    o.w.begin_object();
    // The variant name is written, for example G7AttitudeLock; the reader refuses the short form
    // G7 and a bare number.
    o.text("id", guard_variant_name(g.id));
    o.text("status", guard_status_name(g.status));
    o.number("value", g.value);
    o.number("threshold", g.threshold);
    o.text("unit_label", g.unit_label);
    o.text("message", g.message);
    o.w.end_object();
  }
  o.w.end_array();
}

void write_carriers(Out& o, const std::vector<CarrierRecord>& carriers) {
  o.w.begin_array();
  for (const auto& c : carriers) {
    o.w.begin_object();
    o.text("carrier", c.carrier);
    o.w.key("files");
    o.w.begin_array();
    // A file whose path cannot be written still takes its place in the array as null, until the
    // whole text is given up at the end.
    for (const auto& f : c.files) o.path_value(f);
    o.w.end_array();
    o.optional_text("mask_cut", c.mask_cut);
    o.optional_text("runbook_frame", c.runbook_frame);
    o.text("evidence_status", c.evidence_status);
    o.texts("notes", c.notes);
    o.w.end_object();
  }
  o.w.end_array();
}

}  // namespace

// Makes an error with a message and no position, as it concerns a value in memory and not a place
// in a text. display_path gives a readable form of the path, with U+FFFD for a byte that is not
// UTF-8.
JsonError invalid_path_error(const std::filesystem::path& path) {
  return JsonError{std::string(INVALID_PATH) + ": " + display_path(path)};
}

// Takes the bare JsonWriter instead of Out, since a length holds no path that could fail. A length
// of -105.25 survey feet becomes value -105.25 with unit UsSurveyFoot, without conversion.
void write_length_json(JsonWriter& w, const Length& length) {
  w.begin_object();
  w.key("value");
  w.number_value(length.value);
  w.key("unit");
  w.string_value(linear_unit_variant_name(length.unit));
  w.end_object();
}

// The order of keys is part of the format: texts are compared byte for byte, and the reader also
// accepts the whole document as an array in this order. The first 15 keys are written in any case;
// the last four depend on the manifest.
JsonResult<std::string> write_manifest_json(const Manifest& m) {
  Out o;
  o.w.begin_object();
  o.w.key("tool");
  write_tool(o, m.tool);
  o.w.key("export");
  write_export(o, m.export_);
  o.w.key("unit");
  write_unit(o, m.unit);
  o.w.key("georeference");
  if (m.georeference) {
    write_georeference_json(o.w, *m.georeference);
  } else {
    o.w.null_value();
  }
  o.w.key("height");
  write_height(o, m.height);
  o.w.key("attitude");
  write_attitude(o, m.attitude);
  o.w.key("calibration");
  // The brackets are opened and closed here, around write_calibration_json, so that function adds
  // elements to an array already begun.
  o.w.begin_array();
  write_calibration_json(o.w, m.calibration);
  o.w.end_array();
  o.w.key("masks");
  if (m.masks) {
    write_masks(o, *m.masks);
  } else {
    o.w.null_value();
  }
  o.w.key("images");
  if (m.images) {
    write_images(o, *m.images);
  } else {
    o.w.null_value();
  }
  o.w.key("run_options");
  write_run_options(o, m.run_options);
  o.w.key("frames");
  write_frames(o, m.frames);
  o.w.key("guards");
  write_guards(o, m.guards);
  o.w.key("carriers");
  write_carriers(o, m.carriers);
  o.free_value("verification", m.verification);
  o.texts("warnings", m.warnings);
  // Tests whether the mark was set, not its value, so an unfinished run is recorded as false.
  if (m.run_finished) o.flag("run_finished", *m.run_finished);
  // Empty text counts as no id, and likewise an empty list below as no list; neither can be told
  // from unset in the JSON.
  if (!m.journal_id.empty()) o.text("journal_id", m.journal_id);
  if (!m.sha256_of_every_file_written.empty()) {
    o.w.key("sha256_of_every_file_written");
    write_files_written(o, m.sha256_of_every_file_written);
  }
  // Here an empty list is kept as [], because the optional separates a run that recorded no photos
  // from one that kept no list.
  if (m.export_photos) {
    o.w.key("export_photos");
    write_export_photos(o, *m.export_photos);
  }
  o.w.end_object();
  // Checked after the last section, when all paths have been tried. Returning the text before this
  // test would hand out a manifest with null in place of a path.
  if (o.bad_path) return std::unexpected(invalid_path_error(*o.bad_path));
  return o.w.take();
}

}  // namespace kestry
