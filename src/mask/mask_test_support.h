#pragma once

// Small synthetic exports for the mask tests: cameras, frames looking in chosen directions and
// photos encoded in code.

#include "project/project.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <turbojpeg.h>

namespace kestry::testing {

// The camera-to-ENU rotation of a camera looking toward azimuth `azimuth_deg` (clockwise from
// north), `depression_deg` below the horizon, with its x axis level.
inline Mat3 looking(double azimuth_deg, double depression_deg) {
  const double a = azimuth_deg * std::numbers::pi / 180.0;
  const double d = depression_deg * std::numbers::pi / 180.0;
  const std::array<double, 3> f = {
      std::sin(a) * std::cos(d), std::cos(a) * std::cos(d), -std::sin(d)};
  const std::array<double, 3> r = {std::cos(a), -std::sin(a), 0.0};
  const std::array<double, 3> y = {
      f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
  return {r, y, f};
}

inline Camera make_camera(CameraId id, std::uint32_t width, std::uint32_t height) {
  Camera c;
  c.index = id;
  c.width = width;
  c.height = height;
  c.calib.fx = static_cast<double>(width) / std::numbers::pi * 1.02;
  c.calib.fy = c.calib.fx;
  c.calib.cx = width / 2.0 + 0.37;
  c.calib.cy = height / 2.0 - 0.41;
  c.calib.k = {0.0231, -0.0047, 0.00093, -0.00011};
  return c;
}

inline Frame make_frame(CameraId id,
                        std::string name,
                        double azimuth_deg,
                        double depression_deg,
                        double gps_time = 0.0) {
  Frame f;
  f.columns[0] = std::move(name);
  f.camera = id;
  f.gps_time = gps_time;
  f.cam_to_enu = looking(azimuth_deg, depression_deg);
  return f;
}

// Encodes interleaved RGB as a baseline JPEG (4:4:4, the given quality).
inline std::vector<std::uint8_t> encode_jpeg(const std::vector<std::uint8_t>& rgb,
                                             int width,
                                             int height,
                                             int quality = 95,
                                             bool progressive = false) {
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
  const int rc = tjCompress2(
      h, rgb.data(), width, width * 3, height, TJPF_RGB, &out, &size, TJSAMP_444, quality, flags);
  std::vector<std::uint8_t> bytes;
  if (rc == 0) bytes.assign(out, out + size);
  tjFree(out);
  tjDestroy(h);
  return bytes;
}

// A photo whose pixel (x, y) has the colour paint(x, y).
inline std::vector<std::uint8_t> paint_rgb(
    int width, int height, const std::function<std::array<std::uint8_t, 3>(int, int)>& paint) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto c = paint(x, y);
      std::copy(c.begin(), c.end(), rgb.begin() + (static_cast<std::size_t>(y) * width + x) * 3);
    }
  }
  return rgb;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kestry::testing
