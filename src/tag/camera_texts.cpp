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

// A camera's file path or file name: "DCIM\100MEDIA\DJI_0042.JPG", "IMG_0001.JPG".
bool is_camera_file_path(std::string_view text) {
  if (text.find_first_of(" \t") != std::string_view::npos) return false;
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = ascii_lower(text.substr(dot + 1));
  return is_one_of(extension, {"jpg", "jpeg", "jpe", "dng", "tif", "tiff"});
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

bool is_camera_text(std::string_view value, const CameraNames& names) {
  const std::string_view text = trim_white_space(value);
  if (is_camera_file_path(text)) return true;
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
