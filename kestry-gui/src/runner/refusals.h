#pragma once

// Which failures of a run are refusals of what the user gave it, and what each needs put right:
// the advice under a run's outcome names that, where a failure nobody can explain gets the
// advice to try again and write to the dealer.

#include "geo/tool_error.h"
#include "georef_error.h"
#include "merge_error.h"
#include "ortho_error.h"
#include "runner/run_event.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestry {

// A prep run's error: a refusal that names the export's folder or a file in it, a file that
// does not parse or units that disagree are the export's, and so is a file of the export that
// cannot be read; any other refusal (an option, the folder out, a user's files in images/, a
// compressed cloud) says itself what to put right and is Stated, but for the raw capture
// folder's, which the form puts right under More options; anything else is none.
[[nodiscard]] std::optional<RunRefusal> prep_refusal(const ToolError& error,
                                                     const std::filesystem::path& export_dir);

// How every refusal of the raw capture folder starts: the option and the folder.
inline constexpr std::string_view RAW_OPTION_START = "--raw ";

// A re-check that could not run: the package's manifest or frames.csv is missing, unreadable
// or refused; a package a run is still writing is Stated.
[[nodiscard]] std::optional<RunRefusal> recheck_refusal(const ToolError& error);

// The ground phase of an orthomosaic: the mesh export's files, its .crd, or what its text says.
[[nodiscard]] std::optional<RunRefusal> ground_refusal(const mesh_georef::GeorefError& error);

// The renderer: the mesh export's files, the size of the image, or what its text says. A
// failure to write the products is none.
[[nodiscard]] std::optional<RunRefusal> ortho_refusal(const mesh_ortho::OrthoError& error);

// The merger: the folder of the tiles, the files in it, the folder out, or what its text says.
// A failure to read or write a file, or a number that does not read back, is none.
[[nodiscard]] std::optional<RunRefusal> merge_refusal(const objmerge::MergeError& error);

}  // namespace kestry
