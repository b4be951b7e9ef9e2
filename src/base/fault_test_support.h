#pragma once

// Fault injection for the tests of writers (header-only, tests only): a program or a function
// runs in a child process that is killed with SIGKILL after a chosen delay, or that sees a
// full disk (a small tmpfs in a mount namespace of its own) or a disk mounted read-only; the
// test then looks at what was left behind. Every file a writer replaces must be the old bytes
// or the new, never a mix.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestry::testing {

using Micros = std::chrono::microseconds;

struct ChildEnd {
  bool killed = false;  // the kill came before the child ended
  int exit_code = -1;   // when it ended by itself
};

namespace fault_detail {

inline void redirect(int fd, const std::filesystem::path& path) {
  const int to = path.empty() ? ::open("/dev/null", O_WRONLY)
                              : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (to >= 0) {
    ::dup2(to, fd);
    ::close(to);
  }
}

[[noreturn]] inline void exec(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Starts `argv` in a child process, its standard output and error to `out` and `err` (nowhere
// when empty).
inline pid_t start(const std::vector<std::string>& argv,
                   const std::filesystem::path& out,
                   const std::filesystem::path& err) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    redirect(1, out);
    redirect(2, err);
    exec(argv);
  }
  return pid;
}

inline ChildEnd wait_or_kill(pid_t pid, Micros delay) {
  const auto deadline = std::chrono::steady_clock::now() + delay;
  int status = 0;
  ChildEnd end;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      break;
    }
    std::this_thread::sleep_for(Micros(50));
  }
  if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
  return end;
}

}  // namespace fault_detail

// Starts `argv` (argv[0] a path; no shell), its standard output and error to `out` and `err`
// (nowhere when empty), and kills it with SIGKILL once `delay` has passed unless it ended.
inline ChildEnd run_killed_after(const std::vector<std::string>& argv,
                                 Micros delay,
                                 const std::filesystem::path& out = {},
                                 const std::filesystem::path& err = {}) {
  return fault_detail::wait_or_kill(fault_detail::start(argv, out, err), delay);
}

// The same for a function run in a forked child; the child's exit code is 0 when it returns.
inline ChildEnd run_killed_after(const std::function<void()>& body, Micros delay) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return fault_detail::wait_or_kill(pid, delay);
}

// A kill aimed at a moment the child makes seen: when `seen` first holds (polled every 50 us
// from the start), the child is killed after `delay(at)`, `at` being how long after the start
// that was. `at` is -1 us when the child ended before `seen` held.
struct AimedKill {
  ChildEnd end;
  Micros at{-1};
  Micros delay{0};
};

inline AimedKill run_killed_once(const std::vector<std::string>& argv,
                                 const std::function<bool()>& seen,
                                 const std::function<Micros(Micros at)>& delay) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fault_detail::start(argv, {}, {});
  AimedKill aimed;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) aimed.end.exit_code = WEXITSTATUS(status);
      return aimed;
    }
    if (seen()) break;
    std::this_thread::sleep_for(Micros(50));
  }
  aimed.at = std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start);
  aimed.delay = delay(aimed.at);
  aimed.end = fault_detail::wait_or_kill(pid, aimed.delay);
  return aimed;
}

// A kill at an exact moment of the writes: `argv` runs with `preload` (the library of
// kill_before_rename.cpp) preloaded, which kills it with SIGKILL just before its `nth` rename
// onto a path whose last components are `onto` (`nth` rename of any file when `onto` is empty):
// the file's temporary copy is whole and the write journal names it, but it is not in place.
// A run that makes fewer such renames ends by itself.
inline ChildEnd run_killed_before_rename(const std::vector<std::string>& argv,
                                         const std::filesystem::path& preload,
                                         const std::string& onto,
                                         int nth,
                                         const std::filesystem::path& out = {},
                                         const std::filesystem::path& err = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    ::setenv("KESTRY_KILL_BEFORE_RENAME_ONTO", onto.c_str(), 1);
    ::setenv("KESTRY_KILL_BEFORE_RENAME_NTH", std::to_string(nth).c_str(), 1);
    fault_detail::redirect(1, out);
    fault_detail::redirect(2, err);
    fault_detail::exec(argv);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildEnd end;
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
  return end;
}

// How long `argv` takes from start to end, and how it ended.
inline std::pair<Micros, ChildEnd> time_run(const std::vector<std::string>& argv,
                                            const std::filesystem::path& out = {},
                                            const std::filesystem::path& err = {}) {
  const auto start = std::chrono::steady_clock::now();
  const ChildEnd end = run_killed_after(argv, std::chrono::hours(1), out, err);
  return {std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start), end};
}

// `n` kill delays in [0, total), from a fixed seed so that a failing delay is found again; the
// earliest and latest stretches are always among them.
inline std::vector<Micros> kill_points(Micros total, int n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> pick(0, std::max<std::int64_t>(1, total.count()));
  std::vector<Micros> points;
  for (int i = 0; i < n; ++i) points.push_back(Micros(pick(random)));
  if (n > 2) {
    points[0] = Micros(0);
    points[1] = Micros(total.count() * 19 / 20);
  }
  return points;
}

// Every regular file below `root` (relative path) with its bytes.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[std::filesystem::relative(it->path(), root).string()] = bytes.str();
  }
  return files;
}

