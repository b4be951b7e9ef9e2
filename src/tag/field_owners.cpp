#include "tag/field_owners.h"

#include "base/utf8.h"
#include "tag/camera_texts.h"
#include "tag/exif_reader.h"
#include "tag/xmp_reader.h"
#include "tag/xmp_writer.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace kestry {
namespace {

// How a field counts. Text: a person's whenever it holds a value, however much it looks like
// what a camera writes, since no camera fills it; CameraText: a field cameras fill too, the
// camera's when its whole text is the camera's own (is_camera_text) and a person's otherwise;
// Rating: a person's unless 0 (unrated); Syntax: no field at all (an IFD pointer, an rdf:
// attribute).
enum class Rule : std::uint8_t { Kestry, Camera, Text, CameraText, Rating, Syntax };

struct TagRule {
  std::uint16_t tag;
  std::string_view name;
  Rule rule;
};

// The IFD0 tags other than the TIFF fields of the image's own structure, which run from
// NewSubfileType (0x00FE) to ReferenceBlackWhite (0x0214) and are all the camera's; of those,
// Orientation is named, since a program that turns the photo writes it and a message names it.
constexpr TagRule IFD0_TAGS[] = {
    {0x010D, "DocumentName", Rule::Text},    {0x010E, "ImageDescription", Rule::CameraText},
    {0x010F, "Make", Rule::Kestry},          {0x0110, "Model", Rule::Kestry},
    {0x0112, "Orientation", Rule::Camera},   {0x011D, "PageName", Rule::Text},
    {0x0131, "Software", Rule::Kestry},      {0x0132, "DateTime", Rule::Kestry},
    {0x013B, "Artist", Rule::CameraText},    {0x4746, "Rating", Rule::Rating},
    {0x4749, "RatingPercent", Rule::Rating}, {0x8298, "Copyright", Rule::CameraText},
    {0x83BB, "IPTC-NAA", Rule::Text},        {0x8769, "ExifOffset", Rule::Syntax},
    {0x8773, "ICC_Profile", Rule::Camera},   {0x8825, "GPSInfo", Rule::Syntax},
    {0x9C9B, "XPTitle", Rule::Text},         {0x9C9C, "XPComment", Rule::Text},
    {0x9C9D, "XPAuthor", Rule::Text},        {0x9C9E, "XPKeywords", Rule::Text},
    {0x9C9F, "XPSubject", Rule::Text},       {0xC4A5, "PrintIM", Rule::Camera},
    {0xEA1C, "Padding", Rule::Camera},       {0xEA1D, "OffsetSchema", Rule::Camera},
};

// The Exif IFD tags other than the capture records, which run from ExposureTime (0x829A) to
// Gamma (0xA500) and are all the camera's.
constexpr TagRule EXIF_TAGS[] = {
    {0x9000, "ExifVersion", Rule::Kestry},
    {0x9003, "DateTimeOriginal", Rule::Kestry},
    {0x9286, "UserComment", Rule::CameraText},
    {0x9291, "SubSecTimeOriginal", Rule::Kestry},
    {0xA002, "ExifImageWidth", Rule::Kestry},
    {0xA003, "ExifImageHeight", Rule::Kestry},
    {0xA005, "InteropOffset", Rule::Syntax},
    {0xA430, "OwnerName", Rule::CameraText},
    {0xA436, "ImageTitle", Rule::Text},
    {0xA437, "Photographer", Rule::Text},
    {0xA438, "ImageEditor", Rule::Text},
    {0xEA1C, "Padding", Rule::Camera},
    {0xEA1D, "OffsetSchema", Rule::Camera},
};

// The GPS tags the EXIF writer writes; the others (speed, track, direction) are the camera's.
constexpr TagRule GPS_TAGS[] = {
    {0x0000, "GPSVersionID", Rule::Kestry},
    {0x0001, "GPSLatitudeRef", Rule::Kestry},
    {0x0002, "GPSLatitude", Rule::Kestry},
    {0x0003, "GPSLongitudeRef", Rule::Kestry},
    {0x0004, "GPSLongitude", Rule::Kestry},
    {0x0005, "GPSAltitudeRef", Rule::Kestry},
    {0x0006, "GPSAltitude", Rule::Kestry},
    {0x0007, "GPSTimeStamp", Rule::Kestry},
    {0x0008, "GPSSatellites", Rule::Kestry},
    {0x000A, "GPSMeasureMode", Rule::Kestry},
    {0x000B, "GPSDOP", Rule::Kestry},
    {0x0012, "GPSMapDatum", Rule::Kestry},
    {0x001D, "GPSDateStamp", Rule::Kestry},
    {0x001E, "GPSDifferential", Rule::Kestry},
    {0x001F, "GPSHPositioningError", Rule::Kestry},
};

enum class Ifd : std::uint8_t { Zero, Exif, Gps };

std::pair<std::string, Rule> exif_rule(Ifd ifd, std::uint16_t tag) {
  const std::span<const TagRule> table = ifd == Ifd::Zero   ? std::span<const TagRule>(IFD0_TAGS)
                                         : ifd == Ifd::Exif ? std::span<const TagRule>(EXIF_TAGS)
                                                            : std::span<const TagRule>(GPS_TAGS);
  const auto it =
      std::find_if(table.begin(), table.end(), [&](const TagRule& r) { return r.tag == tag; });
  const std::string_view where = ifd == Ifd::Zero ? "IFD0" : ifd == Ifd::Exif ? "ExifIFD" : "GPS";
  std::string name =
      it != table.end() ? std::string(it->name) : fmt::format("{} tag 0x{:04X}", where, tag);
  if (it != table.end()) return {std::move(name), it->rule};
  const bool camera = ifd == Ifd::Gps || (ifd == Ifd::Zero && tag >= 0x00FE && tag <= 0x0214) ||
                      (ifd == Ifd::Exif && tag >= 0x829A && tag <= 0xA500);
  return {std::move(name), camera ? Rule::Camera : Rule::Text};
}

std::string ucs2_text(const std::vector<std::uint8_t>& bytes, bool big_endian) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char32_t unit = big_endian ? (char32_t{bytes[i]} << 8) | bytes[i + 1]
                                     : (char32_t{bytes[i + 1]} << 8) | bytes[i];
    if (unit == 0) break;
    append_code_point(out, unit >= 0xD800 && unit <= 0xDFFF ? U'\uFFFD' : unit);
  }
  return out;
}

