#include "app/start_checks.h"

#include "base/platform.h"
#include "base/utf8.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace kestry {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return ascii_lower(x) == ascii_lower(y);
  });
}

// The components as texts: "/" for the root, then the names; "." after the first is dropped.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = display_path(part);
    if (text.empty() || (text == "." && !parts.empty())) continue;
    parts.push_back(text);
  }
  return parts;
}

bool starts_with_ignoring_case(const std::filesystem::path& out, const std::filesystem::path& in) {
  const auto o = components(out);
  const auto i = components(in);
  if (i.empty() || i.size() > o.size()) return false;
  for (std::size_t n = 0; n < i.size(); ++n) {
    if (!same_ignoring_ascii_case(i[n], o[n])) return false;
  }
  return true;
}

bool last_name_is(const std::filesystem::path& path, std::string_view name) {
  const auto last = last_component(path);
  if (!last) return false;
  const auto text = path_to_utf8(*last);
  return text && same_ignoring_ascii_case(*text, name);
}

}  // namespace

bool output_inside_input(const std::filesystem::path& in, const std::filesystem::path& out) {
  if (starts_with_ignoring_case(out, in)) return true;
  return path_starts_with(resolve_path(out), resolve_path(in));
}

std::filesystem::path combine_model_folder(const std::filesystem::path& in) {
  std::filesystem::path folder = in;
  if (last_name_is(folder, "data")) {
    const auto parent = lexical_parent(folder);
    if (parent && last_name_is(*parent, "obj")) folder = *parent;
  }
  if (last_name_is(folder, "obj")) {
    if (auto parent = lexical_parent(folder); parent && !parent->empty()) return *parent;
  }
  return folder;
}

bool output_has_files(const std::filesystem::path& out) {
  std::error_code error;
  const auto status = std::filesystem::status(out, error);
  if (error || !std::filesystem::is_directory(status)) return false;
  std::filesystem::directory_iterator listing(out, error);
  if (error) return true;
  return listing != std::filesystem::directory_iterator();
}

std::optional<std::string> check_only_manifest_refusal(const std::filesystem::path& out) {
  std::error_code error;
  const auto manifest = out / "kestry-manifest.json";
  if (!std::filesystem::exists(std::filesystem::symlink_status(manifest, error))) {
    return std::nullopt;
  }
  return display_path(out) +
         " already holds kestry-manifest.json, and a check-only run writes its own manifest "
         "there, replacing the finished package's. Pick an empty or new folder to check into.";
}

}  // namespace kestry
