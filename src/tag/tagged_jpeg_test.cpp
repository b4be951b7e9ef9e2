/*
 * Checks the assembly byte for byte on tiny JPEGs put together from named segments. Each row gives
 * a source and either the expected photo or, after a "!", the expected refusal, so both kinds
 * compare as strings. Rows that succeed are assembled again into a reused buffer, compared by
 * their digest without application segments, and tagged a second time. A separate test stands on
 * both sides of the payload limit.
 */
#include "tag/tagged_jpeg.h"

#include "tag/xmp_reader.h"

#include <gtest/gtest.h>

// A namespace of its own: its Bytes is text, where the other tests of this module hold bytes.
namespace kestry::tagged_jpeg_tests {
namespace {

using Bytes = std::string;  // bytes held as text for readable expectations

// Marker, big-endian length, payload. The length counts its own two bytes, so seg(0xDB, "qt") is
// FF DB 00 04 followed by the two letters.
Bytes seg(std::uint8_t marker, std::string_view payload) {
  Bytes out{'\xFF',
            static_cast<char>(marker),
            static_cast<char>((payload.size() + 2) >> 8),
            static_cast<char>((payload.size() + 2) & 0xFF)};
  return out + std::string(payload);
}

const Bytes SOI = "\xFF\xD8";
// The explicit length keeps the NULs, at which a plain literal would end: 4 letters, 2 NULs and 8
// characters of text make 14.
const Bytes EXIF_OLD = seg(0xE1, std::string("Exif\0\0old exif", 14));
const Bytes XMP_OLD = seg(0xE1, std::string(XMP_APP1_ID) + "<x:xmpmeta/>");
const Bytes EXT_XMP = seg(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0guid", 39));
const Bytes APP0 = seg(0xE0, std::string("JFIF\0", 5));
const Bytes ICC = seg(0xE2, "ICC_PROFILE");
const Bytes VENDOR = seg(0xE1, "VENDOR data");
const Bytes DQT = seg(0xDB, "qt");
// The scan data holds a stuffed FF 00 and a restart marker FF D0 before the closing FF D9, so a
// copy that took bytes inside the scan for segments would show up.
const Bytes SCAN = seg(0xDA, "sos") + std::string("\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xD9", 9);
// A quantisation table is not an application segment, so it ends the leading run, and the rest
// must come through unchanged.
const Bytes TAIL = DQT + SCAN;
// The new payloads bring their own identifiers, since the assembly adds just the marker and the
// length.
const Bytes NEW_EXIF = std::string("Exif\0\0MM new", 12);
const Bytes NEW_XMP = std::string(XMP_APP1_ID) + "<x:xmpmeta>new</x:xmpmeta>";

Bytes tag(const Bytes& source, const Bytes& exif = NEW_EXIF, const Bytes& xmp = NEW_XMP) {
  auto out = assemble_tagged_jpeg(as_bytes(source), as_bytes(exif), as_bytes(xmp));
  // A photo starts with FF, so the "!" cannot be mistaken for one.
  if (!out) return "!" + format_tool_error(out.error());
  return Bytes(out->begin(), out->end());
}

std::string stripped_digest(const Bytes& jpeg) {
  return sha256_hex(appn_stripped_bytes(as_bytes(jpeg)).value());
}

TEST(TaggedJpeg, Layouts) {
  const Bytes head = SOI + seg(0xE1, NEW_EXIF) + seg(0xE1, NEW_XMP);
  const std::string refused_after =
      "!refused: JPEG: an EXIF or XMP APP1 segment sits after the leading APPn run, where "
      "rewriting it would change bytes the byte-identity invariant protects";
  struct Row {
    std::string name;
    Bytes source;
    Bytes expected;
  };
  // EXIF after the scan is no refusal: the walk stops at the scan header, and what follows is
  // copied as it stands. The row broken after the run shows that segments beyond the run are still
  // walked and can fail the photo.
  const Row rows[] = {
      {"full run", SOI + APP0 + EXIF_OLD + ICC + XMP_OLD + TAIL, head + APP0 + ICC + TAIL},
      {"no run", SOI + TAIL, head + TAIL},
      {"extended xmp dropped, vendor app1 kept",
       SOI + EXT_XMP + VENDOR + EXT_XMP + TAIL,
       head + VENDOR + TAIL},
      // Fill bytes go with the segment they stand before: kept with a kept one, dropped with a
      // dropped one, so none is left to open the tail.
      {"fill before a dropped segment followed by a kept one",
       SOI + "\xFF\xFF" + EXIF_OLD + ICC + TAIL,
       head + ICC + TAIL},
      {"fill before a dropped segment at the end of the run",
       SOI + APP0 + "\xFF\xFF" + EXIF_OLD + TAIL,
       head + APP0 + TAIL},
      {"fill before a kept segment", SOI + "\xFF" + APP0 + TAIL, head + "\xFF" + APP0 + TAIL},
      {"fill before the tail stays", SOI + EXIF_OLD + "\xFF\xFF" + TAIL, head + "\xFF\xFF" + TAIL},
      {"short exif identifier kept",
       SOI + seg(0xE1, std::string("Exif\0", 5)) + TAIL,
       head + seg(0xE1, std::string("Exif\0", 5)) + TAIL},
      {"short xmp identifier kept",
       SOI + seg(0xE1, std::string(XMP_APP1_ID.substr(0, 28))) + TAIL,
       head + seg(0xE1, std::string(XMP_APP1_ID.substr(0, 28))) + TAIL},
      {"exif after dqt", SOI + APP0 + DQT + EXIF_OLD + SCAN, refused_after},
      {"xmp after dqt", SOI + DQT + XMP_OLD + SCAN, refused_after},
      {"exif after the scan", SOI + TAIL + EXIF_OLD, head + TAIL + EXIF_OLD},
      {"comment first", SOI + seg(0xFE, "c") + EXIF_OLD + SCAN, refused_after},
      {"three bytes",
       "\xFF\xD8\xFF",
       "!refused: JPEG: the stream does not begin with an SOI marker"},
      {"EOI first",
       "\xFF\xD9\xFF\xD8" + TAIL,
       "!refused: JPEG: the stream does not begin with an SOI marker"},
      {"broken run", SOI + APP0 + "\x12" + TAIL, "!refused: JPEG: truncated: expected a marker"},
      {"broken after run",
       SOI + DQT + std::string("\xFF\xE1\x00\x01", 4),
       "!refused: JPEG: a segment length below the two bytes it counts itself"},
  };
  // One buffer kept from row to row, as a worker keeps it from photo to photo, starting with
  // more bytes than any row's photo.
  TaggedPhotoBytes kept(4096, 0xAB);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes out = tag(row.source);
    EXPECT_EQ(out, row.expected);
    // A refused row has no photo to compare and leaves the reused buffer alone.
    if (out.starts_with("!")) continue;
    ASSERT_TRUE(assemble_tagged_jpeg_into(
        as_bytes(row.source), as_bytes(NEW_EXIF), as_bytes(NEW_XMP), kept));
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), out);
    EXPECT_EQ(stripped_digest(out), stripped_digest(row.source));
    // The second pass drops the two segments the first one wrote and puts equal ones in their
    // place.
    EXPECT_EQ(tag(out), out) << "re-tagging must give the same bytes";
  }
}

TEST(TaggedJpeg, PayloadLimit) {
  EXPECT_EQ(tag(SOI + TAIL, std::string(65534, 'x')),
            "!refused: JPEG: an APP1 payload of 65534 bytes exceeds the 65533 byte segment "
            "limit; Kestry refuses to split a packet across extension segments");
  // 6 identifier bytes and 65527 more are exactly 65533, the largest payload taken. After the two
  // SOI bytes come the marker FF E1 and the length FF FF, which is 65535.
  const Bytes out = tag(SOI + TAIL, std::string("Exif\0\0", 6) + std::string(65527, 'x'));
  ASSERT_FALSE(out.starts_with("!"));
  EXPECT_EQ(out.substr(2, 4), "\xFF\xE1\xFF\xFF");
}

}  // namespace
}  // namespace kestry::tagged_jpeg_tests
