/*
 * Reads typed values by peeking at the next significant character, choosing a parser from it and
 * turning a mismatch into a message that names what was found and what was expected. Apart from
 * the enumeration reader, the container readers share one order: enter, step past the opening
 * bracket, run a body, leave, consume the end, then report the body's error before the end's.
 * Errors made without a position travel upward until a container passes them to fix. All readers
 * share one index, so a callback that reads too little or too much derails whatever follows.
 */
#include "base/json_reader.h"

#include "base/json_reader_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>

// Typed reads over the syntax: scalars of each kind, enumerations, free values, records,
// lists, tuples and maps.
namespace kestry {

using namespace json_detail;

namespace {

std::string one_of(std::span<const JsonVariant> variants) {
  std::string out;
  if (variants.size() == 1) return fmt::format("`{}`", variants[0].name);
  if (variants.size() == 2) {
    return fmt::format("`{}` or `{}`", variants[0].name, variants[1].name);
  }
  out = "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", variants[i].name);
  }
  return out;
}
}  // namespace

// A minus sign is consumed here and passed on as parse_number(false), whereas a digit is left in
// place because parse_number(true) must still read it.
JsonResult<JsonReader::Number> JsonReader::read_number(std::string_view kind) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(std::string(EOF_VALUE)));
  if (c == '-') {
    ++index_;
    return parse_number(false);
  }
  if (is_digit(c)) return parse_number(true);
  return fail(invalid_type_here(kind));
}

// Integer tokens are accepted as doubles. Above 2^53 the conversion can round, so 9007199254740993
// comes out as 9007199254740992.
JsonResult<double> JsonReader::read_f64() {
  auto n = read_number("f64");
  if (!n) return fail(n.error());
  switch (n->kind) {
    case Number::Kind::Unsigned:
      return static_cast<double>(n->u);
    case Number::Kind::Signed:
      return static_cast<double>(n->i);
    case Number::Kind::Float:
      return n->f;
  }
  return n->f;
}

JsonResult<double> JsonReader::read_f64_or_null() {
  auto is_null = take_null();
  if (!is_null) return fail(is_null.error());
  if (*is_null) return std::numeric_limits<double>::quiet_NaN();
  return read_f64();
}

// A negative integer has the right JSON type but an impossible value, so -1 reports an invalid
// value; 12.0 and -0 arrive as floats and report an invalid type. Integers too large for 64 bits
// also arrive as floats.
JsonResult<std::uint64_t> JsonReader::read_u64(std::string_view kind) {
  auto n = read_number(kind);
  if (!n) return fail(n.error());
  if (n->kind == Number::Kind::Unsigned) return n->u;
  if (n->kind == Number::Kind::Signed) {
    return fail(fix({invalid_value(number_found_text(*n), kind)}));
  }
  return fail(fix({invalid_type(number_found_text(*n), kind)}));
}

JsonResult<std::uint32_t> JsonReader::read_u32() {
  auto n = read_number("u32");
  if (!n) return fail(n.error());
  if (n->kind == Number::Kind::Unsigned && n->u <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(n->u);
  }
  if (n->kind == Number::Kind::Float)
    return fail(fix({invalid_type(number_found_text(*n), "u32")}));
  return fail(fix({invalid_value(number_found_text(*n), "u32")}));
}

JsonResult<std::int32_t> JsonReader::read_i32() {
  auto n = read_number("i32");
  if (!n) return fail(n.error());
  // Non-negative integers have the Unsigned kind, so the upper limit is tested on u and the lower
  // one on i. 2147483648 fails the first test and -2147483649 the second, and both end as an
  // invalid value.
  if (n->kind == Number::Kind::Unsigned && n->u <= std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(n->u);
  }
  if (n->kind == Number::Kind::Signed && n->i >= std::numeric_limits<std::int32_t>::min()) {
    return static_cast<std::int32_t>(n->i);
  }
  if (n->kind == Number::Kind::Float)
    return fail(fix({invalid_type(number_found_text(*n), "i32")}));
  return fail(fix({invalid_value(number_found_text(*n), "i32")}));
}

