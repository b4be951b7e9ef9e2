#pragma once

// Helpers for the tests of every target (header-only; no product library compiles it):
// temporary folders that go when the test or the program ends, shell quoting, a command's
// output, and exports made by tools/gen_export.py.

#include "base/platform.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestry::testing {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double INF = std::numeric_limits<double>::infinity();

// An environment that holds exactly these variables.
inline EnvLookup env_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

// `text` with the first `from` replaced by `to`; a test fails when `from` is not there.
inline std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at == std::string::npos) return text;
  return text.replace(at, from.size(), to);
}

// Removes a path with everything below it; what a case took the owner's rights away from, to
// provoke a failure, gets them back first.
inline void remove_tree(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return;
  const auto grant = [](const auto& self, const fs::path& folder) -> void {
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::directory_iterator(folder, ignored);
         !ignored && it != fs::directory_iterator();
         it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) self(self, it->path());
    }
  };
  grant(grant, path);
  fs::remove_all(path, ec);
}

namespace test_support_detail {

// The paths a test program removes when it ends. Only the process that listed a path removes
// it: a forked child that ends normally leaves its parent's folders alone. With KESTRY_KEEP set
// they stay, for a look at what the cases left.
class RemovedAtExit {
 public:
  static RemovedAtExit& instance() {
    static RemovedAtExit paths;
    return paths;
  }
  void add(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    paths_.emplace_back(::getpid(), path);
  }
  ~RemovedAtExit() {
    if (std::getenv("KESTRY_KEEP") != nullptr) return;
    for (const auto& [owner, path] : paths_) {
      if (owner == ::getpid()) remove_tree(path);
    }
  }

 private:
  RemovedAtExit() = default;
  std::mutex mutex_;
  std::vector<std::pair<pid_t, std::filesystem::path>> paths_;
};

}  // namespace test_support_detail

// Removes `path` with everything below it when the test program ends, however its cases ended:
// a failed ASSERT returns from the case past its own clean-up, and ctest runs each case in a
// process of its own, so what one process leaves piles up run after run.
inline void remove_at_exit(const std::filesystem::path& path) {
  test_support_detail::RemovedAtExit::instance().add(path);
}

// "<temporary folder>/<prefix>-<pid>", in ::testing::TempDir() (TEST_TMPDIR, else TMPDIR, else
// /tmp): made empty by the first call in this process, returned as it stands by every later
// one, and removed when the program ends. For what the cases of one program share, such as
// the exports it generates once.
inline std::filesystem::path process_scratch_folder(std::string_view prefix) {
  static std::mutex mutex;
  static std::map<std::string, std::filesystem::path, std::less<>> made;
  std::lock_guard lock(mutex);
  const auto found = made.find(prefix);
  if (found != made.end()) return found->second;
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                       (std::string(prefix) + "-" + std::to_string(::getpid()));
  remove_tree(folder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) ADD_FAILURE() << "cannot create " << folder << ": " << ec.message();
  remove_at_exit(folder);
  made.emplace(std::string(prefix), folder);
  return folder;
}

// A fresh folder for one test, removed with everything in it. It lies SEALED_LEVELS folders
// below a fresh folder of its own under the system's temporary folder, with nothing beside
// it on the way up: the window's searches for a mesh job's files climb up to six folders
// from where they start and look down from each, and from anywhere in the test's folder
// such a climb sees only what the test made, not the rest of the temporary folder or
// whatever lies above it.
class TestFolder {
 public:
  static constexpr int SEALED_LEVELS = 7;

