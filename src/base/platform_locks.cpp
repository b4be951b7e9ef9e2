/*
 * Locks a folder exclusively and, when it is taken, finds out who holds it. The lock is a flock on
 * the folder's own descriptor, so no lock file is written and the kernel drops the lock when the
 * holder ends. Finding the holder goes in steps: a shared lock attempt tells whether the folder is
 * held, /proc/locks gives the pid, and /proc/<pid>/comm and stat tell which program it is and
 * whether it is stopped. The parsers take plain text, so they work without a real lock.
 */
#include "base/platform.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestry {
namespace {

// Must be called right after the failing call, before another one can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Runs of blanks count as one separator, so columns padded with two spaces keep their index. The
// results are views into the line and are valid only as long as its text.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

template <class T>
bool read_number(std::string_view text, T& value, int base) {
  // The whole text must be the number: "12x" fails because parsing ends before the last character,
  // and a value too large for T fails through the error code.
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// "fe:01:1234": the device's major and minor numbers in hexadecimal, the inode in decimal.
bool is_file(std::string_view text, std::uint64_t device, std::uint64_t inode) {
  const std::size_t first = text.find(':');
  // For "fe:01:1234" the colons are at 2 and 5, so the minor number is the two characters from 3.
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  std::uint64_t major_number = 0;
  std::uint64_t minor_number = 0;
  std::uint64_t inode_number = 0;
  return read_number(text.substr(0, first), major_number, 16) &&
         read_number(text.substr(first + 1, second - first - 1), minor_number, 16) &&
         read_number(text.substr(second + 1), inode_number, 10) &&
         major_number == major(static_cast<dev_t>(device)) &&
         minor_number == minor(static_cast<dev_t>(device)) && inode_number == inode;
}

}  // namespace

std::expected<FolderLock, std::error_code> lock_folder(const std::filesystem::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  UniqueFd held(fd);
  int locked;
  do {
    locked = ::flock(held.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  // The error is built before `held` is destroyed, so errno is still the one flock set.
  if (locked != 0) return std::unexpected(last_error());
  return FolderLock(std::move(held));
}

bool is_held_elsewhere(std::error_code error) {
  // Linux gives EAGAIN and EWOULDBLOCK the same number. Other errors, such as ENOENT, mean the
  // folder could not be locked for another reason.
  return error == std::errc::resource_unavailable_try_again ||
         error == std::errc::operation_would_block;
}

// Gives nothing when no line matches, but 0 when a line matches and its pid is negative: held, by
// a process that cannot be named.
std::optional<std::int64_t> parse_lock_holder(std::string_view locks,
                                              std::uint64_t device,
                                              std::uint64_t inode) {
  while (!locks.empty()) {
    const std::size_t end = locks.find('\n');
    const std::string_view line = locks.substr(0, end);
    // A last line without a newline must empty the text here, since npos + 1 wraps to 0 and would
    // start the table again.
    locks = end == std::string_view::npos ? std::string_view() : locks.substr(end + 1);
    // "1: FLOCK  ADVISORY  WRITE 4242 fe:01:1234 0 EOF"; a lock waiting for one has "->"
    // after the number and holds nothing.
    const std::vector<std::string_view> w = words(line);
    // WRITE is how the table shows the LOCK_EX that lock_folder takes; POSIX and shared locks are
    // passed over.
    if (w.size() < 6 || w[1] != "FLOCK" || w[3] != "WRITE") continue;
    std::int64_t pid = 0;
    if (!read_number(w[4], pid, 10) || !is_file(w[5], device, inode)) continue;
    return pid < 0 ? 0 : pid;
  }
  return std::nullopt;
}

std::optional<bool> parse_stopped_state(std::string_view stat) {
  // "4242 (name) T 1 ...": the name may hold blanks and parentheses, so the state is the
  // first word after the last ')'.
  const std::size_t close = stat.rfind(')');
  // In "4242 (kestry) T" the last ')' is at 12 and the state at 14, so text that ends before 14
  // has no state.
  if (close == std::string_view::npos || close + 2 >= stat.size() || stat[close + 1] != ' ') {
    return std::nullopt;
  }
  return stat[close + 2] == 'T';
}

bool is_kestry_program_name(std::string_view comm) {
  if (comm.ends_with('\n')) comm.remove_suffix(1);
  return comm == "kestry" || comm == "kestry-gui";
}

std::optional<LockHolder> folder_lock_holder(const std::filesystem::path& folder) {
  int fd;
  do {
    fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  const UniqueFd probe(fd);
  // The kernel answers for every holder, even one in another container or on another machine
  // of a shared file system; its table of locks shows only the holders this process can see.
  int locked;
  do {
    locked = ::flock(probe.get(), LOCK_SH | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  // A shared lock that succeeds means there is no exclusive holder, and it goes with the probe's
  // descriptor.
  if (locked == 0 || !is_held_elsewhere(last_error())) return std::nullopt;

  LockHolder holder;
  struct stat info {};
  std::ifstream table("/proc/locks", std::ios::binary);
  if (::fstat(probe.get(), &info) == 0 && table) {
    const std::string text{std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>()};
    holder.pid = parse_lock_holder(text, info.st_dev, info.st_ino).value_or(0);
  }
  // Held, but by an unknown process, so there is no /proc entry to read.
  if (holder.pid <= 0) return holder;
  const std::string proc = "/proc/" + std::to_string(holder.pid);
  // A process that has ended meanwhile reads as an empty string, which both parsers below turn
  // into false.
  const auto read_small = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  };
  holder.kestry = is_kestry_program_name(read_small(proc + "/comm"));
  holder.stopped = parse_stopped_state(read_small(proc + "/stat")).value_or(false);
  return holder;
}

}  // namespace kestry
