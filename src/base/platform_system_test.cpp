/*
 * Checks the platform functions with fixed inputs where they accept them (a map as the
 * environment, a meminfo text) and against the running system elsewhere, through nproc, /proc and
 * small programs such as printf, sh and cat. The launch test puts its own script first on PATH,
 * has it record its process id and arguments, and then follows that id in /proc until the child is
 * reaped.
 */
#include "base/platform.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The lambda owns the map, so the lookup outlives this call and the real environment stays
// untouched.
EnvLookup fixed_env(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(PlatformSystem, ConfigFolder) {
  struct Row {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {{{"APPDATA", "/roam"}, {"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/roam/Kestry"},
      {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/Kestry"},
      {{{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/Kestry"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/Kestry"},
      {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.config/Kestry"},
      {{{"HOME", "/home/u"}}, "/home/u/.config/Kestry"},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected.value_or("none"));
    const auto folder = config_folder(fixed_env(row.env));
    EXPECT_EQ(folder.has_value(), row.expected.has_value());
    // EXPECT_EQ does not stop the test, so an empty optional could still arrive here.
    if (folder && row.expected) {
      EXPECT_EQ(folder->native(), *row.expected);
    }
  }
}

TEST(PlatformSystem, CpuCountMatchesNproc) {
  // nproc counts the processors of the affinity mask, as cpu_count must.
  const auto nproc = run_program({"nproc"});
  ASSERT_TRUE(nproc.has_value());
  // The child inherits this process's affinity mask, so both sides count the same set.
  EXPECT_EQ(std::to_string(cpu_count()) + "\n", nproc->standard_output);
}

TEST(PlatformSystem, ParseMemAvailable) {
  const std::string meminfo =
      "MemTotal:       32768000 kB\n"
      "MemFree:         1000000 kB\n"
      "MemAvailable:   20971520 kB\n"
      "Buffers:          123456 kB\n";
  EXPECT_EQ(parse_mem_available(meminfo), std::uint64_t{20971520} * 1024);
  EXPECT_EQ(parse_mem_available("MemAvailable: 0 kB"), 0u);
  EXPECT_EQ(parse_mem_available("MemAvailable:\t7 kB\r\n"), 7u * 1024);
  // In order: no such key, no number, a wrong unit, a sign, a key not at the line's start, a
  // number past 64 bits, and no text.
  for (const char* bad : {"MemTotal: 5 kB\n",
                          "MemAvailable: kB\n",
                          "MemAvailable: 12 MB\n",
                          "MemAvailable: -3 kB\n",
                          "XMemAvailable: 1 kB\n",
                          "MemAvailable: 99999999999999999999 kB\n",
                          ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_mem_available(bad), std::nullopt);
  }
  const auto available = mem_available();
  ASSERT_TRUE(available.has_value());
  EXPECT_GT(*available, 0u);
}

TEST(PlatformSystem, OsErrorText) {
  EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::system_category())),
            "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

TEST(PlatformSystem, RunProgramPassesArgumentsVerbatim) {
  // printf repeats its format for each argument, so each one comes out followed by a bar, and the
  // empty one adds the second bar at the end. No shell takes part, so $HOME and * arrive
  // unexpanded.
  const auto out = run_program({"printf", "%s|", "a b", "$HOME", "'q'", "*", ""});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->standard_output, "a b|$HOME|'q'|*||");

  // A non-zero exit is a result, not an error, and the output written before it is kept.
  const auto failing = run_program({"sh", "-c", "printf partial; exit 3"});
  ASSERT_TRUE(failing.has_value());
  EXPECT_EQ(failing->exit_code, 3);
  EXPECT_EQ(failing->standard_output, "partial");

  const auto killed = run_program({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->exit_code, -1);

  // Standard input is empty, so a program that reads it does not wait for a terminal.
  const auto reads = run_program({"cat"});
  ASSERT_TRUE(reads.has_value());
  EXPECT_EQ(reads->standard_output, "");

  // A failed PATH search is reported by the spawn itself, not as an exit code of the child.
  EXPECT_EQ(run_program({"kestry-no-such-program"}).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(run_program({}).error(), std::errc::invalid_argument);
}

// Puts a fresh folder first on PATH for as long as the object lives, so that a script in it is
// found ahead of an installed program of the same name.
class PathWithStub {
 public:
  PathWithStub() {
    std::string pattern = (fs::temp_directory_path() / "kestry-stub-XXXXXX").string();
    // mkdtemp writes the real name over the six X in place, so pattern must be writable and names
    // the folder afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    const char* old = std::getenv("PATH");
    old_path_ = old != nullptr ? old : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~PathWithStub() {
    ::setenv("PATH", old_path_.c_str(), 1);
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string old_path_;
};

TEST(PlatformSystem, StartProgramFromPathAndReapIt) {
  PathWithStub stub;
  const fs::path record = stub.dir() / "record";
  const fs::path script = stub.dir() / "xdg-open";
  // The script fills a .part file and renames it when done, so a record that exists is complete.
  // The unnamed stream closes at the end of this statement, before the launch; Linux refuses to
  // execute a file still open for writing.
  std::ofstream(script) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$$\" \"$@\" > '" << record.string() << ".part'\n"
                        << "mv '" << record.string() << ".part' '" << record.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);

  // An error code is true when it holds an error, so false means started. A shell would split or
  // expand these arguments.
  ASSERT_FALSE(start_program({"xdg-open", "/data/My Export;rm -rf x", "$(id)"}));
  // One deadline of ten seconds covers both waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(record);
  std::string pid;
  std::string first;
  std::string second;
  std::getline(in, pid);
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "/data/My Export;rm -rf x");
  EXPECT_EQ(second, "$(id)");
  // With an empty id the path below would be /proc/ itself, which never goes away.
  ASSERT_FALSE(pid.empty());

  // Once it has ended it is reaped: no zombie entry stays under /proc.
  const fs::path proc = fs::path("/proc") / pid;
  // The reaping thread runs at its own pace, so the entry may outlast the record's appearance for
  // a moment.
  while (fs::exists(proc) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(fs::exists(proc));

  EXPECT_EQ(start_program({"kestry-no-such-program"}), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace kestry
