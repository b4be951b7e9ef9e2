/*
 * Parses the bytes of a manifest into a Manifest, section by section, from a single forward-moving
 * JsonReader. Each record has a constexpr table of field names and a function whose callback
 * receives a field's index in that table and reads the value into the matching member. Larger
 * sections call the functions of the smaller ones, and manifest ties them together at the top.
 * Table order and case numbers must therefore agree, since nothing else links a name to its
 * member. Errors travel up as JsonResult values, and read_manifest_json hands out a Manifest only
 * when the whole read has succeeded.
 */
#include "manifest/manifest_json.h"
#include "manifest/manifest_names.h"
#include "manifest/manifest_read_util.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace kestry {

namespace {

using namespace manifest_names;
using namespace manifest_read;
using P = JsonPresence;

// The position of an entry is what manifest switches on: "georeference" is entry 3 and is read by
// case 3, and "export_photos" is entry 18 and is read by the default branch. Inserting a name in
// the middle shifts all later cases. Appending one without adding a case sends it to the default
// branch, into the member of the former last field.
constexpr std::array MANIFEST_FIELDS = {JsonField{"tool"},
                                        JsonField{"export"},
                                        JsonField{"unit"},
                                        JsonField{"georeference", P::Optional},
                                        JsonField{"height"},
                                        JsonField{"attitude"},
                                        JsonField{"calibration"},
                                        JsonField{"masks", P::Optional},
                                        JsonField{"images", P::Optional},
                                        JsonField{"run_options"},
                                        JsonField{"frames"},
                                        JsonField{"guards"},
                                        JsonField{"carriers"},
                                        JsonField{"verification", P::Optional},
                                        JsonField{"warnings"},
                                        JsonField{"run_finished", P::Defaulted},
                                        JsonField{"journal_id", P::Defaulted},
                                        JsonField{"sha256_of_every_file_written", P::Defaulted},
                                        JsonField{"export_photos", P::Defaulted}};
// The last name, "run", is a nested record read through RUN_STAMP_FIELDS; the other three are
// plain strings.
constexpr std::array TOOL_FIELDS = {
    JsonField{"name"}, JsonField{"version"}, JsonField{"git_commit"}, JsonField{"run"}};
// All four entries are strings, so swapping two of them here without touching run_stamp would
// still parse and would silently exchange the values.
constexpr std::array RUN_STAMP_FIELDS = {JsonField{"tool_version"},
                                         JsonField{"started_at"},
                                         JsonField{"invocation"},
                                         JsonField{"input_digest"}};
// The three Defaulted entries, indexes 5 to 7, are the ones that export_section reads through
// optional.
constexpr std::array EXPORT_FIELDS = {JsonField{"absolute_path"},
                                      JsonField{"project_name"},
                                      JsonField{"frame_counts"},
                                      JsonField{"sha256_of_every_file_read"},
                                      JsonField{"copre_kml_altitude_note"},
                                      JsonField{"path_from_package", P::Defaulted},
                                      JsonField{"raw_path_from_package", P::Defaulted},
                                      JsonField{"raw_log_first_fix", P::Defaulted}};
constexpr std::array UNIT_FIELDS = {
    JsonField{"value"}, JsonField{"read_from"}, JsonField{"las_wkt_claimed", P::Optional}};
// Presence is set here and the accepted value is set by the reader function, so the two have to be
// changed together: "geoid_applied" is Optional here and goes to read_geoid_separation_json in
// height, while "carried" is Defaulted and goes through optional.
constexpr std::array HEIGHT_FIELDS = {JsonField{"column_used"},
                                      JsonField{"geoid_separation"},
                                      JsonField{"geoid_separation_sd_m"},
                                      JsonField{"datum"},
                                      JsonField{"geoid_applied", P::Optional},
                                      JsonField{"exif_altituderef_is_nominal"},
                                      JsonField{"carried", P::Defaulted}};
constexpr std::array ATTITUDE_FIELDS = {JsonField{"convention"},
                                        JsonField{"posl_convention"},
                                        JsonField{"posl_residual_median_m"},
                                        JsonField{"posl_rejected_residual_median_m"},
                                        JsonField{"metashape_txt_bit_exact"},
                                        JsonField{"copre_attitude_copy_gap_deg"},
                                        JsonField{"photometric_lock", P::Optional}};
// "ground" stands before "warnings", so it needs its own case 4 in masks, and index 5 takes the
// default branch.
constexpr std::array MASK_FIELDS = {JsonField{"policy"},
                                    JsonField{"cut"},
                                    JsonField{"cameras"},
                                    JsonField{"per_frame_written"},
                                    JsonField{"ground", P::Defaulted},
                                    JsonField{"warnings"}};
// Eleven entries, indexes 0 to 10. Many of the neighbours are numbers of the same kind, so an
// order that differs from mask_camera would put figures in the wrong members without a parse
// error.
constexpr std::array MASK_CAMERA_FIELDS = {JsonField{"camera"},
                                           JsonField{"theta_max_deg"},
                                           JsonField{"r_max_px"},
                                           JsonField{"r88_px"},
                                           JsonField{"inside_cut_px"},
                                           JsonField{"device_shell_excluded_px"},
                                           JsonField{"device_shell_excluded_fraction"},
                                           JsonField{"device_shell_excluded_px_88"},
                                           JsonField{"kept_px"},
                                           JsonField{"kept_area_fraction"},
                                           JsonField{"shell_verdict"}};
constexpr std::array GROUND_FIELDS = {JsonField{"margin_deg"},
                                      JsonField{"saturated_ground_elevation_deg"},
                                      JsonField{"frames_written"},
                                      JsonField{"kept_area_fraction_mean"},
                                      JsonField{"kept_area_fraction_min"},
                                      JsonField{"kept_area_fraction_max"},
                                      JsonField{"trade"}};
// "already_tagged" is a count in this table and a flag in IMAGE_FIELDS; the two records share the
// name but not the type.
constexpr std::array IMAGES_FIELDS = {JsonField{"mode"},
                                      JsonField{"requested"},
                                      JsonField{"tagged"},
                                      JsonField{"in_place"},
                                      JsonField{"export_files_rewritten"},
                                      JsonField{"already_tagged"},
                                      JsonField{"hardlinked"},
                                      JsonField{"copied"},
                                      JsonField{"fell_back"},
                                      JsonField{"images"}};
constexpr std::array IMAGE_FIELDS = {JsonField{"name"},
                                     JsonField{"source"},
                                     JsonField{"stripped_sha256"},
                                     JsonField{"sha256"},
                                     JsonField{"delivery"},
                                     JsonField{"already_tagged"},
                                     JsonField{"rewritten_in_place"}};
// "images", "masks" and "crs" are strings in this record, unlike the manifest sections and the
// georeference object of the same names, so their readers cannot be swapped.
constexpr std::array RUN_OPTIONS_FIELDS = {JsonField{"images"},
                                           JsonField{"masks"},
                                           JsonField{"surface"},
                                           JsonField{"targets"},
                                           JsonField{"crs"},
                                           JsonField{"theta_max"},
                                           JsonField{"turn_max_deg_per_s"},
                                           JsonField{"derive_pinhole"},
                                           JsonField{"datum"},
                                           JsonField{"altitude"},
                                           JsonField{"datum_assertion_cost", P::Optional},
                                           JsonField{"raw_dir", P::Optional},
                                           JsonField{"dry_run"}};
constexpr std::array FRAMES_FIELDS = {JsonField{"total"},
                                      JsonField{"enabled"},
                                      JsonField{"disabled", P::Defaulted},
                                      JsonField{"disabled_by_reason", P::Defaulted},
                                      JsonField{"collisions_by_class"}};
// This table serves both the guards list of a manifest and a verdict read alone through
// read_guard_verdict_json, so a change here affects both.
constexpr std::array VERDICT_FIELDS = {JsonField{"id"},
                                       JsonField{"status"},
                                       JsonField{"value"},
                                       JsonField{"threshold"},
                                       JsonField{"unit_label"},
                                       JsonField{"message"}};
constexpr std::array CARRIER_FIELDS = {JsonField{"carrier"},
                                       JsonField{"files"},
                                       JsonField{"mask_cut", P::Optional},
                                       JsonField{"runbook_frame", P::Optional},
                                       JsonField{"evidence_status"},
                                       JsonField{"notes"}};

// As the four members are all strings, the callback only chooses the destination and makes one
// text call. Index 3, and anything above it, selects input_digest; a fifth field would need its
// own branch.
JsonResult<void> run_stamp(JsonReader& r, RunStamp& s) {
  return r.read_record({"RunStamp", RUN_STAMP_FIELDS}, [&](std::size_t i) {
    return text(r,
                i == 0   ? s.tool_version
                : i == 1 ? s.started_at
                : i == 2 ? s.invocation
                         : s.input_digest);
  });
}

JsonResult<void> tool(JsonReader& r, ToolSection& t) {
  return r.read_record({"ToolSection", TOOL_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return text(r, t.name);
      case 1:
        return text(r, t.version);
      case 2:
        return text(r, t.git_commit);
      default:
        return run_stamp(r, t.run);
    }
  });
}