std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
  const bool printable = std::all_of(
      bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0 || (b >= 0x20 && b < 0x7F); });
  if (printable) {
    std::string text(bytes.begin(), bytes.end());
    std::erase(text, '\0');
    return text;
  }
  std::string hex;
  for (const std::uint8_t b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// The value of an entry as text. The XP fields are UCS-2 in little-endian order whatever the
// TIFF's order; UserComment opens with an eight-byte character code.
std::string exif_value_text(const ExifValue& value, Ifd ifd, std::uint16_t tag, bool big_endian) {
  const bool xp = ifd == Ifd::Zero && tag >= 0x9C9B && tag <= 0x9C9F;
  if (const auto* ascii = std::get_if<ExifAscii>(&value)) return ascii->text;
  if (const auto* ints = std::get_if<ExifIntegers>(&value)) {
    if (xp) {
      std::vector<std::uint8_t> bytes;
      for (const std::int64_t v : ints->values) bytes.push_back(static_cast<std::uint8_t>(v));
      return ucs2_text(bytes, false);
    }
    std::string text;
    for (const std::int64_t v : ints->values) text += (text.empty() ? "" : " ") + std::to_string(v);
    return text;
  }
  if (const auto* pairs = std::get_if<ExifRationals>(&value)) {
    std::string text;
    for (const auto& [n, d] : pairs->values) {
      text += fmt::format("{}{}/{}", text.empty() ? "" : " ", n, d);
    }
    return text;
  }
  const auto& bytes = std::get<ExifUndefined>(value).bytes;
  if (xp) return ucs2_text(bytes, false);
  if (ifd == Ifd::Exif && tag == 0x9286 && bytes.size() >= 8) {
    const std::vector<std::uint8_t> text(bytes.begin() + 8, bytes.end());
    if (std::equal(bytes.begin(), bytes.begin() + 8, "UNICODE\0")) {
      return ucs2_text(text, big_endian);
    }
    return decode_utf8_lossy(bytes_text(text));
  }
  return bytes_text(bytes);
}

constexpr std::string_view NS_RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view NS_XML = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view NS_META = "adobe:ns:meta/";
constexpr std::string_view NS_PIX4D_CAMERA = "http://pix4d.com/camera/1.0/";
constexpr std::string_view NS_TIFF = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view NS_EXIF = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view NS_EXIF_EX = "http://cipa.jp/exif/1.0/";
constexpr std::string_view NS_XMP = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view NS_DC = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view NS_PHOTOSHOP = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view NS_MICROSOFT_PHOTO = "http://ns.microsoft.com/photo/1.0/";
constexpr std::string_view NS_AUX = "http://ns.adobe.com/exif/1.0/aux/";

// Namespaces of what cameras record (Adobe's auxiliary EXIF, DJI's and Google's camera
// records) and of a writer's record of the file (its document ids, an extended packet's id).
constexpr std::string_view CAMERA_NAMESPACES[] = {
    NS_AUX,
    "http://www.dji.com/drone-dji/1.0/",
    "http://ns.google.com/photos/1.0/camera/",
    "http://ns.adobe.com/xmp/note/",
    "http://ns.adobe.com/xap/1.0/mm/",
};

bool is_one_of(std::string_view local, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), local) != names.end();
}

