#include "base/platform.h"
#include "base/utf8.h"
#include "base/write_journal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes on scope exit. Where a close error matters (after writing), close_checked reports it.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  std::error_code close_checked() {
    const int fd = fd_;
    fd_ = -1;
    // After close() the descriptor is gone even when it reports EINTR: never retry.
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}


// Writes like write_all, but sends the bulk of a large file straight to the disk, bypassing the
// page cache. The caller forces the file to the disk right after, so caching its pages buys
// nothing, while copying gigabytes of photos into fresh page-cache memory costs several times
// the processor time of the rest of the work on a machine whose memory is full of cache. The
// aligned bulk goes through a small reused buffer (direct transfers need aligned memory), the
// last partial block through the cache; where the file system takes no direct writes, all of
// it does.
std::error_code write_large_file(int fd, const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t BLOCK = 4096;  // alignment that every block device accepts
  constexpr std::size_t CHUNK = std::size_t{1} << 20;
  if (size < 2 * CHUNK) return write_all(fd, data, size);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return write_all(fd, data, size);
  struct FreeAligned {
    void operator()(void* p) const { std::free(p); }
  };
  thread_local std::unique_ptr<void, FreeAligned> buffer;
  if (!buffer) {
    void* p = nullptr;
    if (::posix_memalign(&p, BLOCK, CHUNK) == 0) buffer.reset(p);
  }
  std::size_t done = 0;
  const std::size_t bulk = size / BLOCK * BLOCK;
  while (buffer && done < bulk) {
    const std::size_t n = std::min(CHUNK, bulk - done);
    std::memcpy(buffer.get(), data + done, n);
    const ssize_t put = ::write(fd, buffer.get(), n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EINVAL) return last_error();
    if (put < 0 || static_cast<std::size_t>(put) != n) break;  // the rest goes through the cache
    done += n;
  }
  if (::fcntl(fd, F_SETFL, flags) != 0) return last_error();
  if (::lseek(fd, static_cast<off_t>(done), SEEK_SET) < 0) return last_error();
  return write_all(fd, data + done, size - done);
}

std::error_code fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::atomic<std::uint64_t> g_temp_file_counter{0};

std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto parent = lexical_parent(path);
  if (!parent || parent->empty()) return ".";
  return *parent;
}

// Opens a new temporary file beside `target`; O_EXCL, so an existing file or a link planted
// under the name is never opened, and a taken name moves on to the next number.
std::expected<std::pair<Fd, std::filesystem::path>, std::error_code> create_temp_beside(
    const std::filesystem::path& target, mode_t mode, std::string_view fallback_name = "file") {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = temp_path_beside(target, fallback_name);
    const int fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair<Fd, std::filesystem::path>(Fd(fd), std::move(temp));
    if (errno != EEXIST || attempt >= 100) return std::unexpected(last_error());
  }
}

void remove_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

bool kernel_copy_unsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL ||
         error == EPERM || error == ETXTBSY;
}

// Copies from the current offset of `in` to the current offset of `out` until the end of `in`.
std::expected<std::uint64_t, std::error_code> copy_contents(int in, int out) {
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t got = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (got > 0) {
      copied += static_cast<std::uint64_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && !kernel_copy_unsupported(errno)) return std::unexpected(last_error());
    // The end, or no kernel copy between these files. Some file systems (procfs, some FUSE)
    // also answer 0 without copying anything, so the read loop below finishes the copy or
    // confirms the end.
    break;
  }
  constexpr std::size_t BUFFER_BYTES = 1 << 20;
  std::unique_ptr<std::uint8_t[]> buffer;
  for (;;) {
    if (!buffer) buffer.reset(new std::uint8_t[BUFFER_BYTES]);
    const ssize_t got = ::read(in, buffer.get(), BUFFER_BYTES);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) return copied;
    if (auto error = write_all(out, buffer.get(), static_cast<std::size_t>(got))) {
      return std::unexpected(error);
    }
    copied += static_cast<std::uint64_t>(got);
  }
}

class NotRegularFileCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "kestry.input"; }
  [[nodiscard]] std::string message(int value) const override {
    const std::string_view what = value == 1   ? "a FIFO"
                                  : value == 2 ? "a character device"
                                  : value == 3 ? "a block device"
                                  : value == 4 ? "a socket"
                                  : value == 5 ? "a folder"
                                               : "something else";
    return fmt::format(
        "is {}, not a regular file, and is refused: Kestry reads only regular files as input, "
        "because a FIFO, a device or a socket can stall a run or feed it without end",
        what);
  }
};

const NotRegularFileCategory& not_regular_file_category() {
  static const NotRegularFileCategory category;
  return category;
}

