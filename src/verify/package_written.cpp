#include "verify/package_written.h"

#include "base/utf8.h"

#include <fmt/format.h>

namespace kestry {

std::string lock_holder_text(const LockHolder& holder, bool another) {
  if (holder.pid <= 0) {
    return "a process this system does not name (a Kestry run in another container or on "
           "another machine, for one)";
  }
  if (!holder.kestry) return fmt::format("a process ({}) that is not a Kestry run", holder.pid);
  return fmt::format("{} Kestry run (process {})", another ? "another" : "a", holder.pid);
}

std::string lock_holder_advice(const LockHolder& holder, std::string_view wait) {
  if (holder.pid <= 0 || !holder.stopped) return std::string(wait);
  return fmt::format(
      "Process {} is stopped and will not end by itself: resume it with kill -CONT {}, or end it "
      "with kill {}",
      holder.pid,
      holder.pid,
      holder.pid);
}

Result<void> check_package_not_being_written(const std::filesystem::path& package) {
  const std::optional<LockHolder> holder = folder_lock_holder(package);
  if (!holder) return {};
  if (holder->pid > 0 && holder->kestry) {
    return fail(ToolError::Refused{
        fmt::format("{}{} (process {}) right now, so it is not a finished package yet. {}",
                    display_path(package),
                    PACKAGE_BEING_WRITTEN,
                    holder->pid,
                    lock_holder_advice(*holder, "Check it again once that run has ended"))});
  }
  const std::string who =
      holder->pid > 0 ? fmt::format("a process ({})", holder->pid)
                      : "a process this system does not name (a Kestry run in another container "
                        "or on another machine, for one)";
  return fail(ToolError::Refused{fmt::format(
      "{} is not checked now: {}{}, so what it holds may be changing. {}",
      display_path(package),
      who,
      PACKAGE_LOCKED,
      lock_holder_advice(*holder, "Check it again once that process has let go of it"))});
}

}  // namespace kestry
