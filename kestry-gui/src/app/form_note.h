#pragma once

#include <string>

namespace kestry {

// A note under a form field: its text, and whether it asks for attention (amber) or only
// informs (the weak colour).
struct FormNote {
  std::string text;
  bool emphasised = false;

  friend bool operator==(const FormNote&, const FormNote&) = default;
};

}  // namespace kestry
