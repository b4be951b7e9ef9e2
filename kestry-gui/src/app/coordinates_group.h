#pragma once

// What the Ortho form's coordinates group says about the scan before any run: which zone the
// scan was configured for and which code a run writes, what changes with the unit chosen, and
// the notes under the GNSS folder. Built anew each frame from the readout; reads no file.

#include "app/crs_code_notes.h"
#include "app/form_note.h"
#include "app/forms.h"
#include "app/mesh_readout.h"
#include "geo/core_types.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The four choices in display order.
inline constexpr std::array<CoordinateMode, 4> COORDINATE_MODES = {CoordinateMode::AsScanned,
                                                                   CoordinateMode::GroundUsFeet,
                                                                   CoordinateMode::GroundMetres,
                                                                   CoordinateMode::GroundIntlFeet};

// "As scanned (no map coordinates)", "On the ground, US survey feet", ... As scanned says what
// the export's own coordinates are where the readout knows: an export in map coordinates
// keeps them as scanned.
[[nodiscard]] std::string_view coordinate_mode_label(
    CoordinateMode mode, const std::optional<MeshReadout>& readout = std::nullopt);

// The unit of the heights a run writes; none without a readout or with a mesh unit that is not
// known.
[[nodiscard]] std::optional<GridUnit> height_unit_of(const std::optional<MeshReadout>& readout,
                                                     CoordinateMode mode);

// Why a run cannot put the mesh on the ground in `mode`: every ground choice places the mesh by
// the grid its .crd names, so a readout without a usable .crd, or a zone the grid registry
// does not match, stops it. The readout's own words; none for As scanned, without a readout,
// and when the placement can be made.
[[nodiscard]] std::optional<std::string> ground_placement_problem(
    const std::optional<MeshReadout>& readout, CoordinateMode mode);

// metadata.xml declares one registry system and the .crd's zone is another: what each is
// called, for the form's note and choice. Both codes are looked up in the grid registry, so
// two codes of one zone (another unit, another datum realisation) are the same zone.
struct SystemDisagreement {
  std::string crd;       // the .crd's zone, with the code a run would write
  std::string declared;  // metadata.xml's system, "EPSG:n, label"
  std::uint32_t declared_code = 0;

  friend bool operator==(const SystemDisagreement&, const SystemDisagreement&) = default;
};

// None without a readout or a .crd zone, for As scanned on a mesh without coordinates of its
// own (nothing to label), when metadata.xml declares no code the registry knows, and when the
// declared code is one of the .crd zone's.
[[nodiscard]] std::optional<SystemDisagreement> system_disagreement(
    const std::optional<MeshReadout>& readout, CoordinateMode mode);

// The unit the products are labelled in: a ground choice's own; as scanned, the mesh's own
// unit when it carries coordinates of its own, else none.
[[nodiscard]] std::optional<GridUnit> labelled_unit(const std::optional<MeshReadout>& readout,
                                                    CoordinateMode mode);

// The code that labels a ground run's products instead of the .crd zone's: metadata.xml's,
// when the two disagree and the user chose it.
[[nodiscard]] std::optional<std::uint32_t> declared_label_code(
    const std::optional<MeshReadout>& readout, CoordinateMode mode);

// As scanned, the .crd's zone chosen over another system metadata.xml declares: the mesh's own
// numbers are kept, and the .crd's grid in the mesh's unit labels both the GeoTIFF and the
// .prj, which the ground phase does in that unit.
[[nodiscard]] bool crd_labels_as_scanned(const std::optional<MeshReadout>& readout,
                                         CoordinateMode mode);

// The .crd's zone picked to label a mesh whose numbers metadata.xml declares in another
// system: the refusal, naming both, that keeps the run from starting; none otherwise.
[[nodiscard]] std::optional<std::string> crd_label_refusal(
    const std::optional<MeshReadout>& readout, CoordinateMode mode);

// The code the window would pick for an As scanned run when none is typed (it is passed only
// where `as_scanned_start_code` holds it to the mesh's own system): the code metadata.xml
// declares (its "EPSG:n" or its WKT's AUTHORITY) when the table holds it in the mesh's own
// unit, else the .crd zone's in that unit; where the two name different zones, the code of the
// system the user picked. None for a mesh without coordinates of its own, while the pick is
// still to make, and where the .crd's pick places the run (the ground phase labels it).
[[nodiscard]] std::optional<std::uint32_t> as_scanned_code(
    const std::optional<MeshReadout>& readout);

// The readout line, then the unit notes (none without a readout); the code field follows. A
// readout line that says why the mesh cannot be placed is emphasised under a ground choice,
// which it stops, and plain under As scanned, which needs no .crd. `epsg`: the code box's
// text; a code typed there that the run takes is the one the readout line says is written.
[[nodiscard]] std::vector<FormNote> coordinates_readout_notes(
    const std::optional<MeshReadout>& readout, CoordinateMode mode, std::string_view epsg = {});
// The same with the code's judgement made already (judge_code), or none while it is being
// made: the line then names what the choice gives until the run is known to take it.
[[nodiscard]] std::vector<FormNote> coordinates_readout_notes(
    const std::optional<MeshReadout>& readout,
    CoordinateMode mode,
    std::string_view epsg,
    const std::optional<CodeJudgement>& judged);

// Where the job's delivery unit, which the ground choice proposed is in, comes from: the job's
// own .cpr and the unit it writes, or that none states it. None without a readout.
[[nodiscard]] std::optional<FormNote> delivery_unit_note(const std::optional<MeshReadout>& readout);

// Under the GNSS folder field of a ground choice, or in its place for AsScanned: where the
// placement comes from, and the receiver's accuracy only when its log places the mesh. `epsg`:
// the code box's text; a code typed there labels an As scanned run in place of the one the
// note would name.
[[nodiscard]] std::vector<FormNote> scan_frame_notes(const std::optional<MeshReadout>& readout,
                                                     CoordinateMode mode,
                                                     std::string_view epsg = {});
// The same with the code's judgement made already (judge_code), or none while it is being
// made: As scanned, what the run does with a deprecated code metadata.xml declares is then
// said to be being checked.
[[nodiscard]] std::vector<FormNote> scan_frame_notes(const std::optional<MeshReadout>& readout,
                                                     CoordinateMode mode,
                                                     std::string_view epsg,
                                                     const std::optional<CodeJudgement>& judged);

// The weak note under the height-cut field.
[[nodiscard]] std::string height_cut_note(std::optional<GridUnit> unit);

}  // namespace kestry
