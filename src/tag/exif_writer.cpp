/*
 * Turns the facts gathered for one photo into the bytes of an EXIF APP1 payload. The entry lists
 * are filled first, then sorted, then measured to find where each sub-IFD will land; those offsets
 * go into IFD0's pointers before the lists are serialized in the same order. Entries can therefore
 * be added in whatever order is handy. The first fact that cannot be encoded ends the build with
 * its error, so no partial payload is returned.
 */
#include "tag/exif_writer.h"

#include "base/number_text.h"
#include "base/version.h"

#include <cmath>

#include <fmt/format.h>

namespace kestry {
namespace {

constexpr std::uint16_t TAG_MAKE = 0x010F;
constexpr std::uint16_t TAG_MODEL = 0x0110;
constexpr std::uint16_t TAG_SOFTWARE = 0x0131;
constexpr std::uint16_t TAG_DATE_TIME = 0x0132;
constexpr std::uint16_t TAG_EXIF_IFD = 0x8769;
constexpr std::uint16_t TAG_GPS_IFD = 0x8825;

// Appends an ASCII entry, or reports why the text cannot be one.
Result<void> add_ascii(std::vector<IfdEntry>& entries,
                       std::uint16_t tag,
                       std::string_view name,
                       std::string_view text) {
  auto value = exif_ascii_entry(name, text);
  if (!value) return std::unexpected(std::move(value.error()));
  entries.push_back(IfdEntry{tag, std::move(*value)});
  return {};
}

// Writes the low bytes of v, most significant first: 8 in 4 bytes gives 00 00 00 08. The byte
// count must not exceed 4, since a 32-bit value cannot be shifted by 32 or more.
void put_be(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k)
    out.push_back(static_cast<std::uint8_t>((v >> (8 * k)) & 0xFF));
}

}  // namespace

std::string exif_software_text() { return "kestry " + std::string(KESTRY_VERSION); }

