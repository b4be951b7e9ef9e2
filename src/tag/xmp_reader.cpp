/*
 * Finds the XMP packet in a JPEG, an APP1 payload or bare text and reads properties from it. The
 * readers share two steps, locating the packet and cutting it down to its xmpmeta element, and
 * then run an XML tokenizer over that region. The short reader takes the attributes of the first
 * Description and stops. The full reader goes through the whole region, also takes properties
 * written as elements, and resolves their namespaces. Packet, region and names are views into the
 * caller's bytes, which must outlive the reading; the properties returned own their strings.
 */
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
  // The search text has no closing bracket, because the element may carry attributes.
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
  // Cuts off what surrounds the element, such as packet wrappers and padding. With the opening at
  // 10 and the 12-character close at 50, the region is the 52 characters from 10 up to 62.
  return packet.substr(open, close + CLOSE.size() - open);
}

std::string join_leaves(const std::vector<std::string>& leaves) {
  std::string out;
  for (const std::string& leaf : leaves) {
    if (!out.empty()) out += "; ";
    out += leaf;
  }
  return out;
}

// The prefix is ignored, so a Description is recognised whatever prefix the packet binds to RDF. A
// name without a colon is returned whole.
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
    // Two layers: the outer result fails on a malformed tag, while an empty inner value marks the
    // end of the attributes.
    if (!*attribute) return {};
    const std::string_view name = (*attribute)->name;
    if (name == "xmlns" || name.starts_with("xmlns:")) continue;
    auto value = xml::unescape((*attribute)->raw_value);
    if (!value) return std::unexpected(fmt::format("XMP: {}: {}", name, value.error()));
    // Only name and value are filled in here; read_all_properties also sets the namespace and the
    // structured flag.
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
    // The first Description decides. Properties written as child elements or in a later
    // Description are not seen, and neither are XML errors behind this tag.
    if (local_name(event->name) != "Description") continue;
    XmpProperties properties;
    if (auto read = append_attributes(region, *event, properties); !read) {
      return std::unexpected(std::move(read.error()));
    }
    return properties;
  }
}

// The namespaces declared on the open elements, innermost last, each with the level of the
// element that declares it.
struct Declared {
  std::size_t level;
  // Empty for a default namespace declaration.
  std::string prefix;
  std::string uri;
};

std::string namespace_of(std::string_view qualified, const std::vector<Declared>& declared) {
  const std::size_t colon = qualified.find(':');
  const std::string_view prefix =
      colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
  // XML binds this prefix by itself, so packets need not declare it.
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  // Searching from the back lets an inner declaration hide an outer one of the same prefix. An
  // undeclared prefix gives an empty string.
  const auto it = std::find_if(
      declared.rbegin(), declared.rend(), [&](const Declared& d) { return d.prefix == prefix; });
  return it == declared.rend() ? std::string() : it->uri;
}

// Attributes of an element inside a property's value that say how RDF reads it rather than
// hold a value.
bool is_syntax_attribute(std::string_view name) {
  return name == "xml:lang" || name == "rdf:parseType" || name == "rdf:about" || name == "rdf:ID" ||
         name == "rdf:nodeID" || name == "rdf:datatype";
}

// Reads the tag's namespace declarations onto `declared` at `level`, then hands every other
// attribute to `take` with its resolved value.
template <class Take>
std::expected<void, std::string> read_tag(std::string_view region,
                                          const xml::XmlEvent& tag,
                                          std::size_t level,
                                          std::vector<Declared>& declared,
                                          Take take) {
  // The attributes are held back until the whole tag is read. A declaration may stand after an
  // attribute that uses its prefix, and `take` may look that prefix up in `declared`.
  std::vector<std::pair<std::string_view, std::string>> others;
  xml::XmlAttributeReader attributes(region, tag);
  while (true) {
    auto attribute = attributes.next();
    if (!attribute) return std::unexpected("XMP: " + xml::format_xml_error(attribute.error()));
    if (!*attribute) break;
    const std::string_view name = (*attribute)->name;
    if (name == "xmlns" || name.starts_with("xmlns:")) {
      // Six characters are cut, the length of "xmlns:".
      const std::string_view prefix = name == "xmlns" ? std::string_view() : name.substr(6);
      declared.push_back({level, std::string(prefix), std::string((*attribute)->raw_value)});
      continue;
    }
    auto value = xml::unescape((*attribute)->raw_value);
    if (!value) return std::unexpected(fmt::format("XMP: {}: {}", name, value.error()));
    others.emplace_back(name, std::move(*value));
  }
  for (auto& [name, value] : others) take(name, std::move(value));
  return {};
}

