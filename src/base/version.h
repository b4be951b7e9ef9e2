#pragma once

#include <string_view>

namespace kestry {

// The version text of `kestry` and its library: the run line, the manifest, EXIF Software
// and the XMP toolkit read it from here.
inline constexpr std::string_view KESTRY_VERSION = "0.1.4";
inline constexpr std::string_view KESTRY_NAME = "Kestry";

}  // namespace kestry
