#pragma once

// Small photos with the EXIF and XMP segments a test gives them, for the tests of what tagging
// keeps and loses of a photo.

#include "tag/exif_ifd.h"
#include "tag/images_test_fixture.h"
#include "tag/jpeg_segments.h"
#include "tag/xmp_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry::test {

inline Bytes app1(const Bytes& payload) {
  Bytes out = {0xFF,
               0xE1,
               static_cast<std::uint8_t>((payload.size() + 2) >> 8),
               static_cast<std::uint8_t>((payload.size() + 2) & 0xFF)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// An EXIF APP1 with IFD0 `ifd0` and, when not empty, an Exif IFD `exif` and a GPS IFD `gps`
// behind their pointers.
inline Bytes exif_app1(std::vector<IfdEntry> ifd0,
                       std::vector<IfdEntry> exif = {},
                       std::vector<IfdEntry> gps = {}) {
  sort_ifd_entries(exif);
  sort_ifd_entries(gps);
  if (!exif.empty()) ifd0.push_back({0x8769, IfdLong{{0}}});
  if (!gps.empty()) ifd0.push_back({0x8825, IfdLong{{0}}});
  sort_ifd_entries(ifd0);
  const std::uint32_t exif_at = static_cast<std::uint32_t>(8 + ifd_byte_size(ifd0));
  const std::uint32_t gps_at =
      exif_at + static_cast<std::uint32_t>(exif.empty() ? 0 : ifd_byte_size(exif));
  for (IfdEntry& e : ifd0) {
    if (e.tag == 0x8769) e.value = IfdLong{{exif_at}};
    if (e.tag == 0x8825) e.value = IfdLong{{gps_at}};
  }
  Bytes stream = {'M', 'M', 0, 42, 0, 0, 0, 8};
  EXPECT_TRUE(serialize_ifd(stream, ifd0));
  if (!exif.empty()) {
    EXPECT_TRUE(serialize_ifd(stream, exif));
  }
  if (!gps.empty()) {
    EXPECT_TRUE(serialize_ifd(stream, gps));
  }
  Bytes payload(EXIF_APP1_ID.begin(), EXIF_APP1_ID.end());
  payload.insert(payload.end(), stream.begin(), stream.end());
  return app1(payload);
}

// An XMP APP1 whose rdf:RDF holds `description`.
inline Bytes xmp_app1(const std::string& description) {
  std::string text(XMP_APP1_ID);
  text +=
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
      description + "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  return app1(Bytes(text.begin(), text.end()));
}

// The small photo of the fixture with `segments` after its SOI.
inline Bytes photo_with(const std::vector<Bytes>& segments) {
  const Bytes plain = small_jpeg(3);
  Bytes out(plain.begin(), plain.begin() + 2);
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), plain.begin() + 2, plain.end());
  return out;
}

inline IfdEntry ascii_entry(std::uint16_t tag, std::string text) {
  return {tag, IfdAscii{std::move(text)}};
}

// An XP field as Windows writes it: UCS-2 in little-endian order, a NUL at the end.
inline IfdEntry xp_entry(std::uint16_t tag, const std::string& ascii) {
  IfdByte bytes;
  for (const char c : ascii)
    bytes.values.insert(bytes.values.end(), {static_cast<std::uint8_t>(c), 0});
  bytes.values.insert(bytes.values.end(), {0, 0});
  return {tag, bytes};
}

}  // namespace kestry::test
