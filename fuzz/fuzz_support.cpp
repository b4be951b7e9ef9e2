/*
 * Gives the fuzz targets one folder per process and puts input bytes on disk there for readers
 * that take a path. The folder belongs to a function-local static whose destructor removes the
 * tree, so an abort leaves the folder behind.
 */
#include "fuzz_support.h"

#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace kestry::fuzz {

namespace {

std::filesystem::path make_scratch() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "kestry-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the folder's real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

struct Scratch {
  std::filesystem::path path = make_scratch();
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::filesystem::path& scratch_folder() {
  static const Scratch scratch;
  return scratch.path;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(path.c_str());
    std::abort();
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) {
      std::perror(path.c_str());
      std::abort();
    }
    // write may take fewer bytes than asked: if 4 of 10 go out, the next turn sends the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace kestry::fuzz
