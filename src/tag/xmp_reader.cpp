#include "tag/xmp_reader.h"

#include "base/utf8.h"
#include "base/xml.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestry {
namespace {

const std::string NEITHER = "XMP: the buffer is neither a JPEG, an APP1 payload nor a packet";

std::expected<XmpProperties, std::string> read_packet(std::string_view packet) {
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
  const std::string_view region = packet.substr(open, close + CLOSE.size() - open);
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
    const std::size_t colon = event->name.find(':');
    const std::string_view local =
        colon == std::string_view::npos ? event->name : event->name.substr(colon + 1);
    if (local != "Description") continue;
    XmpProperties properties;
    xml::XmlAttributeReader attributes(region, *event);
    while (true) {
      auto attribute = attributes.next();
      if (!attribute) return std::unexpected("XMP: " + xml::format_xml_error(attribute.error()));
      if (!*attribute) return properties;
      const std::string_view name = (*attribute)->name;
      if (name == "xmlns" || name.starts_with("xmlns:")) continue;
      auto value = xml::unescape((*attribute)->raw_value);
      if (!value) return std::unexpected(fmt::format("XMP: {}: {}", name, value.error()));
      properties.push_back(XmpProperty{std::string(name), std::move(*value)});
    }
  }
}

std::string_view as_text(ByteSpan b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

std::expected<XmpProperties, std::string> read_xmp_properties(ByteSpan bytes) {
  if (starts_with(bytes, XMP_APP1_ID))
    return read_packet(as_text(bytes.subspan(XMP_APP1_ID.size())));
  if (bytes.size() < 2) return std::unexpected(NEITHER);
  if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
    const auto packet = first_app1_after_id(bytes, XMP_APP1_ID);
    if (!packet) return std::unexpected(std::string("XMP: the JPEG carries no APP1 XMP segment"));
    return read_packet(as_text(*packet));
  }
  if (bytes.size() < 10 || as_text(bytes).find("<x:xmpmeta") == std::string_view::npos) {
    return std::unexpected(NEITHER);
  }
  return read_packet(as_text(bytes));
}

Result<XmpProperties> read_xmp(ByteSpan bytes) {
  auto properties = read_xmp_properties(bytes);
  if (!properties) return fail(ToolError::Refused{std::move(properties.error())});
  return std::move(*properties);
}

}  // namespace kestry
