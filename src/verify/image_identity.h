#pragma once

// The delivered photos' bytes: against the manifest's image records and the two SHA256SUMS
// files when this run wrote them, or byte for byte against the export's own files when no
// record vouches for them. Either way only the leading APPn run may differ from the device's
// file; the entropy-coded scan must be the one the device produced.

#include "base/file_bytes.h"
#include "emit/carrier_check.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"
#include "tag/jpeg_segments.h"
#include "verify/export_place.h"
#include "verify/prep_replay.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

inline constexpr std::string_view AGAINST_MANIFEST_LABEL = "images/*.jpg (against the manifest)";
inline constexpr std::string_view BYTE_IDENTITY_LABEL = "images/*.jpg (byte identity)";

// What the checks of one image record that need its bytes found.
struct ImageRecordCheck {
  CarrierCheck check;
  bool counted = false;  // the package held a readable photo under the record's name
  // In place: the manifest says the photo is a hard link to the export's, and the two paths now
  // name two files (the package or its export was copied). Said once for all such photos.
  bool unlinked = false;
  bool unlinked_bytes_agree = false;  // and the two files still hold the same bytes
  // The export's photo was looked at and is not the one the run read (or could not be read).
  bool export_photo_differs = false;
  // The export's photo is missing or its pixels are not the ones the run read, so that a run on
  // the export would read it otherwise; with the folder that still holds it as the run read it
  // under the same name (the original of a site folder copied whole), when there is one.
  bool export_photo_not_as_read = false;
  std::optional<std::filesystem::path> intact_at;
  // The package's photo is there and is not the one the run delivered.
  bool package_photo_changed = false;
  // The ways on of the check's failures, by their index there.
  std::vector<FailureWayOn> ways;
  // In place: another program changed the tags of the export's photo, and this package's image,
  // linked back in its place by one command, gives them back. Said once for all the photos whose
  // tags changed alike (`why`), their commands one to a line, however many there are.
  struct Relink {
    std::string why;
    PutBackCommand step;
    // The finding said for this photo when it is the only one.
    Finding alone;
  };
  std::optional<Relink> relink;
};

// What a re-check learns from the identity check besides its failures.
struct ImageCheckFindings {
  // Some photo of the export folder was found not to be the one the run read.
  bool export_photos_differ = false;
  // Some photo of images/ is there with other bytes than the run delivered: a run into the
  // package's folder does not write over it.
  bool package_photo_changed = false;
  // The export's photos a run on the export would read otherwise than the first run read them,
  // each under the export folder, with the folder that still holds it as read where known.
  std::vector<CopyDiffers> not_as_read;
  // The ways on of the check's failures, by their index there (merge_carrier_check).
  std::vector<FailureWayOn> ways;
};

// The bytes the images stage held as it delivered a copied or linked photo: `delivered` hashes
// to the record's sha256 and strips to its stripped_sha256; `source` is the export's photo as
// the stage read it.
struct DeliveredBytes {
  ByteSpan delivered;
  ByteSpan source;
};

// A failure naming the photo `name` when no end-of-image marker closes `jpeg`: it was cut
// short, and the digests alone would pass it, since they were taken of the same cut bytes.
void check_photo_whole(CarrierCheck& check, std::string_view name, ByteSpan jpeg);

// The checks of one record that need the photo's bytes, made as soon as the photo is
// delivered, beside the photos still being written. The package's photo is read back (into
// `scratch`, kept for the next photo) and compared with the bytes the stage hashed, which
// proves both its digests without hashing it again; the export's photo is the source the stage
// has just read, so it is not read a second time. Not for in-place runs, whose export photo is
// no longer the one the stage read.
[[nodiscard]] ImageRecordCheck check_delivered_image(const ImageRecord& record,
                                                     const std::filesystem::path& images,
                                                     const std::filesystem::path& export_folder,
                                                     DeliveredBytes bytes,
                                                     FileBytes& scratch);

// The checks made at delivery, by image name.
using DeliveredImageChecks = std::map<std::string, ImageRecordCheck, std::less<>>;

// Every image record against its photo, the published digests and, when the export folder is
// reachable, the export's file; then every photo no record names. Photos are read and hashed
// on the current pool, each file once; findings are kept in manifest order. A record whose
// photo was checked at delivery (`delivered`) without a finding is not read again: only the
// published lists are held against it. Errors: a SHA256SUMS file that exists but cannot be
// read, an images folder that cannot be listed. `place`, on a re-check: where the export was
// looked for, which the failure of an export that is not reachable names; `manifest`, on a
// re-check: the package's, whose recorded options a command that makes the package again
// asks for. `export_photos_differ`, when given, is set to whether some photo of the export
// folder was found not to be the one the run read.
[[nodiscard]] Result<CarrierCheck> check_images_against_manifest(
    const std::filesystem::path& images,
    const std::filesystem::path& export_folder,
    const ImagesSection& section,
    const DeliveredImageChecks* delivered = nullptr,
    const ExportPlace* place = nullptr,
    const Manifest* manifest = nullptr,
    ImageCheckFindings* findings = nullptr);

// Every C1_/C2_ photo against Camera1/Camera2 of the export: the bitstream after the leading
// APPn run must be the source's, by both strippers, and the file must hash to what
// SHA256SUMS.txt publishes. Errors as above.
[[nodiscard]] Result<CarrierCheck> check_jpeg_byte_identity(
    const std::filesystem::path& images, const std::filesystem::path& export_folder);

}  // namespace kestry