Result<std::vector<IfdEntry>> build_gps_ifd(const ExifFacts& facts) {
  const ExifPosition& p = *facts.position;
  // NaN compares false with everything, so the magnitude test alone would let it through; isfinite
  // catches it. Exactly 90 and -90 are accepted.
  if (!std::isfinite(p.latitude_deg) || std::fabs(p.latitude_deg) > 90.0) {
    return std::unexpected(tag_out_of_range("GPSLatitude", p.latitude_deg, -90.0, 90.0));
  }
  if (!std::isfinite(p.longitude_deg) || std::fabs(p.longitude_deg) > 180.0) {
    return std::unexpected(tag_out_of_range("GPSLongitude", p.longitude_deg, -180.0, 180.0));
  }
  // EXIF rationals are unsigned, so the sign goes to tag 0x0005 below: -12.5 m becomes
  // 12500000/1000000 with reference 1.
  auto altitude = encode_rational(p.altitude_m, "GPSAltitude");
  if (!altitude) return std::unexpected(std::move(altitude.error()));
  auto error = encode_rational(facts.horizontal_positioning_error_m, "GPSHPositioningError");
  if (!error) return std::unexpected(std::move(error.error()));

  std::vector<IfdEntry> gps;
  gps.push_back({0x0000, IfdByte{{2, 3, 0, 0}}});
  // -0.0 compares equal to 0 and so reads "N" and "E".
  if (auto r = add_ascii(gps, 0x0001, "GPSLatitudeRef", p.latitude_deg >= 0.0 ? "N" : "S"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  gps.push_back({0x0002, IfdRational{degrees_minutes_seconds(p.latitude_deg)}});
  if (auto r = add_ascii(gps, 0x0003, "GPSLongitudeRef", p.longitude_deg >= 0.0 ? "E" : "W"); !r) {
    return std::unexpected(std::move(r.error()));
  }
  gps.push_back({0x0004, IfdRational{degrees_minutes_seconds(p.longitude_deg)}});
  gps.push_back({0x0005, IfdByte{{static_cast<std::uint8_t>(p.altitude_m < 0.0 ? 1 : 0)}}});
  gps.push_back({0x0006, IfdRational{{*altitude}}});
  gps.push_back({0x001F, IfdRational{{*error}}});

  if (facts.map_datum) {
    if (auto r = add_ascii(gps, 0x0012, "GPSMapDatum", *facts.map_datum); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  // Date and time are written together or not at all; seconds_of_day defaults to 0 and would
  // otherwise read as midnight.
  if (facts.date_stamp) {
    if (auto r = check_date_stamp(*facts.date_stamp); !r)
      return std::unexpected(std::move(r.error()));
    auto time = split_seconds_of_day(facts.seconds_of_day);
    if (!time) return std::unexpected(std::move(time.error()));
    auto stamp = exif_gps_time_stamp(*time);
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    gps.push_back({0x0007, IfdRational{std::move(*stamp)}});
    if (auto r = add_ascii(gps, 0x001D, "GPSDateStamp", *facts.date_stamp); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (facts.nearest_fix) {
    const ExifFix& fix = *facts.nearest_fix;
    // An empty HDOP field leaves only the dilution unsaid; the fix's other tags still hold.
    std::optional<Urational> dop;
    if (!std::isnan(fix.hdop)) {
      auto encoded = encode_rational(fix.hdop, "GPSDOP");
      if (!encoded) return std::unexpected(std::move(encoded.error()));
      dop = *encoded;
    }
    if (auto r = add_ascii(gps, 0x0008, "GPSSatellites", format_uint(fix.satellites)); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = add_ascii(gps, 0x000A, "GPSMeasureMode", "3"); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (dop) gps.push_back({0x000B, IfdRational{{*dop}}});
    // In GGA numbering 2 is a differential fix, and 4 and 5 are fixed and float RTK, which also
    // rely on corrections.
    const bool differential = fix.quality == 2 || fix.quality == 4 || fix.quality == 5;
    gps.push_back({0x001E, IfdShort{{static_cast<std::uint16_t>(differential ? 1 : 0)}}});
  }
  // The pushes above are not in tag order (0x001F comes before 0x0012), and serialize_ifd refuses
  // entries out of order.
  sort_ifd_entries(gps);
  return gps;
}

Result<std::vector<std::uint8_t>> build_exif_payload_from_facts(const ExifFacts& facts) {
  if (facts.width == 0 || facts.height == 0) {
    return std::unexpected(
        tag_refused("EXIF: the image dimensions are zero; read them from the SOFn with "
                    "tag::jpeg::dimensions rather than from CameraNParam.txt (4.2)"));
  }
  std::vector<IfdEntry> ifd0;
  std::vector<IfdEntry> exif;
  if (auto r = add_ascii(ifd0, TAG_MAKE, "Make", facts.make); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = add_ascii(ifd0, TAG_MODEL, "Model", facts.model); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = add_ascii(ifd0, TAG_SOFTWARE, "Software", facts.software); !r) {
    return std::unexpected(std::move(r.error()));
  }
  exif.push_back({0x9000, IfdUndefined{{'0', '2', '3', '1'}}});
  exif.push_back({0xA002, IfdLong{{facts.width}}});
  exif.push_back({0xA003, IfdLong{{facts.height}}});
  if (facts.date_stamp) {
    if (auto r = check_date_stamp(*facts.date_stamp); !r)
      return std::unexpected(std::move(r.error()));
    // One split feeds three entries: whole seconds go to both date strings and the fraction to
    // SubSecTimeOriginal, so 25689.25 s gives 07:08:09 and 250000.
    auto time = split_seconds_of_day(facts.seconds_of_day);
    if (!time) return std::unexpected(std::move(time.error()));
    const std::string date_time = exif_date_time(*facts.date_stamp, *time);
    if (auto r = add_ascii(ifd0, TAG_DATE_TIME, "DateTime", date_time); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = add_ascii(exif, 0x9003, "DateTimeOriginal", date_time); !r) {
      return std::unexpected(std::move(r.error()));
    }
    if (auto r = add_ascii(exif, 0x9291, "SubSecTimeOriginal", exif_sub_seconds(*time)); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  std::vector<IfdEntry> gps;
  if (facts.position) {
    auto built = build_gps_ifd(facts);
    if (!built) return std::unexpected(std::move(built.error()));
    gps = std::move(*built);
  }
  // The zeros are placeholders. The pointer entries must be present before IFD0 is measured,
  // because each adds 12 bytes and moves what follows.
  ifd0.push_back({TAG_EXIF_IFD, IfdLong{{0}}});
  if (!gps.empty()) ifd0.push_back({TAG_GPS_IFD, IfdLong{{0}}});
  sort_ifd_entries(ifd0);
  sort_ifd_entries(exif);

  // The header takes 8 bytes, and the IFDs follow without gaps: an IFD0 of 134 bytes and an Exif
  // IFD of 94 put the sub-IFDs at 142 and 236. Holding the offsets in 64 bits lets the check below
  // see a value too large for a LONG.
  const std::uint64_t exif_offset = 8 + ifd_byte_size(ifd0);
  const std::uint64_t gps_offset = exif_offset + ifd_byte_size(exif);
  for (IfdEntry& e : ifd0) {
    if (e.tag != TAG_EXIF_IFD && e.tag != TAG_GPS_IFD) continue;
    const std::uint64_t offset = e.tag == TAG_EXIF_IFD ? exif_offset : gps_offset;
    if (offset > 4294967295ull)
      return std::unexpected(tag_refused("EXIF: sub-IFD offset overflow"));
    // A LONG replaces a LONG, so neither sizes nor order change and the computed offsets stay
    // right.
    e.value = IfdLong{{static_cast<std::uint32_t>(offset)}};
  }

  std::vector<std::uint8_t> stream;
  stream.reserve(256);
  stream.insert(stream.end(), {'M', 'M', 0x00, 0x2A});
  put_be(stream, 8, 4);
  // This order must match the offset sums above, and serialize_ifd must append exactly
  // ifd_byte_size bytes for each list. An empty GPS list is left out, as IFD0 then has no pointer
  // to it.
  for (const auto* ifd : {&ifd0, &exif, &gps}) {
    if (ifd == &gps && gps.empty()) break;
    if (auto r = serialize_ifd(stream, *ifd); !r) return std::unexpected(std::move(r.error()));
  }
  // TIFF offsets count from the MM, so putting the identifier in front shifts none of them.
  std::vector<std::uint8_t> payload{'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), stream.begin(), stream.end());
  // The JPEG segment length is a 16-bit number that includes its own two bytes, so 65535 - 2 =
  // 65533 is the largest payload, and exactly that size passes.
  if (payload.size() > APP1_PAYLOAD_LIMIT) {
    return std::unexpected(
        tag_refused(fmt::format("EXIF: the packet is {} bytes, past the {} byte APP1 limit",
                                payload.size(),
                                APP1_PAYLOAD_LIMIT)));
  }
  return payload;
}

}  // namespace kestry
