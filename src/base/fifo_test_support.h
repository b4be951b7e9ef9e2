#pragma once

// A FIFO for the tests of readers that must refuse one (header-only, tests only). Should a
// reader open it and wait anyway, the guard opens the FIFO's other end after a grace time and
// closes it again, as often as needed, so the reader meets the end of the file and the test
// fails on its checks instead of hanging the run.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry::testing {

class FifoGuard {
 public:
  explicit FifoGuard(std::filesystem::path path,
                     std::chrono::milliseconds grace = std::chrono::seconds(5))
      : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    watcher_ = std::thread([this, grace] {
      const auto release_from = std::chrono::steady_clock::now() + grace;
      while (!done_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::chrono::steady_clock::now() < release_from) continue;
        // Succeeds only while a reader has the FIFO open or waits in open().
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          ::close(fd);
          released_.store(true);
        }
      }
    });
  }
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;
  ~FifoGuard() {
    done_.store(true);
    watcher_.join();
  }

  const std::filesystem::path& path() const { return path_; }
  // Whether a reader was found waiting on the FIFO and had to be let go.
  bool reader_waited() const { return released_.load(); }

 private:
  std::filesystem::path path_;
  std::atomic<bool> done_{false};
  std::atomic<bool> released_{false};
  std::thread watcher_;
};

}  // namespace kestry::testing
