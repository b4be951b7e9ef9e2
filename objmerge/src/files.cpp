/*
 * POSIX file helpers that read a file whole, test what a path names, write bytes through to the
 * disk and copy one file onto another, with errno turned into std::error_code. Descriptors sit in
 * a small owning class, so an early return closes them. The two writing paths also close
 * explicitly, because an error found at that point must reach the caller. The copy goes further
 * and renames its temporary file only after that close has succeeded.
 */
#include "files.h"

#include "base/platform.h"

#include <cerrno>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace objmerge::files {
namespace {

// Call this directly after the failing call, since a later system call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the failure, which a write-back error can surface at.
  std::error_code close() {
    const int fd = fd_;
    // Given up before the call, so the destructor does not close the same number again, even when
    // this close fails; by then another thread may have been handed it.
    fd_ = -1;
    if (::close(fd) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, std::error_code> read_whole(const std::filesystem::path& p) {
  auto opened = kestry::open_input_file(p);
  if (!opened) return std::unexpected(opened.error());
  Fd fd(opened->release());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  std::string out;
  // The size is only an allocation hint. The loop reads until it gets 0 bytes, so a file that
  // reports size 0 or grows meanwhile is still read to its end.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool is_regular_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::error_code write_synced(const std::filesystem::path& p, std::string_view bytes) {
  Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return last_error();
  if (auto ec = kestry::write_all(fd.get(), bytes.data(), bytes.size())) return ec;
  if (::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

std::expected<std::uint64_t, CopyFailure> copy_file(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  auto opened = kestry::open_input_file(from);
  if (!opened) return std::unexpected(CopyFailure{from, opened.error()});
  Fd in(opened->release());
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) return std::unexpected(CopyFailure{from, last_error()});
  const std::filesystem::path temp = kestry::temp_path_beside(to);
  // O_EXCL makes the open fail if the temporary name is taken, so an existing file is not
  // overwritten. The mask keeps the source's permission bits and drops set-user-ID and the like;
  // the umask still applies.
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, source.st_mode & 0777));
  if (out.get() < 0) return std::unexpected(CopyFailure{to, last_error()});
  // The error is evaluated before the call, so the unlink cannot replace the errno it came from.
  auto fail = [&](const std::filesystem::path& at, std::error_code error) {
    ::unlink(temp.c_str());
    return std::unexpected(CopyFailure{at, error});
  };
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::uint64_t copied = 0;
  // The kernel copies where it can. Its errors do not say which side failed, so on any of
  // them the plain loop below carries on from where the kernel stopped and meets the error
  // again on its own side: a read names the source, a write the destination.
  for (;;) {
    // Null offsets make the kernel use and advance both descriptors' own positions, which is what
    // lets the read loop below continue at the right byte.
    const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1u << 30, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  constexpr std::size_t BUFFER_BYTES = 1 << 20;
  const std::unique_ptr<char[]> buffer(new char[BUFFER_BYTES]);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.get(), BUFFER_BYTES);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(from, last_error());
    }
    if (n == 0) break;
    if (auto ec = kestry::write_all(out.get(), buffer.get(), static_cast<std::size_t>(n)))
      return fail(to, ec);
    copied += static_cast<std::uint64_t>(n);
  }
  if (auto ec = out.close()) return fail(to, ec);
  if (::rename(temp.c_str(), to.c_str()) != 0) return fail(to, last_error());
  return copied;
}

}  // namespace objmerge::files
