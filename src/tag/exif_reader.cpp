/*
 * Parses EXIF from a whole JPEG, an APP1 payload or a bare TIFF stream into tag maps, and derives
 * from them a GPS position and the camera's texts. tiff_stream finds the stream and checks its
 * header; read_ifd then walks a directory through read_entry, and sub_ifd follows the pointers in
 * IFD0 to the Exif and GPS directories. Offsets count from the stream's first byte, and entries
 * and their values are bounds-checked, so a damaged offset ends as an error text. read_exif turns
 * that text into a ToolError.
 */
#include "tag/exif_reader.h"

#include "base/utf8.h"

#include <cmath>

#include <fmt/format.h>

namespace kestry {
namespace {

struct Tiff {
  ByteSpan bytes;
  bool big_endian = false;

  [[nodiscard]] bool fits(std::uint64_t offset, std::uint64_t size) const {
    // Subtracting instead of adding keeps a huge offset or size from wrapping round. With 12
    // bytes, offset 10 and size 4, the test is 4 <= 2 and fails.
    return offset <= bytes.size() && size <= bytes.size() - offset;
  }
  // Does no bounds check: the caller must have tested fits, as read_uint does, or know the length,
  // as after tiff_stream's check for 8 bytes.
  [[nodiscard]] std::uint64_t uint(std::uint64_t offset, int size) const {
    std::uint64_t v = 0;
    for (int k = 0; k < size; ++k) {
      const std::uint64_t byte =
          bytes[static_cast<std::size_t>(offset) + static_cast<std::size_t>(k)];
      // The bytes 00 2A read big-endian and 2A 00 read little-endian both give 42.
      v |= big_endian ? byte << (8 * (size - 1 - k)) : byte << (8 * k);
    }
    return v;
  }
};

std::string past_end(std::uint64_t offset) {
  return fmt::format("EXIF: offset {} is past the TIFF stream", offset);
}

// Reads `size` bytes at `offset` as an unsigned number in the stream's byte order.
std::expected<std::uint64_t, std::string> read_uint(const Tiff& t, std::uint64_t offset, int size) {
  if (!t.fits(offset, static_cast<std::uint64_t>(size))) return std::unexpected(past_end(offset));
  return t.uint(offset, size);
}

// Bytes per value of a TIFF type, 0 for an unknown one.
std::uint64_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

// The value of the entry at `entry`; none for a type that is not kept. Fails when the entry or
// its value lies past the stream.
std::expected<std::optional<std::pair<std::uint16_t, ExifValue>>, std::string> read_entry(
    const Tiff& t, std::uint64_t entry) {
  // An entry is 12 bytes: tag (2), type (2), count (4), then the value or its offset (4). The last
  // part is read even when it holds the value itself, which proves that the whole entry lies in
  // the stream.
  auto tag = read_uint(t, entry, 2);
  if (!tag) return std::unexpected(tag.error());
  auto type = read_uint(t, entry + 2, 2);
  if (!type) return std::unexpected(type.error());
  auto n = read_uint(t, entry + 4, 4);
  if (!n) return std::unexpected(n.error());
  auto field = read_uint(t, entry + 8, 4);
  if (!field) return std::unexpected(field.error());
  // An unknown type is skipped rather than refused, so the rest of the directory can still be
  // read.
  if (*type < 1 || *type > 12) return std::nullopt;
  // The count has at most 32 bits and the factor is at most 8, so the 64-bit product cannot
  // overflow.
  const std::uint64_t size = type_size(static_cast<std::uint16_t>(*type)) * *n;
  // Two SHORTs take 4 bytes and sit in the entry at byte 8; three take 6, and the field then holds
  // their offset.
  const std::uint64_t at = size <= 4 ? entry + 8 : *field;
  ExifValue value;
  switch (*type) {
    case 1:
    case 2:
    case 7: {
      if (!t.fits(at, size)) return std::unexpected(past_end(at));
      const ByteSpan raw =
          t.bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
      if (*type == 1) {
        value = ExifIntegers{std::vector<std::int64_t>(raw.begin(), raw.end())};
      } else if (*type == 2) {
        // The text ends at the first NUL, or at the value's end when there is none.
        std::size_t len = 0;
        while (len < raw.size() && raw[len] != 0) ++len;
        value = ExifAscii{
            decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(raw.data()), len))};
      } else {
        value = ExifUndefined{std::vector<std::uint8_t>(raw.begin(), raw.end())};
      }
      break;
    }
    case 3:
    case 4:
    case 9: {
      const int width = *type == 3 ? 2 : 4;
      ExifIntegers ints;
      // Each element is checked as it is read, so an absurd count fails at the end of the stream
      // instead of reserving memory for it up front. A count of 0 gives an empty list.
      for (std::uint64_t k = 0; k < *n; ++k) {
        auto v = read_uint(t, at + k * static_cast<std::uint64_t>(width), width);
        if (!v) return std::unexpected(v.error());
        // SLONG goes through a 32-bit signed type to get its sign: FF FF FF FF becomes -1, where
        // LONG gives 4294967295.
        ints.values.push_back(*type == 9 ? static_cast<std::int64_t>(static_cast<std::int32_t>(*v))
                                         : static_cast<std::int64_t>(*v));
      }
      value = std::move(ints);
      break;
    }
    case 5:
    case 10: {
      ExifRationals pairs;
      for (std::uint64_t k = 0; k < *n; ++k) {
        auto num = read_uint(t, at + 8 * k, 4);
        if (!num) return std::unexpected(num.error());
        auto den = read_uint(t, at + 8 * k + 4, 4);
        if (!den) return std::unexpected(den.error());
        // A zero denominator is kept as it stands; rational deals with it later.
        if (*type == 10) {
          pairs.values.emplace_back(static_cast<std::int32_t>(*num),
                                    static_cast<std::int32_t>(*den));
        } else {
          pairs.values.emplace_back(static_cast<std::int64_t>(*num),
                                    static_cast<std::int64_t>(*den));
        }
      }
      value = std::move(pairs);
      break;
    }
    default:
      return std::nullopt;  // SBYTE, SSHORT, FLOAT, DOUBLE: not kept
  }
  return std::pair{static_cast<std::uint16_t>(*tag), std::move(value)};
}

