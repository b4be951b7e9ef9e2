#pragma once

// A Unix socket file for the tests of readers that must refuse one (header-only, tests only).
//
// A socket address holds at most 107 bytes of path, less than a test folder under a deep
// TMPDIR may need. The socket is therefore bound through the descriptor of its folder
// (/proc/self/fd/N/name), which is short wherever the folder lies; the socket file is made in
// the folder itself all the same.

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestry::testing {

// Binds a Unix socket at `path` and closes it again: the socket file stays, and open() of it
// fails as it does for any socket no process listens on. Throws when the file cannot be made.
inline void make_socket_file(const std::filesystem::path& path) {
  const auto fail = [&](const char* what) {
    throw std::runtime_error(std::string("cannot make the socket file ") + path.string() + ": " +
                             what);
  };
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const int folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) fail("its folder cannot be opened");
  const std::string via =
      "/proc/self/fd/" + std::to_string(folder_fd) + "/" + path.filename().string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (via.size() >= sizeof address.sun_path) {
    ::close(folder_fd);
    fail("its name is too long for a socket address");
  }
  std::copy(via.begin(), via.end(), address.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound =
      fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  ::close(folder_fd);
  if (!bound) fail("bind failed");
}

}  // namespace kestry::testing