  explicit TestFolder(std::string_view prefix = "kestry-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create " << pattern;
    root_ = pattern;
    path_ = root_;
    for (int level = 1; level <= SEALED_LEVELS; ++level) path_ /= "level" + std::to_string(level);
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
    if (ec) ADD_FAILURE() << "cannot create " << path_ << ": " << ec.message();
  }
  ~TestFolder() {
    // A test may have taken the owner's rights away to provoke a failure.
    std::error_code ec;
    std::filesystem::permissions(
        path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

  // Writes bytes to a path below the folder, creating the folders on the way.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const {
    const auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return target;
  }
  std::filesystem::path mkdir(const std::filesystem::path& relative) const {
    std::filesystem::create_directories(path_ / relative);
    return path_ / relative;
  }

 private:
  std::filesystem::path root_;  // the folder made fresh under the temporary folder
  std::filesystem::path path_;  // SEALED_LEVELS folders below it
};

// "../" once for every name in `folder`: from it, a path that starts so climbs to the root
// folder however deep the test's folder lies.
inline std::string climb_to_root(const std::filesystem::path& folder) {
  std::string dots;
  for (const auto& name : folder.relative_path()) {
    if (!name.empty()) dots += "../";
  }
  return dots;
}

// The text in single quotes for /bin/sh.
// Runs of white space as one blank, so that a help text and a page or the README, wrapped differently,
// compare.
inline std::string one_line(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const bool blank = ch == ' ' || ch == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : ch;
  }
  return out;
}

inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What the command writes to standard output; a failure to start or a non-zero exit fails the
// test.
inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

// The command that has tools/gen_export.py write an export into `out`; `args` are its options,
// already quoted where needed.
inline std::string gen_export_command(const std::filesystem::path& out, const std::string& args) {
  return std::string(KESTRY_PYTHON) + " " +
         shell_quote(std::string(KESTRY_SOURCE_DIR) + "/tools/gen_export.py") + " " +
         shell_quote(out.string()) + " " + args;
}

inline bool generate_export(const std::filesystem::path& out, const std::string& args) {
  return std::system(gen_export_command(out, args).c_str()) == 0;
}

// Holds every write to a regular file below `bytes` for as long as it lives, as a full disk
// would: a write past the limit fails with EFBIG (SIGXFSZ is ignored meanwhile) instead of
// ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t old_handler_ = SIG_DFL;
  bool ok_ = false;
};

// The wrapper that holds a program to permission bits: root reads and writes through them
// unless its two capabilities for that are dropped. Empty for any other user; none when root
// cannot drop them.
inline std::optional<std::string> held_to_permission_bits() {
  if (::geteuid() != 0) return std::string();
  if (std::system("setpriv --version > /dev/null 2>&1") != 0) return std::nullopt;
  return std::string(
      "setpriv --inh-caps=-dac_override,-dac_read_search "
      "--bounding-set=-dac_override,-dac_read_search ");
}

// The number of a process that has ended: a child that exited at once and was reaped.
inline std::int64_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) ADD_FAILURE() << "no child to end";
  return child;
}

// Another process that holds the lock on a folder (lock_folder) until the value goes, or until
// kill() ends it as a killed run ends. It bears the name `name` (a Kestry program's by
// default; "flock" stands for a program that is not Kestry).
class LockingProcess {
 public:
  explicit LockingProcess(const std::filesystem::path& folder, const char* name = "kestry") {
    int told[2];
    int hold[2];
    if (::pipe(told) != 0 || ::pipe(hold) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(told[0]);
      ::close(hold[1]);
      ::prctl(PR_SET_NAME, name, 0, 0, 0);
      auto lock = lock_folder(folder);
      const char said = lock ? '1' : '0';
      (void)!::write(told[1], &said, 1);
      char ignored;
      while (::read(hold[0], &ignored, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(told[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char said = '0';
    if (pid_ < 0 || ::read(told[0], &said, 1) != 1 || said != '1') {
      ADD_FAILURE() << "the other process could not lock " << folder;
    }
    ::close(told[0]);
  }
  ~LockingProcess() { end(); }
  LockingProcess(const LockingProcess&) = delete;
  LockingProcess& operator=(const LockingProcess&) = delete;

  [[nodiscard]] std::int64_t pid() const { return pid_; }
  // Ends the process with SIGKILL, which leaves it no moment to let go of anything.
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    end();
  }
  // Stops it with SIGSTOP, as Ctrl-Z does, and returns once it is stopped.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGSTOP);
    int status = 0;
    if (::waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) {
      ADD_FAILURE() << "process " << pid_ << " did not stop";
    }
  }

 private:
  void end() {
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);  // a stopped one would never read its end
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int hold_ = -1;
};

}  // namespace kestry::testing
