#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli_parser.h"
#include "mesh_georeference.h"
#include "ortho_error.h"
#include "geo/core_types.h"

namespace mesh_ortho {

// The renderer's own version text, which --version prints; it moves with the renderer, not
// with the version of the photo tool.
inline constexpr std::string_view MESH_ORTHO_VERSION = "0.1.0";

enum class ZcutUnits : std::uint8_t { Metres, Products };

// The parsed command line, fields in the order of the options.
struct Args {
  std::filesystem::path input;
  std::filesystem::path output;
  double gsd = 0.0;                        // metres per pixel
  std::optional<std::vector<double>> bbox;  // every --bbox value in order
  std::optional<double> zcut;
  std::optional<ZcutUnits> zcut_units;
  bool nearest = false;
  std::optional<std::uint64_t> threads;
  std::optional<std::uint16_t> epsg;
  std::optional<kestry::GridUnit> units;
  std::optional<std::vector<double>> georef;  // every --georef value in order
  std::optional<kestry::GridUnit> georef_unit;
  std::optional<std::string> georef_wkt;
};

// What a run is asked to do.
struct OrthoOptions {
  std::filesystem::path input;
  std::filesystem::path output;
  double gsd = 0.0;
  std::optional<Bounds> bbox;
  std::optional<std::pair<double, ZcutUnits>> zcut;
  bool nearest = false;
  std::optional<std::uint64_t> threads;
  std::optional<std::uint16_t> epsg;
  std::optional<kestry::GridUnit> units;
  std::optional<mesh_georef::MeshGeoreference> georeference;
};

// The mesh-ortho command: options, help texts and value checks. Built afresh on each call.
[[nodiscard]] cli::Command mesh_ortho_command();

[[nodiscard]] std::expected<Args, cli::ParseError> args_from_matches(const cli::Matches& matches);

// Parses a whole argument list (program name first) into `Args`; help and version requests
// come back as the DisplayHelp and DisplayVersion kinds.
[[nodiscard]] std::expected<Args, cli::ParseError> parse_mesh_ortho_args(
    const std::vector<std::string>& args);

[[nodiscard]] std::expected<OrthoOptions, OrthoError> options_from_args(const Args& args);

// The word --units and --georef-unit take for a unit: "metres", "us-ft" or "ft".
[[nodiscard]] std::string_view units_option_word(kestry::GridUnit unit);

// "metres", "us-ft" or "ft", exactly.
[[nodiscard]] std::expected<kestry::GridUnit, cli::ParseError> parse_units_arg(
    std::string_view value);
// "metres" or "products", exactly.
[[nodiscard]] std::expected<ZcutUnits, cli::ParseError> parse_zcut_units_arg(
    std::string_view value);

}  // namespace mesh_ortho
