/*
 * Pins down the JPEG segment walker and the functions built on it, using small streams assembled
 * by hand. seg() and cat() build the inputs, and tables pair each stream with one expected string,
 * where a leading "!" marks a failure reason. That way success and the exact error text share one
 * comparison. The later tests check that digests survive changes to the leading application
 * segments and that reasons surface as refusals.
 */
#include "tag/jpeg_segments.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A length-prefixed segment with the given marker and payload.
Bytes seg(std::uint8_t marker, std::string_view payload) {
  Bytes out;
  out.reserve(payload.size() + 4);
  out.push_back(0xFF);
  out.push_back(marker);
  // The length field counts itself, hence the 2, and goes high byte first: "qt" gives 00 04.
  out.push_back(static_cast<std::uint8_t>((payload.size() + 2) >> 8));
  out.push_back(static_cast<std::uint8_t>((payload.size() + 2) & 0xFF));
  for (char c : payload) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

const Bytes SOI{0xFF, 0xD8};
const Bytes EOI{0xFF, 0xD9};
const Bytes DQT = seg(0xDB, "qt");
// Everything after the application segments of a small photo: a table, a scan header, coded data
// holding a stuffed FF 00, and the end marker. These shared constants depend on one another, so
// their order of definition matters.
const Bytes TAIL = cat({DQT, seg(0xDA, "sos"), {0x12, 0xFF, 0x00, 0x34}, EOI});

// Carries the stripped bytes in a string, which may hold NULs; errors get the "!" prefix.
std::string strip_result(const Bytes& jpeg) {
  auto stripped = strip_leading_appn(jpeg);
  if (!stripped) return "!" + std::string(stripped.error());
  return std::string(stripped->begin(), stripped->end());
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(JpegSegments, WalkerChecksInOrder) {
  struct Row {
    Bytes bytes;
    std::size_t from;
    std::string expected;  // "marker_offset payload_start end marker" or "!reason"
  };
  // Offsets count from the start of the buffer even when the walk starts later: from 1, past a
  // junk byte, the marker is at 1, the payload at 5 and the end at 6. Three FFs before D9 count as
  // fill up to the last, so the marker is at 2. The short rows show which check wins: a stuffed
  // zero is reported before any length is read, and a missing length field before its value.
  // Starting at or beyond the end must give an error, not a read.
  const Row rows[] = {
      {{0xFF, 0xD8}, 0, "0 2 2 216"},
      {{0xFF, 0xFF, 0xFF, 0xD9}, 0, "2 4 4 217"},
      {{0xFF, 0x01}, 0, "0 2 2 1"},
      {{0xFF, 0xD0, 0x00}, 0, "0 2 2 208"},
      {{0xFF, 0xE1, 0x00, 0x02}, 0, "0 4 4 225"},
      {{0x00, 0xFF, 0xE1, 0x00, 0x03, 0x41}, 1, "1 5 6 225"},
      {{0xFF, 0xE1, 0x00, 0x03}, 0, "!a segment length past the end of the file"},
      {{0xFF, 0xE1, 0x00, 0x01}, 0, "!a segment length below the two bytes it counts itself"},
      {{0xFF, 0xE1, 0x00, 0x00}, 0, "!a segment length below the two bytes it counts itself"},
      {{0xFF, 0xE1, 0x00}, 0, "!truncated: a segment without its length field"},
      {{0xFF, 0xDB}, 0, "!truncated: a segment without its length field"},
      {{0xFF, 0x00, 0x00, 0x00}, 0, "!a stuffed 0xFF00 byte where a marker was expected"},
      {{0x12, 0xFF, 0xE1, 0x00}, 0, "!truncated: expected a marker"},
      {{0xFF}, 0, "!truncated: expected a marker"},
      {{0xFF, 0xFF, 0xFF}, 0, "!truncated: expected a marker"},
      {{0xFF, 0xD8}, 2, "!truncated: expected a marker"},
      {{0xFF, 0xD8}, 1, "!truncated: expected a marker"},
      {{0xFF, 0xD8}, 7, "!truncated: expected a marker"},
      {{}, 0, "!truncated: expected a marker"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.bytes) + " from " + std::to_string(row.from));
    auto s = walk_jpeg_segment(row.bytes, row.from);
    std::string got = s ? std::to_string(s->marker_offset) + " " +
                              std::to_string(s->payload_start) + " " + std::to_string(s->end) +
                              " " + std::to_string(s->marker)
                        : "!" + std::string(s.error());
    // Guarded because a failed walk holds no segment to look at.
    if (s) {
      EXPECT_EQ(s->next, s->end);
    }
    EXPECT_EQ(got, row.expected);
  }
}

TEST(JpegSegments, StrippedForm) {
  // The explicit count keeps the embedded NULs; without it the string would end at the first one
  // and the segment would be shorter.
  const Bytes app0 = seg(0xE0, std::string("JFIF\0\1\1", 7));
  const Bytes exif = seg(0xE1, std::string("Exif\0\0MM", 8));
  const Bytes icc = seg(0xE2, "ICC_PROFILE");
  struct Row {
    std::string name;
    Bytes jpeg;
    std::string expected;
  };
  // Only application segments directly after SOI go. A comment, a table or a second SOI ends the
  // run, and an application segment behind it stays. Fill goes with the application segment it
  // precedes but stays in front of any other marker. A run that reaches the end of the buffer is
  // an error, since no other segment follows. In the last but one row a length of 5 promises three
  // payload bytes where two exist.
  const Row rows[] = {
      {"SOI EOI", cat({SOI, EOI}), "\xFF\xD9"},
      {"three bytes", {0xFF, 0xD8, 0xFF}, "!" + std::string(JPEG_NO_SOI)},
      {"not SOI", cat({EOI, EOI}), "!" + std::string(JPEG_NO_SOI)},
      {"empty", {}, "!" + std::string(JPEG_NO_SOI)},
      {"app0 app1 dqt", cat({SOI, app0, exif, TAIL}), str(TAIL)},
      {"fill before dqt stays", cat({SOI, app0, {0xFF, 0xFF}, TAIL}), "\xFF\xFF" + str(TAIL)},
      {"fill before app goes", cat({SOI, {0xFF, 0xFF}, app0, TAIL}), str(TAIL)},
      {"comment ends run",
       cat({SOI, seg(0xFE, "c"), exif, TAIL}),
       str(cat({seg(0xFE, "c"), exif, TAIL}))},
      {"second SOI ends run", cat({SOI, app0, SOI, TAIL}), str(cat({SOI, TAIL}))},
      {"apps to the end", cat({SOI, app0, exif}), "!truncated: expected a marker"},
      {"apps then EOI", cat({SOI, app0, EOI}), "\xFF\xD9"},
      {"bytes after EOI", cat({SOI, EOI, {1, 2, 3}}), "\xFF\xD9\x01\x02\x03"},
      {"app after run stays", cat({SOI, DQT, exif, EOI}), str(cat({DQT, exif, EOI}))},
      {"junk after app", cat({SOI, app0, {0x12, 0x34}}), "!truncated: expected a marker"},
      {"stuffed after app",
       cat({SOI, app0, {0xFF, 0x00}}),
       "!a stuffed 0xFF00 byte where a marker was expected"},
      {"app length 1",
       cat({SOI, {0xFF, 0xE1, 0x00, 0x01}, EOI}),
       "!a segment length below the two bytes it counts itself"},
      {"app one past the end",
       cat({SOI, {0xFF, 0xE1, 0x00, 0x05, 1, 2}}),
       "!a segment length past the end of the file"},
      {"empty app", cat({SOI, {0xFF, 0xE1, 0x00, 0x02}, EOI}), "\xFF\xD9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(strip_result(row.jpeg), row.expected);
  }
}

TEST(JpegSegments, EndOfImageIsFoundThroughEveryScan) {
  const Bytes sos = seg(0xDA, "sos");
  const Bytes dht = seg(0xC4, "dht");
  // Entropy-coded data with a stuffed 0xFF, a restart marker and fill before a restart.
  const Bytes scan = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0xD1, 0x78};
  // 6 bytes of table, 7 of scan header and 11 of coded data put the end marker at offset 24.
  const Bytes baseline = cat({DQT, sos, scan});
  // Adds a 7-byte table and two more scans of 18 bytes each to the first 24, so the end marker
  // stands at 67.
  const Bytes progressive = cat({DQT, sos, scan, dht, sos, scan, sos, scan});
  struct Row {
    std::string name;
    Bytes stream;          // walked from offset 0
    std::string expected;  // the EOI's offset, or "!reason"
  };
  const std::string no_eoi = "!" + std::string(JPEG_NO_EOI);
  // The offset is that of the last FF before D9, so two fill bytes move it from 24 to 26, while
  // anything after the marker changes nothing. A stream that stops inside a scan or between
  // segments gives the missing-marker reason; one that stops inside a segment gives the walker's
  // own. An FF D9 in a comment's payload is jumped over by the segment length and must not count.
  const Row rows[] = {
      {"baseline", cat({baseline, EOI}), "24"},
      {"fill before EOI", cat({baseline, {0xFF, 0xFF}, EOI}), "26"},
      {"zero padding after EOI", cat({baseline, EOI, Bytes(100, 0)}), "24"},
      {"a second photo after EOI", cat({baseline, EOI, SOI, baseline}), "24"},
      {"progressive", cat({progressive, EOI}), "67"},
      {"cut in the scan", Bytes(baseline.begin(), baseline.end() - 2), no_eoi},
      {"cut after a stuffed 0xFF", Bytes(baseline.begin(), baseline.begin() + 16), no_eoi},
      {"cut after 0xFF", cat({baseline, {0xFF}}), no_eoi},
      {"cut after fill", cat({baseline, {0xFF, 0xFF}}), no_eoi},
      {"cut before the last scan", cat({DQT, sos, scan, dht}), no_eoi},
      {"cut in a segment between scans",
       cat({DQT, sos, scan, {0xFF, 0xC4, 0x00, 0x09, 1}}),
       "!a segment length past the end of the file"},
      {"zeros where the end was", cat({baseline, Bytes(64, 0)}), no_eoi},
      {"FF D9 inside a header segment only", cat({seg(0xFE, "\xFF\xD9"), baseline}), no_eoi},
      {"no scan yet", DQT, no_eoi},
      {"nothing", {}, no_eoi},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto found = end_of_image_offset(row.stream, 0);
    EXPECT_EQ(found ? std::to_string(*found) : "!" + std::string(found.error()), row.expected);
  }
}

TEST(JpegSegments, FirstApp1IsFoundPastFillBytes) {
  // The identifier ends in two NULs, so its length is given as 6 to keep them.
  const Bytes exif = seg(0xE1, std::string("Exif\0\0", 6) + "TIFF");
  const Bytes xmp = seg(0xE1, "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + "<x/>");
  struct Row {
    std::string name;
    Bytes bytes;
    std::string expected;  // the payload after the id, or "-" for none
  };
  // The search passes an APP1 with another identifier and tolerates fill, but gives up at the scan
  // and at a length below 2, even though a matching segment follows in both cases.
  const Row rows[] = {
      {"first segment", cat({SOI, exif, TAIL}), "TIFF"},
      {"after another APP1", cat({SOI, xmp, exif, TAIL}), "TIFF"},
      {"fill bytes before it", cat({SOI, {0xFF, 0xFF, 0xFF}, exif, TAIL}), "TIFF"},
      {"fill bytes before the segment ahead", cat({SOI, {0xFF, 0xFF}, xmp, exif, TAIL}), "TIFF"},
      {"after the scan", cat({SOI, DQT, seg(0xDA, "sos"), exif, EOI}), "-"},
      {"a broken length ends the walk", cat({SOI, {0xFF, 0xE0, 0x00, 0x01}, exif}), "-"},
      {"none", cat({SOI, TAIL}), "-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto found = first_app1_after_id(row.bytes, EXIF_APP1_ID);
    EXPECT_EQ(found ? std::string(found->begin(), found->end()) : "-", row.expected);
  }
}

TEST(JpegSegments, DigestIgnoresTheLeadingRunOnly) {
  const Bytes a = seg(0xE0, "JFIF");
  const Bytes b = seg(0xE1, "Exif payload");
  const Bytes c = seg(0xE2, "a larger ICC profile than before");
  const Bytes base = cat({SOI, a, b, TAIL});
  // value() throws when stripping fails, which fails the test instead of hashing nothing.
  auto digest = [](const Bytes& jpeg) { return sha256_hex(strip_leading_appn(jpeg).value()); };
  const std::string reference = digest(base);
  EXPECT_EQ(digest(cat({SOI, b, a, TAIL})), reference);
  EXPECT_EQ(digest(cat({SOI, TAIL})), reference);
  EXPECT_EQ(digest(cat({SOI, a, c, b, c, TAIL})), reference);
  // Fill inside the leading run is dropped together with the segments it precedes.
  EXPECT_EQ(digest(cat({SOI, {0xFF, 0xFF, 0xFF}, a, {0xFF}, b, TAIL})), reference);
  // Here the fill stands before the first segment that is kept, so it becomes part of the stripped
  // bytes and alters the digest.
  EXPECT_NE(digest(cat({SOI, a, b, {0xFF, 0xFF}, TAIL})), reference);
}

TEST(JpegSegments, Sha256HexForms) {
  // FIPS 180-4 examples.
  EXPECT_EQ(sha256_hex(as_bytes("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(as_bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (std::string_view text : {"", "abc", "a longer text with \x01 bytes\xFF"}) {
    SCOPED_TRACE(std::string(text));
    // Two separate routines produce the hexadecimal text and must agree, including for empty input
    // and for bytes above 0x7F.
    EXPECT_EQ(sha256_hex_string(as_bytes(text)), sha256_hex(as_bytes(text)));
    EXPECT_EQ(sha256_hex_string(as_bytes(text)).size(), 64u);
  }
}

}  // namespace
}  // namespace kestry

namespace kestry {
namespace {

TEST(JpegSegments, ErrorsDisplayAsJpegRefusals) {
  // Three bytes fall below the four the stripper needs, so it reports a missing SOI although FF D8
  // is there. Walking from 2 leaves a single byte, too few for a marker.
  const std::uint8_t bytes[] = {0xFF, 0xD8, 0x00};
  EXPECT_EQ(format_tool_error(appn_stripped_bytes(ByteSpan(bytes, 3)).error()),
            "refused: JPEG: the stream does not begin with an SOI marker");
  EXPECT_EQ(format_tool_error(next_jpeg_segment(ByteSpan(bytes, 3), 2).error()),
            "refused: JPEG: truncated: expected a marker");
  // The shortest stream the stripper accepts: with no application segments, only the end marker
  // remains.
  const std::uint8_t ok[] = {0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_EQ(appn_stripped_bytes(ok).value(), (std::vector<std::uint8_t>{0xFF, 0xD9}));
  EXPECT_EQ(next_jpeg_segment(ok, 2).value().marker, 0xD9);
}

}  // namespace
}  // namespace kestry
