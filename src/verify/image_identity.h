#pragma once

// The delivered photos' bytes: against the manifest's image records and the two SHA256SUMS
// files when this run wrote them, or byte for byte against the export's own files when no
// record vouches for them. Either way only the leading APPn run may differ from the device's
// file; the entropy-coded scan must be the one the device produced.

#include "emit/carrier_check.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"

#include <filesystem>
#include <string_view>

namespace kestry {

inline constexpr std::string_view AGAINST_MANIFEST_LABEL = "images/*.jpg (against the manifest)";
inline constexpr std::string_view BYTE_IDENTITY_LABEL = "images/*.jpg (byte identity)";

// Every image record against its photo, the published digests and, when the export folder is
// reachable, the export's file; then every photo no record names. Photos are read and hashed
// on the current pool, each file once; findings are kept in manifest order. Errors: a SHA256SUMS
// file that exists but cannot be read, an images folder that cannot be listed.
[[nodiscard]] Result<CarrierCheck> check_images_against_manifest(
    const std::filesystem::path& images,
    const std::filesystem::path& export_folder,
    const ImagesSection& section);

// Every C1_/C2_ photo against Camera1/Camera2 of the export: the bitstream after the leading
// APPn run must be the source's, by both strippers, and the file must hash to what
// SHA256SUMS.txt publishes. Errors as above.
[[nodiscard]] Result<CarrierCheck> check_jpeg_byte_identity(
    const std::filesystem::path& images, const std::filesystem::path& export_folder);

}  // namespace kestry
