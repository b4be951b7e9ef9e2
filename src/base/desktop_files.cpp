#include "base/desktop_files.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestry {
namespace {

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_photo_name(std::string_view name) {
  const auto ends_with = [&](std::string_view suffix) {
    return name.size() >= suffix.size() &&
           ascii_equal_ignoring_case(name.substr(name.size() - suffix.size()), suffix);
  };
  return ends_with(".jpg") || ends_with(".jpeg");
}

}  // namespace

bool is_desktop_file(std::string_view name) {
  // Windows names files without regard to case, so Explorer's two may be spelt either way.
  return name == ".DS_Store" || (name.starts_with("._") && name.size() > 2) ||
         ascii_equal_ignoring_case(name, "Thumbs.db") ||
         ascii_equal_ignoring_case(name, "desktop.ini");
}

bool is_photo_named_apple_double(std::string_view name) {
  return name.starts_with("._") && is_photo_name(name);
}

std::string apple_double_photo_text(std::string_view shown) {
  return fmt::format(
      "{}: a file the Finder of a Mac writes beside a photo copied to a disk that cannot keep "
      "the photo's Finder information: it is named like a photo and holds none, and a tool given "
      "images/ would load it as one and stop on it or take it for a photo of this package. "
      "Delete it",
      shown);
}

}  // namespace kestry
