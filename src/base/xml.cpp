/*
 * Splits one in-memory XML document into events by moving a single byte position forward, and
 * reads a tag's attributes in a separate step. XmlTokenizer::next looks at the byte at that
 * position and hands over to the text, reference, skipping or tag code. Each of these moves the
 * position past what it consumed only on success. A stack of open element names ties end tags to
 * start tags and makes an end of input inside an element an error. Names, text and attribute lists
 * are views into the document, so its buffer must outlive the tokenizer, the events and the
 * attribute reader. Only resolved references are new strings.
 */
#include "base/xml.h"

#include "base/utf8.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace kestry::xml {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Every byte from 0x80 up counts as a name character, so a multi-byte UTF-8 letter passes through
// whole without being decoded.
bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || u >= 0x80;
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Length of the name that starts at pos, 0 when none does.
std::size_t name_length(std::string_view s, std::size_t pos) {
  if (pos >= s.size() || !is_name_start(s[pos])) return 0;
  std::size_t i = pos + 1;
  while (i < s.size() && is_name_char(s[i])) ++i;
  return i - pos;
}

XmlError make_error(std::string_view doc, std::string message, std::size_t at) {
  at = std::min(at, doc.size());
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (doc[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return XmlError{std::move(message), at, line, static_cast<std::uint32_t>(at - line_start + 1)};
}

// Leaves out the control characters except tab, line feed and carriage return, as well as the
// surrogates D800 to DFFF, FFFE and FFFF. Code point 0 is therefore refused too.
bool is_xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Body of a reference starting at the '&' at pos: the text up to ';' when it has the
// shape of a reference, nothing otherwise.
std::optional<std::string_view> reference_body(std::string_view s, std::size_t pos) {
  std::size_t i = pos + 1;
  // The digits are matched loosely here, so "&#xZZ;" still counts as a reference and
  // resolve_reference can name it in its error. The cast keeps bytes from 0x80 up from reaching
  // isalnum as negative values, which would be undefined.
  if (i < s.size() && s[i] == '#') {
    ++i;
    while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
  } else {
    i += name_length(s, i);
  }
  // The last condition rejects "&;". "&#;" gets through with the body "#", which resolve_reference
  // then refuses for having no digits.
  if (i >= s.size() || s[i] != ';' || i == pos + 1) return std::nullopt;
  return s.substr(pos + 1, i - pos - 1);
}

}  // namespace

std::string format_xml_error(const XmlError& error) {
  return fmt::format("{} at line {} column {}", error.message, error.line, error.column);
}

std::expected<std::string, std::string> resolve_reference(std::string_view body) {
  if (body == "amp") return std::string("&");
  if (body == "lt") return std::string("<");
  if (body == "gt") return std::string(">");
  if (body == "quot") return std::string("\"");
  if (body == "apos") return std::string("'");
  if (body.empty() || body[0] != '#') {
    return std::unexpected(fmt::format("unknown entity &{};", body));
  }
  // Only a lower-case 'x' marks hexadecimal. In "#X41" the 'X' is taken as a decimal digit and
  // fails.
  const bool hex = body.size() > 1 && body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  std::uint32_t cp = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) {
      ok = false;
      break;
    }
    // For "#x41" the value goes from 4 to 4 * 16 + 1 = 65, the letter A. Checking the limit after
    // each digit keeps the value small enough that the next multiplication cannot wrap 32 bits, so
    // a long run of digits cannot come round to a valid character.
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    if (cp > 0x10FFFF) {
      ok = false;
      break;
    }
  }
  if (!ok) return std::unexpected(fmt::format("malformed character reference &{};", body));
  if (!is_xml_char(cp)) {
    return std::unexpected(
        fmt::format("character reference &{}; names a character XML does not allow", body));
  }
  std::string out;
  append_code_point(out, cp);
  return out;
}

// Copies the stretches between references and resolves each reference once. The result is never
// scanned again, so "&amp;lt;" becomes "&lt;" and not "<". The first bad reference fails the whole
// call and no partial text is returned.
std::expected<std::string, std::string> unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    const auto body = reference_body(raw, amp);
    if (!body) return std::unexpected(std::string("a '&' that does not start a reference"));
    auto value = resolve_reference(*body);
    if (!value) return std::unexpected(std::move(value.error()));
    out.append(*value);
    // The 2 covers the '&' and the ';' around the body. In "a&lt;b" the '&' is at 1 and the body
    // is 2 long, so reading goes on at 5, the 'b'.
    i = amp + body->size() + 2;
  }
  return out;
}

