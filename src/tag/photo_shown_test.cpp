/*
 * Builds small JPEG streams byte by byte and checks what `photo_shown`, `colour_markers_text` and
 * the two orientation functions make of them. The helpers stack up: `segment` frames a payload,
 * `jfif`, `adobe`, `frame` and `orientation` fill one in, and `photo` joins the results between
 * SOI and a short scan. `broken_exif` starts from a well-formed EXIF segment and damages one entry
 * in place. The streams hold just what the segment walk needs, so they are not pictures a decoder
 * could show. The order in which segments are passed to `photo` is their order in the stream, and
 * those meant to count must come before the frame header, where the colour walk stops.
 */
#include "tag/photo_shown.h"

#include "tag/photo_segments_test_util.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using test::Bytes;

// The big-endian length counts its own two bytes but not the marker, hence the + 2: the 14-byte
// payload of `jfif` gives 00 10. A payload must stay within 65533 bytes, or the length no longer
// fits its field.
Bytes segment(std::uint8_t marker, const Bytes& payload) {
  Bytes out = {0xFF,
               marker,
               static_cast<std::uint8_t>((payload.size() + 2) >> 8),
               static_cast<std::uint8_t>((payload.size() + 2) & 0xFF)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Exactly 14 payload bytes, the least `colour_markers` accepts as a JFIF APP0.
Bytes jfif() { return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}); }

// Twelve payload bytes, the least that is accepted, with the transform last, at index 11, where
// `colour_markers` reads it.
Bytes adobe(std::uint8_t transform) {
  return segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform});
}

// A frame header of `ids.size()` components with those ids, 8 x 8 pixels.
Bytes frame(std::uint8_t marker, const std::vector<std::uint8_t>& ids) {
  // The component count lands at index 5 and the ids at 6, 9 and 12, since each component takes
  // three bytes: its id, its sampling factors and its quantisation table. A fourth id is written
  // too, but `ColourMarkers` has room for three.
  Bytes payload = {8, 0, 8, 0, 8, static_cast<std::uint8_t>(ids.size())};
  for (const std::uint8_t id : ids) payload.insert(payload.end(), {id, 0x11, 0});
  return segment(marker, payload);
}

// SOI, the segments, then a scan of a few bytes and EOI.
Bytes photo(const std::vector<Bytes>& segments) {
  Bytes out = {0xFF, 0xD8};
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  // The scan header stays the same whatever the frame declares. The colour walk ends at the frame
  // header or at this DA marker, so nothing reads its payload.
  const Bytes scan = segment(0xDA, {1, 1, 0, 0, 63, 0});
  out.insert(out.end(), scan.begin(), scan.end());
  out.insert(out.end(), {0x12, 0x34, 0xFF, 0xD9});
  return out;
}

Bytes orientation(std::uint16_t value) {
  return test::exif_app1({{0x0112, IfdShort{{value}}}, test::ascii_entry(0x010F, "Maker")});
}

// The EXIF APP1 of `orientation(6)` and an Exif IFD, one of whose IFD0 entries, `tag`, is then
// broken: the Exif IFD it points to given more entries than the stream holds, or its value
// pointer sent past the stream.
Bytes broken_exif(std::uint16_t tag) {
  // The two texts are longer than the four bytes an entry can hold itself, so their entries carry
  // pointers that can be sent astray. Their tags lie on either side of Orientation, 010E before
  // 0112 and 013B after it, which lets a caller choose whether the damage comes before or after
  // the turn.
  Bytes app1 = test::exif_app1({{0x0112, IfdShort{{6}}},
                                test::ascii_entry(0x010E, "north wall"),
                                test::ascii_entry(0x013B, "site crew")},
                               {test::ascii_entry(0x9003, "2024:05:01 10:00:00")});
  // The TIFF stream, big-endian, after the marker, the length and "Exif\0\0".
  constexpr std::size_t TIFF = 10;
  // Reads a big-endian number at an offset from the TIFF header, the base that IFD offsets and
  // value pointers count from.
  const auto at = [&](std::size_t offset, int size) {
    std::uint32_t v = 0;
    for (int k = 0; k < size; ++k) v = (v << 8) | app1[TIFF + offset + static_cast<std::size_t>(k)];
    return v;
  };
  const std::uint32_t ifd0 = at(4, 4);
  for (std::uint32_t i = 0; i < at(ifd0, 2); ++i) {
    // An IFD is a two-byte count followed by 12-byte entries, each with its tag at 0, type at 2,
    // count at 4 and value or pointer at 8. A `tag` that matches no entry leaves the segment
    // whole.
    const std::uint32_t entry = ifd0 + 2 + 12 * i;
    if (at(entry, 2) != tag) continue;
    if (tag == 0x8769) {
      const std::uint32_t exif_ifd = at(entry + 8, 4);
      // The entry count becomes 65535, which would take 786420 bytes, far more than one APP1
      // segment can carry.
      app1[TIFF + exif_ifd] = 0xFF;
      app1[TIFF + exif_ifd + 1] = 0xFF;
    } else {
      // The upper half of the pointer becomes 00FF, so it is at least 16711680 whatever the lower
      // half holds, and the segment ends long before that.
      app1[TIFF + entry + 8] = 0x00;
      app1[TIFF + entry + 9] = 0xFF;
    }
  }
  return app1;
}