// Entries follow the 2-byte count at a stride of 12. When a tag occurs twice the later kept value
// wins, and one unreadable entry fails the whole directory. The next-IFD offset behind the entries
// is not followed.
std::expected<ExifIfd, std::string> read_ifd(const Tiff& t, std::uint64_t offset) {
  auto count = read_uint(t, offset, 2);
  if (!count) return std::unexpected(count.error());
  ExifIfd ifd;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto entry = read_entry(t, offset + 2 + 12 * i);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (*entry) ifd.insert_or_assign((*entry)->first, std::move((*entry)->second));
  }
  return ifd;
}

// The TIFF stream of a whole JPEG's EXIF APP1, of an APP1 payload or of a bare TIFF stream,
// with its header checked.
std::expected<Tiff, std::string> tiff_stream(ByteSpan bytes) {
  ByteSpan stream;
  if (starts_with(bytes, EXIF_APP1_ID)) {
    // TIFF offsets count from the byte-order mark, so the identifier in front of it has to go.
    stream = bytes.subspan(EXIF_APP1_ID.size());
  } else if (starts_with(bytes, "MM") || starts_with(bytes, "II")) {
    stream = bytes;
  } else if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
    const auto found = first_app1_after_id(bytes, EXIF_APP1_ID);
    if (!found) {
      return std::unexpected(std::string("EXIF: the JPEG carries no APP1 EXIF segment"));
    }
    stream = *found;
  } else {
    return std::unexpected(
        std::string("EXIF: the buffer is neither a JPEG, an APP1 payload nor a TIFF stream"));
  }
  // Eight bytes hold the byte-order mark, the 42 and the offset of IFD0. This check is what lets
  // the header fields be read with uint directly, here and in the callers.
  if (stream.size() < 8) return std::unexpected(std::string("EXIF: the TIFF stream is truncated"));
  if (stream[0] != stream[1] || (stream[0] != 'I' && stream[0] != 'M')) {
    return std::unexpected(std::string("EXIF: the TIFF header carries neither II nor MM"));
  }
  const Tiff t{stream, stream[0] == 'M'};
  // Read in the declared byte order, so a mark that contradicts the data is caught: 2A 00 under MM
  // gives 10752.
  if (t.uint(2, 2) != 42) {
    return std::unexpected(std::string("EXIF: the TIFF header is missing its magic 42"));
  }
  return t;
}