XmlTokenizer::XmlTokenizer(std::string_view document) : doc_(document) {
  // A UTF-8 byte order mark is stepped over but stays part of the document, so offsets, and
  // columns on the first line, still count its 3 bytes.
  if (doc_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

// Keeps the error in error_, which next() checks before anything else. Every failure in the
// tokenizer has to go through here for later calls to repeat it.
XmlError XmlTokenizer::fail(std::string message, std::size_t at) {
  error_ = make_error(doc_, std::move(message), at);
  return *error_;
}

std::expected<XmlEvent, XmlError> XmlTokenizer::next() {
  if (error_) return std::unexpected(*error_);
  while (true) {
    if (pos_ >= doc_.size()) {
      // Reaching the end is only an error while elements are open. Otherwise the position stays
      // put, and further calls return Eof again.
      if (!open_.empty()) {
        return std::unexpected(
            fail(fmt::format("the document ends inside the element <{}>", open_.back()), pos_));
      }
      XmlEvent eof;
      eof.offset = pos_;
      return eof;
    }
    const char c = doc_[pos_];
    if (c == '&') return reference();
    if (c != '<') {
      XmlEvent text;
      text.kind = XmlEventKind::Text;
      text.offset = pos_;
      // A run of text also stops at '&', so "a&amp;b" arrives as Text, EntityRef, Text. A caller
      // that wants the whole content has to join the pieces.
      std::size_t end = pos_;
      while (end < doc_.size() && doc_[end] != '<' && doc_[end] != '&') ++end;
      text.text = doc_.substr(pos_, end - pos_);
      pos_ = end;
      return text;
    }
    // When something was skipped the loop goes round again from the new position, so text on
    // either side of a comment comes as two Text events. A false result leaves the position on the
    // '<' for tag() to read.
    auto skipped = skip_markup();
    if (!skipped) return std::unexpected(skipped.error());
    if (!*skipped) return tag();
  }
}

std::expected<bool, XmlError> XmlTokenizer::skip_markup() {
  const std::string_view rest = doc_.substr(pos_);
  std::string_view close;
  std::string_view what;
  // The comment and CDATA openers must be tested before the bare "<!", which is a prefix of both.
  if (rest.starts_with("<!--")) {
    close = "-->";
    what = "comment";
  } else if (rest.starts_with("<![CDATA[")) {
    close = "]]>";
    what = "CDATA section";
  } else if (rest.starts_with("<?")) {
    close = "?>";
    what = "processing instruction";
  } else if (rest.starts_with("<!")) {
    // A document type declaration; its internal subset may hold '>' inside brackets
    // and quotes.
    std::size_t i = pos_ + 2;
    int brackets = 0;
    char quote = 0;
    // In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>" is ignored, the '>' that ends the entity
    // is passed over because one bracket is open, and the last '>' ends the declaration.
    for (; i < doc_.size(); ++i) {
      const char c = doc_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '>' && brackets <= 0) {
        pos_ = i + 1;
        return true;
      }
    }
    return std::unexpected(fail("the document ends inside a <! declaration", pos_));
  } else {
    return false;
  }
  const std::size_t end = doc_.find(close, pos_ + 2);
  if (end == std::string_view::npos) {
    return std::unexpected(fail(fmt::format("the document ends inside a {}", what), pos_));
  }
  pos_ = end + close.size();
  return true;
}

std::expected<XmlEvent, XmlError> XmlTokenizer::reference() {
  const auto body = reference_body(doc_, pos_);
  if (!body) return std::unexpected(fail("a '&' that does not start a reference", pos_));
  auto value = resolve_reference(*body);
  if (!value) return std::unexpected(fail(std::move(value.error()), pos_));
  XmlEvent event;
  // Reading the first byte is fine because reference_body never returns an empty body.
  event.kind = (*body)[0] == '#' ? XmlEventKind::CharRef : XmlEventKind::EntityRef;
  event.name = *body;
  event.resolved = std::move(*value);
  event.offset = pos_;
  pos_ += body->size() + 2;
  return event;
}

// Reads a start, empty or end tag with the position on its '<'. The attribute list is only
// delimited here; its syntax is checked when XmlAttributeReader walks it, so a caller that never
// does so will not learn of a malformed list.
std::expected<XmlEvent, XmlError> XmlTokenizer::tag() {
  const std::size_t start = pos_;
  XmlEvent event;
  event.offset = start;
  const bool closing = start + 1 < doc_.size() && doc_[start + 1] == '/';
  const std::size_t name_at = start + (closing ? 2 : 1);
  const std::size_t n = name_length(doc_, name_at);
  if (n == 0) return std::unexpected(fail("a '<' that is not followed by a tag name", start));
  event.name = doc_.substr(name_at, n);
  std::size_t i = name_at + n;
  if (closing) {
    while (i < doc_.size() && is_space(doc_[i])) ++i;
    if (i >= doc_.size()) {
      return std::unexpected(fail("the document ends inside an end tag", start));
    }
    if (doc_[i] != '>') {
      return std::unexpected(
          fail(fmt::format("unexpected character in the end tag </{}>", event.name), i));
    }
    // This test has to come before the comparison below, since back() on an empty stack is
    // undefined.
    if (open_.empty()) {
      return std::unexpected(
          fail(fmt::format("the end tag </{}> closes no open element", event.name), start));
    }
    if (open_.back() != event.name) {
      return std::unexpected(
          fail(fmt::format(
                   "the end tag </{}> does not match the start tag <{}>", event.name, open_.back()),
               start));
    }
    open_.pop_back();
    event.kind = XmlEventKind::EndTag;
    pos_ = i + 1;
    return event;
  }
  // Find the closing '>' outside quoted attribute values.
  char quote = 0;
  std::size_t j = i;
  for (; j < doc_.size(); ++j) {
    const char c = doc_[j];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    } else if (c == '<') {
      return std::unexpected(fail(fmt::format("a '<' inside the start tag <{}>", event.name), j));
    }
  }
  if (j >= doc_.size()) {
    return std::unexpected(
        fail(fmt::format("the document ends inside the start tag <{}>", event.name), start));
  }
  // The '/' counts only directly before the '>', and it is cut from the attribute text. For "<a/>"
  // the list is empty. A '/' anywhere else stays in the list for the attribute reader to judge.
  const bool empty = j > i && doc_[j - 1] == '/';
  event.attributes = doc_.substr(i, (empty ? j - 1 : j) - i);
  if (empty) {
    event.kind = XmlEventKind::EmptyTag;
  } else {
    event.kind = XmlEventKind::StartTag;
    // Only a start tag goes on the stack. An empty tag leaves the depth unchanged, and no EndTag
    // event follows it.
    open_.push_back(event.name);
  }
  pos_ = j + 1;
  return event;
}

