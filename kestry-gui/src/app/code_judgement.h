#pragma once

// The Ortho form's typed coordinate system code held to the run's own checks (judge_code) off
// the window's thread. A code whose grid's area lies far from a mesh with no system of its own
// has PROJ's database searched for every grid that holds the numbers, which takes seconds; even
// a code the run takes costs tens of milliseconds, and what the run does with a code EPSG has
// deprecated that metadata.xml declares as much: too much for every frame. The code is judged
// once per key (the mesh readout, the coordinates choice, the label picked, the code typed)
// once the key has been still for a moment, and the judgement stands until the key changes.

#include "app/app.h"
#include "app/crs_code_notes.h"
#include "app/form_note.h"

#include <optional>
#include <string>
#include <vector>

namespace kestry {

// The key of the judgement the Ortho form asks for now.
[[nodiscard]] std::string code_judgement_key(const App& app);

// The judgement of the Ortho form's code for the form and readout on show; none while it is
// being made. Where nothing asks PROJ (no code typed, or a text that is no code, and no code
// EPSG deprecated in metadata.xml), it is made at once.
[[nodiscard]] std::optional<CodeJudgement> code_judgement_of(const App& app);

// Takes a judgement once it is made; starts the one the Ortho form asks for once its key has
// been still for FOLDER_CHECK_PAUSE. Only while the Ortho screen is shown.
void refresh_code_judgement(App& app);

// The Ortho form's notes as a frame draws them, each read with the judgement held for the form
// on show (none while it is being made), so that no frame asks PROJ: the readout lines under
// the coordinates choices, the note under the code box and the notes under the choice, a note's
// way on the command line given as the whole command line.
[[nodiscard]] std::vector<FormNote> ortho_readout_notes(const App& app);
[[nodiscard]] std::optional<FormNote> ortho_code_note(const App& app);
[[nodiscard]] std::vector<FormNote> ortho_scan_frame_notes(const App& app);

}  // namespace kestry