JsonResult<bool> JsonReader::read_bool() {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(std::string(EOF_VALUE)));
  if (c == 't' || c == 'f') {
    ++index_;
    if (auto r = parse_ident(c == 't' ? "rue" : "alse"); !r) return fail(r.error());
    return c == 't';
  }
  return fail(invalid_type_here("a boolean"));
}

JsonResult<std::string> JsonReader::read_string(std::string_view kind) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(std::string(EOF_VALUE)));
  if (c == '"') {
    ++index_;
    return parse_string_body();
  }
  return fail(invalid_type_here(kind));
}

JsonResult<std::filesystem::path> JsonReader::read_path() {
  auto s = read_string("path string");
  if (!s) return fail(s.error());
  return std::filesystem::path(std::move(*s));
}

// Matches by exact, case-sensitive name and returns the index in variants; if a name were listed
// twice, the first would win. The whole string is consumed before the lookup, so an unknown name
// is reported at its closing quote.
JsonResult<std::size_t> JsonReader::variant_name(std::span<const JsonVariant> variants) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(std::string(EOF_VALUE)));
  if (c != '"') return fail(invalid_type_here("variant identifier"));
  ++index_;
  auto name = parse_string_body();
  if (!name) return fail(name.error());
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].name == *name) return i;
  }
  return fail(fix({fmt::format("unknown variant `{}`, expected {}", *name, one_of(variants))}));
}

JsonResult<std::size_t> JsonReader::read_enum(std::span<const std::string_view> names) {
  std::vector<JsonVariant> variants;
  variants.reserve(names.size());
  for (const auto name : names) variants.push_back({name, false});
  // The payload callback can't run, because read_payload is called just for variants whose
  // carries_value is set.
  return read_enum(variants, [](std::size_t) -> JsonResult<void> { return {}; });
}

JsonResult<std::size_t> JsonReader::read_enum(std::span<const JsonVariant> variants,
                                              const ElementFn& read_payload) {
  const int c = peek_ws();
  if (c == '"') {
    auto i = variant_name(variants);
    if (!i) return fail(i.error());
    if (variants[*i].carries_value)
      return fail(JsonError{invalid_type("unit variant", "newtype variant")});
    return *i;
  }
  if (c < 0) return fail(peek_error(std::string(EOF_VALUE)));
  if (c != '{') return fail(peek_error("expected value"));
  if (!enter()) return fail(peek_error("recursion limit exceeded"));
  ++index_;
  // The steps inside the braces form a lambda so that its many early returns still pass through
  // the one leave() below, which balances the enter() above.
  auto body = [&]() -> JsonResult<std::size_t> {
    const int k = peek_ws();
    if (k < 0) return fail(peek_error(std::string(EOF_OBJECT)));
    if (k == '}') return fail(peek_error("expected value"));
    if (k != '"') return fail(peek_error("key must be a string"));
    auto i = variant_name(variants);
    if (!i) return fail(i.error());
    if (auto r = parse_colon(); !r) return fail(r.error());
    if (variants[*i].carries_value) {
      if (auto r = read_payload(*i); !r) return fail(r.error());
      return *i;
    }
    const int v = peek_ws();
    if (v < 0) return fail(peek_error(std::string(EOF_OBJECT)));
    if (v != 'n') return fail(invalid_type_here("unit"));
    ++index_;
    if (auto r = parse_ident("ull"); !r) return fail(r.error());
    return *i;
  };
  auto i = body();
  leave();
  if (!i) return i;
  // Exactly one key is allowed, so whatever follows the value must be the closing brace; a comma
  // and a second key fail with "expected value".
  const int end = peek_ws();
  if (end == '}') {
    ++index_;
    return *i;
  }
  if (end < 0) return fail(error_here(std::string(EOF_OBJECT)));
  return fail(error_here("expected value"));
}

