#pragma once

// Small readers for what a CoPre2 mesh export leaves around it: an attribute of CoPre's own
// XML files (the .cpr project, the .result file), and how many leading components two paths
// share, which decides whether a found GNSS folder is closer to the mesh than another.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestry {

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
