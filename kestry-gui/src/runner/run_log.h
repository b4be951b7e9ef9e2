#pragma once

// A run's plain-text record: kestry-gui.log in the run's output folder and the session log,
// both only appended to. A header, every line the run reported, and an outcome record. A log
// that cannot be written never stops a run: its first problem is kept as a text for the window.

#include "base/platform.h"
#include "runner/run_event.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

inline constexpr std::string_view RUN_LOG_FILE_NAME = "kestry-gui.log";

class RunLog {
 public:
  RunLog() = default;
  RunLog(RunLog&& other) noexcept;
  RunLog& operator=(RunLog&& other) noexcept;
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  ~RunLog();

  // Appends the bytes to every open file, in order. Never fails; the first failure becomes
  // the problem, and the failing file is tried again next time.
  void write(std::string_view bytes);

  [[nodiscard]] std::size_t file_count() const { return files_.size(); }
  [[nodiscard]] const std::optional<std::string>& problem() const { return problem_; }
  // The problem once, for the sink that tells the window; none after that or without one.
  [[nodiscard]] std::optional<std::string> take_problem_to_announce();

  // Used by open_run_log.
  void add_file(int fd) { files_.push_back(fd); }
  void set_problem(std::string text);
  // The output folder's own log file (the first file added) and the folders open_run_log
  // created for it, deepest first.
  void set_out_folder(std::filesystem::path out_dir, std::vector<std::filesystem::path> made);

  // A run refused before it wrote anything leaves no folder of its own making behind: when the
  // folder out holds nothing but this log and open_run_log created it, the log there is closed
  // and removed with the folders it made (the session log keeps the run's record). A folder
  // that holds anything else, or was there before, is left as it is.
  void remove_made_folder();

  std::function<std::string()> timestamp;  // the UTC time stamp of now

 private:
  std::vector<int> files_;
  std::optional<std::filesystem::path> out_dir_;  // set when files_[0] is the folder out's log
  std::vector<std::filesystem::path> made_;
  std::optional<std::string> problem_;
  bool problem_announced_ = false;
};

// Creates the output folder and opens both files, then writes the header. Never fails.
[[nodiscard]] RunLog open_run_log(const std::filesystem::path& out_dir,
                                  std::string_view command_line,
                                  RunKind kind,
                                  const EnvLookup& env,
                                  std::function<std::string()> timestamp);

// The header: a blank line, a rule of 72 "=", the version, kind and time, the command line,
// the two environment switches, the rule again.
[[nodiscard]] std::string run_log_header(std::string_view command_line,
                                         RunKind kind,
                                         std::string_view timestamp,
                                         const EnvLookup& env);

// An environment value as the header writes it: None, or Some("...") with escapes.
[[nodiscard]] std::string env_value_text(const std::optional<std::string>& value);

// "\n{label} ({time}) in {seconds:.1} s - exit code {code}\n{text}\n".
[[nodiscard]] std::string outcome_record(const run_event::Finished& finished,
                                         std::string_view timestamp);

void log_run_outcome(RunLog& log, const run_event::Finished& finished);

}  // namespace kestry
