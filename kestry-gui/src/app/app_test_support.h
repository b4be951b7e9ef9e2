#pragma once

// Helpers for the tests of the App and its decisions (header-only): the runner's, and form
// notes as readable text in failures.

#include "app/form_note.h"
#include "runner/gui_test_support.h"

#include <ostream>

namespace kestry {

inline void PrintTo(const FormNote& note, std::ostream* out) {
  *out << (note.emphasised ? "emphasised " : "plain ") << '"' << note.text << '"';
}

}  // namespace kestry
