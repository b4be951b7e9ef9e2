/*
 * Keeps a run's text log in up to two files, one in the folder out and one for the session.
 * Opening records which folders the run has to create, opens each file on its own, and writes a
 * header to those that opened. Later writes go to every open file, and the first problem met is
 * held for the caller to announce once. If the run leaves nothing but its log, the folders it made
 * can be taken away again, while the session log stays open.
 */
#include "runner/run_log.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "runner/gui_version.h"
#include "runner/session_log.h"

#include <cerrno>
#include <expected>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace kestry {
namespace {

const std::string RULE(72, '=');

// Opens for appending, creating the file; the error on failure.
std::expected<int, std::error_code> open_append(const std::filesystem::path& path) {
  // O_APPEND puts each write at the file's current end, so earlier runs' text is kept. O_CLOEXEC
  // keeps the descriptor from programs this process executes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return fd;
}

// One write may take only part of the bytes, so the rest is offered again until none is left. An
// interrupted call is retried; another error ends the loop, perhaps with part of the text already
// written.
std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// The descriptors are exchanged for an empty list, so the moved-from log's destructor closes
// nothing that this one now owns.
RunLog::RunLog(RunLog&& other) noexcept
    : timestamp(std::move(other.timestamp)),
      files_(std::exchange(other.files_, {})),
      out_dir_(std::exchange(other.out_dir_, std::nullopt)),
      made_(std::exchange(other.made_, {})),
      problem_(std::move(other.problem_)),
      problem_announced_(other.problem_announced_) {}

RunLog& RunLog::operator=(RunLog&& other) noexcept {
  if (this != &other) {
    // This log's own descriptors are closed before the list is replaced, or they would leak.
    for (int fd : files_) ::close(fd);
    timestamp = std::move(other.timestamp);
    files_ = std::exchange(other.files_, {});
    out_dir_ = std::exchange(other.out_dir_, std::nullopt);
    made_ = std::exchange(other.made_, {});
    problem_ = std::move(other.problem_);
    problem_announced_ = other.problem_announced_;
  }
  return *this;
}

RunLog::~RunLog() {
  for (int fd : files_) ::close(fd);
}

void RunLog::write(std::string_view bytes) {
  for (int fd : files_) {
    // A failure in one file doesn't keep the text from the next, and the failed file stays in the
    // list to be tried again on the next write.
    if (auto error = write_all(fd, bytes)) {
      set_problem("the run log stopped being writable: " + os_error_text(error));
    }
  }
}

// Hands the problem out once; later calls give nullopt, even if more writes fail.
std::optional<std::string> RunLog::take_problem_to_announce() {
  if (problem_announced_ || !problem_) return std::nullopt;
  problem_announced_ = true;
  return problem_;
}

void RunLog::set_problem(std::string text) {
  // The first problem wins, so a later one never replaces the text already held.
  if (!problem_) problem_ = std::move(text);
}

void RunLog::set_out_folder(std::filesystem::path out_dir, std::vector<std::filesystem::path> made) {
  out_dir_ = std::move(out_dir);
  made_ = std::move(made);
}

void RunLog::remove_made_folder() {
  // Nothing is touched when the run made no folder of its own. out_dir_ is set only once the log
  // there has opened, ahead of the session log, which is why the first descriptor is the one
  // closed below.
  if (!out_dir_ || made_.empty() || files_.empty()) return;
  std::error_code error;
  std::filesystem::directory_iterator listing(*out_dir_, error);
  if (error) return;
  for (const auto& entry : listing) {
    // Any entry besides the log means the run left something behind, so the folder and the log
    // both stay.
    if (entry.path().filename() != RUN_LOG_FILE_NAME) return;
  }
  ::close(files_.front());
  files_.erase(files_.begin());
  std::filesystem::remove(*out_dir_ / RUN_LOG_FILE_NAME, error);
  // Only empty folders go: one that something else has written into since stays.
  for (const auto& folder : made_) std::filesystem::remove(folder, error);
  // Forgetting the folder makes a second call return at once.
  out_dir_.reset();
  made_.clear();
}

RunLog open_run_log(const std::filesystem::path& out_dir,
                    std::string_view command_line,
                    RunKind kind,
                    const EnvLookup& env,
                    std::function<std::string()> timestamp) {
  RunLog log;
  log.timestamp = timestamp ? std::move(timestamp) : std::function<std::string()>(utc_timestamp);
  std::error_code error;
  // The folders that are not there yet, deepest first: the ones this run makes.
  std::vector<std::filesystem::path> made;
  // Must run before create_directories, after which nothing would be missing. With /a present and
  // /a/b/c asked for, made becomes /a/b/c, /a/b; that deepest-first order lets remove_made_folder
  // empty each parent before reaching it. symlink_status doesn't follow links, so a dangling link
  // counts as present.
  for (std::filesystem::path at = out_dir; !at.empty();) {
    std::error_code missing;
    const auto status = std::filesystem::symlink_status(at, missing);
    if (status.type() != std::filesystem::file_type::not_found) break;
    made.push_back(at);
    auto parent = lexical_parent(at);
    if (!parent || *parent == at) break;
    at = std::move(*parent);
  }
  std::filesystem::create_directories(out_dir, error);
  if (!error) {
    auto fd = open_append(out_dir / RUN_LOG_FILE_NAME);
    if (fd) {
      log.add_file(*fd);
      log.set_out_folder(out_dir, std::move(made));
    } else {
      error = fd.error();
    }
  }
  if (error) {
    log.set_problem(fmt::format(
        "the run log could not be written to {}: {}", display_path(out_dir), os_error_text(error)));
  }
  // Tried even when the run log failed, so the run may still be recorded here; if both fail, the
  // run log's problem is the one kept.
  if (auto session = session_log_path(env)) {
    std::error_code session_error;
    const auto parent = session->has_parent_path() ? session->parent_path() : *session;
    std::filesystem::create_directories(parent, session_error);
    if (!session_error) {
      auto fd = open_append(*session);
      if (fd) {
        log.add_file(*fd);
      } else {
        session_error = fd.error();
      }
    }
    if (session_error) {
      log.set_problem(fmt::format("the session log {} is unwritable: {}",
                                  display_path(*session),
                                  os_error_text(session_error)));
    }
  }
  // Written once both files have had their chance to open, so each open one gets the same header.
  log.write(run_log_header(command_line, kind, log.timestamp(), env));
  return log;
}

std::string env_value_text(const std::optional<std::string>& value) {
  // Unset and invalid UTF-8 both read None, while a set but empty value reads Some("").
  if (!value || !is_valid_utf8(*value)) return "None";
  std::string out = "Some(\"";
  std::size_t pos = 0;
  while (pos < value->size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(*value, pos);
    switch (cp) {
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out.append(*value, start, pos - start);
        }
    }
  }
  out += "\")";
  return out;
}

