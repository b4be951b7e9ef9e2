/*
 * Answers questions about the Linux system (settings folder, usable processors, available memory,
 * wording of its errors) and launches other programs. Both launchers take one path: argv_pointers
 * builds the argument array, SpawnSetup gives the child an empty standard input, posix_spawnp
 * searches PATH, and wait_for reaps the child. They differ in who waits: start_program leaves that
 * to a detached thread and returns at once, while run_program first reads the child's output to
 * its end and then waits itself.
 */
#include "base/platform.h"

#include "base/large_blocks.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <locale.h>
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestry {
namespace {

// Call it straight after the failing call, before another library call can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// The posix_spawn functions return their error number instead of setting errno, so it is passed
// in.
std::error_code spawn_error(int code) { return {code, std::system_category()}; }

// The pointers borrow the strings' own buffers, so argv must outlive the result and stay unchanged
// meanwhile. The closing null marks the end of the array: two arguments give three entries.
std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's file actions and attributes, released on every path out.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (ok_) {
      ok_ = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0;
    }
  }
  ~SpawnSetup() { ::posix_spawn_file_actions_destroy(&actions_); }
  // A copy would have the same file actions destroyed twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// A signal can interrupt waitpid with EINTR, which is no failure, so the wait starts again. A
// child killed by a signal has no exit code and gives -1, which cannot clash with the 0 to 255 of
// a normal exit.
std::expected<int, std::error_code> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied, because a later setenv may invalidate the pointer that getenv returned.
    return std::string(value);
  };
}

// The first usable variable wins, and an empty one counts as unset. The path is only put together
// here; nothing on disk is checked or created.
std::optional<std::filesystem::path> config_folder(const EnvLookup& env) {
  if (auto appdata = env("APPDATA"); appdata && !appdata->empty()) {
    return std::filesystem::path(*appdata) / "Kestry";
  }
  // A relative XDG_CONFIG_HOME is to be ignored, as the XDG base directory rules say.
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg) / "Kestry";
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".config" / "Kestry";
  }
  return std::nullopt;
}

std::size_t cpu_count() {
  // The affinity mask, not the machine's processor count: a container or `taskset` may give
  // this process fewer. The set grows until the kernel's mask fits in it.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (::sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      if (count > 0) return static_cast<std::size_t>(count);
      break;
    }
    // Saved before CPU_FREE, which may change errno.
    const int error = errno;
    CPU_FREE(set);
    // EINVAL means the set is smaller than the kernel's mask, so the next round doubles it: 1024,
    // 2048 and so on. A larger set would not cure another error.
    if (error != EINVAL) break;
  }
  // This may be 0 when the count is unknown; the result is still at least 1.
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) {
  // The line reads "MemAvailable:   12345678 kB".
  constexpr std::string_view KEY = "MemAvailable:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    std::size_t end = meminfo.find('\n', at);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(at, end - at);
    // Moved on before the line is examined, so that the continue below makes progress. After a
    // last line without a newline it passes the size, which ends the loop.
    at = end + 1;
    if (!line.starts_with(KEY)) continue;
    line.remove_prefix(KEY.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t kib = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kib);
    // from_chars takes no minus sign for an unsigned type, so "-3" fails here, as does a number
    // past 64 bits. The first line with the key decides; no later one is tried.
    if (error != std::errc() || rest == line.data()) return std::nullopt;
    std::string_view unit(rest, static_cast<std::size_t>(line.data() + line.size() - rest));
    while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t')) unit.remove_prefix(1);
    while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\r')) unit.remove_suffix(1);
    if (unit != "kB") return std::nullopt;
    // Above this bound the multiplication would wrap around. 20971520 kB passes and gives
    // 21474836480 bytes.
    if (kib > UINT64_MAX / 1024) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> mem_available() {
  std::ifstream file("/proc/meminfo");
  if (!file) return std::nullopt;
  std::ostringstream text;
  // Files under /proc report a size of 0, so the text is read until the stream ends.
  text << file.rdbuf();
  return parse_mem_available(text.str());
}

void keep_freed_memory_for_reuse() {
  // The largest threshold the allocator takes; a block past it is still a mapping of its own.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  keep_released_large_blocks(std::size_t{512} << 20);
}

std::string os_error_text(std::error_code error) {
  // Only these two categories hold errno values; another category's numbers mean something else to
  // strerror_l.
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return error.message();
  }
  // The C locale's texts, so that a message reads the same whatever locale the window set.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const char* text =
      c_locale != static_cast<locale_t>(0) ? ::strerror_l(error.value(), c_locale) : nullptr;
  return fmt::format("{} (os error {})", text != nullptr ? text : error.message(), error.value());
}

// A path that goes through a regular file as if it were a folder names nothing either, hence the
// second code.
bool names_nothing(std::error_code error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

std::string cannot_look_at_advice(std::error_code error, std::string_view folders) {
  if (error == std::errc::too_many_symbolic_link_levels) {
    return "a link on its way leads into a loop of links (through other links back to itself), "
           "so nothing is at its end: make that link lead to the file or folder it stands for";
  }
  return fmt::format("a folder on its way may not be searched: give {} back their permissions",
                     folders);
}

// Success means that the program started; its exit code is dropped.
std::error_code start_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::make_error_code(std::errc::invalid_argument);
  SpawnSetup setup;
  if (!setup.ok()) return std::make_error_code(std::errc::not_enough_memory);
  auto pointers = argv_pointers(argv);
  pid_t pid = 0;
  const int code =
      ::posix_spawnp(&pid, pointers[0], setup.actions(), nullptr, pointers.data(), environ);
  if (code != 0) return spawn_error(code);
  // Someone has to wait for the child, or it stays a zombie until this process ends.
  try {
    std::thread([pid] { (void)wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread for the wait: the child then lingers as a zombie until the process ends,
    // which harms nothing; the program itself did start.
  }
  return {};
}

std::expected<ProgramOutput, std::error_code> run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of programs that other threads spawn meanwhile; a write end held
  // there would delay the end of file awaited below. The copy made by dup2 lacks the flag, so the
  // child keeps its standard output.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  SpawnSetup setup;
  if (!setup.ok() || ::posix_spawn_file_actions_adddup2(setup.actions(), pipe_fds[1], 1) != 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  auto pointers = argv_pointers(argv);
  pid_t pid = 0;
  const int code =
      ::posix_spawnp(&pid, pointers[0], setup.actions(), nullptr, pointers.data(), environ);
  ::close(pipe_fds[1]);
  if (code != 0) {
    ::close(pipe_fds[0]);
    return std::unexpected(spawn_error(code));
  }
  ProgramOutput output;
  std::error_code read_error;
  char buffer[4096];
  // Read before waiting: a child that fills the pipe blocks until someone empties it, so waiting
  // first could leave both processes stuck.
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got > 0) {
      output.standard_output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      read_error = last_error();
      break;
    }
  }
  ::close(pipe_fds[0]);
  // Waits after a read error too, so that no zombie stays behind.
  const auto exit_code = wait_for(pid);
  if (read_error) return std::unexpected(read_error);
  if (!exit_code) return std::unexpected(exit_code.error());
  output.exit_code = *exit_code;
  return output;
}

}  // namespace kestry
