// The equivalent command line must come back argument for argument from Python's shlex.split
// and from a real POSIX shell, whatever the paths hold.

#include "run/prep_command_line.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A fresh folder for one test, removed with all it holds when the test ends. path() stays empty if
// the folder could not be made, so a test must check it before building file names on it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kestry-run-oracle-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a buffer of its own that may be
    // changed.
    char* made = mkdtemp(pattern.data());
    if (made != nullptr) path_ = made;
  }
  ~TempFolder() {
    // The error_code form of remove_all reports a failed removal here instead of throwing out of
    // the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Gives back the command's standard output byte for byte, NUL bytes included. A pipe that does not
// open gives an empty text and the exit status is dropped, so a failed command shows only as
// missing arguments in the comparison.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// NUL ends a part rather than standing between two, so empty arguments survive: a, NUL, NUL gives
// "a" and "". Bytes after the last NUL are dropped.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == '\0') {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return parts;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The line goes to Python through a file, so the shell that popen starts never parses the text
// under test. The surrogateescape handler carries bytes that are not UTF-8, such as \xFF, through
// decoding and encoding unchanged.
std::vector<std::string> shlex_split(const fs::path& folder, const std::string& line) {
  write_file(folder / "line.txt", line);
  write_file(folder / "split.py",
             "import shlex, sys\n"
             "text = open(sys.argv[1], 'rb').read().decode('utf-8', 'surrogateescape')\n"
             "out = sys.stdout.buffer\n"
             "for arg in shlex.split(text):\n"
             "    out.write(arg.encode('utf-8', 'surrogateescape') + b'\\0')\n");
  return split_nul(run_capture(std::string(KESTRY_PYTHON) + " '" + (folder / "split.py").string() +
                               "' '" + (folder / "line.txt").string() + "'"));
}

// The -- after set keeps a first word that begins with a dash from being read as an option of set.
// printf repeats its format for each positional parameter, which ends each one with a NUL.
std::vector<std::string> shell_split(const fs::path& folder, const std::string& line) {
  write_file(folder / "line.sh", "set -- " + line + "\nprintf '%s\\0' \"$@\"\n");
  return split_nul(run_capture("/bin/sh '" + (folder / "line.sh").string() + "'"));
}

TEST(PrepCommandLineOracle, ShellsGiveTheArgumentsBack) {
  TempFolder temp;
  ASSERT_FALSE(temp.path().empty());
  const std::vector<std::string> hostile = {
      "/data/ZO7 exports/job 1",
      "/data/it's \"quoted\"",
      "/data/$(touch pwned)/`touch pwned2`/$HOME",
      "/data/line\nbreak\ttab",
      "/data/semi;colon|pipe&amp>redirect<*?[glob]~",
      "/data/caf\xC3\xA9 \xE2\x80\x83wide space",
      "/data/bad\xFFutf8",
      "-starts-with-dash",
      "'",
      "\\",
  };
  for (const std::string& path : hostile) {
    SCOPED_TRACE(path);
    PrepOptions options;
    options.export_dir = path;
    options.out_dir = path + "/out";
    options.raw_dir = path;
    // The full list of available targets is the default, which is why no --for stands among the
    // expected words.
    options.targets = available_targets();
    options.threads = 2;
    const std::string line = prep_command_line(options, "/opt/kestry dir/bin/kestry");
    const std::vector<std::string> expected = {"/opt/kestry dir/bin/kestry",
                                               "prep",
                                               path,
                                               "--out",
                                               path + "/out",
                                               "--images",
                                               "copy",
                                               "--raw",
                                               path,
                                               "--threads",
                                               "2"};
    EXPECT_EQ(shlex_split(temp.path(), line), expected);
    EXPECT_EQ(shell_split(temp.path(), line), expected);
  }
  // The touch commands inside one hostile path would leave these files behind if a shell had run
  // them instead of reading them as text.
  EXPECT_FALSE(fs::exists(temp.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));

  PrepOptions empty_raw;
  empty_raw.export_dir = "/e";
  empty_raw.out_dir = "/o";
  empty_raw.targets = available_targets();
  // Set but empty is not the same as unset: --raw must still be followed by an argument, here an
  // empty one at the very end of the line.
  empty_raw.raw_dir = "";
  const std::vector<std::string> expected = {
      "kestry", "prep", "/e", "--out", "/o", "--images", "copy", "--raw", ""};
  EXPECT_EQ(shlex_split(temp.path(), prep_command_line(empty_raw)), expected);
  EXPECT_EQ(shell_split(temp.path(), prep_command_line(empty_raw)), expected);
}

}  // namespace
}  // namespace kestry
