#pragma once

// What the command-line tests share: the `kestry` program run with what it printed kept, the
// way each test needs it started, and a package made again held to the first run's.

#include "base/fault_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace kestry::testing {

// How a run of the program ended, and what it printed.
struct Ran {
  int code = -1;  // the exit code; -1 when a signal ended it
  std::string out;
  std::string err;
  double seconds = 0.0;
};

// How run_kestry starts the program.
struct KestryStart {
  std::string prefix;  // before the program: a wrapper that runs it with fewer rights
  // Under `timeout`, as a user would guard it: a hang shows as exit 124.
  int timeout_s = 300;
  std::filesystem::path folder;  // the folder it runs in; empty for the test's own
};

// A shell command, its standard output and standard error kept in stdout.txt and stderr.txt of
// `scratch`.
inline Ran run_command(const std::string& command, const std::filesystem::path& scratch) {
  const std::filesystem::path out = scratch / "stdout.txt";
  const std::filesystem::path err = scratch / "stderr.txt";
  const auto started = std::chrono::steady_clock::now();
  const int status = std::system(
      (command + " > " + shell_quote(out.string()) + " 2> " + shell_quote(err.string())).c_str());
  Ran r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_bytes(out);
  r.err = read_bytes(err);
  return r;
}

// `kestry ARGS` through the shell (the caller quotes ARGS), as run_command keeps what it prints.
inline Ran run_kestry(const std::string& args,
                      const std::filesystem::path& scratch,
                      const KestryStart& start = {}) {
  std::string command;
  if (!start.folder.empty()) command += "cd " + shell_quote(start.folder.string()) + " && ";
  command += "timeout " + std::to_string(start.timeout_s) + " " + start.prefix +
             shell_quote(KESTRY_BIN) + " " + args;
  return run_command(command, scratch);
}

// The program started without a shell, so that its arguments reach it exactly; argv[0] names
// the program.
inline Ran run_kestry_argv(const std::vector<std::string>& argv,
                           const std::filesystem::path& scratch) {
  const std::filesystem::path out = scratch / "stdout.txt";
  const std::filesystem::path err = scratch / "stderr.txt";
  const auto [took, end] = time_run(argv, out, err);
  Ran r;
  r.seconds = std::chrono::duration<double>(took).count();
  r.code = end.exit_code;
  r.out = read_bytes(out);
  r.err = read_bytes(err);
  return r;
}

// The command a text offers at `from` (where its "kestry prep" begins): the text up to the
// first ';', ')' or line break outside single quotes, which is where the offering texts end it.
inline std::string offered_command(const std::string& text, std::size_t from) {
  std::size_t end = from;
  bool quoted = false;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '\\' && !quoted) {
      ++end;  // an escaped character, such as the ' of '\''
      continue;
    }
    if (c == '\'') quoted = !quoted;
    if (!quoted && (c == ';' || c == ')' || c == '\n')) break;
  }
  return text.substr(from, end - from);
}

// A command run as given, by a shell that finds `kestry` on its PATH.
inline Ran follow_command(const std::string& command, const std::filesystem::path& scratch) {
  const std::filesystem::path bin = std::filesystem::path(KESTRY_BIN).parent_path();
  return run_command(
      "PATH=" + shell_quote(bin.string()) + ":\"$PATH\" sh -c " + shell_quote(command), scratch);
}

// When the photos of a generated export were taken, as their names give it: " taken
// 2025-03-15 12:15:44 to 12:15:53 UTC" (the fixtures' photos are all of one day).
inline std::string photo_times_text(const std::filesystem::path& exp) {
  std::vector<std::string> names;
  for (const char* camera : {"Camera1", "Camera2"}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(exp / camera, ec)) {
      if (entry.path().extension() == ".jpg") names.push_back(entry.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  const auto moment = [](const std::string& name) {
    return name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 2) + " " +
           name.substr(9, 2) + ":" + name.substr(11, 2) + ":" + name.substr(13, 2);
  };
  return " taken " + moment(names.front()) + " to " + moment(names.back()).substr(11) + " UTC";
}

// The text with every run of white space made one blank, so that wrapped lines compare.
inline std::string one_spaced(const std::string& text) {
  std::istringstream words(text);
  std::string out;
  for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Whether `text` holds `words`, wrapped or not.
inline bool says(const std::string& text, const std::string& words) {
  return one_spaced(text).find(one_spaced(words)) != std::string::npos;
}

// What Debian's Python prints for `program`.
inline std::string python(const std::string& program) {
  return command_output(std::string(KESTRY_PYTHON) + " -c " + shell_quote(program));
}

// The options of a small generated export: enough frames and points for a run, made quickly.
inline constexpr std::string_view SMALL_EXPORT_ARGS =
    "--frames 5 --photo-size 32 --cloud-points 500";

// Every entry below `root` by its relative path: a regular file with its bytes, anything else
// with its kind, so that a folder or a lock file left behind shows too. Empty when `root` is not
// there.
inline std::map<std::string, std::string> everything_in(const std::filesystem::path& root) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = std::filesystem::relative(it->path(), root).string();
    found[name] = it->is_regular_file() ? read_bytes(it->path())
                  : it->is_directory()  ? std::string("<folder>")
                                        : std::string("<other>");
  }
  return found;
}