// Reads a positional pair, path first and digest second, with no field names. It has the
// reader-and-destination shape that list expects of an element reader.
JsonResult<void> file_digest(JsonReader& r, std::pair<std::filesystem::path, std::string>& out) {
  return r.read_tuple(2, "a tuple of size 2", [&](std::size_t i) {
    return i == 0 ? path(r, out.first) : text(r, out.second);
  });
}

// Like file_digest but with the byte count as a third element, so an entry of one kind does not
// fit the other's length.
JsonResult<void> file_written(JsonReader& r, WrittenFile& out) {
  return r.read_tuple(3, "a tuple of size 3", [&](std::size_t i) {
    switch (i) {
      case 0:
        return path(r, out.path);
      case 1:
        return text(r, out.sha256);
      default:
        return count(r, out.bytes);
    }
  });
}

// Five or six members as earlier versions wrote them, eight with how readers showed it, or nine
// with the comment-free digest of a photo that carried a comment.
JsonResult<void> export_photo(JsonReader& r, ExportPhoto& out) {
  // Used only in the error text below; the lengths it names have to be kept in step with the test
  // on members.
  constexpr std::string_view KIND = "a tuple of size 5, 6, 8 or 9";
  // Holds the number of elements met so far, as each call sets it to its index plus one. An empty
  // list never runs the callback, so it stays 0 and is turned down by the length test.
  std::size_t members = 0;
  KESTRY_JSON_TRY(r.read_list([&](std::size_t i) -> JsonResult<void> {
    members = i + 1;
    switch (i) {
      case 0:
        return text(r, out.source);
      case 1:
        return text(r, out.sha256);
      case 2:
        return count(r, out.bytes);
      case 3:
        return store(r.read_u32(), out.width);
      case 4:
        return store(r.read_u32(), out.height);
      case 5:
        return text(r, out.stripped_sha256);
      case 6:
        // emplace creates shown with a fresh value and then fills its orientation. The next
        // element writes to shown->colour without a test, which holds only because this element
        // comes first in the array.
        return store(r.read_u32(), out.shown.emplace().orientation);
      case 7:
        return text(r, out.shown->colour);
      case 8:
        return text(r, out.comment_free_sha256);
      default:
        // Surplus elements are skipped, not refused on the spot, so that counting goes on and the
        // message can give the full length: ten elements end in "invalid length 10, expected a
        // tuple of size 5, 6, 8 or 9".
        return r.skip_value();
    }
  }));
  // The length can be judged only after the list has ended. Seven is left out because it would
  // give an orientation without its colour. For the shorter accepted lengths the members not
  // reached keep the value they had on entry, so with five elements stripped_sha256 is untouched
  // and shown is not created.
  if (members != 5 && members != 6 && members != 8 && members != 9) {
    return std::unexpected(
        JsonReader::custom_error(fmt::format("invalid length {}, expected {}", members, KIND)));
  }
  return {};
}

