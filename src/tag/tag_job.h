#pragma once

// Delivers one photo of the export into the package's images/ folder (a tagged copy, a hard
// link, or a rewrite of the export's own file followed by a link) and proves that its
// compressed image data is byte for byte the camera's.

#include "base/file_bytes.h"
#include "geo/tool_error.h"
#include "job/prep_options.h"
#include "manifest/manifest.h"
#include "project/project.h"
#include "tag/jpeg_segments.h"
#include "tag/photo_tags.h"

#include <filesystem>
#include <functional>
#include <string>

namespace kestry {

struct ImageOutcome {
  std::filesystem::path destination;  // the file in images/
  ImageRecord record;
};

// "C1_<Name>.jpg" or "C2_<Name>.jpg".
[[nodiscard]] std::string image_output_name(const Frame& frame);
// "Camera1/<Name>.jpg" or "Camera2/<Name>.jpg".
[[nodiscard]] std::string image_source_text(const Frame& frame);

// Whether the leading application segments carry this program's EXIF (Software beginning
// "kestry ") or an XMP packet that names its namespace.
[[nodiscard]] bool carries_kestry_tags(ByteSpan jpeg);

// Refuses, naming `photo`, a photo whose end-of-image marker is missing: one cut short (an
// interrupted copy from the device, a sync that stopped) keeps its headers and the start of its
// scan, so it tags and hashes like a whole one, and no decoder reads it whole. The walk passes
// over bytes already in memory; bytes after the marker (padding) are allowed.
[[nodiscard]] Result<void> check_photo_ends(const std::filesystem::path& photo, ByteSpan jpeg);

// Places `source` at `destination` by a hard link, or by a copy where no link can be made;
// true when it copied. A destination that already is the source's file is left as it is
// (it is then a link), so the source is never lost to the replacement. Io names the
// destination.
[[nodiscard]] Result<bool> link_or_copy(const std::filesystem::path& source,
                                        const std::filesystem::path& destination);

// Called by a copy or link job once its photo is delivered and its record is made, with the
// bytes the job held: `delivered` is what it placed in images/ (it hashes to the record's
// sha256 and strips to its stripped_sha256), `source` the export's photo as the job read it.
// An in-place job calls nothing: its export photo is no longer the bytes it read.
using DeliveredPhoto =
    std::function<void(const ImageOutcome& outcome, ByteSpan delivered, ByteSpan source)>;

// A worker's copy whose whole-file digest waits for the next photo's pixel-stream digest, so
// that the two are taken side by side (sha256_pair) in about two thirds of the time of one after
// the other. One per worker; the bytes held must stay as they are until the digest is taken.
class DigestPairing {
 public:
  // Told the held copy's digest (lower-case hexadecimal) once it is taken.
  using Finish = std::function<void(std::string sha256)>;

  // The digest (hexadecimal) of `stream`, with the held copy's digest taken beside it and the
  // copy finished.
  [[nodiscard]] std::string digest_beside_held(ByteSpan stream);
  // Holds back the digest of `bytes`; a copy held before is finished first.
  void hold(ByteSpan bytes, Finish finish);
  // Takes the held copy's digest alone and finishes it; nothing when none is held.
  void finish_held();

 private:
  ByteSpan held_;
  Finish finish_;
};

// What a worker lends the jobs it runs one after another.
struct ImageJobAids {
  FileBytes* source_buffer = nullptr;         // kept storage for the source photo's bytes
  TaggedPhotoBytes* tagged_buffer = nullptr;  // kept storage for the tagged photo
  const DeliveredPhoto* delivered = nullptr;  // told of each copied or linked photo
  // With a pairing, the pixel-stream digest is taken beside the held copy's digest, and a copy
  // comes back with an empty sha256 and untold: the worker holds it back (DigestPairing::hold)
  // and tells `delivered` once its digest is in.
  DigestPairing* pairing = nullptr;
  // Tests: called with the export photo's path just before an in-place job checks that the
  // photo is still the file it read and puts the tagged copy in its place.
  const std::function<void(const std::filesystem::path&)>* before_replacing = nullptr;
};

// The job for one frame. `rewrote_export`, when given, is set once the export's photo has
// been replaced by its tagged version, also when the job fails after that: the caller can
// then say which export files changed.
[[nodiscard]] Result<ImageOutcome> tag_image_job(const TagRun& run,
                                                 ImagesMode mode,
                                                 const std::filesystem::path& images_dir,
                                                 const Frame& frame,
                                                 bool* rewrote_export = nullptr,
                                                 const ImageJobAids& aids = {});

}  // namespace kestry
