#pragma once

#include <expected>
#include <string>

namespace kestry {

// A failure of the byte-format code of this module, before it becomes the main library's
// error value at the module's entry points.
struct TagError {
  enum class Kind { Refused, OutOfRange, VerificationFailed };
  Kind kind = Kind::Refused;
  std::string text;  // the refusal or verification text; for OutOfRange the quantity's name
  double value = 0.0;
  double lower = 0.0;
  double upper = 0.0;
};

template <class T>
using TagResult = std::expected<T, TagError>;

[[nodiscard]] inline TagError tag_refused(std::string text) {
  return TagError{TagError::Kind::Refused, std::move(text)};
}
[[nodiscard]] inline TagError tag_out_of_range(std::string name, double v, double lo, double hi) {
  return TagError{TagError::Kind::OutOfRange, std::move(name), v, lo, hi};
}
[[nodiscard]] inline TagError tag_verification_failed(std::string text) {
  return TagError{TagError::Kind::VerificationFailed, std::move(text)};
}

}  // namespace kestry
