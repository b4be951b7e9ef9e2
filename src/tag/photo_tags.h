#pragma once

// The tags of one photo from the run's records: the facts the EXIF and XMP writers take, the
// two payloads, and the tagged photo.

#include "base/progress.h"
#include "geo/tool_error.h"
#include "georef/frame_values.h"
#include "georef/identify.h"
#include "project/project.h"
#include "tag/exif_writer.h"
#include "tag/jpeg_segments.h"
#include "tag/tagged_jpeg.h"
#include "tag/xmp_writer.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kestry {

// What photo tagging reads of a run.
struct TagRun {
  const Project* project = nullptr;
  const Georeference* georeference = nullptr;
  std::string tool_version;           // the run stamp's
  std::string input_digest;           // the run stamp's, 64 lower-case hexadecimal digits
  bool alt_ellipsoidal = false;       // --alt ellipsoidal
  bool datum_wgs84 = false;           // --datum wgs84
  FrameProgress* progress = nullptr;  // counts the photos delivered, when given
  // An in-place run holds the export's lock: no other run rewrites its photos meanwhile, so a
  // temporary file of ours beside them is a killed run's and goes.
  bool export_held = false;
};

// "ZO7 {DevSN or project name} {C1|C2}".
[[nodiscard]] std::string exif_model_text(const Project& project, CameraId camera);

[[nodiscard]] Result<ExifFacts> gather_exif_facts(const TagRun& run, const Frame& frame);
[[nodiscard]] Result<XmpFacts> gather_xmp_facts(const TagRun& run,
                                                const Frame& frame,
                                                std::string_view source_pixels_sha256);

// The EXIF APP1 payload of the frame's photo.
[[nodiscard]] Result<std::vector<std::uint8_t>> build_exif_payload(const TagRun& run,
                                                                   const Frame& frame);
// The XMP APP1 payload of the frame's photo; the digest is the source's APPn-stripped SHA-256.
[[nodiscard]] Result<std::vector<std::uint8_t>> build_xmp_packet(
    const TagRun& run, const Frame& frame, std::string_view source_pixels_sha256);

// The tagged photo: both payloads first (their failures come first), then the assembly.
// build_tagged_jpeg_into assembles it into `out`, whose storage is kept.
[[nodiscard]] Result<void> build_tagged_jpeg_into(const TagRun& run,
                                                  const Frame& frame,
                                                  ByteSpan source,
                                                  std::string_view source_digest,
                                                  TaggedPhotoBytes& out);
[[nodiscard]] Result<std::vector<std::uint8_t>> build_tagged_jpeg(const TagRun& run,
                                                                  const Frame& frame,
                                                                  ByteSpan source,
                                                                  std::string_view source_digest);

}  // namespace kestry
