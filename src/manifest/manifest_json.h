#pragma once

#include "base/json.h"
#include "base/json_reader.h"
#include "manifest/manifest.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The manifest as pretty JSON text. Fails only on a path that is not valid UTF-8, with
// invalid_path_error of the first such path.
[[nodiscard]] JsonResult<std::string> write_manifest_json(const Manifest& manifest);

// "path contains invalid UTF-8 characters: " and the path, shown with U+FFFD for the bytes
// that are not UTF-8, so that the refusal says which path to rename.
[[nodiscard]] JsonError invalid_path_error(const std::filesystem::path& path);

// Reads one manifest document (no byte-order mark is skipped). The error names where reading
// stopped.
[[nodiscard]] JsonResult<Manifest> read_manifest_json(std::string_view bytes);

// The nested writers, each writing one value at the writer's current place.
void write_length_json(JsonWriter& writer, const Length& length);
void write_georeference_json(JsonWriter& writer, const Georeference& georeference);
void write_calibration_json(JsonWriter& writer, const std::vector<CalibrationSection>& sections);

// The nested readers, each reading the next value of the reader.
[[nodiscard]] JsonResult<Length> read_length_json(JsonReader& reader);
[[nodiscard]] JsonResult<std::optional<Georeference>> read_georeference_json(JsonReader& reader);
[[nodiscard]] JsonResult<std::optional<GeoidSeparation>> read_geoid_separation_json(
    JsonReader& reader);
[[nodiscard]] JsonResult<CalibrationSection> read_calibration_section_json(JsonReader& reader);
[[nodiscard]] JsonResult<Camera> read_camera_record(JsonReader& reader);
[[nodiscard]] JsonResult<GuardVerdict> read_guard_verdict_json(JsonReader& reader);

}  // namespace kestry
