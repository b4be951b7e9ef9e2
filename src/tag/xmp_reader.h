#pragma once

#include "geo/tool_error.h"
#include "tag/jpeg_segments.h"

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestry {

// The XMP APP1 identifier: the XMP namespace URI and one zero byte.
inline constexpr std::string_view XMP_APP1_ID{"http://ns.adobe.com/xap/1.0/\0", 29};

struct XmpProperty {
  std::string name;   // qualified, exactly as written ("Kestry:GnssFixClass")
  std::string value;  // escapes resolved
};
using XmpProperties = std::vector<XmpProperty>;

// The attributes of the packet's first rdf:Description element in document order, namespace
// declarations left out. Takes a whole JPEG, an XMP APP1 payload (identifier included) or a
// bare packet. The error is the whole text, beginning "XMP: ".
[[nodiscard]] std::expected<XmpProperties, std::string> read_xmp_properties(ByteSpan bytes);

// The same, as the main library's error: Refused with that text.
[[nodiscard]] Result<XmpProperties> read_xmp(ByteSpan bytes);

}  // namespace kestry
