#pragma once

#include <string_view>

namespace kestry {

// The one version text of the product: EXIF Software, the XMP tool entry, the
// manifest and every program's --version read it from here.
inline constexpr std::string_view KESTRY_VERSION = "0.1.0";
inline constexpr std::string_view KESTRY_NAME = "Kestry";

}  // namespace kestry
