#include "tag/camera_texts.h"

#include "base/utf8.h"
#include "tag/inplace_guard.h"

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

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A name on a camera's card: letters, digits, '_', '-' and '.', not "." or "..". Cameras name
// their folders and photos from a counter and a few letters ("100CANON", "IMG_0043.JPG"); a
// blank, a comma or a colon is a person's writing.
bool is_card_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
  });
}

// A photo's name on the card: a name that does not begin with a dot, with the extension of a
// JPEG, a TIFF or a raw DNG.
bool is_photo_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (!is_card_name(name) || name[0] == '.' || dot == std::string_view::npos) return false;
  const std::string extension = ascii_lower(name.substr(dot + 1));
  return is_one_of(extension, {"jpg", "jpeg", "jpe", "dng", "tif", "tiff"});
}

// A photo's path as cameras write it: "DCIM\100MEDIA\DJI_0042.JPG", "DCIM/100CANON/IMG_0043.JPG",
// perhaps below a drive or the folders the card is mounted at ("E:\DCIM\...",
// "/storage/emulated/0/DCIM/Camera/..."). A camera files every photo in a folder of DCIM, never
// in DCIM itself nor deeper, and writes one kind of separator. A file name alone, or a path
// elsewhere ("C2/20250315_121551.300000.jpg", "tiles/ortho_E12_N4.tif"), is what a person
// writes as well.
bool is_camera_card_path(std::string_view text) {
  const bool slash = text.find('/') != std::string_view::npos;
  const bool backslash = text.find('\\') != std::string_view::npos;
  if (slash == backslash) return false;
  const char separator = slash ? '/' : '\\';
  std::vector<std::string_view> names;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    names.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::size_t first = 0;
  const auto is_drive = [](std::string_view name) {
    return name.size() == 2 && is_ascii_letter(name[0]) && name[1] == ':';
  };
  if (is_drive(names[0])) {
    first = 1;
    if (names.size() > 1 && names[1].empty()) first = 2;
  } else if (names[0].empty()) {
    first = 1;
  }
  if (names.size() < first + 3) return false;
  const std::size_t dcim = names.size() - 3;
  for (std::size_t i = first; i < dcim; ++i) {
    if (!is_card_name(names[i])) return false;
  }
  const std::string_view folder = names[dcim + 1];
  return ascii_lower(names[dcim]) == "dcim" && is_card_name(folder) &&
         folder.find('.') == std::string_view::npos && is_photo_file_name(names[dcim + 2]);
}

// The form in which a text is compared with the camera's names: its words lower-cased, one
// blank between them ("Canon  EOS 5D " and "canon eos 5d" are one text). A field padded to its
// length, or a Make and Model written with two blanks between them, is still the same text.
std::string comparison_form(std::string_view text) {
  std::string joined;
  for (const std::string_view word : split_white_space(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return lower_case_full(joined);
}

}  // namespace

bool is_camera_text(std::string_view value, const CameraNames& names, std::string_view photo_name) {
  const std::string_view text = trim_white_space(value);
  if (is_camera_card_path(text)) return true;
  const std::string_view own_name = trim_white_space(photo_name);
  if (!own_name.empty() && !text.empty() && lower_case_full(text) == lower_case_full(own_name)) {
    return true;
  }
  const std::string form = comparison_form(text);
  if (form.empty()) return false;
  // Only the whole text decides: a text that holds a name among other words ("Sony lens
  // fogged", "C1 re-shoot bay 4") is a person's note as much as one that holds none.
  std::vector<std::string> makes;
  std::vector<std::string> models;
  for (const std::string& make : names.makes) makes.push_back(comparison_form(make));
  for (const std::string& model : names.models) models.push_back(comparison_form(model));
  std::erase(makes, std::string());
  std::erase(models, std::string());
  const auto named = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), form) != list.end();
  };
  if (named(makes) || named(models)) return true;
  return std::any_of(makes.begin(), makes.end(), [&](const std::string& make) {
    return std::any_of(models.begin(), models.end(), [&](const std::string& model) {
      return form == make + ' ' + model;
    });
  });
}

}  // namespace kestry
