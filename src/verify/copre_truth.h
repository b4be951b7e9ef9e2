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

// Camera1's then Camera2's .PosC rows (each camera's first .posc in path order, any case),
// sorted by camera and GPSTime; the Metashape.txt rows; the first .posl of Scanner1. Refused
// when neither camera holds a .PosC; UnitMismatch when the two cameras' units differ.
[[nodiscard]] Result<ExpectedFrames> reread_copre_truth(const std::filesystem::path& export_dir);

// Rows of 7 texts; the first line is a header whatever it holds, blank lines are skipped.
[[nodiscard]] Result<std::vector<std::array<std::string, 7>>> read_metashape_txt(
    const std::filesystem::path& path);

// White-space tokens of one line, one at a time.
struct TokenCursor {
  std::string_view rest;
};
// The next token's name: the text before its first '(' (the whole token when it has none),
// ASCII lowered; none at the end of the line.
[[nodiscard]] std::optional<std::string> header_token_name(TokenCursor& tokens);

// Stable: Camera1 before Camera2, then GPSTime ascending by the values' 64-bit patterns.
void sort_truth_frames(std::vector<ExpectedFrame>& frames);

}  // namespace kestry
