// `kestry prep EXPORT --out DIR [options]` and `kestry verify PACKAGE`: progress on standard
// error, the final message on standard output, exit 0 (PASS), 2 (GUARD TRIPPED) or 1.

#include "base/number_text.h"
#include "base/platform.h"
#include "base/stop_signals.h"
#include "base/utf8.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"
#include "run/heartbeat.h"
#include "run/prep_arguments.h"
#include "run/prep_command_line.h"
#include "run/prep_event.h"
#include "run/prep_stop_notice.h"
#include "run/recheck_run.h"
#include "run/run_prep.h"

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace {

// A line that cannot be written (standard error closed, a pipe whose reader has gone) is
// dropped: the run goes on without it.
void print_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void print_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

class StderrReporter final : public kestry::PrepReporter {
 public:
  // `stop`: the run's stop signals; none for a run that is not stopped by them.
  explicit StderrReporter(const kestry::StopSignals* stop = nullptr,
                          kestry::PrepStopNotice* notice = nullptr)
      : stop_(stop), notice_(notice) {}
  void report(kestry::PrepEvent event) override {
    if (notice_ != nullptr) {
      notice_->observe(event);
      // A second stop signal from here on says what the run has come to have written.
      if (stop_ != nullptr && options_ != nullptr) {
        kestry::StopSignals::use_second_line(
            static_cast<std::size_t>(notice_->second_stop(*options_)));
      }
    }
    if (auto text = kestry::prep_event_log_text(event)) print_err(*text);
  }
  // From here on a second stop signal says the run may have put files into --out; until now it
  // says that nothing there was written or removed.
  void writing_begins() override {
    if (notice_ == nullptr) return;
    notice_->writing_begins();
    if (stop_ != nullptr && options_ != nullptr) {
      kestry::StopSignals::use_second_line(
          static_cast<std::size_t>(notice_->second_stop(*options_)));
    }
  }
  [[nodiscard]] bool stop_requested() const override {
    return stop_ != nullptr && stop_->stop_requested();
  }
  // The stop would wait for a worker that may never go on: the process ends here, as a kill
  // would end it, with its cancelled line; what the run had written is in its journal.
  void stop_overdue(std::string_view stage,
                    const kestry::FrameProgress::Reading& progress) override {
    (void)stage;
    if (notice_ == nullptr || options_ == nullptr) return;
    print_out(fmt::format("CANCELLED: {}\n",
                          notice_->overdue_text(kestry::STOP_STALLED, *options_, progress)));
    std::_Exit(1);
  }
  void set_options(const kestry::PrepOptions& options) { options_ = &options; }

 private:
  const kestry::StopSignals* stop_;
  kestry::PrepStopNotice* notice_;
  const kestry::PrepOptions* options_ = nullptr;
};

// The full path of this program when the system says it, else its bare name.
std::string program_path() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("kestry") : self.string();
}

// Where a trip that wrote nothing left its words, in place of a report page.
constexpr std::string_view TRIP_OUTPUT_INSTEAD =
    "what this run printed (it wrote no kestry-report.html)";

// "{GUARD TRIPPED|CANCELLED|FAILED}: {error}" on standard output, a trip followed by the
// guard's "What to do: " line; the exit code. What the run left in the folder, and what to do
// there, ends the output: on the verdict line, or after a trip's What to do on a line of its
// own, since the guard's remedy is about the export and this about the folder.
int print_failure(const kestry::ToolError& error) {
  const auto* trip = std::get_if<kestry::ToolError::GuardTrip>(&error.value);
  if (trip != nullptr) {
    // A run that wrote nothing wrote no report page: the one in --out, if any, is an earlier
    // run's and says nothing of this trip, which only this run's output tells.
    std::string text =
        fmt::format("GUARD TRIPPED: {}\n{}\n",
                    kestry::format_tool_error_itself(error),
                    error.wrote_nothing ? kestry::guard_what_to_do(trip->guard, TRIP_OUTPUT_INSTEAD)
                                        : kestry::guard_what_to_do(trip->guard));
    if (!error.left_behind.empty()) text += error.left_behind + "\n";
    print_out(text);
    return 2;
  }
  const std::string_view label =
      std::holds_alternative<kestry::ToolError::Cancelled>(error.value) ? "CANCELLED" : "FAILED";
  print_out(fmt::format("{}: {}\n", label, kestry::format_tool_error(error)));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Output into a pipe whose reader has gone (`| head -1`, `| true`) must not end the run: the
  // write fails and the line is dropped.
  std::signal(SIGPIPE, SIG_IGN);
  kestry::keep_freed_memory_for_reuse();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto command = kestry::parse_kestry_arguments(arguments, kestry::PlaceholderWords::Refused);
  if (!command) {
    print_out(command.error() + "\n");
    return 1;
  }
  switch (command->kind) {
    case kestry::KestryCommand::Kind::Help:
      print_out(kestry::kestry_help_text());
      return 0;
    case kestry::KestryCommand::Kind::VerifyHelp:
      print_out(kestry::kestry_verify_help_text());
      return 0;
    case kestry::KestryCommand::Kind::Version:
      print_out(kestry::kestry_version_text());
      return 0;
    case kestry::KestryCommand::Kind::Verify: {
      StderrReporter reporter;
      auto checked =
          kestry::run_recheck(command->package, reporter, kestry::process_environment());
      if (checked) {
        print_out(
            fmt::format("{}: {}\n", kestry::recheck_verdict_text(checked->verdict), checked->text));
        return checked->exit_code();
      }
      return print_failure(checked.error());
    }
    case kestry::KestryCommand::Kind::Prep:
      break;
  }
  // Ctrl-C, SIGTERM and SIGHUP stop the run as the window's stop button does; the first is
  // answered at once with when the run will stop, and a second ends the run with its CANCELLED
  // line on standard output, where every run's last line goes. Made before the run starts any
  // thread.
  kestry::PrepStopNotice notice;
  const kestry::PrepOptions& options = command->options;
  const kestry::StopSignals stop(
      [&notice](int signal) { print_err(notice.text(kestry::stop_signal_name(signal)) + "\n"); },
      [&options](int signal, std::size_t variant) {
        return "CANCELLED: " +
               kestry::second_stop_text(kestry::stop_signal_name(signal),
                                        options,
                                        static_cast<kestry::SecondStop>(variant)) +
               "\n";
      });
  StderrReporter reporter(&stop, &notice);
  reporter.set_options(options);
  auto outcome = kestry::run_prep(options,
                                  kestry::prep_command_line(options, program_path()),
                                  reporter,
                                  kestry::process_environment());
  if (outcome && options.dry_run) {
    print_out(fmt::format("CHECKED: {}. The manifest is {}\n",
                          kestry::CHECKED_TEXT,
                          kestry::display_path(options.out_dir / kestry::MANIFEST_FILE_NAME)));
    return 0;
  }
  if (outcome) {
    print_out(fmt::format("PASS: wrote {} files to {} in {} s; the manifest is {}\n",
                          outcome->files_written,
                          kestry::display_path(options.out_dir),
                          kestry::format_fixed(outcome->seconds, 1),
                          kestry::display_path(options.out_dir / kestry::MANIFEST_FILE_NAME)));
    // Masks asked for and not written do not fail a run, but a package without them is not the
    // one asked for: said where the verdict is read, not only among the progress lines.
    if (outcome->masks_not_written) print_out(*outcome->masks_not_written + ".\n");
    // A log kept apart (2> prep.log) hides the warning; the verdict says it too.
    if (outcome->replaced_package) print_out(*outcome->replaced_package + "\n");
    return 0;
  }
  return print_failure(outcome.error());
}
