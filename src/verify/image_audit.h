#pragma once

// The EXIF and XMP tags of the delivered photos, re-read from images/ and held against the
// frames: the GPS position as ground distances, the latitude on the writer's rational lattice,
// the XMP copies of the .PosC texts digit for digit, and the XMP rotation.

#include "emit/carrier_check.h"
#include "emit/expected_frames.h"
#include "geo/tool_error.h"
#include "verify/way_on.h"

#include <cstdint>
#include <filesystem>

namespace kestry {

// The north-south length of half a step of 1e-7 arcseconds, doubled: the lattice tolerance.
inline constexpr double LATITUDE_QUANTUM_M = 3.080077568733769e-06;

struct ImageAudit {
  std::uint64_t images_checked = 0;    // files read that named a frame
  std::uint64_t images_with_exif = 0;  // of those, with an EXIF APP1 in the leading run
  std::uint64_t images_with_xmp = 0;   // of those, with an XMP APP1 in the leading run
  double worst_geodetic_m = 0.0;
  double worst_altitude_m = 0.0;
  double worst_rotation_deg = 0.0;
  double quantum_m = LATITUDE_QUANTUM_M;
};

struct ImageAuditResult {
  CarrierCheck check;  // "images/*.jpg (EXIF + XMP)"
  ImageAudit audit;
  // The way on of each photo that leads out of the package, by its failure's index in `check`:
  // the file the run wrote is put back (a re-check fills in the run it offers instead).
  std::vector<FailureWayOn> ways;
};

inline constexpr std::string_view IMAGE_AUDIT_LABEL = "images/*.jpg (EXIF + XMP)";

// `tagged`: the photos are meant to carry this run's tags, so a photo without them fails. A
// photo that is a link out of the package (images/'s parent) fails and is not read, but for a
// link into `links_may_reach` when that is given (the export of a link-mode package). The only
// error is the folder listing's.
[[nodiscard]] Result<ImageAuditResult> audit_image_tags(
    const ExpectedFrames& expected,
    const std::filesystem::path& images,
    bool tagged,
    const std::filesystem::path* links_may_reach = nullptr);

}  // namespace kestry
