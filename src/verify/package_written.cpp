#include "verify/package_written.h"

#include "base/platform.h"
#include "base/utf8.h"

#include <fmt/format.h>

namespace kestry {

Result<void> check_package_not_being_written(const std::filesystem::path& package) {
  const std::optional<std::int64_t> holder = folder_lock_holder(package);
  if (!holder) return {};
  return fail(ToolError::Refused{fmt::format(
      "{}{}{} right now, so it is not a finished package yet. Check it again once that run has "
      "ended",
      display_path(package),
      PACKAGE_BEING_WRITTEN,
      *holder > 0 ? fmt::format(" (process {})", *holder) : std::string())});
}

}  // namespace kestry
