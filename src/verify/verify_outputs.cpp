/*
 * Turns a finished VerifyReport into the verify folder of a package: a short plain text in
 * roundtrip.txt and the full figures in verify.json. write_verify_outputs drives both, building
 * the text first and writing the JSON last. verify_json_text writes the keys and hands the larger
 * sections to the write_ helpers, which share its one JsonWriter; the order of the calls is
 * therefore the order in the file, and each begin needs its end. A helper writes only a value, so
 * its caller must have written the key or opened the array before. escape_html works apart from
 * this, on text alone.
 */
#include "verify/verify_outputs.h"

#include "base/json.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace kestry {

namespace {

// One JSON object written field by field; each line of a caller reads as one key of the file.
class Fields {
 public:
  // Keeps only a reference, so the writer must outlive it. Several Fields may be in use over one
  // writer, as in verify_json_text and its helpers, because the position in the JSON is held by
  // the writer.
  explicit Fields(JsonWriter& w) : w_(w) {}
  void field(std::string_view key, bool v) {
    w_.key(key);
    w_.bool_value(v);
  }
  // Integers have this one overload. Another integer type converts equally well to bool, to double
  // and to this one, and the call would not compile; callers widen such values first.
  void field(std::string_view key, std::uint64_t v) {
    w_.key(key);
    w_.uint_value(v);
  }
  void field(std::string_view key, double v) {
    w_.key(key);
    w_.number_value(v);
  }
  void field(std::string_view key, std::string_view v) {
    w_.key(key);
    w_.string_value(v);
  }
  // Needed for literals and C strings: without it a const char* would pick the bool overload, as
  // the built-in pointer conversion wins over the one to string_view, and the file would say true.
  void field(std::string_view key, const char* v) { field(key, std::string_view(v)); }
  // A std::string converts to both string_view and path, so without this overload the call would
  // be ambiguous.
  void field(std::string_view key, const std::string& v) { field(key, std::string_view(v)); }
  void field(std::string_view key, const std::filesystem::path& v) { field(key, display_path(v)); }
  void field(std::string_view key, std::nullptr_t) {
    w_.key(key);
    w_.null_value();
  }
  template <class T>
  void field(std::string_view key, const std::optional<T>& v) {
    // An empty optional still writes its key, with null, so the set of keys does not depend on
    // what was checked. A value goes on to the overload for its own type, which keeps a false
    // apart from a null.
    if (v) {
      field(key, *v);
    } else {
      field(key, nullptr);
    }
  }
  void field(std::string_view key, const std::array<double, 3>& v) {
    w_.key(key);
    w_.begin_array();
    for (double x : v) w_.number_value(x);
    w_.end_array();
  }
  void field(std::string_view key, const std::vector<std::string>& texts) {
    w_.key(key);
    w_.begin_array();
    for (const std::string& text : texts) w_.string_value(text);
    w_.end_array();
  }

