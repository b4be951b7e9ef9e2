#include "verify/package_paths.h"

#include "base/platform.h"
#include "base/utf8.h"

#include <fmt/format.h>

namespace kestry {

namespace fs = std::filesystem;

std::optional<std::string> link_out_of_package(const fs::path& package, const fs::path& path) {
  std::error_code ec;
  const fs::path root = fs::canonical(package, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  // Component by component, so that a sibling folder whose name merely starts like the
  // package's is not taken for the package.
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) {
      return fmt::format(
          "{} is a link that leads out of the package, so it is not read: the package holds its "
          "own files, and what lies outside it is nothing the run wrote. Put the file the run "
          "wrote in its place, or run the job again",
          display_path(path));
    }
  }
  return std::nullopt;
}

std::optional<std::string> recorded_path_outside(const fs::path& recorded) {
  if (recorded.has_root_directory() || recorded.has_root_name()) {
    return fmt::format(
        "the manifest records {}, an absolute path, where a package names its files relative to "
        "its own folder; it is not looked at. The manifest has been edited or is not this "
        "package's: run the job again",
        quote_text(display_path(recorded)));
  }
  int depth = 0;
  for (const fs::path& part : recorded) {
    if (part == "..") {
      if (--depth < 0) {
        return fmt::format(
            "the manifest records {}, which climbs out of the package folder; it is not looked "
            "at. The manifest has been edited or is not this package's: run the job again",
            quote_text(display_path(recorded)));
      }
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return std::nullopt;
}

}  // namespace kestry
