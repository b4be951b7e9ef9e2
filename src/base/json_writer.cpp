/*
 * Writes indented JSON into out_, two spaces per level. has_members_ holds one flag for each open
 * container, telling whether a comma is due and whether the closing bracket needs its own line.
 * Values pass through before_value, which handles separators, while after_key_ tells it that key
 * has already done so. Calls must nest properly: the writer does not check that begins and ends
 * match or that a key precedes a member's value.
 */
#include "base/json.h"
#include "base/number_text.h"

#include <cmath>

namespace kestry {

// Escapes quotes, backslashes and control characters below 0x20; other bytes, UTF-8 sequences
// included, are copied unchanged. The unsigned cast matters where char is signed, as bytes from
// 0x80 up would otherwise compare below 0x20.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void JsonWriter::newline_indent() {
  out_ += '\n';
  out_.append(2 * has_members_.size(), ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_members_.empty()) return;  // the top-level value
  out_ += has_members_.back() ? "," : "";
  // Set after the comma is decided, so the first member gets none and later ones do.
  has_members_.back() = true;
  newline_indent();
}

void JsonWriter::open(char bracket) {
  // Must run before the push, so that the comma and flag belong to the parent and not to the new
  // container.
  before_value();
  out_ += bracket;
  has_members_.push_back(false);
}

void JsonWriter::close(char bracket) {
  const bool had_members = has_members_.back();
  // Popping before the indent lines the bracket up with the line that opened it. An empty
  // container skips the line break and stays "[]" or "{}".
  has_members_.pop_back();
  if (had_members) newline_indent();
  out_ += bracket;
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

// Needs an open object, since back() on an empty stack is undefined.
void JsonWriter::key(std::string_view name) {
  out_ += has_members_.back() ? "," : "";
  has_members_.back() = true;
  newline_indent();
  append_json_string(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::null_value() {
  before_value();
  out_ += "null";
}

void JsonWriter::bool_value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::uint_value(std::uint64_t v) {
  before_value();
  out_ += format_uint(v);
}

void JsonWriter::int_value(std::int64_t v) {
  before_value();
  out_ += format_int(v);
}

void JsonWriter::number_value(double v) {
  before_value();
  out_ += std::isfinite(v) ? number_form_(v) : "null";
}

void JsonWriter::string_value(std::string_view v) {
  before_value();
  append_json_string(out_, v);
}

// The text goes in verbatim, so it must be one complete JSON value. Its own line breaks are not
// indented to the current level.
void JsonWriter::raw_value(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

void JsonWriter::value(const JsonValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          null_value();
        } else if constexpr (std::is_same_v<T, bool>) {
          bool_value(x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          uint_value(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          int_value(x);
        } else if constexpr (std::is_same_v<T, double>) {
          number_value(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          string_value(x);
        } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
          begin_array();
          for (const auto& item : x) value(item);
          end_array();
        } else {
          // This branch takes whatever alternative the tests above leave over and expects key and
          // value pairs.
          begin_object();
          for (const auto& [k, item] : x) {
            key(k);
            value(item);
          }
          end_object();
        }
      },
      v.data);
}

}  // namespace kestry
