/*
 * Gives JsonReader's calls one common shape: a function of reader and output that returns
 * JsonResult<void>. That shape lets record readers chain them with KESTRY_JSON_TRY and pass them
 * as callbacks to optional and list, as texts does with text. The reader is shared state that
 * moves forward as values are read, so calls must follow the order of the input.
 */
#pragma once

// Small helpers shared by the manifest's record readers: each reads the next value into a
// field and passes any error on unchanged.

#include "base/json_reader.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Evaluates expr once and, on error, returns from the innermost enclosing function or lambda,
// whose return type must therefore accept a std::unexpected. The do-while wrapper makes it a
// single statement, so it also works under an unbraced if.
#define KESTRY_JSON_TRY(expr)                               \
  do {                                                      \
    if (auto kestry_r_ = (expr); !kestry_r_) {              \
      return std::unexpected(std::move(kestry_r_.error())); \
    }                                                       \
  } while (false)

namespace kestry::manifest_read {

using Fn = JsonReader::ElementFn;

// On error, out keeps its old value.
template <class T>
[[nodiscard]] JsonResult<void> store(JsonResult<T> value, T& out) {
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

[[nodiscard]] inline JsonResult<void> text(JsonReader& r, std::string& out) {
  return store(r.read_string(), out);
}
[[nodiscard]] inline JsonResult<void> path(JsonReader& r, std::filesystem::path& out) {
  return store(r.read_path(), out);
}
[[nodiscard]] inline JsonResult<void> number(JsonReader& r, double& out) {
  return store(r.read_f64(), out);
}
[[nodiscard]] inline JsonResult<void> number_or_null(JsonReader& r, double& out) {
  return store(r.read_f64_or_null(), out);
}
// Differs from integer only in the type name handed to read_u64.
[[nodiscard]] inline JsonResult<void> count(JsonReader& r, std::uint64_t& out) {
  return store(r.read_u64("usize"), out);
}
[[nodiscard]] inline JsonResult<void> integer(JsonReader& r, std::uint64_t& out) {
  return store(r.read_u64("u64"), out);
}
[[nodiscard]] inline JsonResult<void> flag(JsonReader& r, bool& out) {
  return store(r.read_bool(), out);
}

// null reads as none; any other value through read_value.
template <class T, class F>
[[nodiscard]] JsonResult<void> optional(JsonReader& r, std::optional<T>& out, F read_value) {
  auto is_null = r.take_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) {
    out.reset();
    return {};
  }
  // Filled aside first, so a failed read leaves out as it was.
  T value{};
  KESTRY_JSON_TRY(read_value(r, value));
  out = std::move(value);
  return {};
}

template <class T, class F>
[[nodiscard]] JsonResult<void> list(JsonReader& r, std::vector<T>& out, F read_element) {
  // Drops entries from an earlier read. After an error, out holds the elements read before it.
  out.clear();
  return r.read_list([&](std::size_t) -> JsonResult<void> {
    T value{};
    KESTRY_JSON_TRY(read_element(r, value));
    out.push_back(std::move(value));
    return {};
  });
}

[[nodiscard]] inline JsonResult<void> texts(JsonReader& r, std::vector<std::string>& out) {
  return list(r, out, text);
}

template <std::size_t N>
[[nodiscard]] JsonResult<void> numbers(JsonReader& r,
                                       std::array<double, N>& out,
                                       std::string_view kind) {
  // Writes straight into out, so an error at index 2 leaves elements 0 and 1 already replaced.
  return r.read_tuple(N, kind, [&](std::size_t i) { return number(r, out[i]); });
}

// A (text, number) pair: "a tuple of size 2".
[[nodiscard]] inline JsonResult<void> named_number(JsonReader& r,
                                                   std::pair<std::string, double>& out) {
  return r.read_tuple(2, "a tuple of size 2", [&](std::size_t i) {
    return i == 0 ? text(r, out.first) : number(r, out.second);
  });
}

template <class E, std::size_t N>
[[nodiscard]] JsonResult<void> enumeration(JsonReader& r,
                                           const std::array<std::string_view, N>& names,
                                           E& out) {
  auto index = r.read_enum(names);
  if (!index) return std::unexpected(std::move(index.error()));
  // Needs enumerators numbered from 0 in the order of names: "Warn" is index 1 in STATUSES, so its
  // enumerator must have the value 1.
  out = static_cast<E>(*index);
  return {};
}

}  // namespace kestry::manifest_read
