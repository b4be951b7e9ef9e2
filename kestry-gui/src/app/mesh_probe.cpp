/*
 * Pulls single attributes out of small XML files by plain text search, and finds files by name in
 * a folder tree. The climb from a start folder hands one visited set and one budget to each
 * downward search, so a parent's search skips the branch already covered and the budget bounds the
 * folders listed over the whole climb. Failures come back as an empty optional, with no reason
 * given.
 */
#include "app/mesh_probe.h"

#include "base/text_lines.h"
#include "base/utf8.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace kestry {
namespace {

// The search resumes after the inserted text, so a replacement is not itself replaced. `from` must
// not be empty: an empty one matches at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::optional<std::string> read_xml_attributes(const std::filesystem::path& file,
                                               std::span<const std::string_view> elements,
                                               std::string_view attribute) {
  // Opened as every input is: a FIFO under the project's name would stall the window's look at
  // the folder until some writer came.
  const auto read = read_whole_file(file);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  if (!is_valid_utf8(text)) return std::nullopt;
  // Carried from one element to the next, so each name is sought after the previous one; closing
  // tags are not looked at, so nesting is not checked.
  std::size_t position = 0;
  for (std::string_view element : elements) {
    const std::string opening = "<" + std::string(element);
    for (;;) {
      const std::size_t at = text.find(opening, position);
      if (at == std::string::npos) return std::nullopt;
      position = at + opening.size();
      // The name must end here: "<RoverStationSetting" also matches the start of
      // "<RoverStationSettings", where the next character is "s" and the search goes on.
      if (position < text.size() &&
          std::string_view("\t\n\r /> ").find(text[position]) != std::string_view::npos) {
        break;
      }
    }
  }
  const std::size_t tag_end = text.find('>', position);
  if (tag_end == std::string::npos) return std::nullopt;
  const std::string_view tag = std::string_view(text).substr(position, tag_end - position);
  // The leading space keeps "path" from matching the end of "filePath".
  const std::string key = " " + std::string(attribute) + "=\"";
  const std::size_t start = tag.find(key);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t value_start = start + key.size();
  const std::size_t value_end = tag.find('"', value_start);
  if (value_end == std::string_view::npos) return std::nullopt;
  std::string value(tag.substr(value_start, value_end - value_start));
  replace_all(value, "&lt;", "<");
  replace_all(value, "&gt;", ">");
  replace_all(value, "&quot;", "\"");
  replace_all(value, "&apos;", "'");
  // Last, so that "&amp;lt;" gives the text "&lt;" and not "<".
  replace_all(value, "&amp;", "&");
  return value;
}

std::optional<FoundFile> find_file_below(const std::filesystem::path& folder,
                                         const FilePattern& pattern,
                                         std::size_t depth,
                                         std::size_t& budget,
                                         std::set<std::filesystem::path>& visited) {
  namespace fs = std::filesystem;
  if (budget == 0) return std::nullopt;
  // A folder already visited costs no budget, and its whole branch is passed over.
  if (!visited.insert(folder).second) return std::nullopt;
  --budget;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::vector<fs::path> matches;
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : entries) {
    std::error_code status_error;
    // Asked first because is_directory follows links; a link to a folder thus falls through to the
    // name match below.
    const bool link = entry.is_symlink(status_error);
    const bool directory = !link && entry.is_directory(status_error);
    if (directory) {
      folders.push_back(entry.path());
      continue;
    }
    std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name)) continue;
    // Only this copy is lowered, so the pattern must be lower case already; the path returned
    // keeps its own case.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    });
    const bool hit = pattern.kind == FilePattern::Kind::Exact ? name == pattern.text
                                                              : name.ends_with(pattern.text);
    if (hit) matches.push_back(entry.path());
  }
  // Directory order is unspecified, so the smallest path is taken to give the same answer each
  // time; the sort of sub-folders below serves the same end.
  if (!matches.empty()) {
    return FoundFile{folder, *std::min_element(matches.begin(), matches.end())};
  }
  if (depth == 0) return std::nullopt;
  std::sort(folders.begin(), folders.end());
  for (const fs::path& sub : folders) {
    if (auto found = find_file_below(sub, pattern, depth - 1, budget, visited)) return found;
  }
  return std::nullopt;
}

std::optional<FoundFile> find_file_near(const std::filesystem::path& start,
                                        const FilePattern& pattern,
                                        std::size_t& budget) {
  std::set<std::filesystem::path> visited;
  // "a/b/" names the folder b: without the trailing separator its parent is a, not b again.
  std::filesystem::path folder =
      start.has_filename() || !start.has_parent_path() ? start : start.parent_path();
  // The start and six folders above it: from deep/1/2/3/4/5/6/7 the last one searched is deep/1.
  for (int level = 0; level < 7; ++level) {
    if (auto found = find_file_below(folder, pattern, 4, budget, visited)) return found;
    // A root is its own parent, and a relative path runs out of parents; either ends the climb.
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

std::size_t common_prefix_len(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::size_t count = 0;
  auto left = a.begin();
  auto right = b.begin();
  // Whole components are compared, so "/jobs/a" and "/jobs/ab" share two, the root and "jobs".
  for (; left != a.end() && right != b.end(); ++left, ++right) {
    if (!equal_ignoring_ascii_case(left->native(), right->native())) break;
    ++count;
  }
  return count;
}

}  // namespace kestry