XmlAttributeReader::XmlAttributeReader(std::string_view document, const XmlEvent& tag)
    : doc_(document) {
  // The event's views point into the document; work with offsets into it.
  const auto* base = document.data();
  // The subtraction is only meaningful when the tag came from this same document buffer; an equal
  // copy of the text will not do.
  pos_ = static_cast<std::size_t>(tag.attributes.data() - base);
  end_ = pos_ + tag.attributes.size();
  if (tag.attributes.empty()) pos_ = end_ = 0;
}

XmlError XmlAttributeReader::fail(std::string message, std::size_t at) const {
  return make_error(doc_, std::move(message), at);
}

std::expected<std::optional<XmlAttribute>, XmlError> XmlAttributeReader::next() {
  if (failed_) return std::unexpected(fail("the attribute list was already found malformed", pos_));
  const std::size_t before = pos_;
  while (pos_ < end_ && is_space(doc_[pos_])) ++pos_;
  if (pos_ >= end_) return std::optional<XmlAttribute>{};
  // Every syntax error goes through this lambda, which marks the reader as failed. Later calls
  // then report a general error instead of resuming in the middle of a broken list.
  auto error = [&](std::string message, std::size_t at) {
    failed_ = true;
    return std::unexpected(fail(std::move(message), at));
  };
  // The attribute text starts right after the tag name, and after a value the position is just
  // past its closing quote, so one test covers both places. It refuses a="1"b="2" at the 'b'.
  if (pos_ == before) return error("an attribute must be preceded by white space", pos_);
  // Cutting the document at the end of the list keeps a name from running on into what follows the
  // tag.
  const std::string_view scope = doc_.substr(0, end_);
  const std::size_t n = name_length(scope, pos_);
  if (n == 0) return error("expected an attribute name", pos_);
  XmlAttribute attribute;
  attribute.offset = pos_;
  attribute.name = doc_.substr(pos_, n);
  pos_ += n;
  while (pos_ < end_ && is_space(doc_[pos_])) ++pos_;
  if (pos_ >= end_ || doc_[pos_] != '=') {
    return error(fmt::format("the attribute {} has no '=' and value", attribute.name), pos_);
  }
  ++pos_;
  while (pos_ < end_ && is_space(doc_[pos_])) ++pos_;
  if (pos_ >= end_ || (doc_[pos_] != '"' && doc_[pos_] != '\'')) {
    return error(fmt::format("the value of the attribute {} is not quoted", attribute.name), pos_);
  }
  const char quote = doc_[pos_];
  const std::size_t value_at = pos_ + 1;
  std::size_t close = value_at;
  while (close < end_ && doc_[close] != quote) ++close;
  if (close >= end_) {
    return error(fmt::format("the value of the attribute {} is not closed", attribute.name), pos_);
  }
  attribute.raw_value = doc_.substr(value_at, close - value_at);
  if (const auto lt = attribute.raw_value.find('<'); lt != std::string_view::npos) {
    return error(fmt::format("the value of the attribute {} holds a '<'", attribute.name),
                 value_at + lt);
  }
  pos_ = close + 1;
  // Names are compared byte for byte, prefix included, with those already returned for this tag.
  // The error points at the second occurrence.
  if (std::find(seen_.begin(), seen_.end(), attribute.name) != seen_.end()) {
    return error(fmt::format("the attribute {} appears twice in one element", attribute.name),
                 attribute.offset);
  }
  seen_.push_back(attribute.name);
  return std::optional<XmlAttribute>{attribute};
}

}  // namespace kestry::xml