// Drops the declarations of elements that have closed. Levels never fall from front to back,
// because declarations are pushed as elements nest, so popping from the back is enough.
void close_level(std::vector<Declared>& declared, std::size_t level) {
  while (!declared.empty() && declared.back().level >= level) declared.pop_back();
}

std::expected<XmpProperties, std::string> read_all_properties(std::string_view packet) {
  auto found = xmpmeta_region(packet);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::string_view region = *found;
  xml::XmlTokenizer tokenizer(region);
  XmpProperties properties;
  std::vector<Declared> declared;
  // Levels count the elements around a tag. `children`: the level of the open Description's
  // children, 0 when none is open; `open`: the element property being read there, with its
  // text so far (`text`), and the texts of the leaves of a structured value (`leaves`).
  std::size_t children = 0;
  std::optional<XmpProperty> open;
  std::string text;
  std::vector<std::string> leaves;
  // Blank text is dropped, so the indentation between nested elements does not turn into leaves.
  const auto add_leaf = [&](std::string_view leaf) {
    const std::string_view trimmed = trim_white_space(leaf);
    if (!trimmed.empty()) leaves.emplace_back(trimmed);
  };
  while (true) {
    auto event = tokenizer.next();
    if (!event) return std::unexpected("XMP: " + xml::format_xml_error(event.error()));
    switch (event->kind) {
      case xml::XmlEventKind::Eof:
        return properties;
      case xml::XmlEventKind::StartTag:
      case xml::XmlEventKind::EmptyTag: {
        const bool empty = event->kind == xml::XmlEventKind::EmptyTag;
        // The depth already includes an element just opened, but not an empty one, hence the
        // correction. With xmpmeta at level 0, RDF at 1 and Description at 2, the properties are
        // at level 3.
        const std::size_t level = tokenizer.depth() - (empty ? 0 : 1);
        std::expected<void, std::string> read;
        if (children == 0) {
          const bool description = local_name(event->name) == "Description";
          read =
              read_tag(region, *event, level, declared, [&](std::string_view name, std::string v) {
                if (description) {
                  properties.push_back(XmpProperty{
                      std::string(name), std::move(v), namespace_of(name, declared), false});
                }
              });
          // At least 1, which leaves 0 free to mean that no Description is open. An empty
          // Description has no children to wait for.
          if (description && !empty) children = level + 1;
        } else if (level > children) {
          // A nested element makes the property structured. Text collected before it becomes a
          // leaf of its own, ahead of the leaves found inside.
          if (open) {
            open->structured = true;
            add_leaf(text);
            text.clear();
          }
          read =
              read_tag(region, *event, level, declared, [&](std::string_view name, std::string v) {
                // Attributes of a nested element count as leaves, apart from RDF's own;
                // rdf:resource is the exception, since it holds a value.
                if (!is_syntax_attribute(name) && !name.starts_with("rdf:")) add_leaf(v);
                if (name == "rdf:resource") add_leaf(v);
              });
        } else if (level == children) {
          // Set before the attributes are read, because the callback below writes to `open`.
          open = XmpProperty{std::string(event->name), {}, {}, false};
          text.clear();
          leaves.clear();
          read =
              read_tag(region, *event, level, declared, [&](std::string_view name, std::string v) {
                if (name == "rdf:resource") {
                  // The resource is taken as if it were the element's text, so an empty element
                  // with just this attribute gives a plain value.
                  text = std::move(v);
                } else if (!is_syntax_attribute(name)) {
                  open->structured = true;
                  add_leaf(v);
                }
              });
          // Looked up after read_tag, because the element may declare its own prefix in this very
          // tag.
          open->ns = namespace_of(open->name, declared);
          // An empty element has no end tag to wait for, so its property is completed here.
          if (empty) {
            if (open->structured)
              open->value = join_leaves(leaves);
            else
              open->value = std::move(text);
            properties.push_back(std::move(*open));
            open.reset();
          }
        }
        if (!read) return std::unexpected(std::move(read.error()));
        // After the namespace lookups, which still need the declarations made on this tag.
        if (empty) close_level(declared, level);
        break;
      }
      case xml::XmlEventKind::Text:
        // Text outside a property is mostly indentation and is ignored.
        if (open) {
          auto unescaped = xml::unescape(event->text);
          if (!unescaped) {
            return std::unexpected(fmt::format("XMP: {}: {}", open->name, unescaped.error()));
          }
          text += *unescaped;
        }
        break;
      case xml::XmlEventKind::EntityRef:
      case xml::XmlEventKind::CharRef:
        // References arrive as events of their own, so one value may be put together from several
        // pieces. That is why text is gathered until a tag ends it and is not stored per event.
        if (open) text += event->resolved;
        break;
      case xml::XmlEventKind::EndTag:
        // After an end tag the depth equals the level of the element that closed, so its own
        // declarations go as well.
        close_level(declared, tokenizer.depth());
        // The property itself has closed. Take a property at level 3 holding a Bag with two items,
        // "a" and "b": the items close at depth 5 and add one leaf each, the Bag closes at 4 with
        // only blank text, and at 3 the value becomes "a; b".
        if (open && tokenizer.depth() == children) {
          if (open->structured) {
            add_leaf(text);
            open->value = join_leaves(leaves);
          } else {
            // A plain value keeps its surrounding white space; only leaves are trimmed.
            open->value = std::move(text);
          }
          text.clear();
          properties.push_back(std::move(*open));
          open.reset();
        } else if (open && tokenizer.depth() > children) {
          add_leaf(text);
          text.clear();
        } else if (children != 0 && tokenizer.depth() + 1 == children) {
          // The Description has closed: with children at level 3, the depth is now 2. A later
          // Description may open, and its properties join the same list.
          children = 0;
        }
        break;
    }
  }
}

