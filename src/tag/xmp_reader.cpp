#include "tag/xmp_reader.h"

#include "base/utf8.h"
#include "base/xml.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace kestry {
namespace {

const std::string NEITHER = "XMP: the buffer is neither a JPEG, an APP1 payload nor a packet";

// The packet from <x:xmpmeta to its last close.
std::expected<std::string_view, std::string> xmpmeta_region(std::string_view packet) {
  if (!is_valid_utf8(packet))
    return std::unexpected(std::string("XMP: the packet is not valid UTF-8"));
  const std::size_t open = packet.find("<x:xmpmeta");
  if (open == std::string_view::npos) {
    return std::unexpected(std::string("XMP: no <x:xmpmeta> element"));
  }
  constexpr std::string_view CLOSE = "</x:xmpmeta>";
  const std::size_t close = packet.rfind(CLOSE);
  if (close == std::string_view::npos) {
    return std::unexpected(std::string("XMP: no </x:xmpmeta> close"));
  }
  if (close < open) {
    return std::unexpected(
        std::string("XMP: the last </x:xmpmeta> close comes before the <x:xmpmeta> element"));
  }
  return packet.substr(open, close + CLOSE.size() - open);
}

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Appends the attributes of a tag other than namespace declarations.
std::expected<void, std::string> append_attributes(std::string_view region,
                                                   const xml::XmlEvent& tag,
                                                   XmpProperties& properties) {
  xml::XmlAttributeReader attributes(region, tag);
  while (true) {
    auto attribute = attributes.next();
    if (!attribute) return std::unexpected("XMP: " + xml::format_xml_error(attribute.error()));
    if (!*attribute) return {};
    const std::string_view name = (*attribute)->name;
    if (name == "xmlns" || name.starts_with("xmlns:")) continue;
    auto value = xml::unescape((*attribute)->raw_value);
    if (!value) return std::unexpected(fmt::format("XMP: {}: {}", name, value.error()));
    properties.push_back(XmpProperty{std::string(name), std::move(*value)});
  }
}

std::expected<XmpProperties, std::string> read_packet(std::string_view packet) {
  auto found = xmpmeta_region(packet);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::string_view region = *found;
  xml::XmlTokenizer tokenizer(region);
  while (true) {
    auto event = tokenizer.next();
    if (!event) return std::unexpected("XMP: " + xml::format_xml_error(event.error()));
    if (event->kind == xml::XmlEventKind::Eof) {
      return std::unexpected(std::string("XMP: no <rdf:Description> element inside the packet"));
    }
    if (event->kind != xml::XmlEventKind::StartTag && event->kind != xml::XmlEventKind::EmptyTag) {
      continue;
    }
    if (local_name(event->name) != "Description") continue;
    XmpProperties properties;
    if (auto read = append_attributes(region, *event, properties); !read) {
      return std::unexpected(std::move(read.error()));
    }
    return properties;
  }
}

std::expected<XmpProperties, std::string> read_simple_properties(std::string_view packet) {
  auto found = xmpmeta_region(packet);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::string_view region = *found;
  xml::XmlTokenizer tokenizer(region);
  XmpProperties properties;
  // Levels count the elements around a tag. `children`: the level of the open Description's
  // children, 0 when none is open; `open`: the element property being read there, and
  // `structured` once an element inside it shows that its value is no text.
  std::size_t children = 0;
  std::optional<XmpProperty> open;
  bool structured = false;
  while (true) {
    auto event = tokenizer.next();
    if (!event) return std::unexpected("XMP: " + xml::format_xml_error(event.error()));
    switch (event->kind) {
      case xml::XmlEventKind::Eof:
        return properties;
      case xml::XmlEventKind::StartTag:
      case xml::XmlEventKind::EmptyTag: {
        const bool empty = event->kind == xml::XmlEventKind::EmptyTag;
        const std::size_t level = tokenizer.depth() - (empty ? 0 : 1);
        if (children == 0) {
          if (local_name(event->name) != "Description") break;
          if (auto read = append_attributes(region, *event, properties); !read) {
            return std::unexpected(std::move(read.error()));
          }
          if (!empty) children = level + 1;
        } else if (level > children) {
          structured = true;
        } else if (level == children) {
          open = XmpProperty{std::string(event->name), {}};
          structured = false;
          if (empty) {
            properties.push_back(std::move(*open));
            open.reset();
          }
        }
        break;
      }
      case xml::XmlEventKind::Text:
        if (open && !structured) {
          auto text = xml::unescape(event->text);
          if (!text) return std::unexpected(fmt::format("XMP: {}: {}", open->name, text.error()));
          open->value += *text;
        }
        break;
      case xml::XmlEventKind::EntityRef:
      case xml::XmlEventKind::CharRef:
        if (open && !structured) open->value += event->resolved;
        break;
      case xml::XmlEventKind::EndTag:
        if (open && tokenizer.depth() == children) {
          if (!structured) properties.push_back(std::move(*open));
          open.reset();
        } else if (children != 0 && tokenizer.depth() + 1 == children) {
          children = 0;
        }
        break;
    }
  }
}

std::string_view as_text(ByteSpan b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The packet of a whole JPEG, an XMP APP1 payload or a bare packet.
std::expected<std::string_view, std::string> packet_of(ByteSpan bytes) {
  if (starts_with(bytes, XMP_APP1_ID)) return as_text(bytes.subspan(XMP_APP1_ID.size()));
  if (bytes.size() < 2) return std::unexpected(NEITHER);
  if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
    const auto packet = first_app1_after_id(bytes, XMP_APP1_ID);
    if (!packet) return std::unexpected(std::string("XMP: the JPEG carries no APP1 XMP segment"));
    return as_text(*packet);
  }
  if (bytes.size() < 10 || as_text(bytes).find("<x:xmpmeta") == std::string_view::npos) {
    return std::unexpected(NEITHER);
  }
  return as_text(bytes);
}

}  // namespace

std::expected<XmpProperties, std::string> read_xmp_properties(ByteSpan bytes) {
  auto packet = packet_of(bytes);
  if (!packet) return std::unexpected(std::move(packet.error()));
  return read_packet(*packet);
}

std::expected<XmpProperties, std::string> read_xmp_simple_properties(ByteSpan bytes) {
  auto packet = packet_of(bytes);
  if (!packet) return std::unexpected(std::move(packet.error()));
  return read_simple_properties(*packet);
}

std::optional<std::string> read_xmp_toolkit(ByteSpan bytes) {
  auto packet = packet_of(bytes);
  if (!packet) return std::nullopt;
  auto region = xmpmeta_region(*packet);
  if (!region) return std::nullopt;
  xml::XmlTokenizer tokenizer(*region);
  auto event = tokenizer.next();
  if (!event ||
      (event->kind != xml::XmlEventKind::StartTag && event->kind != xml::XmlEventKind::EmptyTag)) {
    return std::nullopt;
  }
  xml::XmlAttributeReader attributes(*region, *event);
  while (true) {
    auto attribute = attributes.next();
    if (!attribute || !*attribute) return std::nullopt;
    if ((*attribute)->name != "x:xmptk") continue;
    auto value = xml::unescape((*attribute)->raw_value);
    if (!value) return std::nullopt;
    return std::move(*value);
  }
}

Result<XmpProperties> read_xmp(ByteSpan bytes) {
  auto properties = read_xmp_properties(bytes);
  if (!properties) return fail(ToolError::Refused{std::move(properties.error())});
  return std::move(*properties);
}

}  // namespace kestry
