#pragma once

// Small readers for what a CoPre2 mesh export leaves around it: an attribute of CoPre's own
// XML files (the .cpr project, the .result file), and how many leading components two paths
// share, which decides whether a found GNSS folder is closer to the mesh than another.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace kestry {

// What a search looks for, in lower case: an exact file name, or a name ending.
struct FilePattern {
  enum class Kind : std::uint8_t { Exact, Ending } kind = Kind::Exact;
  std::string text;
};

struct FoundFile {
  std::filesystem::path folder;  // the folder that holds it
  std::filesystem::path file;

  friend bool operator==(const FoundFile&, const FoundFile&) = default;
};

// Searches `folder` and up to `depth` levels of sub-folders, in path order, files of a folder
// before its sub-folders; links are matched by name and never entered. Every folder listed
// takes one from `budget`; folders in `visited` are not listed again.
[[nodiscard]] std::optional<FoundFile> find_file_below(const std::filesystem::path& folder,
                                                       const FilePattern& pattern,
                                                       std::size_t depth,
                                                       std::size_t& budget,
                                                       std::set<std::filesystem::path>& visited);

// `find_file_below` to depth 4 from `start`, then from each of at most six folders above it.
[[nodiscard]] std::optional<FoundFile> find_file_near(const std::filesystem::path& start,
                                                      const FilePattern& pattern,
                                                      std::size_t& budget);

// The attribute `attribute` of the tag reached by finding each element name in turn after the
// previous one; none when the file cannot be read, is not UTF-8, or the path or attribute is
// not there. Not a general XML parser: the attribute must follow a space.
[[nodiscard]] std::optional<std::string> read_xml_attributes(
    const std::filesystem::path& file,
    std::span<const std::string_view> elements,
    std::string_view attribute);

// The number of leading components two paths share, names compared ignoring ASCII case.
[[nodiscard]] std::size_t common_prefix_len(const std::filesystem::path& a,
                                            const std::filesystem::path& b);

}  // namespace kestry