// The list and optional helpers take the function for the inner value as their last argument, so
// count, file_digest, path and text are passed here by name and not called.
JsonResult<void> export_section(JsonReader& r, ExportSection& e) {
  return r.read_record({"ExportSection", EXPORT_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return path(r, e.absolute_path);
      case 1:
        return text(r, e.project_name);
      case 2:
        return list(r, e.frame_counts, count);
      case 3:
        return list(r, e.sha256_of_every_file_read, file_digest);
      case 4:
        return text(r, e.copre_kml_altitude_note);
      case 5:
        return optional(r, e.path_from_package, path);
      case 6:
        return optional(r, e.raw_path_from_package, path);
      default:
        return optional(r, e.raw_log_first_fix, text);
    }
  });
}

JsonResult<void> unit(JsonReader& r, UnitSection& u) {
  return r.read_record({"UnitSection", UNIT_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        // LINEAR_UNITS is also the table from which the georeference writer takes the unit name of
        // a CRS, so editing a spelling there affects written output as well as the names matched
        // here.
        return enumeration(r, LINEAR_UNITS, u.value);
      case 1:
        return text(r, u.read_from);
      default:
        return optional(r, u.las_wkt_claimed, text);
    }
  });
}

JsonResult<void> height(JsonReader& r, HeightSection& h) {
  return r.read_record({"HeightSection", HEIGHT_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return text(r, h.column_used);
      case 1:
        // read_length_json returns its value inside a JsonResult, whereas this switch has to
        // return JsonResult<void>; store joins the two by putting the value in the member or
        // passing the error on.
        return store(read_length_json(r), h.geoid_separation);
      case 2:
        return number(r, h.geoid_separation_sd_m);
      case 3:
        return text(r, h.datum);
      case 4:
        return store(read_geoid_separation_json(r), h.geoid_applied);
      case 5:
        return flag(r, h.exif_altituderef_is_nominal);
      default:
        return optional(r, h.carried, text);
    }
  });
}

