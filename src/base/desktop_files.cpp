/*
 * Recognises, by name alone, the files a desktop leaves in folders, and words the message about
 * those that pass for photos. No file is opened or looked up here, so a caller passes bare names
 * and does its own counting.
 */
#include "base/desktop_files.h"

#include "base/shell_word.h"
#include "base/utf8.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestry {
namespace {

// Folds only A to Z, whatever the locale; other bytes, such as those of accented letters, must
// match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_photo_name(std::string_view name) {
  const auto ends_with = [&](std::string_view suffix) {
    // The length is checked first: for a name shorter than the suffix the subtraction would wrap
    // and substr would throw.
    return name.size() >= suffix.size() &&
           ascii_equal_ignoring_case(name.substr(name.size() - suffix.size()), suffix);
  };
  return ends_with(".jpg") || ends_with(".jpeg");
}

}  // namespace

// A bare "._" is not matched, since nothing follows the prefix.
bool is_desktop_file(std::string_view name) {
  // Windows names files without regard to case, so Explorer's two may be spelt either way.
  return name == ".DS_Store" || (name.starts_with("._") && name.size() > 2) ||
         ascii_equal_ignoring_case(name, "Thumbs.db") ||
         ascii_equal_ignoring_case(name, "desktop.ini");
}

// "._a.JPG" matches; "._a.png" does not, though is_desktop_file accepts both.
bool is_photo_named_apple_double(std::string_view name) {
  return name.starts_with("._") && is_photo_name(name);
}

std::string apple_double_photos_text(std::uint64_t count,
                                     std::string_view first,
                                     const std::filesystem::path& images) {
  // One command for them all: a package copied through a Mac holds one beside every photo.
  const std::string command =
      fmt::format("find {} -name '._*' -type f -delete", quote_shell_word(display_path(images)));
  if (count == 1) {
    return fmt::format(
        "{}: a file the Finder of a Mac writes beside a photo copied to a disk that cannot keep "
        "the photo's Finder information: it is named like a photo and holds none, and a tool "
        "given images/ would load it as one and stop on it. Remove it, and any other such file "
        "in images/, with: {}",
        first,
        command);
  }
  // The first file is named, so the number leaves it out: a count of 5 reads "and 4 more".
  return fmt::format(
      "{} and {} more files named like photos that hold none: the Finder of a Mac writes one "
      "beside each photo copied to a disk that cannot keep its Finder information, and a tool "
      "given images/ would load each as a photo and stop on it. Remove them all with: {}",
      first,
      count - 1,
      command);
}

}  // namespace kestry
