#include "tag/camera_texts.h"

#include "base/utf8.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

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

// A firmware's machine text: "Type=N, Mode=P, DE=None", "v01.07.1736;1.1.10": every piece
// between commas, semicolons and blanks is a key=value pair or a version number.
bool is_firmware_text(std::string_view text) {
  bool any = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(",; \t", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    any = true;
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos && equals > 0 && equals + 1 < piece.size()) continue;
    std::string_view version = piece;
    if (version.front() == 'v' || version.front() == 'V') version.remove_prefix(1);
    const bool is_version = !version.empty() && version.find('.') != std::string_view::npos &&
                            std::all_of(version.begin(), version.end(), [](char c) {
                              return (c >= '0' && c <= '9') || c == '.';
                            });
    if (!is_version) return false;
  }
  return any;
}

}  // namespace

bool is_camera_default_text(std::string_view value, const std::vector<std::string>& maker_words) {
  const std::string_view text = trim_white_space(value);
  if (is_camera_file_path(text) || is_firmware_text(text)) return true;
  static constexpr std::string_view DEVICE_WORDS[] = {"digital",
                                                      "still",
                                                      "camera",
                                                      "dsc",
                                                      "picture",
                                                      "pictures",
                                                      "image",
                                                      "exif",
                                                      "jpeg",
                                                      "default"};
  static constexpr std::string_view NOTICE_WORDS[] = {
      "copyright", "c", "all", "rights", "reserved"};
  const auto in = [](const auto& list, std::string_view word) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
  };
  const std::vector<std::string_view> words = words_of(text);
  if (words.empty()) return false;
  bool device = false;
  bool notice = false;
  bool other = false;
  for (const std::string_view word : words) {
    const std::string lower = ascii_lower(word);
    const bool shouted =
        std::none_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (in(DEVICE_WORDS, lower) ||
        std::find(maker_words.begin(), maker_words.end(), lower) != maker_words.end()) {
      device = true;
    } else if (in(NOTICE_WORDS, lower)) {
      notice = true;
    } else if (all_digits(word)) {
      continue;
    } else if (!shouted) {
      return false;
    } else {
      other = true;
    }
  }
  return device || (notice && !other);
}

void add_maker_words(std::string_view text, std::vector<std::string>& maker_words) {
  for (const std::string_view word : words_of(text)) {
    if (word.size() >= 2 && !all_digits(word)) maker_words.push_back(ascii_lower(word));
  }
}

}  // namespace kestry
