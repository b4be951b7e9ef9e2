/*
 * Turns the lock on a package folder into a refusal to check it, worded by what is known of the
 * holder: its process number, whether it is a Kestry run and whether it is stopped. A process
 * number of 0 or less stands for a holder the system does not name, and the texts test for it
 * before they print a number. A separate probe takes a lock of its own for a moment to learn
 * whether the file system offers locks at all.
 */
#include "verify/package_written.h"

#include "base/utf8.h"

#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestry {

bool folder_offers_locks(const std::filesystem::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // A folder that cannot be opened has not answered ENOLCK, so it counts as offering locks.
  if (fd < 0) return true;
  const UniqueFd probe(fd);
  int locked;
  do {
    // Non-blocking, so a folder held exclusively answers at once with EWOULDBLOCK, which also
    // counts as offering locks. A shared lock got here goes when the descriptor is closed.
    locked = ::flock(probe.get(), LOCK_SH | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  return locked == 0 || errno != ENOLCK;
}

std::string lock_holder_text(const LockHolder& holder, bool another) {
  if (holder.pid <= 0) {
    return "a process this system does not name (a Kestry run in another container or on "
           "another machine, for one)";
  }
  if (!holder.kestry) return fmt::format("a process ({}) that is not a Kestry run", holder.pid);
  return fmt::format("{} Kestry run (process {})", another ? "another" : "a", holder.pid);
}

std::string lock_holder_advice(const LockHolder& holder, std::string_view wait) {
  // Without a process number there is nothing for a kill command to name, so even a stopped holder
  // gets the waiting advice.
  if (holder.pid <= 0 || !holder.stopped) return std::string(wait);
  // A Kestry run blocks the stop signals and takes them on a thread of its own, so a stopped
  // one leaves a plain kill pending until it is let go on; SIGKILL alone needs no going on.
  return fmt::format(
      "Process {0} is stopped and will not end by itself{1}: resume it with kill -CONT {0}; or "
      "end it with kill -CONT {0} followed by kill {0}{2}, or at once with kill -KILL {0}",
      holder.pid,
      holder.kestry ? fmt::format(", nor on kill {} alone, which a stopped Kestry run takes only "
                                  "once it goes on",
                                  holder.pid)
                    : std::string(),
      holder.kestry ? ", which stops it at the end of its current step" : "");
}

Result<void> check_package_not_being_written(const std::filesystem::path& package) {
  const std::optional<LockHolder> holder = folder_lock_holder(package);
  if (!holder) return {};
  if (holder->pid > 0 && holder->kestry) {
    return fail(ToolError::Refused{
        fmt::format("{}{} (process {}){}, so it is not a finished package yet. {}",
                    display_path(package),
                    PACKAGE_BEING_WRITTEN,
                    holder->pid,
                    holder->stopped ? ", stopped part-way" : " right now",
                    lock_holder_advice(*holder, "Check it again once that run has ended"))});
  }
  // Reached by a named process that is not Kestry and by an unnamed holder, whatever its kestry
  // flag says.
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
