/*
 * Collects engine output for inspection and assembles .crd byte strings in memory. The crd
 * functions return plain strings that nest: a value is tagged by a letter, obj joins keys to
 * values that are already encoded, and system_file turns a Params into the whole tree and puts the
 * header in front through file. They keep no state between calls, so a test can change one Params
 * field and leave the rest at their defaults.
 */
#pragma once

// Test-only helpers: a temporary folder, a sink that keeps the lines, and a .crd builder.

#include "base/engine_sink.h"
#include "base/test_support.h"

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mesh_georef::testing {

using kestry::testing::TestFolder;

class RecordingSink final : public kestry::EngineSink {
 public:
  // Error lines go into the same list as ordinary ones; errors tells how many there were, not
  // which.
  void emit_line(std::string_view text, bool is_error) override {
    lines.emplace_back(text);
    errors += is_error ? 1 : 0;
  }
  bool stop_requested() const override { return false; }
  std::string joined() const {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
  }
  std::vector<std::string> lines;
  int errors = 0;
};

// The encodings of the .crd's tagged values.
namespace crd {

// The length takes a single byte, so this suits short names. "lat0" becomes the letter i, the byte
// 4 and the four characters.
inline std::string key(std::string_view text) {
  return std::string("i") + static_cast<char>(static_cast<std::uint8_t>(text.size())) +
         std::string(text);
}
inline std::string str(std::string_view text) { return "S" + key(text); }
// Most significant byte first: be(258, 2) gives the bytes 1 and 2.
inline std::string be(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
inline std::string f64(double v) { return "D" + be(std::bit_cast<std::uint64_t>(v), 8); }
inline std::string i32(std::int32_t v) { return "l" + be(static_cast<std::uint32_t>(v), 4); }
inline std::string i16(std::int16_t v) { return "I" + be(static_cast<std::uint16_t>(v), 2); }
inline std::string obj(std::initializer_list<std::pair<std::string_view, std::string>> members) {
  std::string out = "{";
  for (const auto& [k, v] : members) out += key(k) + v;
  return out + "}";
}
// The explicit length of 8 keeps the four zero bytes; without it the literal would end at the
// first of them.
inline std::string file(const std::string& root) { return std::string("JBUH\0\0\0\0", 8) + root; }

struct Params {
  std::string name = "UTM zone 10N";
  std::int32_t zone = 0;
  std::int32_t method = 1;
  double lat0_rad = 0.0;
  // Angles are in radians, so -123 degrees is stored as about -2.14675.
  double lon0_rad = -123.0 / 57.29577951308232;
  double scale = 0.9996;
  double east0 = 500000.0;
  double north0 = 0.0;
  double std1_rad = 0.0;
  double std2_rad = 0.0;
  std::string ellipsoid = "WGS 84";
  double a = 6378137.0;
  double inv_f = 298.257223563;
  std::string geoid;  // no Geoid object when empty
};

// The tree is joined by hand instead of with obj because the Geoid member is present only for a
// non-empty name.
inline std::string system_file(const Params& p) {
  std::string tree = "{" + key("Coordinate System") +
                     obj({{"crsName", str(p.name)},
                          {"usSPCZone", i32(p.zone)},
                          {"Projection",
                           obj({{"projMethod", i32(p.method)},
                                {"lat0", f64(p.lat0_rad)},
                                {"lon0", f64(p.lon0_rad)},
                                {"scale", f64(p.scale)},
                                {"east0", f64(p.east0)},
                                {"north0", f64(p.north0)},
                                {"stdLat1", f64(p.std1_rad)},
                                {"stdLat2", f64(p.std2_rad)}})}}) +
                     key("Datum") +
                     obj({{"DstEllipsoid",
                           obj({{"ellipsoidName", str(p.ellipsoid)},
                                {"semiMajor", f64(p.a)},
                                {"invFlattening", f64(p.inv_f)}})}});
  if (!p.geoid.empty()) tree += key("Geoid") + obj({{"geoidFile", str(p.geoid)}});
  tree += "}";
  return file(obj({{"root", obj({{"CRSTree", tree}})}}));
}

}  // namespace crd
}  // namespace mesh_georef::testing