std::filesystem::file_type file_type_of(mode_t mode) {
  using std::filesystem::file_type;
  if (S_ISREG(mode)) return file_type::regular;
  if (S_ISFIFO(mode)) return file_type::fifo;
  if (S_ISCHR(mode)) return file_type::character;
  if (S_ISBLK(mode)) return file_type::block;
  if (S_ISSOCK(mode)) return file_type::socket;
  if (S_ISDIR(mode)) return file_type::directory;
  return file_type::unknown;
}

}  // namespace

std::error_code write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, at, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

std::filesystem::path temp_path_beside(const std::filesystem::path& target,
                                       std::string_view fallback_name) {
  const auto name = last_component(target);
  const std::string text = name ? decode_utf8_lossy(name->native()) : std::string(fallback_name);
  const std::uint64_t number = g_temp_file_counter.fetch_add(1);
  const auto parent = lexical_parent(target);
  const std::string file = fmt::format(".{}.kestry-{}-{}.tmp", text, ::getpid(), number);
  if (!parent || parent->empty()) return file;
  return *parent / file;
}

namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<TempFileName> parse_temp_file_name(std::string_view name) {
  if (name.size() <= 5 || !name.starts_with(".") || !name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 5);
  const std::size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos || !all_digits(rest.substr(dash + 1))) return std::nullopt;
  rest = rest.substr(0, dash);
  const std::size_t marker = rest.rfind(".kestry-");
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const std::string_view pid_text = rest.substr(marker + 8);
  if (!all_digits(pid_text)) return std::nullopt;
  TempFileName parsed;
  parsed.target = rest.substr(0, marker);
  std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), parsed.pid);
  return parsed;
}

