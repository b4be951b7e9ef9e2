#pragma once

// Small JPEG files for the image checks: SOI, any APPn segments, then a DQT, an SOS and scan
// bytes that depend on a seed (the checks never decode), with EXIF and XMP payloads built by
// the product's own EXIF writer and by hand.

#include "tag/exif_writer.h"
#include "tag/xmp_reader.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kestry::verify_testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes segment(std::uint8_t marker, const Bytes& payload) {
  const std::size_t length = payload.size() + 2;
  Bytes out = {0xFF,
               marker,
               static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length & 0xFF)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// SOI, the given segments, then the pixel part of the file.
inline Bytes jpeg(const std::vector<Bytes>& segments, std::uint8_t seed) {
  Bytes b = {0xFF, 0xD8};
  for (const Bytes& s : segments) b.insert(b.end(), s.begin(), s.end());
  const Bytes rest = {0xFF, 0xDB, 0x00, 0x05, 0x00, 0x01, 0x02, 0xFF, 0xDA, 0x00, 0x04, 0x01, 0x00};
  b.insert(b.end(), rest.begin(), rest.end());
  for (int i = 0; i < 64; ++i) {
    b.push_back(static_cast<std::uint8_t>(seed + i * 7));
    if (b.back() == 0xFF) b.push_back(0x00);  // stuffed, as in any scan
  }
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

inline Bytes exif_app1(double latitude, double longitude, double altitude) {
  ExifFacts facts;
  facts.position = ExifPosition{latitude, longitude, altitude};
  facts.model = "ZO7 test C1";
  facts.width = 32;
  facts.height = 32;
  auto payload = build_exif_payload_from_facts(facts);
  EXPECT_TRUE(payload);
  return segment(0xE1, payload ? *payload : Bytes{});
}

// An XMP packet whose rdf:Description carries the given attributes, written as Kestry writes
// it.
inline Bytes xmp_app1(const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::string text(XMP_APP1_ID);
  text +=
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"kestry test\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "rdf:about=\"\" xmlns:Camera=\"http://pix4d.com/camera/1.0/\" "
      "xmlns:Kestry=\"https://kestry.app/ns/1.0/\" "
      "xmlns:Other=\"https://example.org/other/\"";
  for (const auto& [name, value] : attributes) text += " " + name + "=\"" + value + "\"";
  text += "/></rdf:RDF></x:xmpmeta>";
  return segment(0xE1, Bytes(text.begin(), text.end()));
}

}  // namespace kestry::verify_testing
