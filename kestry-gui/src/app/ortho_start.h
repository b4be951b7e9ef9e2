#pragma once

// The Ortho start: the renderer's argument list from the Ortho form, exactly as a user would
// type it after "mesh-ortho", parsed with the renderer's own options, and the run started on
// its thread.

#include "app/app.h"
#include "app/crs_code_notes.h"
#include "app/mesh_readout.h"
#include "runner/ortho_ground.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// Empty: none (all cores); a whole number above zero; else the message.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> check_cores(
    std::string_view text);

// Empty: none; 3 to 6 digits below 65536; else the message.
[[nodiscard]] std::expected<std::optional<std::uint16_t>, std::string> check_crs_code(
    std::string_view text);

// Whether a word is "--units" or begins with "--units=".
[[nodiscard]] bool find_units_option(const std::vector<std::string_view>& words);

// The arguments after "mesh-ortho" for the form, or the first problem's message.
// `found_code`: the code of the export's zone in its own unit, when one is known.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> ortho_arguments(
    const OrthoForm& form, MeshUnitState state, std::optional<std::uint16_t> found_code);

// The ground request of the form: none for As scanned; for a ground mode, the export and GNSS
// folders, the typed code and the unit asked for, or the message that refuses the start (a
// mesh without a readable coordinate system of its own needs the GNSS folder). `label_code`:
// metadata.xml's code, when the user chose it over the .crd's zone to label the products.
// `crd_labels_as_scanned`: As scanned with the .crd's zone chosen over metadata.xml's system,
// which the ground phase labels in the mesh's own unit, its numbers unchanged.
[[nodiscard]] std::expected<std::optional<OrthoGround>, std::string> ortho_ground_request(
    const OrthoForm& form,
    MeshUnitState state,
    std::optional<std::uint32_t> label_code = std::nullopt,
    bool crd_labels_as_scanned = false);

// What a ground choice lacks for the run, as the start refuses it and Start says beforehand:
// a mesh the run cannot place (no usable .crd), one placed from the GNSS log with the GNSS
// folder left empty, or metadata.xml and the .crd naming different systems with no pick
// made. None for As scanned and when the run can go on.
[[nodiscard]] std::optional<std::string> ortho_ground_reason(
    const std::optional<MeshReadout>& readout, const OrthoForm& form);
// The same with the typed code's judgement made already (judge_code), or none while it
// is being made, which Start then waits for (CODE_CHECKING_WAIT).
[[nodiscard]] std::optional<std::string> ortho_ground_reason(
    const std::optional<MeshReadout>& readout,
    const OrthoForm& form,
    const std::optional<CodeJudgement>& judged);

inline constexpr std::string_view CODE_CHECKING_WAIT =
    "Start waits while Kestry checks the coordinate system code.";

// Starts the Ortho run, or says in the status line why not. Does nothing while a run is
// active.
// What the outcome of an Ortho run of `form` over the mesh `readout` describes says of its
// products: whether they land on a map, and whether a ground choice could place the mesh.
[[nodiscard]] OrthoRunFacts ortho_run_facts(const std::optional<MeshReadout>& readout,
                                            const OrthoForm& form);

void start_ortho_run(App& app);

}  // namespace kestry
