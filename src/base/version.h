#pragma once

#include <string_view>

namespace kestry {

// The version text of `kestry` and its library: the run line, the manifest, EXIF Software
// and the XMP toolkit read it from here.
inline constexpr std::string_view KESTRY_VERSION = "0.1.3";
// mesh-ortho's own version text (its --version).
inline constexpr std::string_view MESH_ORTHO_VERSION = "0.1.0";
inline constexpr std::string_view KESTRY_NAME = "Kestry";

}  // namespace kestry