std::string run_log_header(std::string_view command_line,
                           RunKind kind,
                           std::string_view timestamp,
                           const EnvLookup& env) {
  // The leading newline sets this header apart from whatever an earlier run left in the appended
  // file.
  return fmt::format("\n{}\nkestry-gui {} - {} - {}\n{}\nKESTRY_DEV={} KESTRY_PROTECTED_EXPORTS={}\n{}\n",
                     RULE,
                     GUI_VERSION,
                     run_kind_text(kind),
                     timestamp,
                     command_line,
                     env_value_text(env("KESTRY_DEV")),
                     env_value_text(env("KESTRY_PROTECTED_EXPORTS")),
                     RULE);
}

std::string outcome_record(const run_event::Finished& finished, std::string_view timestamp) {
  return fmt::format("\n{} ({}) in {} s - exit code {}\n{}\n",
                     run_outcome_label(finished.outcome),
                     timestamp,
                     format_fixed(finished.seconds, 1),
                     finished.exit_code,
                     finished.text);
}

void log_run_outcome(RunLog& log, const run_event::Finished& finished) {
  // A log without a timestamp function falls back to UTC, since calling an empty std::function
  // would throw.
  log.write(outcome_record(finished, log.timestamp ? log.timestamp() : utc_timestamp()));
}

}  // namespace kestry
