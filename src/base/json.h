#pragma once

#include "base/json_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestry {

template <class T>
using JsonResult = std::expected<T, JsonError>;

// A JSON value as read or as built in memory. Whole numbers keep their kind: a non-negative
// integer is Unsigned, a negative one Signed, everything else Float. Object members keep the
// order in which they were first inserted.
struct JsonValue {
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;
  using Data = std::variant<std::nullptr_t,
                            bool,
                            std::uint64_t,
                            std::int64_t,
                            double,
                            std::string,
                            Array,
                            Object>;

  Data data = nullptr;

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool v) : data(v) {}
  JsonValue(std::uint64_t v) : data(v) {}
  JsonValue(std::uint32_t v) : data(std::uint64_t{v}) {}
  JsonValue(std::int64_t v) : data(v) {}
  JsonValue(double v) : data(v) {}
  JsonValue(std::string v) : data(std::move(v)) {}
  JsonValue(const char* v) : data(std::string(v)) {}
  JsonValue(Array v) : data(std::move(v)) {}
  JsonValue(Object v) : data(std::move(v)) {}

  // A number that is not finite becomes null, since JSON cannot hold it.
  [[nodiscard]] static JsonValue number(double v);

  [[nodiscard]] bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  [[nodiscard]] const bool* as_bool() const { return std::get_if<bool>(&data); }
  [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&data); }
  [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&data); }
  [[nodiscard]] const Object* as_object() const { return std::get_if<Object>(&data); }
  // Any JSON number as a double (integers converted); nullptr_t-free: false when not a number.
  [[nodiscard]] bool to_double(double& out) const;

  // The member named key of an object, or nullptr (also when this is not an object).
  [[nodiscard]] const JsonValue* find(std::string_view key) const;
  // Sets a member of an object (this becomes an object when it is null): an existing key keeps
  // its place and takes the new value, a new key is appended.
  void set(std::string key, JsonValue value);
  // Appends to an array (this becomes an array when it is null).
  void push(JsonValue value);

  friend bool operator==(const JsonValue&, const JsonValue&) = default;
};

// Equality as JSON means it: object members matched by key whatever their order, numbers equal
// only within one kind (two integers, or two floating-point numbers) and by value, so 1 and 1.0
// differ. operator== is stricter: it also compares member order.
[[nodiscard]] bool json_values_equal(const JsonValue& a, const JsonValue& b);

// Reads one whole JSON document: any value, then only whitespace.
[[nodiscard]] JsonResult<JsonValue> parse_json(std::string_view text);

// How the writer turns a finite double into text (the number forms differ between files).
using JsonNumberForm = std::string (*)(double);

// Builds pretty JSON text: two spaces per level, "key": value, "{}" and "[]" when empty, no line
// end after the last closing bracket. Members are written in the order the caller gives them.
class JsonWriter {
 public:
  explicit JsonWriter(JsonNumberForm number_form) : number_form_(number_form) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null_value();
  void bool_value(bool v);
  void uint_value(std::uint64_t v);
  void int_value(std::int64_t v);
  void number_value(double v);  // null when not finite
  void string_value(std::string_view v);
  void raw_value(std::string_view json_text);
  void value(const JsonValue& v);

  [[nodiscard]] const std::string& text() const { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent();

  std::string out_;
  JsonNumberForm number_form_;
  std::vector<bool> has_members_;
  bool after_key_ = false;
};

// A JSON string literal: \" \\ \b \t \n \f \r, other control characters as \u00xx, every other
// byte unchanged.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kestry
