#pragma once

#include "base/engine_sink.h"
#include "geo/core_types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mesh_georef {

// The unit attribute of a .cpr workspace's CoPreWorkspace element, as written; none when the
// file cannot be read as UTF-8 or has no such attribute.
[[nodiscard]] std::optional<std::string> read_cpr_unit(const std::filesystem::path& path);
[[nodiscard]] std::optional<std::string> cpr_unit_of_text(std::string_view text);

// The unit a .cpr names ("Metres", "Feet(US Survey)", ...); none when not recognised.
[[nodiscard]] std::optional<kestry::GridUnit> parse_cpr_unit_name(std::string_view text);

// The next entry of an open listing whose extension is "cpr" in any letter case; none at the
// end of the listing or on a listing error.
[[nodiscard]] std::optional<std::filesystem::path> find_cpr_files(
    std::filesystem::directory_iterator& listing);

// The first .cpr in path order of the export folder or of the four folders above it: the one
// the delivery unit is read from when none is given. A .cpr found only by searching down from a
// folder above belongs to some other job.
[[nodiscard]] std::optional<std::filesystem::path> find_cpr_above(
    const std::filesystem::path& export_dir);

// The delivery unit: the asserted one, else the .cpr's (the given one, else the first in path
// order in the export folder or one of the four above it), else metre. Writes one UNIT line.
[[nodiscard]] kestry::GridUnit resolve_delivery_unit(
    std::optional<kestry::GridUnit> asserted,
    const std::optional<std::filesystem::path>& cpr,
    const std::filesystem::path& export_dir,
    kestry::EngineSink& sink);

}  // namespace mesh_georef