// The decoder's colour space follows libjpeg's rules: a JFIF APP0 outranks an Adobe APP14, whose
// transform flag outranks the component ids. The Pillow oracle holds these against a decoder.
TEST(PhotoShown, ColourSpaceAndOrientationFromTheSegmentsBeforeTheScan) {
  const std::vector<std::uint8_t> ycc = {1, 2, 3};
  const std::vector<std::uint8_t> rgb = {'R', 'G', 'B'};
  // Eleven bytes, one short of the transform flag. The segment must be passed over as if absent,
  // leaving the component ids to decide.
  const Bytes short_adobe = segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0});
  const struct {
    const char* what;
    Bytes jpeg;
    // The orientation as stored, then the colour space. An orientation of 0 means none was read,
    // which differs from a stored 1 even though both show the photo upright.
    PhotoShown shown;
    std::string markers;
  } cases[] = {
      {"a camera's photo",
       photo({jfif(), frame(0xC0, ycc)}),
       {0, "YCbCr"},
       "a JFIF APP0 and no Adobe APP14"},
      {"no JFIF APP0",
       photo({frame(0xC0, ycc)}),
       {0, "YCbCr"},
       "neither a JFIF APP0 nor an Adobe APP14"},
      {"R, G and B ids",
       photo({frame(0xC0, rgb)}),
       {0, "RGB"},
       "neither a JFIF APP0 nor an Adobe APP14"},
      {"R, G and B ids under a JFIF APP0",
       photo({jfif(), frame(0xC0, rgb)}),
       {0, "YCbCr"},
       "a JFIF APP0 and no Adobe APP14"},
      {"an Adobe APP14 with transform 0 for the JFIF APP0",
       photo({adobe(0), frame(0xC0, ycc)}),
       {0, "RGB"},
       "an Adobe APP14 with colour transform 0 and no JFIF APP0"},
      {"an Adobe APP14 with transform 1 for the JFIF APP0",
       photo({adobe(1), frame(0xC0, ycc)}),
       {0, "YCbCr"},
       "an Adobe APP14 with colour transform 1 and no JFIF APP0"},
      {"an Adobe APP14 with transform 0 beside the JFIF APP0",
       photo({jfif(), adobe(0), frame(0xC0, ycc)}),
       {0, "YCbCr"},
       "an Adobe APP14 with colour transform 0 beside a JFIF APP0"},
      {"an Adobe APP14 too short to be read",
       photo({short_adobe, frame(0xC0, ycc)}),
       {0, "YCbCr"},
       "neither a JFIF APP0 nor an Adobe APP14"},
      {"a progressive frame header",
       photo({adobe(0), frame(0xC2, ycc)}),
       {0, "RGB"},
       "an Adobe APP14 with colour transform 0 and no JFIF APP0"},
      {"one component",
       photo({adobe(0), frame(0xC0, {1})}),
       {0, "grey"},
       "an Adobe APP14 with colour transform 0 and no JFIF APP0"},
      {"four components",
       photo({frame(0xC0, {1, 2, 3, 4})}),
       {0, "CMYK"},
       "neither a JFIF APP0 nor an Adobe APP14"},
      {"four components, transform 2",
       photo({adobe(2), frame(0xC0, {1, 2, 3, 4})}),
       {0, "YCCK"},
       "an Adobe APP14 with colour transform 2 and no JFIF APP0"},
      {"no frame header", photo({jfif()}), {0, ""}, "a JFIF APP0 and no Adobe APP14"},
      {"turned",
       photo({orientation(6), jfif(), frame(0xC0, ycc)}),
       {6, "YCbCr"},
       "a JFIF APP0 and no Adobe APP14"},
      {"upright",
       photo({orientation(1), jfif(), frame(0xC0, ycc)}),
       {1, "YCbCr"},
       "a JFIF APP0 and no Adobe APP14"},
      // A reader reads IFD0 up to the first entry it cannot read, and needs no Exif IFD.
      {"turned, beside an Exif IFD that does not parse",
       photo({broken_exif(0x8769), jfif(), frame(0xC0, ycc)}),
       {6, "YCbCr"},
       "a JFIF APP0 and no Adobe APP14"},
      {"turned, before an entry whose value lies past the stream",
       photo({broken_exif(0x013B), jfif(), frame(0xC0, ycc)}),
       {6, "YCbCr"},
       "a JFIF APP0 and no Adobe APP14"},
      {"turned, after an entry whose value lies past the stream",
       photo({broken_exif(0x010E), jfif(), frame(0xC0, ycc)}),
       {0, "YCbCr"},
       "a JFIF APP0 and no Adobe APP14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(photo_shown(c.jpeg), c.shown);
    // The markers are checked apart from the colour space because different markers can lead to
    // the same one: YCbCr comes out with a JFIF APP0, with transform 1 and with neither.
    EXPECT_EQ(colour_markers_text(colour_markers(c.jpeg)), c.markers);
  }
}

// The values 0 and 9 lie outside the range on each side and must fold to 1. `orientation_text`
// folds its argument through `orientation_shown` first, so 9 reads the same as 1.
TEST(PhotoShown, OrientationsReadersKnowTurnOrMirrorAndOthersShowAsStored) {
  const struct {
    std::uint32_t value;
    std::uint32_t shown;
    std::string text;
  } cases[] = {
      {0, 1, "shown as stored"},
      {1, 1, "shown as stored"},
      {2, 2, "mirrored left to right"},
      {3, 3, "turned 180 degrees"},
      {4, 4, "mirrored top to bottom"},
      {5, 5, "mirrored about its top-left to bottom-right diagonal"},
      {6, 6, "turned 90 degrees clockwise"},
      {7, 7, "mirrored about its top-right to bottom-left diagonal"},
      {8, 8, "turned 90 degrees counter-clockwise"},
      {9, 1, "shown as stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(orientation_shown(c.value), c.shown);
    EXPECT_EQ(orientation_text(c.value), c.text);
  }
}

}  // namespace
}  // namespace kestry
