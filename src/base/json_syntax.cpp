/*
 * Walks JSON text with one cursor, index_, and turns literals, numbers and strings into values or
 * into errors that carry a line and column. Containers are read step by step: next_element or
 * next_key tells whether an item follows, parse_colon sits between key and value, and end_seq or
 * end_map takes the closing bracket that the first two leave unread. peek_ws shows the next byte
 * without consuming it, whereas the literal and string parsers start behind a byte the caller has
 * already taken. That difference decides between error_here and peek_error, since both place an
 * error relative to the cursor.
 */
#include "base/json_reader.h"
#include "base/json_reader_internal.h"
#include "base/utf8.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

// The JSON text itself: white space, literals, numbers, strings, separators and positions.
namespace kestry {

using namespace json_detail;

namespace {

// Decimal exponent of the leading significant digit of a number text, saturated; used only to
// tell an overflow from an underflow.
long long leading_exponent(std::string_view t) {
  // Expects a number that parse_number has already checked and that has a nonzero digit, because
  // the sentinel in first_nonzero must not reach the subtraction at the end. For "-0.0012e5" there
  // is one integer digit, the 1 stands at position 3 and the result is 1 - 1 - 3 + 5 = 2, which
  // fits 120.
  std::size_t i = (t.front() == '-') ? 1 : 0;
  long long int_digits = 0;
  long long first_nonzero = std::numeric_limits<long long>::min();  // position, 0 = first int digit
  long long pos = 0;
  for (; i < t.size() && is_digit(t[i]); ++i, ++pos, ++int_digits) {
    if (t[i] != '0' && first_nonzero == std::numeric_limits<long long>::min()) first_nonzero = pos;
  }
  if (i < t.size() && t[i] == '.') {
    for (++i; i < t.size() && is_digit(t[i]); ++i, ++pos) {
      if (t[i] != '0' && first_nonzero == std::numeric_limits<long long>::min())
        first_nonzero = pos;
    }
  }
  long long exp = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    // Reading t[i] unchecked relies on the grammar check, which demands a digit after the exponent
    // mark and its sign.
    if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
    for (; i < t.size(); ++i) {
      // Clamping after each digit keeps the next multiplication by ten far inside the range of
      // long long, however many digits the exponent has.
      exp = std::min<long long>(exp * 10 + (t[i] - '0'), 1'000'000'000'000LL);
    }
    if (neg) exp = -exp;
  }
  return int_digits - 1 - first_nonzero + exp;
}

}  // namespace

JsonReader::Position JsonReader::position_of(std::size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t nl = before.rfind('\n');
  const std::size_t start = (nl == std::string_view::npos) ? 0 : nl + 1;
  const auto lines = std::count(before.begin(), before.begin() + start, '\n');
  return {static_cast<std::uint32_t>(1 + lines), static_cast<std::uint32_t>(index - start)};
}

// For a byte already consumed: index_ is one past it, so the zero-based distance equals its column
// counted from 1.
JsonError JsonReader::error_here(std::string message) const {
  const Position p = position_of(index_);
  return {std::move(message), p.line, p.column};
}

// For a byte still ahead: the extra 1 gives it the same column it would have after being consumed.
// The clamp keeps the position inside the text at its end.
JsonError JsonReader::peek_error(std::string message) const {
  const Position p = position_of(std::min(text_.size(), index_ + 1));
  return {std::move(message), p.line, p.column};
}

JsonError JsonReader::fix(JsonError error) const {
  if (error.line != 0) return error;
  const Position p = position_of(index_);
  error.line = p.line;
  error.column = p.column;
  return error;
}

int JsonReader::peek_ws() {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    // The cast keeps bytes from 0x80 up positive, so they cannot be mistaken for the -1 that means
    // end of text.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return -1;
}

// A refused level is added back at once, so a failed call leaves the counter unchanged. With 3
// remaining, two calls succeed and the third fails with the counter still at 1.
bool JsonReader::enter() { return --remaining_depth_ != 0 || (++remaining_depth_, false); }

JsonResult<void> JsonReader::finish() {
  if (peek_ws() >= 0) return fail(peek_error("trailing characters"));
  return {};
}

// The caller has consumed the first letter, so rest is "ull" for null. What follows the word is
// not looked at: in "nullx" the x is left for the next separator or end check.
JsonResult<void> JsonReader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ >= text_.size()) return fail(error_here(std::string(EOF_VALUE)));
    // The byte is consumed before it is compared, so error_here points at the one that differs.
    if (text_[index_++] != expected) return fail(error_here("expected ident"));
  }
  return {};
}

