/*
 * Writes a package's files, creating parent folders first, and turns package paths into UTF-8 text
 * with forward slashes, returning failures as errors.
 */
#include "emit/package_file.h"

#include "base/platform.h"
#include "base/utf8.h"

#include <fmt/format.h>

namespace kestry {

Result<std::filesystem::path> write_package_file(const std::filesystem::path& path,
                                                 std::string_view bytes) {
  const std::filesystem::path parent = path.parent_path();
  // A bare file name has an empty parent, so there is no folder to create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(ToolError::Io{parent, ec});
  }
  if (auto ec = write_file_atomic(path, bytes); ec) return fail(ToolError::Io{path, ec});
  return path;
}

std::filesystem::path absolute_path(const std::filesystem::path& path) {
  return absolute_lexically(path);
}

Result<std::string> check_package_path(const std::filesystem::path& path) {
  auto text = path_to_utf8(path);
  if (!text) {
    return fail(ToolError::Refused{
        fmt::format("{} is not valid UTF-8, so no carrier can name it. Write the package under a "
                    "path this platform can spell.",
                    display_path(path))});
  }
  // Replacing single bytes cannot damage UTF-8, as multi-byte characters contain no ASCII bytes.
  for (char& c : *text) {
    if (c == '\\') c = '/';
  }
  return std::move(*text);
}

}  // namespace kestry