// Reads a value of any JSON shape and keeps it as a tree. A JSON null empties the optional and is
// not kept as a null JsonValue, so callers have one form of absence to test: null gives an empty
// optional, while {} gives one that holds an empty object.
JsonResult<void> free_value(JsonReader& r, std::optional<JsonValue>& out) {
  auto v = r.read_value();
  // The error is moved into a new result because the value types differ, JsonValue in one and void
  // in the other. out has not been touched at this point.
  if (!v) return std::unexpected(std::move(v.error()));
  if (v->is_null()) {
    out.reset();
  } else {
    out = std::move(*v);
  }
  return {};
}

JsonResult<void> attitude(JsonReader& r, AttitudeSection& a) {
  return r.read_record({"AttitudeSection", ATTITUDE_FIELDS},
                       [&](std::size_t i) -> JsonResult<void> {
                         switch (i) {
                           case 0:
                             return text(r, a.convention);
                           case 1:
                             return text(r, a.posl_convention);
                           case 2:
                             // G5's and G6's figure: not finite on a hostile export, like the
                             // rejected branch's.
                             return number_or_null(r, a.posl_residual_median_m);
                           case 3:
                             return number_or_null(r, a.posl_rejected_residual_median_m);
                           case 4:
                             return flag(r, a.metashape_txt_bit_exact);
                           case 5:
                             return number(r, a.copre_attitude_copy_gap_deg);
                           default:
                             // No record type describes photometric_lock, so whatever structure it
                             // has is kept as parsed and gets no field checks here.
                             return free_value(r, a.photometric_lock);
                         }
                       });
}

// Gives the value-returning reader the reader-and-destination form, so that manifest can pass it
// to list as the element reader for calibration.
JsonResult<void> calibration_section(JsonReader& r, CalibrationSection& s) {
  return store(read_calibration_section_json(r), s);
}

// Pixel tallies go through integer and measured figures through number; frame and file tallies
// elsewhere go through count. The helper has to suit the type of the member it fills.
JsonResult<void> mask_camera(JsonReader& r, MaskCameraRecord& c) {
  return r.read_record({"MaskCameraRecord", MASK_CAMERA_FIELDS},
                       [&](std::size_t i) -> JsonResult<void> {
                         switch (i) {
                           case 0:
                             return text(r, c.camera);
                           case 1:
                             return number(r, c.theta_max_deg);
                           case 2:
                             return number(r, c.r_max_px);
                           case 3:
                             return number(r, c.r88_px);
                           case 4:
                             return integer(r, c.inside_cut_px);
                           case 5:
                             return integer(r, c.device_shell_excluded_px);
                           case 6:
                             return number(r, c.device_shell_excluded_fraction);
                           case 7:
                             return integer(r, c.device_shell_excluded_px_88);
                           case 8:
                             return integer(r, c.kept_px);
                           case 9:
                             return number(r, c.kept_area_fraction);
                           default:
                             return text(r, c.shell_verdict);
                         }
                       });
}

// Called only through optional in masks, so this function always fills a GroundMaskSection that
// optional provides and does not deal with absence itself.
JsonResult<void> ground(JsonReader& r, GroundMaskSection& g) {
  return r.read_record({"GroundMaskSection", GROUND_FIELDS},
                       [&](std::size_t i) -> JsonResult<void> {
                         switch (i) {
                           case 0:
                             return number(r, g.margin_deg);
                           case 1:
                             return number(r, g.saturated_ground_elevation_deg);
                           case 2:
                             return count(r, g.frames_written);
                           case 3:
                             return number(r, g.kept_area_fraction_mean);
                           case 4:
                             return number(r, g.kept_area_fraction_min);
                           case 5:
                             return number(r, g.kept_area_fraction_max);
                           default:
                             return text(r, g.trade);
                         }
                       });
}

