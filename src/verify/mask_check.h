#pragma once

// The re-check of masks/: every mask file the manifest's mask section implies is there, is a
// one-bit grey PNG whose image data inflate to exactly its rows, and has its camera's photo
// size, so a photogrammetry tool reading it lines it up with the photos.

#include "manifest/manifest.h"
#include "verify/way_on.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestry {

// What is wrong with one mask file's bytes, or none: the PNG signature, an IHDR of `width` x
// `height` pixels of one-bit grey without interlace, chunks whose CRC holds, IDAT data that
// inflate to height rows of a filter byte (0 to 4) and (width + 7) / 8 bytes, and IEND. Memory
// stays constant whatever the file claims.
[[nodiscard]] std::optional<std::string> check_mask_png(std::span<const std::uint8_t> bytes,
                                                        std::uint32_t width,
                                                        std::uint32_t height);

// One failure text per mask file missing, unreadable or wrong, each starting with the file's
// path in the package: the rim and rim88 masks of every camera record (in every policy but
// static), every C1_/C2_ shell mask present, and as many masks in masks/ground/ and
// masks/per-frame/ as the section says were written, each of its camera's size. None without a
// mask section, and none for a dry run, which writes no mask.
[[nodiscard]] std::vector<Finding> check_mask_files(const std::filesystem::path& package,
                                                    const Manifest& manifest);

}  // namespace kestry
