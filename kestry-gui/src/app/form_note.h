#pragma once

#include <optional>
#include <string>

namespace kestry {

// A note under a form field: its text, and whether it asks for attention (amber) or only
// informs (the weak colour). A note that gives a whole command line keeps it beside its words,
// as a shell runs it, for the button that copies it: cut back out of the words, a path with an
// apostrophe in it would take the sentence after it along.
struct FormNote {
  std::string text;
  bool emphasised = false;
  std::optional<std::string> command_line;

  friend bool operator==(const FormNote&, const FormNote&) = default;
};

}  // namespace kestry