// Combines the two smaller mask records: mask_camera runs once for each element of cameras, and
// ground runs for the single nested section. The warnings read here belong to the mask section and
// are separate from the manifest's own list.
JsonResult<void> masks(JsonReader& r, MaskSection& m) {
  return r.read_record({"MaskSection", MASK_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return text(r, m.policy);
      case 1:
        return text(r, m.cut);
      case 2:
        return list(r, m.cameras, mask_camera);
      case 3:
        return count(r, m.per_frame_written);
      case 4:
        return optional(r, m.ground, ground);
      default:
        return texts(r, m.warnings);
    }
  });
}

// Reads one element of the list in ImagesSection. Index 6 falls to the default branch, so
// rewritten_in_place must stay last in IMAGE_FIELDS.
JsonResult<void> image(JsonReader& r, ImageRecord& x) {
  return r.read_record({"ImageRecord", IMAGE_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return text(r, x.name);
      case 1:
        return text(r, x.source);
      case 2:
        return text(r, x.stripped_sha256);
      case 3:
        return text(r, x.sha256);
      case 4:
        return text(r, x.delivery);
      case 5:
        return flag(r, x.already_tagged);
      default:
        return flag(r, x.rewritten_in_place);
    }
  });
}

// Reads the section totals and then the records behind them. The totals are stored as they stand
// and are not compared with the number or the flags of the records in images.
JsonResult<void> images(JsonReader& r, ImagesSection& s) {
  return r.read_record({"ImagesSection", IMAGES_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return text(r, s.mode);
      case 1:
        return text(r, s.requested);
      case 2:
        return flag(r, s.tagged);
      case 3:
        return flag(r, s.in_place);
      case 4:
        return count(r, s.export_files_rewritten);
      case 5:
        return count(r, s.already_tagged);
      case 6:
        return count(r, s.hardlinked);
      case 7:
        return count(r, s.copied);
      case 8:
        return count(r, s.fell_back);
      default:
        return list(r, s.images, image);
    }
  });
}

// Options are kept as text even where the name suggests a figure: theta_max is a string here,
// while theta_max_deg in a camera record is a number. No option string is interpreted or checked
// against a list of choices at this point.
JsonResult<void> run_options(JsonReader& r, RunOptionsSection& o) {
  return r.read_record({"RunOptionsSection", RUN_OPTIONS_FIELDS},
                       [&](std::size_t i) -> JsonResult<void> {
                         switch (i) {
                           case 0:
                             return text(r, o.images);
                           case 1:
                             return text(r, o.masks);
                           case 2:
                             return text(r, o.surface);
                           case 3:
                             return texts(r, o.targets);
                           case 4:
                             return text(r, o.crs);
                           case 5:
                             return text(r, o.theta_max);
                           case 6:
                             return number(r, o.turn_max_deg_per_s);
                           case 7:
                             return text(r, o.derive_pinhole);
                           case 8:
                             return text(r, o.datum);
                           case 9:
                             return text(r, o.altitude);
                           case 10:
                             return optional(r, o.datum_assertion_cost, text);
                           case 11:
                             return optional(r, o.raw_dir, path);
                           default:
                             return flag(r, o.dry_run);
                         }
                       });
}

JsonResult<void> frames(JsonReader& r, FramesSection& f) {
  return r.read_record({"FramesSection", FRAMES_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return count(r, f.total);
      case 1:
        return count(r, f.enabled);
      case 2:
        return count(r, f.disabled);
      case 3:
        // Entries are added one at a time below, so the map is emptied first; otherwise keys
        // already present in f would survive next to those just read.
        f.disabled_by_reason.clear();
        return r.read_map([&](std::string key) -> JsonResult<void> {
          std::uint64_t n = 0;
          // The count goes into a local first, so a value that fails to parse leaves no half-made
          // entry in the map.
          KESTRY_JSON_TRY(count(r, n));
          // If read_map passes the same key twice, the later count replaces the earlier one: 3 and
          // then 5 under one reason leaves 5, not 8. The key is moved because it is the callback's
          // own copy and is not needed again.
          f.disabled_by_reason.insert_or_assign(std::move(key), n);
          return {};
        });
      default:
        // The element index is used directly as a subscript, so collisions_by_class must have room
        // for indexes 0 to 3. A change to the number of classes has to reach the array, the 4 and
        // the message together.
        return r.read_tuple(4, "an array of length 4", [&](std::size_t k) {
          return count(r, f.collisions_by_class[k]);
        });
    }
  });
}