// A fix's hhmmss moved on by `seconds`, within the day.
inline std::string moved_hhmmss(const std::string& time, int seconds) {
  const int of_day = std::stoi(time.substr(0, 2)) * 3600 + std::stoi(time.substr(2, 2)) * 60 +
                     std::stoi(time.substr(4, 2));
  const int moved = ((of_day + seconds) % 86400 + 86400) % 86400;
  char hhmmss[16];
  std::snprintf(hhmmss, sizeof hhmmss, "%02d%02d%02d", moved / 3600, moved % 3600 / 60, moved % 60);
  return hhmmss;
}

// A GNSS log made again sentence by sentence: each sentence's text between '$' and '*' given to
// `edit`, then written with its checksum made again, as a receiver would have written it.
inline std::string remade_log(const std::string& log,
                              const std::function<void(std::string& payload)>& edit) {
  std::string out;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string payload = line.substr(1, line.find('*') - 1);
    edit(payload);
    std::uint8_t sum = 0;
    for (const char c : payload) sum ^= static_cast<std::uint8_t>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    out += "$" + payload + tail + "\r\n";
  }
  return out;
}

// heights_check.py on a package: every file that gives an altitude holds `expect` (h_ell,
// height, or h_ell-gga with the raw capture), as README.txt says it does.
inline void expect_heights(const std::filesystem::path& package,
                           const std::filesystem::path& export_dir,
                           const std::string& expect,
                           const std::filesystem::path& raw = {}) {
  const Ran r =
      run_command(std::string(KESTRY_PYTHON) + " " +
                      shell_quote(std::string(KESTRY_SOURCE_DIR) + "/cli/heights_check.py") + " " +
                      shell_quote(package.string()) + " " + shell_quote(export_dir.string()) + " " +
                      expect + (raw.empty() ? "" : " " + shell_quote(raw.string())),
                  package.parent_path());
  EXPECT_EQ(r.code, 0) << package << " " << expect << "\n" << r.out << r.err;
}


// The photos of an export's Camera1 folder, by name.
inline std::vector<std::filesystem::path> camera1_photos(const std::filesystem::path& exp) {
  std::vector<std::filesystem::path> photos;
  for (const auto& entry : std::filesystem::directory_iterator(exp / "Camera1")) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  return photos;
}

// Every file below `folder`, relative to it, in path order.
inline std::vector<std::filesystem::path> files_below(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folder));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The lines of a run's output that begin `prefix`.
inline std::vector<std::string> lines_beginning(const std::string& said,
                                                const std::string& prefix) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < said.size()) {
    const std::size_t end = std::min(said.find('\n', at), said.size());
    const std::string line = said.substr(at, end - at);
    if (line.starts_with(prefix)) found.push_back(line);
    at = end + 1;
  }
  return found;
}

// The member `key` of the manifest's top-level object, as the manifest writer lays it out.
inline std::string top_level_member(const std::string& manifest, const std::string& key) {
  const std::size_t at = manifest.find("\n  \"" + key + "\": ");
  if (at == std::string::npos) return "(no " + key + ")";
  const std::size_t end = manifest.find("\n  \"", at + 1);
  return manifest.substr(at, end - at);
}

// `text` with every `from` in it read as `to`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty() || from == to) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The package made at `after` against the first run's, kept at `before`: the same files, each
// byte for byte the same once the first place's paths read as the new place's, but for the
// records of the run itself (its time, command line and input digest, in README.txt, the
// manifest, the report page and verify.json), where the choices the manifest records must agree
// as well.
inline void expect_same_package(const std::filesystem::path& before,
                                const std::filesystem::path& after,
                                const std::string& first_place,
                                const std::string& new_place) {
  const std::vector<std::filesystem::path> files = files_below(before);
  ASSERT_EQ(files_below(after), files);
  const std::set<std::filesystem::path> run_records = {
      "README.txt", "kestry-manifest.json", "kestry-report.html", "verify/verify.json"};
  for (const std::filesystem::path& file : files) {
    if (run_records.contains(file)) continue;
    EXPECT_EQ(read_bytes(after / file), replaced(read_bytes(before / file), first_place, new_place))
        << file;
  }
  const std::string was =
      replaced(read_bytes(before / "kestry-manifest.json"), first_place, new_place);
  const std::string now = read_bytes(after / "kestry-manifest.json");
  for (const char* key : {"run_options", "height", "masks", "carriers", "georeference"}) {
    EXPECT_EQ(top_level_member(now, key), top_level_member(was, key)) << key;
  }
}

}  // namespace kestry::testing
