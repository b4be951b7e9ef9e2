/*
 * Turns a TestCloud into the bytes of a LAS file: the header, the optional WKT record, then the
 * point records back to back. las_file_bytes places fields with put_le at fixed offsets in
 * zero-filled strings, so a field it does not set reads as zero. The result stays in memory, and
 * writing it to disk is left to the caller.
 */
#pragma once

// LAS files built in code, field by field from the published layout, for the verification
// tests: any point format, extra bytes, an optional WKT record, header bounds of the caller's
// choice.

#include "base/las.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kestry::verify_testing {

struct TestPoint {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  std::array<std::uint16_t, 3> rgb{};
};

struct TestCloud {
  std::uint8_t format = 2;
  // Added to the length of each point record; the bytes themselves stay zero.
  std::uint16_t extra_bytes = 0;
  std::optional<std::string> wkt;  // stored as given (padding included) in a LASF_Projection
  std::vector<TestPoint> points;
  // The header's bounds; the points' own bounds when not given.
  std::optional<std::array<double, 3>> minimum;
  std::optional<std::array<double, 3>> maximum;
  // The step of the stored integers: 500.125 at 0.001 is stored as 500125.
  double scale = 0.001;
};

// Writes v at byte offset at, growing b with zeros if it is too short. Callers name T outright,
// because it sets the width of the field. The bytes are copied in the host's order, so the host
// must be little-endian.
template <class T>
void put_le(std::string& b, std::size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

// LAS 1.2 for formats 0 to 5, LAS 1.4 for 6 to 10.
inline std::string las_file_bytes(const TestCloud& c) {
  const bool v14 = c.format >= 6;
  const std::uint16_t header_size = v14 ? 375 : 227;
  const auto layout = las_point_layout(c.format, 1000);
  const std::uint16_t record_length =
      static_cast<std::uint16_t>(layout->core_length + c.extra_bytes);
  std::string vlr;
  if (c.wkt) {
    std::string vh(54, '\0');
    std::memcpy(vh.data() + 2, "LASF_Projection", 15);
    put_le<std::uint16_t>(vh, 18, 2112);
    put_le<std::uint16_t>(vh, 20, static_cast<std::uint16_t>(c.wkt->size()));
    vlr = vh + *c.wkt;
  }
  std::string b(header_size, '\0');
  std::memcpy(b.data(), "LASF", 4);
  b[24] = 1;
  b[25] = v14 ? 4 : 2;
  put_le<std::uint16_t>(b, 94, header_size);
  // Where the points start. Format 2 with a WKT of 100 bytes gives 227 + 54 + 100 = 381.
  put_le<std::uint32_t>(b, 96, static_cast<std::uint32_t>(header_size + vlr.size()));
  put_le<std::uint32_t>(b, 100, c.wkt ? 1 : 0);
  b[104] = static_cast<char>(c.format);
  put_le<std::uint16_t>(b, 105, record_length);
  const auto n = static_cast<std::uint32_t>(c.points.size());
  // LAS 1.4 keeps its count in the 64-bit field at 247, and the old 32-bit field is zero for
  // formats 6 and up.
  put_le<std::uint32_t>(b, 107, v14 ? 0 : n);
  if (v14) put_le<std::uint64_t>(b, 247, n);
  std::array<double, 3> lo{0, 0, 0}, hi{0, 0, 0};
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    const std::array<double, 3> p{c.points[i].x, c.points[i].y, c.points[i].z};
    for (int k = 0; k < 3; ++k) {
      // The first point seeds the bounds, so a cloud lying wholly below zero does not keep 0 as
      // its maximum. A cloud without points keeps zeros.
      if (i == 0 || p[k] < lo[k]) lo[k] = p[k];
      if (i == 0 || p[k] > hi[k]) hi[k] = p[k];
    }
  }
  if (c.minimum) lo = *c.minimum;
  if (c.maximum) hi = *c.maximum;
  for (int i = 0; i < 3; ++i) {
    put_le<double>(b, 131 + 8 * i, c.scale);
    // The maximum comes before the minimum on each axis, hence the step of 16. The coordinate
    // offsets between scale and bounds stay zero.
    put_le<double>(b, 179 + 16 * i, hi[i]);
    put_le<double>(b, 187 + 16 * i, lo[i]);
  }
  b += vlr;
  b.reserve(b.size() + c.points.size() * record_length);
  // One buffer serves all the points; position and colour are overwritten each time.
  std::string rec(record_length, '\0');
  for (const TestPoint& p : c.points) {
    put_le<std::int32_t>(rec, 0, static_cast<std::int32_t>(std::lround(p.x / c.scale)));
    put_le<std::int32_t>(rec, 4, static_cast<std::int32_t>(std::lround(p.y / c.scale)));
    put_le<std::int32_t>(rec, 8, static_cast<std::int32_t>(std::lround(p.z / c.scale)));
    if (layout->colour) {
      for (int k = 0; k < 3; ++k) put_le<std::uint16_t>(rec, layout->rgb_offset + 2 * k, p.rgb[k]);
    }
    b += rec;
  }
  return b;
}

}  // namespace kestry::verify_testing
