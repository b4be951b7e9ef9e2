#pragma once

// How readers show a photo from its pixel stream. Two photos with the same APPn-stripped digest
// hold the same entropy-coded pixels, and still a reader may show them differently: the EXIF
// Orientation makes it turn or mirror the picture, and a JFIF APP0 or an Adobe APP14 changes
// the colour space in which the decoder reads the components, so every pixel decodes to other
// colours. An ICC profile, a thumbnail, a rating or a comment changes neither.

#include "manifest/manifest.h"
#include "tag/jpeg_segments.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestry {

// The markers before the frame header that decide the decoder's colour space.
struct ColourMarkers {
  bool jfif = false;                  // a JFIF APP0 (which implies YCbCr)
  std::optional<std::uint8_t> adobe;  // an Adobe APP14's colour transform flag
  std::uint8_t components = 0;        // of the frame header; 0 without one
  std::uint8_t ids[3] = {0, 0, 0};    // the first three components' ids
};

// Walks from SOI to the frame header; a walk that fails ends it, with what it met so far.
[[nodiscard]] ColourMarkers colour_markers(ByteSpan jpeg);

// The colour space a decoder of the libjpeg family (libjpeg-turbo, and so Pillow and djpeg)
// takes the components to be in: one component is grey; three are YCbCr under a JFIF APP0, else
// as an Adobe APP14's transform flag says (0 RGB), else as the component ids say ('R', 'G', 'B'
// RGB); four are CMYK, or YCCK under an Adobe APP14 whose flag is not 0. Empty without a frame
// header or for another count.
[[nodiscard]] std::string decoded_colour(const ColourMarkers& markers);

// The photo's EXIF Orientation and decoded colour space.
[[nodiscard]] PhotoShown photo_shown(ByteSpan jpeg);

// The SHA-256 of the photo with its application segments and comments before the first scan
// left out: SOI, each other segment before the scan as it stands (the fill bytes before its
// marker left out), then every byte from the scan's marker on. What the decoder reads of the
// picture but for the colour markers (colour_markers), so a comment another program edits, adds
// or removes leaves it. `comments` says whether a comment (COM) stands before the scan. None
// when the walk fails first.
struct CommentFreeDigest {
  std::string sha256;
  bool comments = false;
};
[[nodiscard]] std::optional<CommentFreeDigest> comment_free_digest(ByteSpan jpeg);

// Orientation values outside 2..8 (none, 1, or a value no reader knows) all show the photo as
// stored.
[[nodiscard]] std::uint32_t orientation_shown(std::uint32_t orientation);

// "turned 90 degrees clockwise", "shown as stored".
[[nodiscard]] std::string orientation_text(std::uint32_t orientation);

// What the colour markers are: "a JFIF APP0", "an Adobe APP14 with colour transform 0 and no
// JFIF APP0", "neither a JFIF APP0 nor an Adobe APP14".
[[nodiscard]] std::string colour_markers_text(const ColourMarkers& markers);

}  // namespace kestry