 private:
  JsonWriter& w_;
};

void write_thresholds(JsonWriter& w, const VerifyThresholds& t) {
  Fields f(w);
  w.begin_object();
  f.field("horizontal_m", t.horizontal_m);
  f.field("vertical_m", t.vertical_m);
  f.field("angle_deg", t.angle_deg);
  f.field("angle_deg_text_carrier", t.angle_deg_text_carrier);
  w.end_object();
}

void write_carrier_figures(JsonWriter& w, const VerifyReport& r) {
  Fields f(w);
  w.begin_object();
  // The report holds metres and these two keys are in millimetres: 0.00025 m is written as 0.25.
  f.field("max_horizontal_mm", r.worst_position_m * 1000.0);
  f.field("max_vertical_mm", r.worst_altitude_m * 1000.0);
  f.field("max_attitude_deg", r.worst_angle_deg);
  f.field("non_bit_exact_fields", r.non_bit_exact_fields);
  f.field("records_checked", r.records_checked);
  w.end_object();
}

void write_metashape_txt(JsonWriter& w, const MetashapeTxtProof& p) {
  Fields f(w);
  // With no rows compared, both flags are written as null, because a true or false would claim a
  // comparison that did not take place.
  const bool checked = p.rows_checked != 0;
  w.begin_object();
  f.field("bit_equal", checked ? std::optional<bool>(p.bit_equal) : std::nullopt);
  f.field("text_identical", checked ? std::optional<bool>(p.text_identical) : std::nullopt);
  f.field("rows_checked", p.rows_checked);
  w.end_object();
}

void write_audit(JsonWriter& w, const ImageAudit& a) {
  Fields f(w);
  w.begin_object();
  f.field("images_checked", a.images_checked);
  f.field("images_with_exif", a.images_with_exif);
  f.field("images_with_xmp", a.images_with_xmp);
  f.field("worst_geodetic_m", a.worst_geodetic_m);
  f.field("worst_altitude_m", a.worst_altitude_m);
  f.field("worst_rotation_deg", a.worst_rotation_deg);
  f.field("quantum_m", a.quantum_m);
  w.end_object();
}

void write_images(JsonWriter& w, const VerifyReport& r, const std::optional<ImagesSection>& s) {
  Fields f(w);
  // Without a mode the section says nothing of how the photos were delivered.
  const ImagesSection* section = s && !s->mode.empty() ? &*s : nullptr;
  // Reads one member of the section through a member pointer, or gives nullopt without a section.
  // The delivery keys thus turn null together, and a missing section is not mistaken for false.
  auto flag = [&](bool ImagesSection::*member) {
    return section ? std::optional<bool>(section->*member) : std::nullopt;
  };
  // The same for counts, so that an unknown number is null and not 0.
  auto count = [&](std::uint64_t ImagesSection::*member) {
    return section ? std::optional<std::uint64_t>(section->*member) : std::nullopt;
  };
  w.begin_object();
  // Comes from the report and not from the manifest's section, so it can be given when the
  // delivery keys are null. It is null itself when no image was compared.
  f.field("bit_identical",
          r.images_checked != 0 ? std::optional<bool>(r.images_bit_identical) : std::nullopt);
  f.field("checked", r.images_checked);
  f.field("mode", section ? std::optional<std::string>(section->mode) : std::nullopt);
  f.field("tagged", flag(&ImagesSection::tagged));
  f.field("in_place", flag(&ImagesSection::in_place));
  f.field("export_files_rewritten", count(&ImagesSection::export_files_rewritten));
  f.field("inputs_already_tagged", count(&ImagesSection::already_tagged));
  f.field("hardlinked", count(&ImagesSection::hardlinked));
  f.field("copied", count(&ImagesSection::copied));
  w.key("audit");
  if (r.audit) {
    write_audit(w, *r.audit);
  } else {
    w.null_value();
  }
  w.end_object();
}

void write_las(JsonWriter& w, const LasSummary& las) {
  Fields f(w);
  w.begin_object();
  f.field("path", las.path);
  f.field("point_count", las.point_count);
  f.field("minimum", las.minimum);
  f.field("maximum", las.maximum);
  // Widened by hand to reach the uint64 overload of Fields.
  f.field("point_format", std::uint64_t{las.point_format});
  f.field("has_colour", las.has_colour);
  f.field("has_gps_time", las.has_gps_time);
  f.field("wkt", las.wkt);
  f.field("linear_unit_claimed", las.linear_unit_claimed);
  // Widened inside the optional for the same reason, since Fields passes the inner value on to its
  // overloads.
  f.field("rgb_maximum",
          las.rgb_maximum ? std::optional<std::uint64_t>(*las.rgb_maximum) : std::nullopt);
  f.field("points_sampled", las.points_sampled);
  w.end_object();
}

void write_lock(JsonWriter& w, const PhotometricLock& lock) {
  Fields f(w);
  w.begin_object();
  f.field("peak_deg", lock.peak_deg);
  f.field("peak_correlation", lock.peak_correlation);
  f.field("baseline_correlation", lock.baseline_correlation);
  f.field("null_correlation", lock.null_correlation);
  f.field("frames_locked", lock.frames_locked);
  f.field("frames_won", lock.frames_won);
  f.field("best_wrong_convention", lock.best_wrong_convention);
  f.field("best_wrong_correlation", lock.best_wrong_correlation);
  f.field("frames_tested", lock.frames_tested);
  f.field("z_buffer_cell_px", std::uint64_t{lock.z_buffer_cell_px});
  f.field("points_scored", lock.points_scored);
  w.end_object();
}

void write_carrier(JsonWriter& w, const CarrierCheck& c) {
  Fields f(w);
  w.begin_object();
  f.field("carrier", c.carrier);
  w.key("files");
  w.begin_array();
  // Written out by hand because Fields takes a list of strings, not of paths; each path goes
  // through display_path as a single path field does.
  for (const std::filesystem::path& file : c.files) w.string_value(display_path(file));
  w.end_array();
  f.field("records_checked", c.records_checked);
  f.field("non_bit_exact_fields", c.non_bit_exact_fields);
  f.field("worst_position_m", c.worst_position_m);
  f.field("worst_altitude_m", c.worst_altitude_m);
  f.field("worst_angle_deg", c.worst_angle_deg);
  f.field("failures", c.failures);
  w.end_object();
}

void write_guard(JsonWriter& w, const GuardVerdict& g) {
  Fields f(w);
  w.begin_object();
  // The id and the status are written as names, so a reader of the file does not depend on the
  // numbering of the enums.
  f.field("id", guard_variant_name(g.id));
  f.field("status", guard_status_name(g.status));
  f.field("value", g.value);
  f.field("threshold", g.threshold);
  f.field("unit_label", g.unit_label);
  f.field("message", g.message);
  w.end_object();
}

}  // namespace