// A zero denominator gives NaN, which carries through the sums in read_exif_tags instead of
// stopping the read.
double rational(const std::pair<std::int64_t, std::int64_t>& r) {
  if (r.second == 0) return std::nan("");
  return static_cast<double>(r.first) / static_cast<double>(r.second);
}

// Null when the tag is absent and also when it holds another type. The pointer leads into the map,
// so the map must outlive it.
const ExifRationals* rationals(const ExifIfd& ifd, std::uint16_t tag) {
  const auto it = ifd.find(tag);
  return it == ifd.end() ? nullptr : std::get_if<ExifRationals>(&it->second);
}

// The sub-IFD a pointer tag of IFD0 names; empty when the pointer is absent or unusable.
std::expected<ExifIfd, std::string> sub_ifd(const Tiff& t, const ExifIfd& ifd0, std::uint16_t tag) {
  const auto it = ifd0.find(tag);
  if (it == ifd0.end()) return ExifIfd{};
  const auto* ints = std::get_if<ExifIntegers>(&it->second);
  // A pointer that is not an integer, or is zero or negative, counts as absent. A positive one
  // that leads past the stream makes read_ifd fail.
  if (ints == nullptr || ints->values.empty() || ints->values[0] <= 0) return ExifIfd{};
  return read_ifd(t, static_cast<std::uint64_t>(ints->values[0]));
}

// Matches either case: for 's' the second comparison is with 's' - 'a' + 'A' = 'S'. The argument
// must therefore be a lower-case ASCII letter. A longer text does not match.
bool single_letter(const ExifIfd& ifd, std::uint16_t tag, char lower) {
  const auto it = ifd.find(tag);
  if (it == ifd.end()) return false;
  const auto* ascii = std::get_if<ExifAscii>(&it->second);
  return ascii != nullptr && ascii->text.size() == 1 &&
         (ascii->text[0] == lower || ascii->text[0] == lower - 'a' + 'A');
}

}  // namespace

// Takes the byte order and the offset on the caller's word; no TIFF header is looked at.
std::expected<ExifIfd, std::string> read_exif_ifd(ByteSpan tiff,
                                                  bool big_endian,
                                                  std::uint32_t offset) {
  return read_ifd(Tiff{tiff, big_endian}, offset);
}

std::expected<ExifIfds, std::string> read_exif_ifds(ByteSpan bytes) {
  const auto tiff = tiff_stream(bytes);
  if (!tiff) return std::unexpected(tiff.error());
  const Tiff& t = *tiff;
  auto ifd0 = read_ifd(t, t.uint(4, 4));
  if (!ifd0) return std::unexpected(ifd0.error());
  // 0x8769 points to the Exif directory and 0x8825 to the GPS one. A missing pointer leaves an
  // empty map, while a damaged directory fails the whole read.
  auto exif = sub_ifd(t, *ifd0, 0x8769);
  if (!exif) return std::unexpected(exif.error());
  auto gps = sub_ifd(t, *ifd0, 0x8825);
  if (!gps) return std::unexpected(gps.error());
  return ExifIfds{t.big_endian, std::move(*ifd0), std::move(*exif), std::move(*gps)};
}