// id and status are matched by name against GUARDS and STATUSES, so a new guard or status needs
// its table entry before a verdict that carries it can be read. value and threshold both use
// number_or_null, as a verdict may have no usable figure.
JsonResult<void> verdict(JsonReader& r, GuardVerdict& v) {
  return r.read_record({"GuardVerdict", VERDICT_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return enumeration(r, GUARDS, v.id);
      case 1:
        return enumeration(r, STATUSES, v.status);
      case 2:
        return number_or_null(r, v.value);
      case 3:
        return number_or_null(r, v.threshold);
      case 4:
        return text(r, v.unit_label);
      default:
        return text(r, v.message);
    }
  });
}

// files is read as a list of paths, while mask_cut and runbook_frame go through optional, so a
// carrier without either one can still be represented.
JsonResult<void> carrier(JsonReader& r, CarrierRecord& c) {
  return r.read_record({"CarrierRecord", CARRIER_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return text(r, c.carrier);
      case 1:
        return list(r, c.files, path);
      case 2:
        return optional(r, c.mask_cut, text);
      case 3:
        return optional(r, c.runbook_frame, text);
      case 4:
        return text(r, c.evidence_status);
      default:
        return texts(r, c.notes);
    }
  });
}

// Top of the chain of readers. Sections may be filled in whatever order the callback is invoked,
// since no case reads a member that another case has set; checks across sections would have to
// come after this call.
JsonResult<void> manifest(JsonReader& r, Manifest& m) {
  return r.read_record({"Manifest", MANIFEST_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return tool(r, m.tool);
      case 1:
        // The member carries a trailing underscore because export is a C++ keyword; the JSON key
        // in MANIFEST_FIELDS has none.
        return export_section(r, m.export_);
      case 2:
        return unit(r, m.unit);
      case 3:
        return store(read_georeference_json(r), m.georeference);
      case 4:
        return height(r, m.height);
      case 5:
        return attitude(r, m.attitude);
      case 6:
        return list(r, m.calibration, calibration_section);
      case 7:
        return optional(r, m.masks, masks);
      case 8:
        return optional(r, m.images, images);
      case 9:
        return run_options(r, m.run_options);
      case 10:
        return frames(r, m.frames);
      case 11:
        return list(r, m.guards, verdict);
      case 12:
        return list(r, m.carriers, carrier);
      case 13:
        // Like photometric_lock, verification is held as a free JSON tree, so its contents can
        // change without a change to this reader.
        return free_value(r, m.verification);
      case 14:
        return texts(r, m.warnings);
      case 15:
        // Going through optional keeps three states apart: finished, not finished, and not
        // recorded. A plain flag would merge the last two.
        return optional(r, m.run_finished, flag);
      case 16:
        return text(r, m.journal_id);
      case 17:
        return list(r, m.sha256_of_every_file_written, file_written);
      default:
        // optional wants a reader with two arguments, but list also needs the element reader, so
        // this lambda supplies export_photo. It also keeps an absent photo list distinct from an
        // empty one.
        return optional(r, m.export_photos, [](JsonReader& reader, std::vector<ExportPhoto>& out) {
          return list(reader, out, export_photo);
        });
    }
  });
}

}  // namespace

// Works on the caller's reader and does not call finish, so a verdict can be read from the middle
// of a larger document and the caller can carry on after it.
JsonResult<GuardVerdict> read_guard_verdict_json(JsonReader& r) {
  GuardVerdict v;
  KESTRY_JSON_TRY(verdict(r, v));
  return v;
}

JsonResult<Manifest> read_manifest_json(std::string_view bytes) {
  JsonReader r(bytes);
  Manifest m;
  // m is local, so sections filled before a failure are dropped with it and the caller receives
  // the error alone, never a partly filled Manifest.
  KESTRY_JSON_TRY(manifest(r, m));
  // Has to come after the record has been read, because only then is the reader at the end of the
  // top-level value. A failure here rejects the manifest even though all its fields were read.
  KESTRY_JSON_TRY(r.finish());
  return m;
}

}  // namespace kestry