bool process_alive(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 checks only that the process exists; EPERM means it does, under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::error_code write_file_synced(const std::filesystem::path& path,
                                  std::span<const std::uint8_t> bytes) {
  Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return last_error();
  if (auto error = write_all(fd.get(), bytes.data(), bytes.size())) return error;
  if (auto error = fsync_retrying(fd.get())) return error;
  return fd.close_checked();
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  Fd fd(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  if (auto error = fsync_retrying(fd.get())) {
    // Some file systems cannot flush a folder at all; there is nothing more to do there.
    if (error.value() != EINVAL) return error;
  }
  return {};
}

namespace {

std::unexpected<AtomicWriteError> step_failed(AtomicWriteStep step, std::error_code error) {
  return std::unexpected(AtomicWriteError{step, error});
}

// Writes `bytes` to the new, empty file `fd`, taking the tail from its file inside the kernel
// where it can (see write_temp_beside_unsynced).
std::error_code write_with_tail_in_file(int fd,
                                        std::span<const std::uint8_t> bytes,
                                        const TailInFile& tail) {
  const std::size_t from = std::min(tail.from, bytes.size());
  if (auto error = write_all(fd, bytes.data(), from)) return error;
  const std::size_t length = bytes.size() - from;
  std::size_t copied = 0;
  while (copied < length) {
    auto in = static_cast<loff_t>(tail.offset + copied);
    const ssize_t got = ::copy_file_range(tail.fd, &in, fd, nullptr, length - copied, 0);
    if (got < 0 && errno == EINTR) continue;
    // No kernel copy between these files, a source that fails to read or ends early: the rest
    // comes from memory (a fault of the new file shows there again), and the stamp below
    // tells whether what was copied is still what was read.
    if (got <= 0) break;
    copied += static_cast<std::size_t>(got);
  }
  if (auto error = write_all(fd, bytes.data() + from + copied, length - copied)) return error;
  if (copied == 0) return {};
  // A file written to while it was copied holds other bytes than the ones in hand; those are
  // the bytes asked for, so they replace what the kernel copied.
  const auto stamp = file_stamp(tail.fd);
  if (stamp && *stamp == tail.stamp) return {};
  std::size_t done = 0;
  while (done < copied) {
    const ssize_t put =
        ::pwrite(fd, bytes.data() + from + done, copied - done, static_cast<off_t>(from + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

// write_temp_beside, telling which step failed.
std::expected<std::filesystem::path, AtomicWriteError> write_temp_steps(
    const std::filesystem::path& target,
    std::span<const std::uint8_t> bytes,
    std::string_view fallback_name,
    bool synced = true,
    const TailInFile* tail = nullptr) {
  // A replaced file keeps its permission bits; a new one gets 0666 less the umask.
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  auto temp = create_temp_beside(target, replacing ? 0600 : 0666, fallback_name);
  if (!temp) return step_failed(AtomicWriteStep::Create, temp.error());
  auto& [fd, temp_path] = *temp;
  auto fail = [&](AtomicWriteStep step, std::error_code error) {
    remove_quietly(temp_path);
    return step_failed(step, error);
  };
  if (replacing && ::fchmod(fd.get(), old.st_mode & 0777) != 0) {
    return fail(AtomicWriteStep::Create, last_error());
  }
  if (!synced) {
    if (auto error = tail != nullptr ? write_with_tail_in_file(fd.get(), bytes, *tail)
                                     : write_all(fd.get(), bytes.data(), bytes.size())) {
      return fail(AtomicWriteStep::Write, error);
    }
    // Only a hint to start the writeback now, while the caller goes on; its outcome is known
    // when the caller forces the file to the disk.
    ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (auto error = fd.close_checked()) return fail(AtomicWriteStep::Write, error);
    return std::move(temp_path);
  }
  if (auto error = write_large_file(fd.get(), bytes.data(), bytes.size())) {
    return fail(AtomicWriteStep::Write, error);
  }
  if (auto error = fsync_retrying(fd.get())) return fail(AtomicWriteStep::Write, error);
  if (auto error = fd.close_checked()) return fail(AtomicWriteStep::Write, error);
  return std::move(temp_path);
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> write_temp_beside(
    const std::filesystem::path& target,
    std::span<const std::uint8_t> bytes,
    std::string_view fallback_name) {
  auto temp = write_temp_steps(target, bytes, fallback_name);
  if (!temp) return std::unexpected(temp.error().error);
  return std::move(*temp);
}

std::expected<std::filesystem::path, std::error_code> write_temp_beside_unsynced(
    const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  auto temp = write_temp_steps(target, bytes, "file", false);
  if (!temp) return std::unexpected(temp.error().error);
  return std::move(*temp);
}

std::expected<std::filesystem::path, std::error_code> write_temp_beside_unsynced(
    const std::filesystem::path& target,
    std::span<const std::uint8_t> bytes,
    const TailInFile& tail) {
  auto temp = write_temp_steps(target, bytes, "file", false, &tail);
  if (!temp) return std::unexpected(temp.error().error);
  return std::move(*temp);
}

namespace {

FileStamp stamp_of(const struct stat& st) {
  constexpr std::int64_t NS = 1'000'000'000;
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * NS + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * NS + st.st_ctim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_dev),
                   static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::expected<FileStamp, std::error_code> file_stamp(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  return stamp_of(st);
}

std::expected<FileStamp, std::error_code> file_stamp_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  return stamp_of(st);
}

std::error_code sync_file_data(const std::filesystem::path& path) {
  Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return last_error();
  while (::fdatasync(fd.get()) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code rename_synced(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto error = journal_placement(to)) return error;
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return sync_folder(folder_of(to));
}

std::optional<AtomicWriteError> write_file_atomic_steps(const std::filesystem::path& path,
                                                        std::span<const std::uint8_t> bytes) {
  if (!last_component(path)) {
    return AtomicWriteError{AtomicWriteStep::Create,
                            std::make_error_code(std::errc::is_a_directory)};
  }
  const auto temp = write_temp_steps(path, bytes, "file");
  if (!temp) return temp.error();
  if (auto error = journal_placement(path)) {
    remove_quietly(*temp);
    return AtomicWriteError{AtomicWriteStep::Replace, error};
  }
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    const std::error_code error = last_error();
    remove_quietly(*temp);
    return AtomicWriteError{AtomicWriteStep::Replace, error};
  }
  if (auto error = sync_folder(folder_of(path))) {
    return AtomicWriteError{AtomicWriteStep::Replace, error};
  }
  return std::nullopt;
}

std::error_code write_file_atomic(const std::filesystem::path& path,
                                  std::span<const std::uint8_t> bytes) {
  if (auto failed = write_file_atomic_steps(path, bytes)) return failed->error;
  return {};
}

std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomic(path,
                           std::span<const std::uint8_t>(
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

struct PlacedCopy {
  std::uint64_t bytes = 0;
  bool cloned = false;
};

// A copy of `from` written beside `to` and renamed onto it; with `own_file`, a copy-on-write
// clone of the source's extents where the file system makes one, else the bytes, forced to the
// disk before the rename and the rename after it, as every file a manifest vouches for is.
std::expected<PlacedCopy, std::error_code> place_copy(const std::filesystem::path& from,
                                                      const std::filesystem::path& to,
                                                      bool own_file) {
  if (!last_component(to)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  // What is copied is read as every input is: a FIFO under the source's name would hold the
  // copy until some writer came.
  auto opened = open_input_file(from);
  if (!opened) return std::unexpected(opened.error());
  Fd in(opened->release());
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) return std::unexpected(last_error());

  // The copy gets the source's permissions less the umask, as a plain copy does.
  auto temp = create_temp_beside(to, source.st_mode & 0777);
  if (!temp) return std::unexpected(temp.error());
  auto& [out, temp_path] = *temp;
  auto fail = [&](std::error_code error) {
    remove_quietly(temp_path);
    return std::unexpected(error);
  };
  PlacedCopy placed;
  // Any refusal of the clone (another file system, one without shared extents) leaves the
  // temporary file empty, and the bytes are copied into it instead.
  if (own_file && ::ioctl(out.get(), FICLONE, in.get()) == 0) {
    placed.cloned = true;
    placed.bytes = static_cast<std::uint64_t>(source.st_size);
  } else {
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto copied = copy_contents(in.get(), out.get());
    if (!copied) return fail(copied.error());
    placed.bytes = *copied;
  }
  if (own_file) {
    if (auto error = fsync_retrying(out.get())) return fail(error);
  }
  if (auto error = out.close_checked()) return fail(error);
  if (auto error = journal_placement(to)) return fail(error);
  if (::rename(temp_path.c_str(), to.c_str()) != 0) return fail(last_error());
  if (own_file) {
    if (auto error = sync_folder(folder_of(to))) return std::unexpected(error);
  }
  return placed;
}

}  // namespace

std::expected<std::uint64_t, std::error_code> copy_file_counted(const std::filesystem::path& from,
                                                                const std::filesystem::path& to) {
  const auto placed = place_copy(from, to, false);
  if (!placed) return std::unexpected(placed.error());
  return placed->bytes;
}

std::expected<Placement, std::error_code> clone_or_copy(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) {
  const auto placed = place_copy(from, to, true);
  if (!placed) return std::unexpected(placed.error());
  return placed->cloned ? Placement::Clone : Placement::Copy;
}

std::expected<Placement, std::error_code> hard_link_or_copy(const std::filesystem::path& from,
                                                            const std::filesystem::path& to) {
  if (!last_component(to)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  // The link is made under a temporary name and renamed onto `to`: the old entry at `to` is
  // replaced, never written through, and `to` is never missing. Removing `to` first instead
  // would destroy the source when both name one directory entry.
  // A link to a FIFO or a device would place one where a file is expected: only a regular
  // file is linked, as only one is read.
  struct stat source {};
  if (::stat(from.c_str(), &source) != 0) return std::unexpected(last_error());
  if (!S_ISREG(source.st_mode)) {
    return std::unexpected(not_a_regular_file_error(file_type_of(source.st_mode)));
  }
  const std::filesystem::path temp = temp_path_beside(to);
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    if (auto error = journal_placement(to)) {
      remove_quietly(temp);
      return std::unexpected(error);
    }
    if (::rename(temp.c_str(), to.c_str()) != 0) {
      const std::error_code error = last_error();
      remove_quietly(temp);
      return std::unexpected(error);
    }
    // When `to` already was a link to the same file, rename() leaves both names in place.
    remove_quietly(temp);
    return Placement::HardLink;
  }
  const auto copied = copy_file_counted(from, to);
  if (!copied) return std::unexpected(copied.error());
  return Placement::Copy;
}

std::expected<bool, std::error_code> is_same_file(const std::filesystem::path& a,
                                                  const std::filesystem::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0) return std::unexpected(last_error());
  if (::stat(b.c_str(), &sb) != 0) return std::unexpected(last_error());
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code not_a_regular_file_error(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  const int code = type == file_type::fifo        ? 1
                   : type == file_type::character ? 2
                   : type == file_type::block     ? 3
                   : type == file_type::socket    ? 4
                   : type == file_type::directory ? 5
                                                  : 6;
  return {code, not_regular_file_category()};
}

bool is_not_a_regular_file_error(std::error_code error) {
  return error.category() == not_regular_file_category();
}

bool is_disk_full(std::error_code error) {
  // EDQUOT has no std::errc of its own: its number is compared, from either category.
  return error == std::errc::no_space_on_device ||
         (error.value() == EDQUOT && (error.category() == std::system_category() ||
                                      error.category() == std::generic_category()));
}

std::expected<UniqueFd, std::error_code> open_input_file(const std::filesystem::path& path) {
  // Looked at first, so that a device is never even opened (opening some has effects).
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return std::unexpected(last_error());
  if (!S_ISREG(before.st_mode)) {
    return std::unexpected(not_a_regular_file_error(file_type_of(before.st_mode)));
  }
  // The name may have been swapped since: O_NONBLOCK keeps a FIFO from holding the open, and
  // the descriptor's own type is checked again before anything is read.
  UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(last_error());
  if (!S_ISREG(opened.st_mode)) {
    return std::unexpected(not_a_regular_file_error(file_type_of(opened.st_mode)));
  }
  // Reads of a regular file never block; the flag is cleared so the descriptor is an ordinary
  // one for whoever reads it.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(last_error());
  }
  return fd;
}

}  // namespace kestry