Rule xmp_rule(std::string_view ns, std::string_view local) {
  if (ns == KESTRY_XMP_NAMESPACE) return Rule::Kestry;
  if (ns == NS_PIX4D_CAMERA) {
    return is_one_of(local, {"Yaw", "Pitch", "Roll"}) ? Rule::Kestry : Rule::Camera;
  }
  if (ns == NS_RDF || ns == NS_XML || ns == NS_META) return Rule::Syntax;
  if (ns == NS_TIFF) {
    return is_one_of(local, {"Artist", "Copyright", "ImageDescription"}) ? Rule::CameraText
                                                                         : Rule::Camera;
  }
  if (ns == NS_EXIF) return local == "UserComment" ? Rule::CameraText : Rule::Camera;
  // The owner's name a camera is set up with, as the EXIF OwnerName; a person may fill it too.
  if (ns == NS_AUX && local == "OwnerName") return Rule::CameraText;
  if (ns == NS_EXIF_EX) {
    if (local == "CameraOwnerName") return Rule::CameraText;
    return is_one_of(local, {"ImageTitle", "Photographer", "ImageEditor"}) ? Rule::Text
                                                                           : Rule::Camera;
  }
  if (std::find(std::begin(CAMERA_NAMESPACES), std::end(CAMERA_NAMESPACES), ns) !=
      std::end(CAMERA_NAMESPACES)) {
    return Rule::Camera;
  }
  if (ns == NS_XMP) {
    if (local == "Rating") return Rule::Rating;
    return is_one_of(local, {"CreateDate", "ModifyDate", "MetadataDate", "CreatorTool"})
               ? Rule::Camera
               : Rule::Text;
  }
  if (ns == NS_DC) return local == "format" ? Rule::Camera : Rule::Text;
  if (ns == NS_PHOTOSHOP) {
    return is_one_of(local, {"ColorMode", "ICCProfile", "DateCreated"}) ? Rule::Camera : Rule::Text;
  }
  if (ns == NS_MICROSOFT_PHOTO && local == "Rating") return Rule::Rating;
  return Rule::Text;
}

// The reader's refusal when it cannot read the segment: its fields are then unknown.
std::optional<std::string> add_exif_fields(ByteSpan payload, std::vector<PhotoField>& fields) {
  auto ifds = read_exif_ifds(payload);
  if (!ifds) return std::move(ifds.error());
  const std::pair<Ifd, const ExifIfd*> all[] = {
      {Ifd::Zero, &ifds->ifd0}, {Ifd::Exif, &ifds->exif}, {Ifd::Gps, &ifds->gps}};
  for (const auto& [ifd, entries] : all) {
    for (const auto& [tag, value] : *entries) {
      auto [name, rule] = exif_rule(ifd, tag);
      if (rule == Rule::Syntax) continue;
      PhotoField field;
      field.name = std::move(name);
      field.key = fmt::format("EXIF {} 0x{:04X}", static_cast<int>(ifd), tag);
      field.value = exif_value_text(value, ifd, tag, ifds->big_endian);
      field.owner = rule == Rule::Kestry   ? FieldOwner::Kestry
                    : rule == Rule::Camera ? FieldOwner::Camera
                                           : FieldOwner::Person;
      field.cameras_fill = rule == Rule::CameraText;
      field.blank =
          trim_white_space(field.value).empty() ||
          (rule == Rule::Rating && field.value.find_first_not_of("0 ") == std::string::npos);
      fields.push_back(std::move(field));
    }
  }
  return std::nullopt;
}

