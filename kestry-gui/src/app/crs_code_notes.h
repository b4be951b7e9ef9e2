#pragma once

// The coordinate-system code of the Ortho form held against the built-in grid registry: the
// code the scan's own zone publishes for the unit a run delivers, and what a typed code
// means next to it.

#include "app/form_note.h"
#include "app/forms.h"
#include "app/mesh_readout.h"
#include "geo/core_types.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The unit a run delivers for the choice, against which a typed code is checked: a ground
// choice's own; as scanned, the mesh's unit, metres for a local frame. None while the mesh's
// unit is not recognised, so nothing can be checked.
[[nodiscard]] std::optional<GridUnit> delivered_unit(MeshUnitState state, CoordinateMode mode);

// "On the ground, metres" and its two siblings: the choice that delivers `unit`.
[[nodiscard]] std::string_view ground_choice_label(GridUnit unit);

// The EPSG code of the scan's .crd zone in the unit the choice delivers (for AsScanned the
// mesh's own unit, else the job's delivery unit); none without a .crd system, without a
// matching zone, or when the zone publishes no code in that unit.
[[nodiscard]] std::optional<std::uint32_t> lookup_crs_code(const MeshReadout& readout,
                                                           CoordinateMode mode);

// Why `code` does not suit a run that delivers `delivered`, and what to type or choose
// instead; none when the code is in that unit or the registry does not hold it.
[[nodiscard]] std::optional<std::string> crs_code_message(GridUnit delivered, std::uint32_t code);

// The refusal of the form's typed code that the run would give, from the same checks the
// renderer makes (through PROJ's database: a projected grid in the unit delivered, the very
// system the products are in, or, for a mesh in the scanner's own frame, a grid whose area
// of use holds it); none when the run would take the code or there is nothing to hold it to.
[[nodiscard]] std::optional<std::string> crs_code_refusal(const std::optional<MeshReadout>& readout,
                                                          CoordinateMode mode,
                                                          std::string_view epsg);

// What an As scanned run does with a mesh whose metadata.xml names its system by a code EPSG
// has deprecated, given the code box's `epsg`: the run's own line, or its refusal of the code
// typed. None for any other mesh or choice, and while the box holds no code at all. Asks PROJ
// where the mesh lies on each reading, which takes milliseconds: the window asks it off its
// thread (judge_code).
using DeprecatedRun = std::optional<std::expected<std::string, std::string>>;
[[nodiscard]] DeprecatedRun deprecated_declared_run(const std::optional<MeshReadout>& readout,
                                                    CoordinateMode mode,
                                                    std::string_view epsg);

// Whether deprecated_declared_run has something to say for the same inputs, at once: the
// readout holds a deprecated code only where PROJ found it so, and nothing else asks PROJ.
[[nodiscard]] bool says_deprecated_declared_run(const std::optional<MeshReadout>& readout,
                                                CoordinateMode mode,
                                                std::string_view epsg);

// Whether `code`, which the window chose itself, may label a run As scanned: only when PROJ
// finds it the very system metadata.xml declares for the mesh's numbers.
[[nodiscard]] bool as_scanned_code_holds(const MeshReadout& readout, std::uint32_t code);

// The code an As scanned run is started with when none is typed: `as_scanned_code` where it
// holds; none otherwise, and the renderer names the mesh's system by the code PROJ finds for
// it, or spells it out.
[[nodiscard]] std::optional<std::uint16_t> as_scanned_start_code(
    const std::optional<MeshReadout>& readout);

// The note under the code field for the form's `epsg` text, or none.
[[nodiscard]] std::optional<FormNote> crs_code_note(const std::optional<MeshReadout>& readout,
                                                    CoordinateMode mode,
                                                    std::string_view epsg);

// A typed code, and a code EPSG has deprecated that metadata.xml declares, held to the run's
// own checks for the form's coordinates choice and code box.
struct CodeJudgement {
  std::optional<std::string> refusal;  // crs_code_refusal's, or none
  DeprecatedRun deprecated_run;        // deprecated_declared_run's
  // A code the run takes over a mesh in the scanner's own frame, as scanned: the run's own
  // closing lines for the mesh's origin (the system the products carry, where it lies on it),
  // and the warning the run ends with where that lies far past the code's area of use.
  std::vector<std::string> place;
  std::optional<std::string> warning;

  friend bool operator==(const CodeJudgement&, const CodeJudgement&) = default;
};

// The judgement of `epsg` for a run of `mode` over the mesh `readout` describes, made here and
// now: what the window makes off its thread once per key.
[[nodiscard]] CodeJudgement judge_code(const std::optional<MeshReadout>& readout,
                                       CoordinateMode mode,
                                       std::string_view epsg);

// The same with the code's judgement made already, or none while it is being made, which the
// note then says.
[[nodiscard]] std::optional<FormNote> crs_code_note(const std::optional<MeshReadout>& readout,
                                                    CoordinateMode mode,
                                                    std::string_view epsg,
                                                    const std::optional<CodeJudgement>& judged);

// The note under the code field while the code typed is being judged.
[[nodiscard]] std::string code_checking_note(std::uint32_t code);

// The As scanned note while what the run does with metadata.xml's deprecated `code` is being
// judged.
[[nodiscard]] std::string deprecated_checking_note(std::uint32_t code);

// What leads the whole command line a note gives.
inline constexpr std::string_view COMMAND_LINE_LEAD = "run this command line: ";

// A note's way for mesh-ortho on the command line, which the notes give as "run mesh-ortho with
// this form's options and" the way's options, as the whole command line the form would start
// with those options after it, so that it can be copied and runs as printed: the words say "run
// this command line: mkdir -p OUT && mesh-ortho --input ...", making the form's folder out first
// as Start does, and the note keeps that line in its `command_line`. The note as it is where it
// gives no such way, or where the form's options make no command line.
[[nodiscard]] FormNote with_form_command_line(
    FormNote note,
    const OrthoForm& form,
    const std::optional<MeshReadout>& readout,
    const std::optional<std::filesystem::path>& program_folder);

}  // namespace kestry
