#include "georef_files.h"

#include "base/platform.h"
#include "base/utf8.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace mesh_georef {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class TextCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "mesh-georef text"; }
  std::string message(int) const override { return "stream did not contain valid UTF-8"; }
};

}  // namespace

std::error_code invalid_utf8_error() {
  static const TextCategory category;
  return {1, category};
}

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code LineReader::open(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return last_error();
  return {};
}

bool LineReader::fill() {
  while (true) {
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = last_error();
      return false;
    }
    begin_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (n == 0) eof_ = true;
    return n > 0;
  }
}

bool LineReader::next(std::string_view& line) {
  if (fd_ < 0 || error_) return false;
  line_.clear();
  bool any = false;
  while (true) {
    if (begin_ == end_) {
      if (eof_ || !fill()) {
        if (error_) return false;
        if (!any) return false;
        break;
      }
    }
    any = true;
    const char* start = buffer_ + begin_;
    const std::size_t avail = end_ - begin_;
    const void* nl = std::memchr(start, '\n', avail);
    if (nl != nullptr) {
      const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
      line_.append(start, len);
      begin_ += len + 1;
      break;
    }
    line_.append(start, avail);
    begin_ = end_;
  }
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  line = line_;
  return true;
}

std::filesystem::path path_under(const std::filesystem::path& path,
                                 const std::filesystem::path& base) {
  if (!base.empty() && kestry::path_starts_with(path, base)) {
    return path.lexically_relative(base);
  }
  return path;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    (void)kestry::next_code_point(text, pos);
    ++count;
  }
  std::string out(text);
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(dir, ec);
  if (ec) absolute = dir;
  return kestry::lexical_parent(absolute.lexically_normal());
}

}  // namespace mesh_georef
