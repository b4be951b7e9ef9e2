#pragma once

#include "geo/tool_error.h"
#include "tag/xmp_reader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The program's own XMP namespace (prefix Kestry).
inline constexpr std::string_view KESTRY_XMP_NAMESPACE = "https://kestry.app/ns/1.0/";

// The fixed text of Kestry:RotationConvention.
inline constexpr std::string_view XMP_ROTATION_CONVENTION =
    "R_cam_to_ENU, row-major, OpenCV camera axes (x right, y down, z optical): it maps a "
    "camera-frame vector into the CRS named by Kestry:Crs. R_cam_to_ENU = Rz(-Heading) "
    "Rx(Pitch) Ry(Roll), and Rx(omega) Ry(phi) Rz(kappa) = R_cam_to_ENU * diag(1, -1, -1).";

// Everything the XMP packet of one photo says, gathered from the run before any text is
// built. Texts copied from the .PosC row are kept exactly as read.
struct XmpFacts {
  std::array<std::array<double, 3>, 3> r{};  // camera-to-ENU rotation, r[row][column]
  std::string tool_version;                  // the run stamp's
  std::string run_input_digest;
  std::string camera;  // "C1" or "C2"
  std::string source_pixels_sha256;
  std::string crs;       // "EPSG:6440" or "local"
  std::string crs_name;  // the CRS's name or "local frame"
  std::string epsg;      // "6440" or "local"
  bool datum_asserted_wgs84 = false;
  std::string georeference_class;  // "A", "B" or "C"
  std::string linear_unit;         // "metre" or "US survey foot"
  bool altitude_is_ellipsoidal = false;
  // The .PosC texts: Name, GPSTime, Easting, Northing, Height, Latitude, Longitude, H_Ell,
  // Roll, Pitch, Heading, Phi, Omega, Kappa; and the whole row.
  std::array<std::string, 14> posc{};
  std::string posc_row;
  std::string gnss_fix_class;
  std::optional<double> turn_rate_deg_per_s;
  std::optional<double> geoid_separation_m;  // applied to the altitudes
  std::string geoid_source;
};

// The GNSS fix class name of a GGA fix quality: "invalid", "single", "dgps", "unknown",
// "rtk-fixed", "rtk-float"; "unknown" for 6 and above.
[[nodiscard]] std::string_view gnss_fix_class_name(std::uint8_t quality);

// The name of the most frequent quality (ties to the higher code); "unknown" for none.
[[nodiscard]] std::string_view dominant_gnss_fix_class(std::span<const std::uint8_t> qualities);

// "ELLIPSOIDAL" / "ORTHOMETRIC" from "ellipsoidal" / "orthometric".
[[nodiscard]] std::string uppercase_height_kind(std::string_view kind);

// The value escaped for a double-quoted XML attribute; refused when it holds a control
// character XML 1.0 cannot carry. The name serves the message only. Not xml_escape: an
// attribute value must keep tab, LF and CR as character references and invalid UTF-8 as U+FFFD.
[[nodiscard]] Result<std::string> xmp_escape_value(std::string_view name, std::string_view value);

// The property list in packet order.
[[nodiscard]] Result<XmpProperties> build_xmp_properties(const XmpFacts& facts);

// The XMP APP1 payload (identifier included) of one packet holding these properties as
// attributes of its rdf:Description element.
[[nodiscard]] Result<std::vector<std::uint8_t>> build_xmp_payload(std::string_view tool_version,
                                                                  const XmpProperties& properties);

// build_xmp_properties, then build_xmp_payload.
[[nodiscard]] Result<std::vector<std::uint8_t>> build_xmp_payload_from_facts(const XmpFacts& facts);

}  // namespace kestry
