#pragma once

#include "geo/tool_error.h"
#include "tag/jpeg_segments.h"

#include <expected>
#include <optional>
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
  // The namespace URI its prefix was declared with, when the reader resolves it (every reader
  // but read_xmp_properties); empty for a prefix that is not declared.
  std::string ns = {};
  // read_xmp_all_properties: the value is an array, a struct or a language alternative, given
  // as the texts of its leaves.
  bool structured = false;
};
using XmpProperties = std::vector<XmpProperty>;

// The attributes of the packet's first rdf:Description element in document order, namespace
// declarations left out. Takes a whole JPEG, an XMP APP1 payload (identifier included) or a
// bare packet. The error is the whole text, beginning "XMP: ".
[[nodiscard]] std::expected<XmpProperties, std::string> read_xmp_properties(ByteSpan bytes);

// The same, as the main library's error: Refused with that text.
[[nodiscard]] Result<XmpProperties> read_xmp(ByteSpan bytes);

// Every property of the packet as any XMP writer may put it: the attributes of every
// rdf:Description and its child elements, in document order, namespace declarations left out.
// Other programs rewrite a packet so (exiftool gives each namespace a Description of its own and
// writes its properties as elements, by name). A property with a structured value (an array, a
// struct, a language alternative) has `value` the texts of its leaves in document order, blank
// ones left out, joined by "; ", and `structured` set. Each property's namespace is resolved.
// Takes and fails as read_xmp_properties.
[[nodiscard]] std::expected<XmpProperties, std::string> read_xmp_all_properties(ByteSpan bytes);

// The x:xmptk attribute of the packet's x:xmpmeta element: the toolkit that wrote the packet
// last ("kestry 0.1.4", "Image::ExifTool 12.57"). None when the packet names none or cannot be
// read.
[[nodiscard]] std::optional<std::string> read_xmp_toolkit(ByteSpan bytes);

}  // namespace kestry