// Recurses for nested arrays and objects, with enter() bounding how deep the call stack can grow.
// Numbers keep the kind parse_number gave them, so 1 and 1.0 produce different values.
JsonResult<JsonValue> JsonReader::read_value() {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(std::string(EOF_VALUE)));
  switch (c) {
    case 'n':
      ++index_;
      if (auto r = parse_ident("ull"); !r) return fail(r.error());
      return JsonValue();
    case 't':
    case 'f':
      ++index_;
      if (auto r = parse_ident(c == 't' ? "rue" : "alse"); !r) return fail(r.error());
      return JsonValue(c == 't');
    case '"': {
      ++index_;
      auto s = parse_string_body();
      if (!s) return fail(s.error());
      return JsonValue(std::move(*s));
    }
    case '[': {
      if (!enter()) return fail(peek_error("recursion limit exceeded"));
      ++index_;
      JsonValue::Array items;
      JsonResult<void> body = [&]() -> JsonResult<void> {
        bool first = true;
        for (;;) {
          auto more = next_element(first);
          if (!more) return fail(more.error());
          if (!*more) return {};
          auto v = read_value();
          if (!v) return fail(v.error());
          items.push_back(std::move(*v));
        }
      }();
      leave();
      // The end is tried even when the body failed, because that can move the read position that
      // fix then gives to an error without one. The body's error is still the one returned.
      auto end = end_seq();
      if (!body) return fail(fix(body.error()));
      if (!end) return fail(end.error());
      return JsonValue(std::move(items));
    }
    case '{': {
      if (!enter()) return fail(peek_error("recursion limit exceeded"));
      ++index_;
      JsonValue object = JsonValue(JsonValue::Object{});
      JsonResult<void> body = [&]() -> JsonResult<void> {
        bool first = true;
        for (;;) {
          auto more = next_key(first);
          if (!more) return fail(more.error());
          if (!*more) return {};
          ++index_;
          auto key = parse_string_body();
          if (!key) return fail(key.error());
          if (auto r = parse_colon(); !r) return fail(r.error());
          auto v = read_value();
          if (!v) return fail(v.error());
          // A repeated key doesn't fail here, unlike in record_from_map: set keeps the key's first
          // place and takes the new value.
          object.set(std::move(*key), std::move(*v));
        }
      }();
      leave();
      auto end = end_map();
      if (!body) return fail(fix(body.error()));
      if (!end) return fail(end.error());
      return object;
    }
    default:
      if (c == '-' || is_digit(c)) {
        const bool positive = c != '-';
        if (!positive) ++index_;
        auto n = parse_number(positive);
        if (!n) return fail(n.error());
        switch (n->kind) {
          case Number::Kind::Unsigned:
            return JsonValue(n->u);
          case Number::Kind::Signed:
            return JsonValue(n->i);
          case Number::Kind::Float:
            return JsonValue(n->f);
        }
      }
      return fail(peek_error("expected value"));
  }
}

// Builds the value and throws it away, so text under an unknown key must still be valid JSON and
// within the depth limit.
JsonResult<void> JsonReader::skip_value() {
  auto v = read_value();
  if (!v) return fail(v.error());
  return {};
}

// Accepts keys in any order by looking up their index in shape.fields and marking it in seen. The
// duplicate and missing errors carry no position; read_record adds it after end_map.
JsonResult<void> JsonReader::record_from_map(const JsonRecordShape& shape,
                                             const ElementFn& read_field) {
  std::vector<bool> seen(shape.fields.size(), false);
  bool first = true;
  for (;;) {
    auto more = next_key(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    ++index_;
    auto key = parse_string_body();
    if (!key) return fail(key.error());
    const auto it = std::find_if(shape.fields.begin(), shape.fields.end(), [&](const JsonField& f) {
      return f.key == *key;
    });
    if (it == shape.fields.end()) {
      // An unknown key never reaches seen, so repeating one is not an error.
      if (auto r = parse_colon(); !r) return r;
      if (auto r = skip_value(); !r) return r;
      continue;
    }
    const auto i = static_cast<std::size_t>(it - shape.fields.begin());
    if (seen[i]) return fail(JsonError{fmt::format("duplicate field `{}`", *key)});
    seen[i] = true;
    if (auto r = parse_colon(); !r) return r;
    if (auto r = read_field(i); !r) return r;
  }
  // Runs in declared order, so with several required keys absent the first declared one is named.
  // Optional and defaulted fields are left alone.
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    if (!seen[i] && shape.fields[i].presence == JsonPresence::Required) {
      return fail(JsonError{fmt::format("missing field `{}`", shape.fields[i].key)});
    }
  }
  return {};
}

