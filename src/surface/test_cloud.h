/*
 * Encodes points as the bytes of a LAS file and fills project records with metre values to go with
 * them. las_bytes lays out the header and then one fixed-length record per point, placing its
 * numbers with put in the host's byte order, which is LAS's own on a little-endian machine.
 * write_file stores the result.
 */
#pragma once

// Small LAS 1.2 clouds and projects built in code for the surface tests.

#include "project/project.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kestry::surface_testing {

struct CloudPoint {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  std::array<std::uint16_t, 3> rgb{};
};

template <class T>
void put(std::string& b, std::size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

// LAS 1.2 with point format 0 (no colour) or 2 (colour at byte 20), millimetre scale.
inline std::string las_bytes(const std::vector<CloudPoint>& points, std::uint8_t format) {
  // Colour adds three 16-bit channels to the 20-byte record: 20 + 3 * 2 = 26.
  const std::uint16_t record_length = format == 2 ? 26 : 20;
  std::string b(227, '\0');
  std::memcpy(b.data(), "LASF", 4);
  b[24] = 1;
  b[25] = 2;
  // Header size and point data offset are both 227, so the records follow the header directly.
  put<std::uint16_t>(b, 94, 227);
  put<std::uint32_t>(b, 96, 227);
  b[104] = static_cast<char>(format);
  put<std::uint16_t>(b, 105, record_length);
  put<std::uint32_t>(b, 107, static_cast<std::uint32_t>(points.size()));
  // The offsets after the scales stay zero, so a coordinate is its stored integer times 0.001.
  for (int i = 0; i < 3; ++i) put<double>(b, 131 + 8 * i, 0.001);
  b.reserve(b.size() + points.size() * record_length);
  std::string rec(record_length, '\0');
  for (const CloudPoint& p : points) {
    // 12.3456 m is stored as 12346; millimetres in 32 bits limit a coordinate to about 2,147,483 m
    // either way.
    put<std::int32_t>(rec, 0, static_cast<std::int32_t>(std::lround(p.x * 1000.0)));
    put<std::int32_t>(rec, 4, static_cast<std::int32_t>(std::lround(p.y * 1000.0)));
    put<std::int32_t>(rec, 8, static_cast<std::int32_t>(std::lround(p.z * 1000.0)));
    if (format == 2) {
      for (int c = 0; c < 3; ++c) put<std::uint16_t>(rec, 20 + 2 * c, p.rgb[c]);
    }
    b += rec;
  }
  return b;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the file is closed before the
  // function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline PoslSample sample(double e, double n, double h, std::string e_text = "") {
  PoslSample s;
  s.gps_time = 100.0;
  s.gps_time_text = "100.000000";
  s.easting = {e, LinearUnit::Metre};
  s.northing = {n, LinearUnit::Metre};
  s.height = {h, LinearUnit::Metre};
  s.easting_text = std::move(e_text);
  s.northing_text = "N";
  s.height_text = "H";
  return s;
}

inline Frame frame(CameraId camera, std::string name, double e, double n, double h) {
  Frame f;
  f.columns[0] = std::move(name);
  f.camera = camera;
  f.easting = {e, LinearUnit::Metre};
  f.northing = {n, LinearUnit::Metre};
  f.height = {h, LinearUnit::Metre};
  return f;
}

}  // namespace kestry::surface_testing
