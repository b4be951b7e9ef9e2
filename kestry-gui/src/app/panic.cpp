/*
 * Turns a fatal error into one report and then ends the process. panic_at and the terminate
 * handler each fill a PanicInfo and hand it to run_hook, which calls report_panic with the
 * installed reporter under a process-wide mutex. install_panic_hook has to come first: it stores
 * that reporter and puts the terminate handler in place. The same mutex guards installation, so a
 * reporter is not replaced while a panic is using it.
 */
#include "app/panic.h"

#include "runner/gui_version.h"
#include "runner/session_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace kestry {
namespace {

// Never destroyed: a panic may come while static objects are being torn down.
PanicReporter* installed_reporter = nullptr;
std::terminate_handler previous_terminate = nullptr;

std::mutex& panic_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Per thread, so that run_hook can tell a panic inside its own report, which would block on the
// mutex this thread already holds, from one on another thread, which may wait.
thread_local bool panicking = false;

void append_to_file(const std::filesystem::path& path, std::string_view text) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write may take only part of the text: the rest goes round again, an interrupted call is
  // retried, and any other error gives up quietly.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
}

// The runtime's own report of a panic, for whoever watches standard error.
void write_to_standard_error(const PanicInfo& info) {
  const std::string text = "kestry-gui " + format_panic_message(info) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Runs the installed report once per process: a second thread that panics meanwhile waits
// here until the first has ended the process.
void run_hook(const PanicInfo& info) {
  if (panicking) std::abort();
  panicking = true;
  // Deliberately never unlocked: both callers abort after this, and a release would let a waiting
  // thread start a second report.
  panic_mutex().lock();
  if (installed_reporter != nullptr) report_panic(info, *installed_reporter);
}

void on_terminate() {
  PanicInfo info;
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      // Rethrowing is the way to reach the exception's type and its what() text.
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      info.message = fmt::format("uncaught exception: {}", e.what());
    } catch (...) {
      info.message = "uncaught exception of an unknown type";
    }
  } else {
    info.message = "std::terminate was called without an exception";
  }
  run_hook(info);
  if (previous_terminate != nullptr) previous_terminate();
  // Reached when there is no earlier handler, or when it returns.
  std::abort();
}

}  // namespace

std::string format_panic_message(const PanicInfo& info) {
  std::string text = "panicked at ";
  if (info.location) {
    text += fmt::format(
        "{}:{}:{}", info.location->file_name(), info.location->line(), info.location->column());
  } else {
    text += "(unknown location)";
  }
  if (info.message) text += ":\n" + *info.message;
  return text;
}

std::string panic_text(const PanicInfo& info, std::string_view timestamp) {
  return fmt::format(
      "kestry-gui {} panicked at {}\n{}\n", GUI_VERSION, timestamp, format_panic_message(info));
}

void report_panic(const PanicInfo& info, const PanicReporter& reporter) {
  const std::string text = panic_text(info, reporter.timestamp ? reporter.timestamp() : "");
  // The log is written before the box, which may block until the user dismisses it.
  if (reporter.env) {
    if (auto log = session_log_path(reporter.env)) append_to_file(*log, text);
  }
  if (reporter.message_box) reporter.message_box(PANIC_CAPTION, text);
}

std::vector<std::string> zenity_error_command(std::string_view caption, std::string_view text) {
  return {"zenity",
          "--error",
          "--no-markup",
          fmt::format("--title={}", caption),
          fmt::format("--text={}", text)};
}

std::vector<std::string> kdialog_error_command(std::string_view caption, std::string_view text) {
  return {"kdialog", "--title", std::string(caption), "--error", std::string(text)};
}

void show_error_box(std::string_view caption, std::string_view text) {
  if (run_program(zenity_error_command(caption, text))) return;
  (void)run_program(kdialog_error_command(caption, text));
}

void install_panic_hook(PanicReporter reporter) {
  std::lock_guard lock(panic_mutex());
  // Only the first call swaps the handler. A second swap would save on_terminate as its own
  // predecessor, and it would then call itself.
  if (installed_reporter == nullptr) {
    installed_reporter = new PanicReporter(std::move(reporter));
    previous_terminate = std::set_terminate(on_terminate);
  } else {
    *installed_reporter = std::move(reporter);
  }
}

void panic_at(std::source_location location, std::string message) {
  const PanicInfo info{location, std::move(message)};
  run_hook(info);
  write_to_standard_error(info);
  std::abort();
}

}  // namespace kestry
