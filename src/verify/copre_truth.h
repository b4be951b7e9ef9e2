#pragma once

// The truth of a re-check when the export can still be reached: CoPre's own .PosC files,
// Metashape.txt and .PosL, read afresh with every column text kept exactly as written, so a
// carrier that claims to copy a value digit for digit is held to the very characters.

#include "emit/expected_frames.h"
#include "geo/tool_error.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The files a re-read takes the truth from: each camera's .PosC (Camera1's, then Camera2's) and
// Scanner1's .PosL; none where there is none to read.
struct CopreTruthFiles {
  std::array<std::optional<std::filesystem::path>, 2> posc;
  std::optional<std::filesystem::path> posl;
};

// `recorded`'s files (those a run is known to have read), and for each one it lacks the file
// the export reader takes from the export as it is now (posc_name_ending, POSL_NAME_ENDING):
// none for a folder that is missing or holds no such file; the reader's refusal for a folder
// that holds more than one; Io for a folder that cannot be listed.
[[nodiscard]] Result<CopreTruthFiles> find_copre_truth_files(
    const std::filesystem::path& export_dir, const CopreTruthFiles& recorded = {});

// Camera1's then Camera2's .PosC rows from `files`, sorted by camera and GPSTime; each camera's
// Metashape.txt rows; the .PosL's samples. A named file that is not a regular file now (gone,
// a folder) gives no frames or no samples: the caller, which knows what the run read from it,
// says so. Refused when no camera gives a .PosC; UnitMismatch when the two cameras' units
// differ.
[[nodiscard]] Result<ExpectedFrames> reread_copre_truth(const std::filesystem::path& export_dir,
                                                        const CopreTruthFiles& files);

// The truth from the files find_copre_truth_files finds with nothing recorded.
[[nodiscard]] Result<ExpectedFrames> reread_copre_truth(const std::filesystem::path& export_dir);

// Rows of 7 texts; the first line is a header whatever it holds, blank lines are skipped.
[[nodiscard]] Result<std::vector<std::array<std::string, 7>>> read_metashape_txt(
    const std::filesystem::path& path);

// Stable: Camera1 before Camera2, then GPSTime ascending by the values' 64-bit patterns.
void sort_truth_frames(std::vector<ExpectedFrame>& frames);

}  // namespace kestry
