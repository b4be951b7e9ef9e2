#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry::xml {

// A tokenizer failure: what is wrong and where (1-based line and column in bytes).
struct XmlError {
  std::string message;
  std::size_t offset = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// "{message} at line {line} column {column}".
[[nodiscard]] std::string format_xml_error(const XmlError& error);

enum class XmlEventKind {
  StartTag,   // <name attributes>
  EmptyTag,   // <name attributes/>
  EndTag,     // </name>
  Text,       // character data between markup, references excluded, not unescaped
  EntityRef,  // &amp; &lt; &gt; &quot; &apos;
  CharRef,    // &#NN; or &#xHH;
  Eof,
};

// One event. Views point into the document given to the tokenizer.
struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  std::string_view name;        // tag name; for a reference the text between '&' and ';'
  std::string_view attributes;  // start and empty tags: the raw text after the name
  std::string_view text;        // Text: the raw character data
  std::string resolved;         // EntityRef and CharRef: the UTF-8 characters referred to
  std::size_t offset = 0;       // where the event begins in the document
};

// Pull tokenizer over one document held in memory. Comments, processing instructions,
// CDATA sections and the document type declaration are skipped. End tags must match
// their start tags. After an error every later call returns the same error.
class XmlTokenizer {
 public:
  explicit XmlTokenizer(std::string_view document);

  [[nodiscard]] std::expected<XmlEvent, XmlError> next();

  // Depth of open elements after the last event.
  [[nodiscard]] std::size_t depth() const { return open_.size(); }

 private:
  std::expected<XmlEvent, XmlError> tag();
  std::expected<XmlEvent, XmlError> reference();
  std::expected<bool, XmlError> skip_markup();  // true when something was skipped
  XmlError fail(std::string message, std::size_t at);

  std::string_view doc_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::optional<XmlError> error_;
};

struct XmlAttribute {
  std::string_view name;
  std::string_view raw_value;  // between the quotes, references not resolved
  std::size_t offset = 0;      // of the name, in the document
};

// Iterates the attributes of a start or empty tag with strict XML syntax: white space
// before each attribute, name, optional white space, '=', optional white space, a value
// in double or single quotes holding no '<'; no name twice in one element.
class XmlAttributeReader {
 public:
  // document is the whole text the event came from, so errors can say where they are.
  XmlAttributeReader(std::string_view document, const XmlEvent& tag);

  // The next attribute, nothing after the last one, or the syntax error.
  [[nodiscard]] std::expected<std::optional<XmlAttribute>, XmlError> next();

 private:
  XmlError fail(std::string message, std::size_t at) const;

  std::string_view doc_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::vector<std::string_view> seen_;
  bool failed_ = false;
};

// Resolves the body of one reference ("amp", "#10", "#x1F600") to its UTF-8 characters.
// The error text names the reference, for instance "unknown entity &nbsp;".
[[nodiscard]] std::expected<std::string, std::string> resolve_reference(std::string_view body);

// Resolves every reference in raw character data or an attribute value. The error text
// is the reason alone, without a position.
[[nodiscard]] std::expected<std::string, std::string> unescape(std::string_view raw);

// The predefined entity that stands for `c` in text and attribute values ("&quot;", "&amp;",
// "&apos;", "&lt;", "&gt;"), or an empty view for every other character.
[[nodiscard]] constexpr std::string_view predefined_entity(char32_t c) {
  switch (c) {
    case '"':
      return "&quot;";
    case '&':
      return "&amp;";
    case '\'':
      return "&apos;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return {};
  }
}

}  // namespace kestry::xml
