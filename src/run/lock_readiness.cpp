#include "run/lock_readiness.h"

#include "base/las.h"
#include "base/platform.h"
#include "base/utf8.h"

#include <string>
#include <variant>

#include <fmt/format.h>

namespace kestry {

namespace {

// Why a refusal here rather than a failed package later, said once for every case.
constexpr std::string_view WHY =
    "the photometric attitude lock (G7) projects the colours of the Scanner1 cloud into the "
    "photos to prove the cameras' attitude against the world, and without it no package of this "
    "export can pass, so nothing was written";

bool cloud_has_no_colour(const std::filesystem::path& cloud) {
  auto reader = LasReader::open(cloud, 8192);
  return reader && !reader->header().layout.colour;
}

}  // namespace

ToolError lock_cannot_run(const Project& project, const ToolError& error) {
  const std::filesystem::path scanner = project.export_dir / "Scanner1";
  if (project.cloud.empty()) {
    return ToolError{ToolError::Refused{fmt::format(
        "{} holds no point cloud (no .las or .laz file): {}. Export the capture's colourised "
        "point cloud from CoPre into {}, then run again",
        display_path(scanner),
        WHY,
        display_path(scanner))}};
  }
  const std::string cloud = display_path(project.cloud);
  if (const auto* unread = std::get_if<ToolError::Parse>(&error.value)) {
    return ToolError{ToolError::Refused{fmt::format(
        "{}: the Scanner1 point cloud cannot be read ({}): {}. Export the point cloud from CoPre "
        "into {} again, then run again",
        cloud,
        unread->message,
        WHY,
        display_path(scanner))}};
  }
  if (cloud_has_no_colour(project.cloud)) {
    return ToolError{ToolError::Refused{fmt::format(
        "{}: the Scanner1 point cloud carries no colour (its points have no RGB): {}. Export the "
        "point cloud from CoPre with its colour into {}, then run again",
        cloud,
        WHY,
        display_path(scanner))}};
  }
  return ToolError{ToolError::Refused{fmt::format(
      "G7 (photometric attitude lock) cannot run on {} ({}): {}. Export the capture from CoPre "
      "again, with its photos and its colourised point cloud, then run again",
      display_path(project.export_dir),
      format_tool_error(error),
      WHY)}};
}

}  // namespace kestry
