/*
 * Turns the facts of one photo into an XMP APP1 payload in two steps. The first derives angles
 * from the rotation matrix and the .PosC texts and lists the properties in packet order, with
 * their values still unescaped. The second escapes those values, writes them as attributes of a
 * single rdf:Description and checks the total size. A failure in either step comes back as an
 * error, and no partial payload is returned. The fix class helpers stand apart and supply names
 * for GNSS quality codes.
 */
#include "tag/xmp_writer.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "base/xml.h"
#include "geo/finite_number.h"
#include "project/rotation.h"
#include "tag/exif_writer.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestry {
namespace {

constexpr double DEGREES_PER_RADIAN = 57.29577951308232;

}  // namespace

std::string_view gnss_fix_class_name(std::uint8_t quality) {
  switch (quality) {
    case 0:
      return "invalid";
    case 1:
      return "single";
    case 2:
      return "dgps";
    case 4:
      return "rtk-fixed";
    case 5:
      return "rtk-float";
    default:
      return "unknown";
  }
}

std::string_view dominant_gnss_fix_class(std::span<const std::uint8_t> qualities) {
  if (qualities.empty()) return "unknown";
  // One counter per possible uint8_t value, so no quality code can index past the end.
  std::array<std::size_t, 256> counts{};
  for (std::uint8_t q : qualities) ++counts[q];
  std::size_t best = 0;
  for (std::size_t q = 1; q < counts.size(); ++q) {
    // With >= a later code replaces an equal count: 40 fixes of quality 4 and 40 of quality 5 give
    // 5. Codes that do not occur cannot displace one that does, since their count is 0.
    if (counts[q] >= counts[best]) best = q;
  }
  return gnss_fix_class_name(static_cast<std::uint8_t>(best));
}

std::string uppercase_height_kind(std::string_view kind) {
  std::string out(kind);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Works in two passes: the value is decoded and checked to its end first, then written out, so a
// refused value yields no text.
Result<std::string> xmp_escape_value(std::string_view name, std::string_view value) {
  std::vector<char32_t> points;
  for (std::size_t pos = 0; pos < value.size();) {
    const char32_t cp = next_code_point(value, pos);
    // Refuses 0x00 to 0x1F except tab, LF and CR, and also DEL and the range up to 0x9F.
    if ((cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) || (cp >= 0x7F && cp <= 0x9F)) {
      return fail(ToolError::Refused{fmt::format(
          "XMP {}: the value holds a control character XML 1.0 cannot represent", name)});
    }
    points.push_back(cp);
  }
  std::string out;
  out.reserve(value.size() + 8);
  for (char32_t cp : points) {
    // An XML parser turns a literal tab or line break in an attribute into a space. Character
    // references escape that, so these three characters survive being read back.
    switch (cp) {
      case 0x09:
        out += "&#9;";
        break;
      case 0x0A:
        out += "&#10;";
        break;
      case 0x0D:
        out += "&#13;";
        break;
      default:
        if (const std::string_view entity = xml::predefined_entity(cp); !entity.empty()) {
          out += entity;
        } else {
          append_code_point(out, cp);
        }
    }
  }
  return out;
}

Result<XmpProperties> build_xmp_properties(const XmpFacts& f) {
  const auto& r = f.r;
  // Image y points down, so the negated column 1 of the matrix is the direction of the image's top
  // in east, north, up. Taking atan2 of east over north gives a heading clockwise from north: a
  // top facing east is (1, 0) and yields 90.
  const double yaw = std::atan2(-r[0][1], -r[1][1]) * DEGREES_PER_RADIAN;
  // Rounding can leave an element just outside [-1, 1], such as -1.0000000000000002, and asin
  // would then return NaN. The clamp makes that 90 degrees.
  const double pitch = std::asin(-std::clamp(r[2][1], -1.0, 1.0)) * DEGREES_PER_RADIAN;
  const double roll = std::atan2(-r[2][0], -r[2][2]) * DEGREES_PER_RADIAN;

  // .PosC Phi, Omega and Kappa, parsed in this order.
  auto phi_in = parse_finite_number(f.posc[11]);
  // Returning at the first failure means that, with several bad columns, Phi is reported before
  // Omega and Omega before Kappa.
  if (!phi_in) return std::unexpected(std::move(phi_in.error()));
  auto omega_in = parse_finite_number(f.posc[12]);
  if (!omega_in) return std::unexpected(std::move(omega_in.error()));
  auto kappa_in = parse_finite_number(f.posc[13]);
  if (!kappa_in) return std::unexpected(std::move(kappa_in.error()));
  // -0.0 counts as not negative, as in the frame's own rotation.
  const double omega = *omega_in >= 0.0 ? *omega_in - 180.0 : *omega_in + 180.0;
  // The factor diag(1, -1, -1) is a half turn about x. Moved from the right of Rx Ry Rz to the
  // left, it shifts omega by 180 degrees and flips the signs of phi and kappa, so the three
  // conversions belong together. An Omega of 179.5 becomes -0.5.
  const double phi = -*phi_in;
  const double kappa = -*kappa_in;

  XmpProperties p;
  auto add = [&p](std::string_view name, std::string value) {
    p.push_back(XmpProperty{std::string(name), std::move(value)});
  };
  add("Camera:Yaw", format_float_text(yaw));
  add("Camera:Pitch", format_float_text(pitch));
  add("Camera:Roll", format_float_text(roll));
  add("Kestry:Tool", f.tool_version);
  add("Kestry:RunInputDigest", f.run_input_digest);
  add("Kestry:Provenance", "kestry-original");
  add("Kestry:Camera", f.camera);
  add("Kestry:SourceName", f.posc[0]);
  add("Kestry:SourcePixelsSha256", f.source_pixels_sha256);
  add("Kestry:GpsTime", f.posc[1]);
  add("Kestry:Crs", f.crs);
  add("Kestry:CrsName", f.crs_name);
  add("Kestry:Epsg", f.epsg);
  add("Kestry:Datum",
      f.datum_asserted_wgs84 ? "WGS-84 (ASSERTED by --datum wgs84 --i-know)" : "UNKNOWN");
  add("Kestry:GeoreferenceClass", f.georeference_class);
  add("Kestry:LinearUnit", f.linear_unit);
  add("Kestry:Easting", f.posc[2]);
  add("Kestry:Northing", f.posc[3]);
  add("Kestry:Height", f.posc[4]);
  add("Kestry:HeightEllipsoidal", f.posc[7]);
  const std::string datum =
      uppercase_height_kind(f.altitude_is_ellipsoidal ? "ellipsoidal" : "orthometric");
  add("Kestry:AltitudeDatum", datum);
  // Compares against the uppercase text, so this flag and Kestry:AltitudeDatum depend on the same
  // string and must change together.
  add("Kestry:ExifAltitudeRefIsNominal", datum == "ELLIPSOIDAL" ? "true" : "false");
  add("Kestry:Latitude", f.posc[5]);
  add("Kestry:Longitude", f.posc[6]);
  add("Kestry:Omega", format_float_text(omega));
  add("Kestry:Phi", format_float_text(phi));
  add("Kestry:Kappa", format_float_text(kappa));
  add("Kestry:RotationConvention", std::string(XMP_ROTATION_CONVENTION));
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // Seventeen significant digits are enough to recover a double exactly, so the matrix can be
      // read back without loss.
      add(fmt::format("Kestry:R{}{}", row, col), format_xmp_sci17(r[row][col]));
    }
  }
  add("Kestry:CopreRoll", f.posc[8]);
  add("Kestry:CoprePitch", f.posc[9]);
  add("Kestry:CopreHeading", f.posc[10]);
  add("Kestry:GnssFixClass", f.gnss_fix_class);
  add("Kestry:ReadoutTimeSeconds", format_float_text(0.0));
  add("Kestry:ReadoutAxis", "0");
  add("Kestry:PoscRow", f.posc_row);
  // These optional properties come in pairs at the end of the list: 44 entries without them, 48
  // with both pairs.
  if (f.turn_rate_deg_per_s) {
    add("Kestry:TurnRateDegPerSec", format_float_text(*f.turn_rate_deg_per_s));
    add("Kestry:UsableRadiusM", format_float_text(usable_radius_m(*f.turn_rate_deg_per_s)));
  }
  if (f.geoid_separation_m) {
    add("Kestry:GeoidSeparationM", format_float_text(*f.geoid_separation_m));
    add("Kestry:GeoidSource", f.geoid_source);
  }
  return p;
}