// The index of an element is the index of its field. Elements beyond the last field are not read
// here; they stay in the text and make end_seq fail in read_record.
JsonResult<void> JsonReader::record_from_seq(const JsonRecordShape& shape,
                                             const ElementFn& read_field) {
  bool first = true;
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    auto more = next_element(first);
    if (!more) return fail(more.error());
    if (!*more) {
      // An optional field still needs an element here, such as null. The loop goes on after a
      // defaulted one because a later required field must still fail: if index 3 is defaulted and
      // index 4 required, three elements report invalid length 4.
      if (shape.fields[i].presence == JsonPresence::Defaulted) continue;
      return fail(JsonError{fmt::format("invalid length {}, expected struct {} with {} elements",
                                        i,
                                        shape.name,
                                        shape.fields.size())});
    }
    if (auto r = read_field(i); !r) return r;
  }
  return {};
}

JsonResult<void> JsonReader::read_record(const JsonRecordShape& shape,
                                         const ElementFn& read_field) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(std::string(EOF_VALUE)));
  if (c != '[' && c != '{') return fail(invalid_type_here(fmt::format("struct {}", shape.name)));
  if (!enter()) return fail(peek_error("recursion limit exceeded"));
  ++index_;
  auto body = c == '[' ? record_from_seq(shape, read_field) : record_from_map(shape, read_field);
  leave();
  auto end = c == '[' ? end_seq() : end_map();
  if (!body) return fail(fix(body.error()));
  return end;
}

// SIZE_MAX means no fixed length, and the closing bracket then ends the loop without error. With a
// fixed size the loop stops after size elements without looking further, leaving any surplus for
// end_seq to reject.
JsonResult<void> JsonReader::seq_body(std::size_t size,
                                      std::string_view kind,
                                      const ElementFn& fn) {
  bool first = true;
  for (std::size_t i = 0; size == SIZE_MAX || i < size; ++i) {
    auto more = next_element(first);
    if (!more) return fail(more.error());
    if (!*more) {
      if (size == SIZE_MAX) return {};
      return fail(JsonError{fmt::format("invalid length {}, expected {}", i, kind)});
    }
    if (auto r = fn(i); !r) return r;
  }
  return {};
}

JsonResult<void> JsonReader::read_tuple(std::size_t size,
                                        std::string_view kind,
                                        const ElementFn& read_element) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(std::string(EOF_VALUE)));
  if (c != '[') return fail(invalid_type_here(kind));
  if (!enter()) return fail(peek_error("recursion limit exceeded"));
  ++index_;
  auto body = seq_body(size, kind, read_element);
  leave();
  auto end = end_seq();
  if (!body) return fail(fix(body.error()));
  return end;
}

JsonResult<void> JsonReader::read_list(const ElementFn& read_element) {
  return read_tuple(SIZE_MAX, "a sequence", read_element);
}

// Keys aren't compared with one another, so a repeated key reaches read_entry again and the caller
// decides what that means.
JsonResult<void> JsonReader::read_map(const EntryFn& read_entry) {
  const int c = peek_ws();
  if (c < 0) return fail(peek_error(std::string(EOF_VALUE)));
  if (c != '{') return fail(invalid_type_here("a map"));
  if (!enter()) return fail(peek_error("recursion limit exceeded"));
  ++index_;
  auto body = [&]() -> JsonResult<void> {
    bool first = true;
    for (;;) {
      auto more = next_key(first);
      if (!more) return fail(more.error());
      if (!*more) return {};
      ++index_;
      auto key = parse_string_body();
      if (!key) return fail(key.error());
      if (auto r = parse_colon(); !r) return r;
      if (auto r = read_entry(std::move(*key)); !r) return r;
    }
  }();
  leave();
  auto end = end_map();
  if (!body) return fail(fix(body.error()));
  return end;
}

JsonResult<JsonValue> parse_json(std::string_view text) {
  JsonReader reader(text);
  auto value = reader.read_value();
  if (!value) return value;
  // Without this call, text after a complete value would go unnoticed, as in "{} }".
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return value;
}
}  // namespace kestry