// The lenient counterpart of read_exif_ifds for one tag. It stays in IFD0, so broken
// sub-directories do not matter, and gives none where the header or the entry count cannot be
// read.
std::optional<ExifValue> read_ifd0_entry_as_kept(ByteSpan bytes, std::uint16_t tag) {
  const auto tiff = tiff_stream(bytes);
  if (!tiff) return std::nullopt;
  const std::uint64_t offset = tiff->uint(4, 4);
  const auto count = read_uint(*tiff, offset, 2);
  if (!count) return std::nullopt;
  std::optional<ExifValue> out;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto read = read_entry(*tiff, offset + 2 + 12 * i);
    // Stops at the first unreadable entry but keeps a match found before it, where read_ifd would
    // give up everything.
    if (!read) break;
    if (*read && (*read)->first == tag) out = std::move((*read)->second);
  }
  return out;
}

std::expected<ExifTags, std::string> read_exif_tags(ByteSpan bytes) {
  auto ifds = read_exif_ifds(bytes);
  if (!ifds) return std::unexpected(std::move(ifds.error()));
  const ExifIfd* ifd0 = &ifds->ifd0;
  const ExifIfd* gps = &ifds->gps;

  ExifTags tags;
  const ExifRationals* lat = rationals(*gps, 0x0002);
  const ExifRationals* lon = rationals(*gps, 0x0004);
  // A position needs both coordinates as rationals; with either missing, the position stays unset
  // and the read still succeeds. Fewer than three parts is an error.
  if (lat != nullptr && lon != nullptr) {
    if (lat->values.size() < 3) {
      return std::unexpected(std::string("EXIF: GPSLatitude is not a three-part rational"));
    }
    if (lon->values.size() < 3) {
      return std::unexpected(std::string("EXIF: GPSLongitude is not a three-part rational"));
    }
    auto degrees = [](const ExifRationals& r) {
      // 48, 30 and 36 give 48 + 0.5 + 0.01 = 48.51 degrees.
      return rational(r.values[0]) + rational(r.values[1]) / 60.0 + rational(r.values[2]) / 3600.0;
    };
    GpsPosition position;
    position.latitude_deg = degrees(*lat);
    position.longitude_deg = degrees(*lon);
    // EXIF stores magnitudes and puts the hemisphere in a separate letter. Without a usable S or W
    // the value stays positive, that is north or east.
    if (single_letter(*gps, 0x0001, 's')) position.latitude_deg = -position.latitude_deg;
    if (single_letter(*gps, 0x0003, 'w')) position.longitude_deg = -position.longitude_deg;
    if (const ExifRationals* alt = rationals(*gps, 0x0006);
        alt != nullptr && !alt->values.empty()) {
      position.altitude_m = rational(alt->values[0]);
    }
    if (const auto it = gps->find(0x0005); it != gps->end()) {
      const auto* ref = std::get_if<ExifIntegers>(&it->second);
      // An altitude reference of 1 means below sea level, so the stored magnitude is negated.
      if (ref != nullptr && !ref->values.empty() && ref->values[0] == 1) {
        position.altitude_m = -position.altitude_m;
      }
    }
    tags.gps_position = position;
  }
  // Leaves the target as it was when the tag is absent or is not ASCII.
  const auto ascii_tag = [&](std::uint16_t tag, std::string& out) {
    if (const auto it = ifd0->find(tag); it != ifd0->end()) {
      if (const auto* ascii = std::get_if<ExifAscii>(&it->second)) out = ascii->text;
    }
  };
  ascii_tag(0x0131, tags.software);
  ascii_tag(0x010F, tags.make);
  ascii_tag(0x0110, tags.model);
  return tags;
}

Result<ExifTags> read_exif(ByteSpan bytes) {
  auto tags = read_exif_tags(bytes);
  if (!tags) return fail(ToolError::Refused{std::move(tags.error())});
  return std::move(*tags);
}

}  // namespace kestry