std::optional<std::string> add_xmp_fields(ByteSpan payload, std::vector<PhotoField>& fields) {
  auto properties = read_xmp_all_properties(payload);
  if (!properties) return std::move(properties.error());
  for (XmpProperty& p : *properties) {
    const std::size_t colon = p.name.find(':');
    const std::string_view local = colon == std::string::npos
                                       ? std::string_view(p.name)
                                       : std::string_view(p.name).substr(colon + 1);
    const Rule rule = xmp_rule(p.ns, local);
    if (rule == Rule::Syntax) continue;
    PhotoField field;
    field.key = fmt::format("XMP {}{}", p.ns, local);
    field.owner = rule == Rule::Kestry   ? FieldOwner::Kestry
                  : rule == Rule::Camera ? FieldOwner::Camera
                                         : FieldOwner::Person;
    field.cameras_fill = rule == Rule::CameraText;
    field.blank = trim_white_space(p.value).empty() ||
                  (rule == Rule::Rating && p.value.find_first_not_of("0 .") == std::string::npos);
    field.name = std::move(p.name);
    field.value = std::move(p.value);
    fields.push_back(std::move(field));
  }
  return std::nullopt;
}

// The extended-XMP chunks of a photo: the identifier, a 32-character id of the whole
// extension, its full length and this chunk's offset (each 4 bytes, big-endian), then the
// chunk. Tagging drops them with the main packet, so the properties they hold count too.
constexpr std::string_view EXTENDED_XMP_ID{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr std::size_t EXTENDED_HEADER = EXTENDED_XMP_ID.size() + 32 + 8;

void add_extended_xmp_fields(const std::vector<ByteSpan>& chunks,
                             std::vector<PhotoField>& fields,
                             std::vector<std::string>& unreadable) {
  std::map<std::string, std::map<std::uint32_t, ByteSpan>> extensions;
  for (const ByteSpan chunk : chunks) {
    if (chunk.size() < EXTENDED_HEADER) continue;
    const std::size_t at = EXTENDED_XMP_ID.size() + 32 + 4;
    const std::uint32_t offset = (std::uint32_t{chunk[at]} << 24) |
                                 (std::uint32_t{chunk[at + 1]} << 16) |
                                 (std::uint32_t{chunk[at + 2]} << 8) | chunk[at + 3];
    const std::string id(reinterpret_cast<const char*>(chunk.data()) + EXTENDED_XMP_ID.size(), 32);
    extensions[id].emplace(offset, chunk.subspan(EXTENDED_HEADER));
  }
  for (const auto& [id, pieces] : extensions) {
    std::vector<std::uint8_t> packet;
    for (const auto& [offset, piece] : pieces) packet.insert(packet.end(), piece.begin(), piece.end());
    if (auto refused = add_xmp_fields(packet, fields)) {
      unreadable.push_back("extended " + *refused);
    }
  }
}

std::vector<PhotoField> read_photo_fields(ByteSpan jpeg,
                                          std::string_view photo_name,
                                          std::vector<std::string>& unreadable) {
  std::vector<PhotoField> fields;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return fields;
  std::vector<ByteSpan> extended;
  for (std::size_t p = 2;;) {
    const auto segment = walk_jpeg_segment(jpeg, p);
    if (!segment || !is_app_marker(segment->marker)) break;
    if (segment->marker == 0xE1) {
      const ByteSpan payload =
          jpeg.subspan(segment->payload_start, segment->end - segment->payload_start);
      // A segment of its identifier and padding alone holds no field to lose.
      const auto blank_after = [&](std::size_t id_size) {
        return std::all_of(payload.begin() + static_cast<std::ptrdiff_t>(id_size),
                           payload.end(),
                           [](std::uint8_t b) {
                             return b == 0 || b == ' ' || b == '\t' || b == '\r' || b == '\n';
                           });
      };
      if (starts_with(payload, EXIF_APP1_ID)) {
        if (blank_after(EXIF_APP1_ID.size())) {
          // nothing to read
        } else if (auto refused = add_exif_fields(payload, fields)) {
          unreadable.push_back(std::move(*refused));
        }
      } else if (starts_with(payload, XMP_APP1_ID)) {
        if (blank_after(XMP_APP1_ID.size())) {
          // nothing to read
        } else if (auto refused = add_xmp_fields(payload, fields)) {
          unreadable.push_back(std::move(*refused));
        }
      } else if (starts_with(payload, EXTENDED_XMP_ID)) {
        extended.push_back(payload);
      }
    }
    p = segment->next;
  }
  add_extended_xmp_fields(extended, fields, unreadable);
  // A field cameras fill is the camera's when its whole text is the photo's own Make or Model
  // (or both), a camera's path of a photo or the photo's own name. In a field no camera fills the
  // same text is a person's ("SONY" as a title).
  CameraNames names;
  for (const PhotoField& field : fields) {
    if (field.key == "EXIF 0 0x010F" || field.key == fmt::format("XMP {}Make", NS_TIFF)) {
      names.makes.push_back(field.value);
    } else if (field.key == "EXIF 0 0x0110" || field.key == fmt::format("XMP {}Model", NS_TIFF)) {
      names.models.push_back(field.value);
    }
  }
  for (PhotoField& field : fields) {
    if (field.owner != FieldOwner::Person || field.blank || !field.cameras_fill) continue;
    if (is_camera_text(field.value, names, photo_name)) field.owner = FieldOwner::Camera;
  }
  return fields;
}

}  // namespace