// Names are written as given, so they must be valid XML names whose prefix is declared in the
// Description below. Values must arrive unescaped, or an ampersand would be escaped twice.
Result<std::vector<std::uint8_t>> build_xmp_payload(std::string_view tool_version,
                                                    const XmpProperties& properties) {
  auto tool = xmp_escape_value("tool version", tool_version);
  if (!tool) return std::unexpected(std::move(tool.error()));
  std::string packet;
  packet.reserve(4096);
  packet += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
  packet += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"kestry ";
  packet += *tool;
  packet += "\">";
  packet += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
  packet += "<rdf:Description rdf:about=\"\" ";
  packet += "xmlns:Camera=\"http://pix4d.com/camera/1.0/\" xmlns:Kestry=\"";
  packet += KESTRY_XMP_NAMESPACE;
  packet += "\"";
  for (const XmpProperty& property : properties) {
    auto value = xmp_escape_value(property.name, property.value);
    if (!value) return std::unexpected(std::move(value.error()));
    packet += ' ';
    packet += property.name;
    packet += "=\"";
    packet += *value;
    packet += '"';
  }
  packet += "/></rdf:RDF></x:xmpmeta>";
  packet += "<?xpacket end=\"w\"?>";

  std::vector<std::uint8_t> payload(XMP_APP1_ID.begin(), XMP_APP1_ID.end());
  payload.insert(payload.end(), packet.begin(), packet.end());
  // The size compared includes the 29-byte identifier. The segment's 16-bit length also counts its
  // own two bytes, which leaves 65533 for the payload.
  if (payload.size() > APP1_PAYLOAD_LIMIT) {
    return fail(ToolError::Refused{fmt::format(
        "XMP: the packet is {} bytes, past the {} byte APP1 limit; Kestry does not write an "
        "ExtendedXMP chain",
        payload.size(),
        APP1_PAYLOAD_LIMIT)});
  }
  return payload;
}

Result<std::vector<std::uint8_t>> build_xmp_payload_from_facts(const XmpFacts& facts) {
  auto properties = build_xmp_properties(facts);
  if (!properties) return std::unexpected(std::move(properties.error()));
  return build_xmp_payload(facts.tool_version, *properties);
}

}  // namespace kestry
