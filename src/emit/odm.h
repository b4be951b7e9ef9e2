#pragma once

// The two files of the odm target: packages/odm/cameras.json (the lens of each camera as an
// OpenSfM fisheye_opencv override, keyed by the id OpenSfM builds from the EXIF) and
// packages/odm/geo.txt (the projection line, then one camera station per photo), with their
// re-reads.

#include "emit/carrier.h"
#include "emit/carrier_check.h"
#include "emit/expected_frames.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

inline constexpr std::string_view ODM_CAMERAS_LABEL = "odm/cameras.json";
inline constexpr std::string_view ODM_GEO_LABEL = "odm/geo.txt";

// "chcnav zo7 {serial} {C1|C2} {width} {height} fisheye_opencv 0.85", lower-cased: the id
// OpenSfM builds from the EXIF Make and Model the tagging step writes.
[[nodiscard]] std::string odm_camera_id(const Project& project, const Camera& camera);

// The whole text of cameras.json, or the refusal that keeps it from being written.
[[nodiscard]] Result<std::string> odm_cameras_text(const EmitContext& context);

[[nodiscard]] Result<std::vector<std::filesystem::path>> write_odm_cameras(
    const EmitContext& context, const std::filesystem::path& package_root);

[[nodiscard]] Result<CarrierCheck> reread_odm_cameras(const ExpectedFrames& expected,
                                                      const std::filesystem::path& path);

// The proj4 line naming the projected grid of the georeference (always in metres), or Refused
// when the project has no projected CRS.
[[nodiscard]] Result<std::string> odm_projection_line(const Georeference& georeference);

// The refusal of geo.txt in a run that delivers no images/ folder (--images none), else none.
// The README prints the same text.
[[nodiscard]] std::optional<std::string> odm_geo_images_refusal(ImagesMode mode);

// The whole text of geo.txt, or the refusal that keeps it from being written.
[[nodiscard]] Result<std::string> odm_geo_text(const EmitContext& context);

[[nodiscard]] Result<std::vector<std::filesystem::path>> write_odm_geo(
    const EmitContext& context, const std::filesystem::path& package_root);

[[nodiscard]] Result<CarrierCheck> reread_odm_geo(const ExpectedFrames& expected,
                                                  const std::filesystem::path& path);

}  // namespace kestry
