#include "tag/camera_texts.h"

#include "base/utf8.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <iterator>

namespace kestry {
namespace {

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The runs of ASCII letters and digits of a text.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool alnum = i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])) != 0;
    if (alnum && start == std::string_view::npos) start = i;
    if (!alnum && start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    }
  }
  return words;
}

bool all_digits(std::string_view word) {
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A camera's file path or file name: "DCIM\100MEDIA\DJI_0042.JPG", "IMG_0001.JPG".
bool is_camera_file_path(std::string_view text) {
  if (text.find_first_of(" \t") != std::string_view::npos) return false;
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = ascii_lower(text.substr(dot + 1));
  return is_one_of(extension, {"jpg", "jpeg", "jpe", "dng", "tif", "tiff"});
}

}  // namespace

bool is_camera_default_text(std::string_view value, const std::vector<std::string>& maker_words) {
  const std::string_view text = trim_white_space(value);
  if (is_camera_file_path(text)) return true;
  // Anything else a camera writes into these fields names its maker or its model ("SONY DSC",
  // "OLYMPUS DIGITAL CAMERA", "Copyright 2015 GoPro"). A text that names neither may be a
  // person's note ("station=12, line=4", "Copyright 2025") however much it looks like a
  // firmware's or a maker's text, and the run cannot tell.
  const std::vector<std::string_view> words = words_of(text);
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
    return std::find(maker_words.begin(), maker_words.end(), ascii_lower(word)) !=
           maker_words.end();
  });
}

void add_maker_words(std::string_view text, std::vector<std::string>& maker_words) {
  // Words any maker's name or model may hold, which name no maker of their own.
  static constexpr std::string_view GENERIC[] = {
      "ag",         "camera",      "cameras",     "co",
      "company",    "corp",        "corporation", "digital",
      "electric",   "electronics", "gmbh",        "group",
      "imaging",    "inc",         "industries",  "international",
      "limited",    "ltd",         "optical",     "technologies",
      "technology", "the"};
  for (const std::string_view word : words_of(text)) {
    if (word.size() < 2 || all_digits(word)) continue;
    std::string lower = ascii_lower(word);
    if (std::find(std::begin(GENERIC), std::end(GENERIC), lower) != std::end(GENERIC)) continue;
    maker_words.push_back(std::move(lower));
  }
}

}  // namespace kestry
