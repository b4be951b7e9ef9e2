#include "verify/package_paths.h"

#include "base/platform.h"
#include "base/utf8.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace kestry {

namespace fs = std::filesystem;

namespace {

// Component by component, so that a sibling folder whose name merely starts like the package's
// is not taken for the package.
bool resolves_inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  return ec || path_starts_with(target, root);
}

std::string link_out_text(const fs::path& link) {
  return fmt::format(
      "{} is a link that leads out of the package, so it is not read: the package holds its "
      "own files, and what lies outside it is nothing the run wrote",
      display_path(link));
}

// What the run wrote put back, or, `when`, the package made again into a fresh folder: the
// package's own holds what the run did not write, which a run does not write over.
WayOn put_back_or_made_again(std::string what, std::string when) {
  WayOn way;
  way.put_back_instead.push_back(std::move(what));
  way.run.emplace();
  way.run->fresh_out = true;
  way.run_if = std::move(when);
  return way;
}

}  // namespace

std::optional<std::string> link_out_of_package(const fs::path& package, const fs::path& path) {
  std::error_code ec;
  const fs::path root = fs::canonical(package, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(path, ec);
  if (ec || path_starts_with(target, root)) return std::nullopt;
  // The failure names the link itself: a folder on the way that leads out, or the file.
  const fs::path relative = path.lexically_relative(package);
  if (!relative.empty() && *relative.begin() != "..") {
    fs::path step = package;
    for (const fs::path& part : relative) {
      step /= part;
      if (!resolves_inside(root, step)) return link_out_text(step);
    }
  }
  return link_out_text(path);
}

std::optional<std::string> photo_link_out(const fs::path& package,
                                          const fs::path& photo,
                                          const fs::path* export_folder) {
  auto out = link_out_of_package(package, photo);
  if (!out || export_folder == nullptr) return out;
  std::error_code ec;
  const fs::path exported = fs::canonical(*export_folder, ec);
  if (ec) return out;
  const fs::path target = fs::canonical(photo, ec);
  if (!ec && path_starts_with(target, exported)) return std::nullopt;
  return out;
}

WayOn link_out_way_on() {
  return put_back_or_made_again("the file the run wrote in place of the link",
                                "where that file is lost");
}

std::string link_out_refusal(const std::string& found) {
  WayOn way = link_out_way_on();
  way.run.reset();
  return finding_text(found, way);
}

WayOn edited_manifest_way_on() {
  return put_back_or_made_again(
      "the package as the run wrote it, from where the run wrote it or a backup",
      "where none is left");
}

std::optional<std::string> recorded_path_outside(const fs::path& recorded) {
  if (recorded.has_root_directory() || recorded.has_root_name()) {
    return fmt::format(
        "the manifest records {}, an absolute path, where a package names its files relative to "
        "its own folder; it is not looked at. The manifest has been edited or is not this "
        "package's",
        quote_text(display_path(recorded)));
  }
  int depth = 0;
  for (const fs::path& part : recorded) {
    if (part == "..") {
      if (--depth < 0) {
        return fmt::format(
            "the manifest records {}, which climbs out of the package folder; it is not looked "
            "at. The manifest has been edited or is not this package's",
            quote_text(display_path(recorded)));
      }
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return std::nullopt;
}

}  // namespace kestry
