#include "project/input_names.h"

#include "base/platform.h"
#include "base/utf8.h"
#include "project/errors.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace fs = std::filesystem;

std::optional<std::string> dangling_link_text(const fs::path& path) {
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(path, ec);
  if (ec || !fs::is_symlink(own)) return std::nullopt;
  const fs::file_status target = fs::status(path, ec);
  if (ec ? !names_nothing(ec) : fs::exists(target)) return std::nullopt;
  const fs::path to = fs::read_symlink(path, ec);
  return fmt::format(
      "a link to {}, which is not there (a disk not mounted, or a file moved away)",
      ec ? std::string("a target that cannot be read") : quote_text(display_path(to)));
}

Result<void> refuse_irregular_input(const fs::path& path, std::string_view role) {
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(path, ec);
  if (ec || !fs::exists(own)) return {};
  const fs::file_status target = fs::status(path, ec);
  if (!ec && (fs::is_regular_file(target) || fs::is_directory(target))) return {};
  if (auto link = dangling_link_text(path)) {
    return fail(ToolError::Refused{fmt::format(
        "{}: {} is {}, so Kestry cannot read it. Mount the disk the link points to, or put the "
        "file itself in its place, and run again",
        display_path(path),
        role,
        *link)});
  }
  if (ec) return {};
  // The same words the photo readers refuse a FIFO or a device with.
  return fail(
      ToolError::Refused{fmt::format("{}: {} {}. Put the file itself there, and run again",
                                     display_path(path),
                                     role,
                                     os_error_text(not_a_regular_file_error(target.type())))});
}

Result<void> refuse_irregular_inputs(const fs::path& folder,
                                     const std::function<bool(const fs::path& name)>& wanted,
                                     std::string_view role) {
  std::vector<fs::path> named;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    if (wanted(name)) named.push_back(folder / name);
  }
  std::sort(named.begin(), named.end(), [](const fs::path& a, const fs::path& b) {
    return compare_paths(a, b) < 0;
  });
  for (const fs::path& path : named) {
    if (auto ok = refuse_irregular_input(path, role); !ok) return ok;
  }
  return {};
}

}  // namespace kestry
