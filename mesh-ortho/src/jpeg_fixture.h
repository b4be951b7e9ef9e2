#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mesh_ortho::testing {

// RGB pixels to a baseline JPEG (quality 100, 4:4:4), for atlases built in tests.
inline std::string encode_jpeg(const std::vector<std::uint8_t>& rgb, int width, int height) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, 100,
              TJFLAG_ACCURATEDCT);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

}  // namespace mesh_ortho::testing