// The reader has consumed the '-' of a negative number and stands on its first digit.
JsonResult<JsonReader::Number> JsonReader::parse_number(bool positive) {
  // The slice includes the minus sign, because the floating-point conversion below reads the sign
  // itself.
  const std::size_t start = positive ? index_ : index_ - 1;
  if (index_ >= text_.size()) return fail(error_here(std::string(EOF_VALUE)));
  const char first = text_[index_++];
  if (first == '0') {
    // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at the 1.
    if (index_ < text_.size() && is_digit(text_[index_])) return fail(peek_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  } else {
    return fail(error_here("invalid number"));
  }
  bool is_float = false;
  if (index_ < text_.size() && text_[index_] == '.') {
    is_float = true;
    ++index_;
    // A point needs a digit behind it. Text that ends there is reported as cut short, any other
    // byte as an invalid number.
    if (index_ >= text_.size()) return fail(peek_error(std::string(EOF_VALUE)));
    if (!is_digit(text_[index_])) return fail(peek_error("invalid number"));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    is_float = true;
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= text_.size()) return fail(error_here(std::string(EOF_VALUE)));
    if (!is_digit(text_[index_++])) return fail(error_here("invalid number"));
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  const std::string_view t = text_.substr(start, index_ - start);
  if (!is_float) {
    // from_chars accepts no minus sign for an unsigned type, so the magnitude is converted alone
    // and the sign applied afterwards.
    const std::string_view digits = positive ? t : t.substr(1);
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc()) {
      if (positive) return Number{Number::Kind::Unsigned, v, 0, 0.0};
      // An integer cannot hold negative zero, so "-0" becomes a float to keep its sign.
      if (v == 0) return Number{Number::Kind::Float, 0, 0, -0.0};
      if (v <= (std::uint64_t{1} << 63)) {
        // Subtracting in unsigned arithmetic is defined even for 2^63, whose positive value does
        // not fit in int64_t. A magnitude of 3 wraps to 2^64 - 3, which converts to -3.
        return Number{Number::Kind::Signed, 0, static_cast<std::int64_t>(0 - v), 0.0};
      }
      // Magnitudes above 2^63 that still fit 64 unsigned bits, such as 9223372036854775809, lose
      // exactness here.
      return Number{Number::Kind::Float, 0, 0, -static_cast<double>(v)};
    }
    // Integers beyond 64 bits read as floats.
  }
  double f = 0.0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), f);
  // The same error code covers too large and too small. "1e400" has leading exponent 400 and
  // fails, while "1e-400" has -400 and becomes zero with its sign kept.
  if (ec == std::errc::result_out_of_range) {
    if (leading_exponent(t) >= 0) return fail(error_here("number out of range"));
    f = positive ? 0.0 : -0.0;
  } else if (ec != std::errc() || p != t.data() + t.size()) {
    return fail(error_here("invalid number"));
  }
  return Number{Number::Kind::Float, 0, 0, f};
}

// The reader has consumed the opening quote.
JsonResult<std::string> JsonReader::parse_string_body() {
  std::string out;
  for (;;) {
    // Plain bytes are copied as one run up to a quote, a backslash, a control character or the end
    // of the text.
    const std::size_t run_start = index_;
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    out.append(text_.substr(run_start, index_ - run_start));
    if (index_ >= text_.size()) return fail(error_here(std::string(EOF_STRING)));
    const char c = text_[index_++];
    if (c == '"') break;
    if (c == '\\') {
      if (auto r = parse_escape(out); !r) return fail(r.error());
      continue;
    }
    return fail(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
  }
  // UTF-8 is checked once on the decoded string, so a failure is reported at the closing quote and
  // not at the bad byte.
  if (!is_valid_utf8(out)) return fail(error_here("invalid unicode code point"));
  return out;
}

// Starts behind the backslash and appends the decoded character to out. On failure out may already
// hold earlier text, which parse_string_body drops by returning the error.
JsonResult<void> JsonReader::parse_escape(std::string& out) {
  if (index_ >= text_.size()) return fail(error_here(std::string(EOF_STRING)));
  const char c = text_[index_++];
  switch (c) {
    case '"':
      out += '"';
      return {};
    case '\\':
      out += '\\';
      return {};
    case '/':
      out += '/';
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      break;
    default:
      return fail(error_here("invalid escape"));
  }
  // Reads exactly four hex digits of either case, the highest first: "00e9" gives 14 * 16 + 9 =
  // 233.
  auto hex4 = [&]() -> JsonResult<std::uint32_t> {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (index_ >= text_.size()) return fail(error_here(std::string(EOF_STRING)));
      const char h = text_[index_++];
      int d = -1;
      if (h >= '0' && h <= '9') d = h - '0';
      if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
      if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
      if (d < 0) return fail(error_here("invalid escape"));
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
  };
  auto first = hex4();
  if (!first) return fail(first.error());
  std::uint32_t cp = *first;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error_here("lone leading surrogate in hex escape"));
  // Code points above 0xFFFF arrive as two escapes, each half carrying ten bits. For D83D and DE00
  // that is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. With unpaired halves refused, no surrogate
  // reaches append_code_point.
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (const char expected : {'\\', 'u'}) {
      if (index_ >= text_.size()) return fail(error_here(std::string(EOF_STRING)));
      if (text_[index_++] != expected) return fail(error_here("unexpected end of hex escape"));
    }
    auto second = hex4();
    if (!second) return fail(second.error());
    if (*second < 0xDC00 || *second > 0xDFFF) {
      return fail(error_here("lone leading surrogate in hex escape"));
    }
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
  }
  append_code_point(out, cp);
  return {};
}

