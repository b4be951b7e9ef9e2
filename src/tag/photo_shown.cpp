#include "tag/photo_shown.h"

#include "base/sha256.h"
#include "tag/exif_reader.h"

#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace kestry {
namespace {

// The shortest APP0 and APP14 payloads the decoder looks into.
constexpr std::size_t JFIF_PAYLOAD_BYTES = 14;
constexpr std::size_t ADOBE_PAYLOAD_BYTES = 12;
constexpr std::uint16_t ORIENTATION_TAG = 0x0112;

// A start-of-frame marker: C0..CF but DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_header(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

ColourMarkers colour_markers(ByteSpan jpeg) {
  ColourMarkers out;
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return out;
  for (std::size_t p = 2; p < jpeg.size();) {
    const auto s = walk_jpeg_segment(jpeg, p);
    if (!s || s->marker == 0xDA || s->marker == 0xD9) break;
    const ByteSpan payload = jpeg.subspan(s->payload_start, s->end - s->payload_start);
    if (s->marker == 0xE0 && payload.size() >= JFIF_PAYLOAD_BYTES &&
        starts_with(payload, std::string_view("JFIF\0", 5))) {
      out.jfif = true;
    } else if (s->marker == 0xEE && payload.size() >= ADOBE_PAYLOAD_BYTES &&
               starts_with(payload, "Adobe")) {
      // The last one read stands, as in the decoder.
      out.adobe = payload[11];
    } else if (is_frame_header(s->marker)) {
      // Precision, height, width, then the component count and three bytes a component.
      if (payload.size() >= 6) out.components = payload[5];
      for (std::size_t i = 0; i < 3 && 6 + 3 * i < payload.size(); ++i) {
        out.ids[i] = payload[6 + 3 * i];
      }
      break;
    }
    p = s->next;
  }
  return out;
}

std::string decoded_colour(const ColourMarkers& m) {
  switch (m.components) {
    case 1:
      return "grey";
    case 3:
      if (m.jfif) return "YCbCr";
      if (m.adobe) return *m.adobe == 0 ? "RGB" : "YCbCr";
      return m.ids[0] == 'R' && m.ids[1] == 'G' && m.ids[2] == 'B' ? "RGB" : "YCbCr";
    case 4:
      return m.adobe && *m.adobe != 0 ? "YCCK" : "CMYK";
    default:
      return {};
  }
}

PhotoShown photo_shown(ByteSpan jpeg) {
  PhotoShown shown;
  shown.colour = decoded_colour(colour_markers(jpeg));
  // Readers turn the photo by the Orientation they find in IFD0 whatever else of its EXIF they
  // cannot read: a broken Exif sub-IFD beside it leaves the turn. A photo whose IFD0 holds none
  // they can read is shown as stored.
  if (const auto value = read_ifd0_entry_as_kept(jpeg, ORIENTATION_TAG)) {
    const auto* ints = std::get_if<ExifIntegers>(&*value);
    if (ints != nullptr && !ints->values.empty() && ints->values.front() >= 0 &&
        ints->values.front() <= 0xFFFF) {
      shown.orientation = static_cast<std::uint32_t>(ints->values.front());
    }
  }
  return shown;
}

std::optional<CommentFreeDigest> comment_free_digest(ByteSpan jpeg) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  CommentFreeDigest out;
  Sha256 hasher;
  hasher.update(jpeg.first(2));
  for (std::size_t p = 2; p < jpeg.size();) {
    const auto s = walk_jpeg_segment(jpeg, p);
    if (!s) return std::nullopt;
    if (s->marker == 0xDA || s->marker == 0xD9) {
      hasher.update(jpeg.subspan(s->marker_offset));
      break;
    }
    if (s->marker == 0xFE) {
      out.comments = true;
    } else if (!is_app_marker(s->marker)) {
      hasher.update(jpeg.subspan(s->marker_offset, s->end - s->marker_offset));
    }
    p = s->next;
  }
  out.sha256 = digest_hex(hasher.finish());
  return out;
}

std::uint32_t orientation_shown(std::uint32_t orientation) {
  return orientation >= 2 && orientation <= 8 ? orientation : 1;
}

std::string orientation_text(std::uint32_t orientation) {
  switch (orientation_shown(orientation)) {
    case 2:
      return "mirrored left to right";
    case 3:
      return "turned 180 degrees";
    case 4:
      return "mirrored top to bottom";
    case 5:
      return "mirrored about its top-left to bottom-right diagonal";
    case 6:
      return "turned 90 degrees clockwise";
    case 7:
      return "mirrored about its top-right to bottom-left diagonal";
    case 8:
      return "turned 90 degrees counter-clockwise";
    default:
      return "shown as stored";
  }
}

std::string colour_markers_text(const ColourMarkers& m) {
  if (m.adobe) {
    return fmt::format("an Adobe APP14 with colour transform {} {} JFIF APP0",
                       static_cast<unsigned>(*m.adobe),
                       m.jfif ? "beside a" : "and no");
  }
  return m.jfif ? "a JFIF APP0 and no Adobe APP14" : "neither a JFIF APP0 nor an Adobe APP14";
}

}  // namespace kestry
