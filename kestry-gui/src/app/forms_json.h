#pragma once

// The job forms as members of the settings file: written as objects with their fields in
// declaration order, read back from a parsed value with the settings file's rules.

#include "app/forms.h"
#include "base/json.h"
#include "base/platform.h"

#include <array>
#include <expected>
#include <string>

namespace kestry {

// A form read from an object (members by name, in document order; unknown names skipped;
// missing fields at their defaults) or from an array (fields in declaration order; a shorter
// array leaves the rest at their defaults). The first fault ends the reading; its text is the
// error. The Prep form's defaults consult the environment as default_form does.
[[nodiscard]] std::expected<Form, std::string> deserialize_form(const JsonValue& value,
                                                                const EnvLookup& env);
[[nodiscard]] std::expected<OrthoForm, std::string> deserialize_ortho_form(const JsonValue& value);
[[nodiscard]] std::expected<CombineForm, std::string> deserialize_combine_form(
    const JsonValue& value);

// A variant name as a string, or an object whose one member is the name with a null value.
[[nodiscard]] std::expected<CoordinateMode, std::string> deserialize_coordinate_mode(
    const JsonValue& value);
// Exactly four strings.
[[nodiscard]] std::expected<std::array<std::string, 4>, std::string> deserialize_bbox(
    const JsonValue& value);

void write_form(JsonWriter& w, const Form& form);
void write_ortho_form(JsonWriter& w, const OrthoForm& form);
void write_combine_form(JsonWriter& w, const CombineForm& form);

}  // namespace kestry