JsonResult<void> JsonReader::parse_colon() {
  const int c = peek_ws();
  if (c == ':') {
    ++index_;
    return {};
  }
  if (c < 0) return fail(peek_error(std::string(EOF_OBJECT)));
  return fail(peek_error("expected `:`"));
}

// The caller passes first as true for a new sequence and keeps the same variable for its whole
// length. A closing bracket is left for end_seq. A comma before the first element is not caught
// here: the call returns true with the comma still ahead, for the value's reader to meet.
JsonResult<bool> JsonReader::next_element(bool& first) {
  int c = peek_ws();
  if (c < 0) return fail(peek_error(std::string(EOF_LIST)));
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++index_;
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return fail(peek_error("expected `,` or `]`"));
  }
  if (c < 0) return fail(peek_error(std::string(EOF_VALUE)));
  if (c == ']') return fail(peek_error("trailing comma"));
  return true;
}

// Works like next_element, but true also guarantees that an unread quote is ahead. A comma before
// the first key therefore fails here as a key that is not a string.
JsonResult<bool> JsonReader::next_key(bool& first) {
  int c = peek_ws();
  if (c < 0) return fail(peek_error(std::string(EOF_OBJECT)));
  if (c == '}') return false;
  if (c == ',' && !first) {
    ++index_;
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return fail(peek_error("expected `,` or `}`"));
  }
  if (c == '"') return true;
  if (c < 0) return fail(peek_error(std::string(EOF_VALUE)));
  if (c == '}') return fail(peek_error("trailing comma"));
  return fail(peek_error("key must be a string"));
}

JsonResult<void> JsonReader::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    ++index_;
    return {};
  }
  if (c == ',') {
    // The comma is consumed first so that the error points at what follows it. end_map leaves its
    // comma unread and points at the comma itself.
    ++index_;
    if (peek_ws() == ']') return fail(peek_error("trailing comma"));
    return fail(peek_error("trailing characters"));
  }
  if (c < 0) return fail(peek_error(std::string(EOF_LIST)));
  return fail(peek_error("trailing characters"));
}

JsonResult<void> JsonReader::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    ++index_;
    return {};
  }
  if (c == ',') return fail(peek_error("trailing comma"));
  if (c < 0) return fail(peek_error(std::string(EOF_OBJECT)));
  return fail(peek_error("trailing characters"));
}

// The value ahead is of the wrong kind: describe it (reading a scalar whole) and say what was
// wanted.
JsonError JsonReader::invalid_type_here(std::string_view expected) {
  // A malformed scalar returns its own syntax error instead of the type mismatch. Sequences and
  // maps are named from their bracket alone, without being read.
  const int c = peek_ws();
  std::string found;
  switch (c) {
    case 'n':
      ++index_;
      if (auto r = parse_ident("ull"); !r) return r.error();
      found = "null";
      break;
    case 't':
      ++index_;
      if (auto r = parse_ident("rue"); !r) return r.error();
      found = "boolean `true`";
      break;
    case 'f':
      ++index_;
      if (auto r = parse_ident("alse"); !r) return r.error();
      found = "boolean `false`";
      break;
    case '"': {
      ++index_;
      auto s = parse_string_body();
      if (!s) return s.error();
      found = "string " + json_found_string(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        const bool positive = c != '-';
        if (!positive) ++index_;
        auto n = parse_number(positive);
        if (!n) return n.error();
        found = number_found_text(*n);
        break;
      }
      return peek_error("expected value");
  }
  return fix({invalid_type(found, expected)});
}

// On false the value is still unread and can be parsed as something else. An n commits the reader
// to null, so a misspelling is an error, not false.
JsonResult<bool> JsonReader::take_null() {
  if (peek_ws() != 'n') return false;
  ++index_;
  if (auto r = parse_ident("ull"); !r) return fail(r.error());
  return true;
}

}  // namespace kestry
