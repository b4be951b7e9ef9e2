#pragma once

// CoPre's own Metashape.txt against the .PosC it was derived from and against the package's
// Metashape reference CSVs. One digit comparison proves unit, frame, Euler convention and the
// pairing of images to rows at once; nothing is reported from here, only flags.

#include "emit/expected_frames.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kestry {

struct MetashapeTxtProof {
  bool bit_equal = true;  // every row re-derives digit for digit, and every row found its frame
  bool text_identical = false;  // every paired row's six texts stand byte for byte in its CSV line
  std::uint64_t rows_checked = 0;  // rows paired with a frame
  // When bit_equal is false: the first row that failed, its field, the text and the value the
  // .PosC derives, so that a failed proof says where.
  std::string mismatch;
};

// Never fails: an unreadable CSV, a row without a frame or a differing text only clears a flag.
// An empty `package` proves Metashape.txt against the .PosC alone, before any package is written.
[[nodiscard]] MetashapeTxtProof check_metashape_txt(const ExpectedFrames& expected,
                                                    const std::filesystem::path& package);

}  // namespace kestry