std::vector<PhotoField> photo_fields(ByteSpan jpeg, std::string_view photo_name) {
  std::vector<std::string> unreadable;
  return read_photo_fields(jpeg, photo_name, unreadable);
}

std::vector<std::string> unreadable_tag_segments(ByteSpan jpeg) {
  std::vector<std::string> unreadable;
  (void)read_photo_fields(jpeg, {}, unreadable);
  return unreadable;
}

std::vector<PhotoField> fields_tagging_would_lose(ByteSpan jpeg, std::string_view photo_name) {
  std::vector<PhotoField> fields = photo_fields(jpeg, photo_name);
  std::erase_if(fields,
                [](const PhotoField& f) { return f.owner != FieldOwner::Person || f.blank; });
  return fields;
}

std::string field_text(const PhotoField& field) {
  constexpr std::size_t SHOWN = 40;
  std::string value(trim_white_space(field.value));
  if (value.size() > SHOWN) {
    std::size_t cut = SHOWN;
    // Never inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
    value = value.substr(0, cut) + "...";
  }
  return fmt::format("{} {}", field.name, quote_text(value));
}

std::vector<std::string> changed_kestry_fields(ByteSpan written, ByteSpan now) {
  // Each field's values by key; a photo may carry a field twice (two packets).
  using Values = std::map<std::string, std::pair<std::string, std::vector<std::string>>>;
  const auto kestry_values = [](ByteSpan jpeg, std::vector<std::string>& order) {
    Values values;
    for (PhotoField& field : photo_fields(jpeg)) {
      if (field.owner != FieldOwner::Kestry) continue;
      auto& entry = values[field.key];
      if (entry.second.empty()) {
        entry.first = field.name;
        order.push_back(field.key);
      }
      entry.second.push_back(std::move(field.value));
    }
    for (auto& [key, entry] : values) std::sort(entry.second.begin(), entry.second.end());
    return values;
  };
  std::vector<std::string> order;
  const Values before = kestry_values(written, order);
  const Values after = kestry_values(now, order);
  std::vector<std::string> changed;
  for (const std::string& key : order) {
    const auto a = before.find(key);
    const auto b = after.find(key);
    if (a != before.end() && b != after.end() && a->second.second == b->second.second) continue;
    const std::string& name = a != before.end() ? a->second.first : b->second.first;
    if (std::find(changed.begin(), changed.end(), name) == changed.end()) changed.push_back(name);
  }
  return changed;
}

}  // namespace kestry