std::string_view as_text(ByteSpan b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The packet of a whole JPEG, an XMP APP1 payload or a bare packet.
std::expected<std::string_view, std::string> packet_of(ByteSpan bytes) {
  // Tested first, since the identifier tells an APP1 payload apart from the other two forms. What
  // follows it is the packet.
  if (starts_with(bytes, XMP_APP1_ID)) return as_text(bytes.subspan(XMP_APP1_ID.size()));
  // The two bytes read below must exist.
  if (bytes.size() < 2) return std::unexpected(NEITHER);
  if (bytes[0] == 0xFF && bytes[1] == 0xD8) {
    const auto packet = first_app1_after_id(bytes, XMP_APP1_ID);
    if (!packet) return std::unexpected(std::string("XMP: the JPEG carries no APP1 XMP segment"));
    return as_text(*packet);
  }
  // The text searched for is 10 characters long, so a shorter buffer cannot hold it.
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

std::expected<XmpProperties, std::string> read_xmp_all_properties(ByteSpan bytes) {
  auto packet = packet_of(bytes);
  if (!packet) return std::unexpected(std::move(packet.error()));
  return read_all_properties(*packet);
}

// Gives nothing for any failure, so a packet without a toolkit and one that cannot be read look
// alike to the caller.
std::optional<std::string> read_xmp_toolkit(ByteSpan bytes) {
  auto packet = packet_of(bytes);
  if (!packet) return std::nullopt;
  auto region = xmpmeta_region(*packet);
  if (!region) return std::nullopt;
  xml::XmlTokenizer tokenizer(*region);
  // The region begins at the xmpmeta element, so the first event is its tag, and the toolkit is
  // one of its attributes.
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

// The same reading as read_xmp_properties, with the error text wrapped as a refusal for callers
// that work with ToolError.
Result<XmpProperties> read_xmp(ByteSpan bytes) {
  auto properties = read_xmp_properties(bytes);
  if (!properties) return fail(ToolError::Refused{std::move(properties.error())});
  return std::move(*properties);
}

}  // namespace kestry