// Builds the text of roundtrip.txt from the two worst residuals. NaN or infinity in either one is
// an error, and no text is returned.
Result<std::string> format_transport_text(double worst_position_m, double worst_angle_deg) {
  if (!std::isfinite(worst_position_m) || !std::isfinite(worst_angle_deg)) {
    return fail(ToolError::VerificationFailed{
        "the worst residual is not a number, so the TRANSPORT line would be a claim about "
        "nothing"});
  }
  // Only the TRANSPORT line carries figures from this run, with metres turned into millimetres.
  // The four POSE numbers are constants that the text itself calls measured elsewhere, and the
  // ACCURACY line is fixed, so neither changes with the report.
  return fmt::format(
      "TRANSPORT: worst round-trip residual across all emitted files: {} mm position, {} deg "
      "angle.\n"
      "POSE:      CoPre per-view angular error, measured elsewhere: {} deg median, {} deg p90,\n"
      "           which is {} cm of ground disagreement between two views at a {} m baseline.\n"
      "ACCURACY:  NOT STATED. No check points exist for this capture.\n",
      format_exp3(worst_position_m * 1000.0),
      format_exp3(worst_angle_deg),
      format_shortest(0.69),
      format_shortest(1.56),
      format_shortest(3.4),
      format_shortest(1.3));
}

std::string verify_json_text(const VerifyReport& r, const Manifest& manifest) {
  // The number formatter passed here serves the doubles of the whole document, so the helpers need
  // not format any themselves.
  JsonWriter w(format_stats_json_number);
  Fields f(w);
  w.begin_object();
  // A package with nothing re-read proves nothing, so it does not pass here either.
  f.field("passes", report_passes(r) && !checked_nothing(r));
  f.field("verdict", std::string(report_verdict_text(r)));
  w.key("thresholds");
  write_thresholds(w, r.thresholds);
  f.field("truth_origin", r.truth_origin);
  f.field("truth_is_the_source", r.truth_is_the_source);
  w.key("carrier");
  write_carrier_figures(w, r);
  w.key("metashape_txt");
  write_metashape_txt(w, r.metashape_txt);
  w.key("images");
  // Draws on two sources: the report for what was compared, the manifest for how the photos were
  // delivered.
  write_images(w, r, manifest.images);
  w.key("las");
  // A report without a LAS summary keeps the key with a null, as the photometric lock does below.
  if (r.las) {
    write_las(w, *r.las);
  } else {
    w.null_value();
  }
  w.key("photometric_lock");
  if (r.photometric_lock) {
    write_lock(w, *r.photometric_lock);
  } else {
    w.null_value();
  }
  f.field("check_points", r.check_points);
  w.key("carriers");
  w.begin_array();
  for (const CarrierCheck& check : r.carriers) write_carrier(w, check);
  w.end_array();
  w.key("guards");
  w.begin_array();
  for (const GuardVerdict& verdict : r.guards) write_guard(w, verdict);
  w.end_array();
  // The run's own check of the package it is writing: its failures say in their words what to
  // do, and no way on of a re-check (which writes no file) is kept here.
  f.field("failures", r.failures);
  w.end_object();
  // The text is taken only after the outermost object has been closed.
  return w.take();
}

Result<std::vector<std::filesystem::path>> write_verify_outputs(
    const VerifyReport& report, const Manifest& manifest, const std::filesystem::path& package) {
  const std::filesystem::path folder = package / "verify";
  std::error_code ec;
  // A folder that already exists is no error here, so a package can be verified again into the
  // same place.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ToolError::Io{folder, ec});
  // Built before the first write, so a residual that is not finite leaves both files as they were;
  // only the folder may be new.
  auto transport = format_transport_text(report.worst_position_m, report.worst_angle_deg);
  if (!transport) return std::unexpected(std::move(transport.error()));
  const std::filesystem::path roundtrip = folder / "roundtrip.txt";
  // A set error code means the write failed. The error returned names the file concerned and not
  // just the folder.
  if (std::error_code written = write_file_atomic(roundtrip, *transport)) {
    return fail(ToolError::Io{roundtrip, written});
  }
  const std::filesystem::path json = folder / "verify.json";
  // If this write fails, the roundtrip.txt of this run is already in place and stays there.
  if (std::error_code written = write_file_atomic(json, verify_json_text(report, manifest))) {
    return fail(ToolError::Io{json, written});
  }
  // The JSON comes first in the list although it was written second.
  return std::vector<std::filesystem::path>{json, roundtrip};
}

// Makes text fit for HTML content and for attribute values in either kind of quote: a<b becomes
// a&lt;b. It walks by code point, not by byte, and the loop relies on next_code_point to move pos
// forward.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos);
    switch (cp) {
      case U'&':
        out += "&amp;";
        break;
      case U'<':
        out += "&lt;";
        break;
      case U'>':
        out += "&gt;";
        break;
      case U'"':
        out += "&quot;";
        break;
      case U'\'':
        out += "&#39;";
        break;
      default:
        // A character beyond ASCII becomes one question mark, however many bytes it took, so the
        // result is plain ASCII. Below 0x80 the cast to char loses nothing.
        if (cp >= 0x80) {
          out += '?';
        } else {
          out += static_cast<char>(cp);
        }
    }
  }
  return out;
}

}  // namespace kestry
