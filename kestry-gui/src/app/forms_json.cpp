/*
 * Turns the three job forms into JSON objects and back. Reading goes through one generic routine:
 * it starts from a default record, finds each member in a table of field rules, and the rule calls
 * the assign overload that fits the field's type. Writing does not use the tables; it lists the
 * fields by hand. So a field's name has to agree in its table and its writer, and its place in the
 * table decides which array element it takes. Faults travel back as text.
 */
#include "app/forms_json.h"

#include "app/json_value_read.h"
#include "base/utf8.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kestry {
namespace {

// A field reader stores the value in its field, or returns the fault's text.
using Fault = std::optional<std::string>;

// The overload is picked by the field's type, so a rule only names its field. The field is set
// after the value has been read without fault, so a fault leaves it as it was.
Fault assign(std::string& field, const JsonValue& value) {
  auto text = read_value_text(value);
  if (!text) return std::move(text.error());
  field = std::move(*text);
  return std::nullopt;
}

Fault assign(bool& field, const JsonValue& value) {
  auto flag = read_value_flag(value);
  if (!flag) return std::move(flag.error());
  field = *flag;
  return std::nullopt;
}

Fault assign(std::vector<std::string>& field, const JsonValue& value) {
  auto list = read_value_text_list(value);
  if (!list) return std::move(list.error());
  field = std::move(*list);
  return std::nullopt;
}

// The length and the four texts are checked on a local array in deserialize_bbox, so a fault in
// the third value does not leave two new ones here.
Fault assign(std::array<std::string, 4>& field, const JsonValue& value) {
  auto bbox = deserialize_bbox(value);
  if (!bbox) return std::move(bbox.error());
  field = std::move(*bbox);
  return std::nullopt;
}

Fault assign(CoordinateMode& field, const JsonValue& value) {
  auto mode = deserialize_coordinate_mode(value);
  if (!mode) return std::move(mode.error());
  field = *mode;
  return std::nullopt;
}

// The length given is the whole array's: a Combine form with 6 elements gives "invalid length 6",
// not the 2 that are too many.
std::string longer_array_text(std::size_t length) {
  return fmt::format("invalid length {}, expected fewer elements in array", length);
}

// One field of a record: its name in the file and how its value is stored.
template <class Record>
struct FieldRule {
  std::string_view name;
  // A plain function pointer, which the tables' lambdas convert to because they capture nothing.
  Fault (*read)(Record& record, const JsonValue& value);
};

// A record from an object or an array, on top of its defaults; `fields` in declaration order.
template <class Record, std::size_t N>
std::expected<Record, std::string> read_record(const JsonValue& value,
                                               Record record,
                                               std::string_view name,
                                               const std::array<FieldRule<Record>, N>& fields) {
  if (const auto* object = value.as_object()) {
    // If the object holds a name twice, both are stored in turn and the later value stands.
    for (const auto& [key, member] : *object) {
      for (const FieldRule<Record>& field : fields) {
        if (field.name != key) continue;
        // The record is this function's own copy, so what was stored before the fault is dropped
        // with it.
        if (Fault fault = field.read(record, member)) return std::unexpected(std::move(*fault));
        break;
      }
    }
    return record;
  }
  if (const auto* array = value.as_array()) {
    for (std::size_t i = 0; i < N && i < array->size(); ++i) {
      if (Fault fault = fields[i].read(record, (*array)[i])) {
        return std::unexpected(std::move(*fault));
      }
    }
    // Checked last, so a wrong type among the first N elements is reported before the excess
    // length.
    if (array->size() > N) return std::unexpected(longer_array_text(array->size()));
    return record;
  }
  return std::unexpected(invalid_type_text(value, fmt::format("struct {}", name)));
}

// clang-format off
constexpr std::array<FieldRule<Form>, 15> FORM_FIELDS = {{
    {"export_dir", [](auto& f, const auto& v) { return assign(f.export_dir, v); }},
    {"out_dir", [](auto& f, const auto& v) { return assign(f.out_dir, v); }},
    {"raw_dir", [](auto& f, const auto& v) { return assign(f.raw_dir, v); }},
    {"use_raw", [](auto& f, const auto& v) { return assign(f.use_raw, v); }},
    {"images", [](auto& f, const auto& v) { return assign(f.images, v); }},
    {"targets", [](auto& f, const auto& v) { return assign(f.targets, v); }},
    {"surface", [](auto& f, const auto& v) { return assign(f.surface, v); }},
    {"masks", [](auto& f, const auto& v) { return assign(f.masks, v); }},
    {"ground_margin", [](auto& f, const auto& v) { return assign(f.ground_margin, v); }},
    {"crs", [](auto& f, const auto& v) { return assign(f.crs, v); }},
    {"alt", [](auto& f, const auto& v) { return assign(f.alt, v); }},
    {"theta_max", [](auto& f, const auto& v) { return assign(f.theta_max, v); }},
    {"turn_max", [](auto& f, const auto& v) { return assign(f.turn_max, v); }},
    {"threads", [](auto& f, const auto& v) { return assign(f.threads, v); }},
    {"out_is_default", [](auto& f, const auto& v) { return assign(f.out_is_default, v); }},
}};

// The size is written out by hand: with a row too few, the last rule would have a null read
// pointer, which an array of 13 elements would call; with a row too many, the table does not
// compile. The order is OrthoForm's, since an array is read by position.
constexpr std::array<FieldRule<OrthoForm>, 13> ORTHO_FIELDS = {{
    {"in_dir", [](auto& f, const auto& v) { return assign(f.in_dir, v); }},
    {"out_dir", [](auto& f, const auto& v) { return assign(f.out_dir, v); }},
    {"out_is_default", [](auto& f, const auto& v) { return assign(f.out_is_default, v); }},
    {"name", [](auto& f, const auto& v) { return assign(f.name, v); }},
    {"gsd_cm", [](auto& f, const auto& v) { return assign(f.gsd_cm, v); }},
    {"zcut", [](auto& f, const auto& v) { return assign(f.zcut, v); }},
    {"epsg", [](auto& f, const auto& v) { return assign(f.epsg, v); }},
    {"coordinates", [](auto& f, const auto& v) { return assign(f.coordinates, v); }},
    {"gnss", [](auto& f, const auto& v) { return assign(f.gnss, v); }},
    {"bbox", [](auto& f, const auto& v) { return assign(f.bbox, v); }},
    {"nearest", [](auto& f, const auto& v) { return assign(f.nearest, v); }},
    {"threads", [](auto& f, const auto& v) { return assign(f.threads, v); }},
    {"extra", [](auto& f, const auto& v) { return assign(f.extra, v); }},
}};

constexpr std::array<FieldRule<CombineForm>, 4> COMBINE_FIELDS = {{
    {"in_dir", [](auto& f, const auto& v) { return assign(f.in_dir, v); }},
    {"out_dir", [](auto& f, const auto& v) { return assign(f.out_dir, v); }},
    {"out_is_default", [](auto& f, const auto& v) { return assign(f.out_is_default, v); }},
    {"extra", [](auto& f, const auto& v) { return assign(f.extra, v); }},
}};
// clang-format on

std::expected<CoordinateMode, std::string> coordinate_mode_named(const std::string& name) {
  for (std::size_t i = 0; i < COORDINATE_MODE_NAMES.size(); ++i) {
    // The position is the enum's value, so GroundMetres at index 2 becomes the value 2; the names
    // and the enum must keep the same order. The match is exact, case included.
    if (COORDINATE_MODE_NAMES[i] == name) return static_cast<CoordinateMode>(i);
  }
  std::string expected = "one of ";
  for (std::size_t i = 0; i < COORDINATE_MODE_NAMES.size(); ++i) {
    if (i > 0) expected += ", ";
    expected += fmt::format("`{}`", COORDINATE_MODE_NAMES[i]);
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected {}", name, expected));
}

// The settings file is UTF-8 JSON, and a file that is not would be rejected whole at the next
// start, taking every form and choice with it. A folder picked from disk can have a name that is
// not UTF-8 (no run can use such a path either), so it is written with U+FFFD in its place.
void text_value(JsonWriter& w, const std::string& text) {
  if (is_valid_utf8(text)) {
    w.string_value(text);
  } else {
    w.string_value(decode_utf8_lossy(text));
  }
}

void field(JsonWriter& w, std::string_view key, const std::string& text) {
  w.key(key);
  text_value(w, text);
}

// A string literal passed as the value would land here, not in the text overload: pointer to bool
// is a built-in conversion and wins over building a std::string. Text must arrive as a
// std::string.
void field(JsonWriter& w, std::string_view key, bool flag) {
  w.key(key);
  w.bool_value(flag);
}

// A template because targets are a vector and the bbox a fixed array; an empty list is written as
// an empty array.
template <class Texts>
void text_list_field(JsonWriter& w, std::string_view key, const Texts& texts) {
  w.key(key);
  w.begin_array();
  for (const std::string& text : texts) text_value(w, text);
  w.end_array();
}

}  // namespace

std::expected<Form, std::string> deserialize_form(const JsonValue& value, const EnvLookup& env) {
  // A form without images keeps the default for this machine, "copy" or "in-place"; one stored in
  // the file replaces it.
  return read_record(value, default_form(env), "Form", FORM_FIELDS);
}

std::expected<OrthoForm, std::string> deserialize_ortho_form(const JsonValue& value) {
  return read_record(value, OrthoForm{}, "OrthoForm", ORTHO_FIELDS);
}

std::expected<CombineForm, std::string> deserialize_combine_form(const JsonValue& value) {
  return read_record(value, CombineForm{}, "CombineForm", COMBINE_FIELDS);
}

std::expected<CoordinateMode, std::string> deserialize_coordinate_mode(const JsonValue& value) {
  if (const auto* name = value.as_string()) return coordinate_mode_named(*name);
  const auto* object = value.as_object();
  if (object == nullptr) return std::unexpected(invalid_type_text(value, "string or map"));
  // Exactly one member is required before front() is used below; an empty object would have none.
  if (object->size() != 1) {
    return std::unexpected(std::string("invalid value: map, expected map with a single key"));
  }
  const auto& [name, payload] = object->front();
  // The name is judged before its payload, so an unknown name with a non-null value is reported as
  // an unknown variant.
  auto mode = coordinate_mode_named(name);
  if (!mode) return mode;
  if (!payload.is_null()) return std::unexpected(invalid_type_text(payload, "unit variant"));
  return mode;
}

std::expected<std::array<std::string, 4>, std::string> deserialize_bbox(const JsonValue& value) {
  const auto* array = value.as_array();
  if (array == nullptr) return std::unexpected(invalid_type_text(value, "an array of length 4"));
  std::array<std::string, 4> bbox;
  for (std::size_t i = 0; i < bbox.size(); ++i) {
    // Tested before the element is used. An array of two texts stops at i = 2 with "invalid length
    // 2".
    if (i == array->size()) {
      return std::unexpected(fmt::format("invalid length {}, expected an array of length 4", i));
    }
    auto text = read_value_text((*array)[i]);
    if (!text) return std::unexpected(std::move(text.error()));
    bbox[i] = std::move(*text);
  }
  if (array->size() > bbox.size()) return std::unexpected(longer_array_text(array->size()));
  return bbox;
}

void write_form(JsonWriter& w, const Form& f) {
  w.begin_object();
  field(w, "export_dir", f.export_dir);
  field(w, "out_dir", f.out_dir);
  field(w, "raw_dir", f.raw_dir);
  field(w, "use_raw", f.use_raw);
  field(w, "images", f.images);
  text_list_field(w, "targets", f.targets);
  field(w, "surface", f.surface);
  field(w, "masks", f.masks);
  field(w, "ground_margin", f.ground_margin);
  field(w, "crs", f.crs);
  field(w, "alt", f.alt);
  field(w, "theta_max", f.theta_max);
  field(w, "turn_max", f.turn_max);
  field(w, "threads", f.threads);
  field(w, "out_is_default", f.out_is_default);
  w.end_object();
}

void write_ortho_form(JsonWriter& w, const OrthoForm& f) {
  w.begin_object();
  field(w, "in_dir", f.in_dir);
  field(w, "out_dir", f.out_dir);
  field(w, "out_is_default", f.out_is_default);
  field(w, "name", f.name);
  field(w, "gsd_cm", f.gsd_cm);
  field(w, "zcut", f.zcut);
  field(w, "epsg", f.epsg);
  // COORDINATE_MODE_NAMES holds string_views, which do not turn into a std::string by themselves,
  // hence the explicit one. The value is the index, so it must be one of the four enumerators.
  field(w,
        "coordinates",
        std::string(COORDINATE_MODE_NAMES[static_cast<std::size_t>(f.coordinates)]));
  field(w, "gnss", f.gnss);
  // All four are written, empty ones too, because deserialize_bbox refuses a shorter array.
  text_list_field(w, "bbox", f.bbox);
  field(w, "nearest", f.nearest);
  field(w, "threads", f.threads);
  field(w, "extra", f.extra);
  w.end_object();
}

void write_combine_form(JsonWriter& w, const CombineForm& f) {
  w.begin_object();
  field(w, "in_dir", f.in_dir);
  field(w, "out_dir", f.out_dir);
  field(w, "out_is_default", f.out_is_default);
  field(w, "extra", f.extra);
  w.end_object();
}

}  // namespace kestry
