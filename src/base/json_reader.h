#pragma once

#include "base/json.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kestry {

// How a record's key is read: required keys must be there and not null; optional keys may be
// absent (the field then keeps its empty value); defaulted keys may be absent, also at the end
// of the array form (the field then keeps its default).
enum class JsonPresence { Required, Optional, Defaulted };

struct JsonField {
  std::string_view key;
  JsonPresence presence = JsonPresence::Required;
};

// A record as the reader sees it: its name ("struct " + name in messages) and its keys in
// declared order.
struct JsonRecordShape {
  std::string_view name;
  std::span<const JsonField> fields;
};

struct JsonVariant {
  std::string_view name;
  bool carries_value = false;  // read only from the one-key object form {"Name": value}
};

// A pull reader over one JSON text that reads records, lists, maps, enumerations and scalars
// the way the product's files are specified: errors carry the byte line and column where
// reading stopped, records read from objects or arrays, unknown keys are skipped, duplicate
// keys fail before their value is read, and arrays and objects nest at most 127 deep.
//
// The text must outlive the reader. Each read_* call reads the next value. The callbacks of the
// container readers are called with the reader placed before the element's value and must read
// exactly that value.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  using ElementFn = std::function<JsonResult<void>(std::size_t index)>;
  using EntryFn = std::function<JsonResult<void>(std::string key)>;

  // Only whitespace may follow the top-level value.
  [[nodiscard]] JsonResult<void> finish();

  // Consumes a null and returns true, or returns false and consumes nothing.
  [[nodiscard]] JsonResult<bool> take_null();

  [[nodiscard]] JsonResult<double> read_f64();
  [[nodiscard]] JsonResult<double> read_f64_or_null();  // null reads as not-a-number
  // kind is the type's text in messages: "usize" or "u64".
  [[nodiscard]] JsonResult<std::uint64_t> read_u64(std::string_view kind = "u64");
  [[nodiscard]] JsonResult<std::uint32_t> read_u32();
  [[nodiscard]] JsonResult<std::int32_t> read_i32();
  [[nodiscard]] JsonResult<bool> read_bool();
  [[nodiscard]] JsonResult<std::string> read_string(std::string_view kind = "a string");
  [[nodiscard]] JsonResult<std::filesystem::path> read_path();

  // An enumeration without values: a name, or {"Name": null}. Returns the variant's index.
  [[nodiscard]] JsonResult<std::size_t> read_enum(std::span<const std::string_view> names);
  // An enumeration some of whose variants carry a value, read by read_payload(index).
  [[nodiscard]] JsonResult<std::size_t> read_enum(std::span<const JsonVariant> variants,
                                                  const ElementFn& read_payload);

  [[nodiscard]] JsonResult<JsonValue> read_value();
  [[nodiscard]] JsonResult<void> skip_value();

  // A record from an object (any key order) or an array (declared order). read_field(i) reads
  // the value of field i; fields that are absent are not called.
  [[nodiscard]] JsonResult<void> read_record(const JsonRecordShape& shape,
                                             const ElementFn& read_field);
  // A list of any length ("a sequence").
  [[nodiscard]] JsonResult<void> read_list(const ElementFn& read_element);
  // Exactly size elements; kind names it in messages ("a tuple of size 2", "an array of length 3").
  [[nodiscard]] JsonResult<void> read_tuple(std::size_t size,
                                            std::string_view kind,
                                            const ElementFn& read_element);
  // An object of free keys ("a map"); read_entry reads the value of each member in order.
  [[nodiscard]] JsonResult<void> read_map(const EntryFn& read_entry);

  // An error raised by a caller's own check of a value it has just read; it takes the
  // position at which the enclosing record or list ends its reading.
  [[nodiscard]] static JsonError custom_error(std::string message) { return {std::move(message)}; }

 private:
  struct Number;
  struct Position {
    std::uint32_t line;
    std::uint32_t column;
  };

  Position position_of(std::size_t index) const;
  JsonError error_here(std::string message) const;
  JsonError peek_error(std::string message) const;
  JsonError fix(JsonError error) const;
  int peek_ws();
  bool enter();
  void leave() { ++remaining_depth_; }

  JsonResult<void> parse_ident(std::string_view rest);
  JsonResult<Number> parse_number(bool positive);
  JsonResult<std::string> parse_string_body();
  JsonResult<void> parse_escape(std::string& out);
  JsonResult<void> parse_colon();
  JsonResult<bool> next_element(bool& first);
  JsonResult<bool> next_key(bool& first);
  JsonResult<void> end_seq();
  JsonResult<void> end_map();
  JsonError invalid_type_here(std::string_view expected);
  JsonResult<Number> read_number(std::string_view kind);
  JsonResult<void> record_from_map(const JsonRecordShape& shape, const ElementFn& read_field);
  JsonResult<void> record_from_seq(const JsonRecordShape& shape, const ElementFn& read_field);
  JsonResult<void> seq_body(std::size_t size, std::string_view kind, const ElementFn& fn);
  JsonResult<std::size_t> variant_name(std::span<const JsonVariant> variants);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
};

}  // namespace kestry