// The files of `now` that are neither their `before` nor their `after` bytes (a file absent
// from `before` may be absent now), and those of a name neither had unless `temporary` accepts
// the name: one line each, empty when every file is whole. `whole`, when given, accepts other
// bytes for a file whose content differs from run to run (a record with timings).
using WholeFile = std::function<bool(const std::string& name, const std::string& bytes)>;
inline std::vector<std::string> torn_files(const std::map<std::string, std::string>& now,
                                           const std::map<std::string, std::string>& before,
                                           const std::map<std::string, std::string>& after,
                                           const std::function<bool(const std::string&)>& temporary,
                                           const WholeFile& whole = nullptr) {
  std::vector<std::string> torn;
  for (const auto& [name, bytes] : now) {
    const auto old = before.find(name);
    const auto fresh = after.find(name);
    if (old == before.end() && fresh == after.end()) {
      if (!temporary(name)) torn.push_back(name + ": a file neither run wrote");
      continue;
    }
    const bool is_old = old != before.end() && old->second == bytes;
    const bool is_new = fresh != after.end() && fresh->second == bytes;
    if (!is_old && !is_new && !(whole && whole(name, bytes))) {
      torn.push_back(name + ": " + std::to_string(bytes.size()) + " bytes, neither the old (" +
                     (old == before.end() ? "none" : std::to_string(old->second.size())) +
                     ") nor the new (" +
                     (fresh == after.end() ? "none" : std::to_string(fresh->second.size())) + ")");
    }
  }
  for (const auto& [name, bytes] : before) {
    if (!now.contains(name) && after.contains(name)) torn.push_back(name + ": gone");
  }
  return torn;
}

// Puts `files` (relative names) under `root`, which is emptied first.
inline void restore(const std::filesystem::path& root,
                    const std::map<std::string, std::string>& files) {
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  for (const auto& [name, bytes] : files) {
    const auto path = root / name;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary) << bytes;
  }
}

// What a run on a full disk left.
struct SmallDiskRun {
  bool mounted = false;  // false when this process may not make a mount namespace (not root)
  int exit_code = -1;
  std::string out;                           // the program's standard output
  std::string err;                           // the program's standard error
  std::map<std::string, std::string> after;  // the small disk's files afterwards
};

// Runs `program` in a child process whose `folder` is a fresh tmpfs of `bytes` bytes, first
// filled with a copy of `seed` (when given), so that it meets a full disk. `program` runs in a
// process of its own with its standard output and error going to files, and ends it (by an
// exec, or by returning its exit code). The tmpfs lives only in the child's own mount
// namespace; what it holds at the end is returned.
inline SmallDiskRun run_on_small_disk(const std::function<int()>& program,
                                      const std::filesystem::path& folder,
                                      std::uint64_t bytes,
                                      const std::filesystem::path& seed,
                                      const std::filesystem::path& scratch) {
  namespace fs = std::filesystem;
  const fs::path out = scratch / "small-disk-stdout.txt";
  const fs::path err = scratch / "small-disk-stderr.txt";
  const fs::path copy = scratch / "small-disk-after";
  std::error_code ec;
  fs::remove_all(copy, ec);
  fs::create_directories(folder, ec);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(90);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(90);
    const std::string size = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) ::_exit(90);
    if (!seed.empty()) {
      fs::copy(seed, folder, fs::copy_options::recursive, ec);
      if (ec) ::_exit(91);
    }
    const pid_t runner = ::fork();
    if (runner == 0) {
      fault_detail::redirect(1, out);
      fault_detail::redirect(2, err);
      const int code = program();
      std::fflush(nullptr);
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(runner, &status, 0);
    fs::copy(folder, copy, fs::copy_options::recursive, ec);
    if (ec) ::_exit(92);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 93);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  SmallDiskRun run;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 90) return run;
  run.mounted = true;
  run.exit_code = code;
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  run.out = read(out);
  run.err = read(err);
  run.after = snapshot(copy);
  return run;
}

// The same for a program started from `argv` (argv[0] a path; no shell).
inline SmallDiskRun run_on_small_disk(const std::vector<std::string>& argv,
                                      const std::filesystem::path& folder,
                                      std::uint64_t bytes,
                                      const std::filesystem::path& seed,
                                      const std::filesystem::path& scratch) {
  return run_on_small_disk(
      [&argv]() -> int { fault_detail::exec(argv); }, folder, bytes, seed, scratch);
}

// In a mount namespace of its own, `folder` bound onto itself read-only; then `attempt` runs
// there and its text comes back. None when no such mount can be made (not root, no namespaces).
inline std::optional<std::string> on_a_read_only_mount(
    const std::filesystem::path& folder, const std::function<std::string()>& attempt) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(pipe_fds[0]);
    const bool mounted =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    // The system's own word that nothing may be written there, whoever asks.
    const bool read_only = mounted && ::access(folder.c_str(), W_OK) != 0 && errno == EROFS;
    const std::string said = read_only ? attempt() : std::string("\x01");
    const ssize_t written = ::write(pipe_fds[1], said.data(), said.size());
    ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (text == "\x01") return std::nullopt;
  return text;
}

}  // namespace kestry::testing
