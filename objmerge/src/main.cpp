// objmerge: the tile merger's command line, a thin shell over the library.
#include "args.h"
#include "base/engine_sink.h"
#include "merge_error.h"
#include "run.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Set by the signal handler and read by the threads that rewrite tiles: a lock-free atomic is
// safe for both.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int) { g_stop.store(true, std::memory_order_relaxed); }

void write_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// Every line on standard error except the closing status line, which is the result.
class StdioSink final : public kestry::EngineSink {
 public:
  void emit_line(std::string_view text, bool is_error) override {
    write_line(is_error ? stderr : stdout, text);
  }
  bool stop_requested() const override { return g_stop.load(std::memory_order_relaxed); }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (objmerge::merge_version_requested(args)) {
    const std::string version = objmerge::merge_version_text();
    std::fwrite(version.data(), 1, version.size(), stdout);
    return 0;
  }
  auto parsed = objmerge::parse_merge_args(args);
  if (!parsed) {
    std::string message = objmerge::merge_error_message(parsed.error());
    if (!message.empty() && message.back() == '\n') message.pop_back();
    write_line(stderr, message);
    // 2 for a command line that cannot be run as written, 1 for a file that cannot be read.
    return std::holds_alternative<objmerge::MergeError::Message>(parsed.error().value) ? 2 : 1;
  }
  if (std::holds_alternative<objmerge::HelpRequested>(*parsed)) {
    const std::string help = objmerge::merge_help_text();
    std::fwrite(help.data(), 1, help.size(), stdout);
    return 0;
  }
  // Ctrl-C or a termination request stops the merge at its next check, which removes the
  // part-written file instead of leaving it behind. A second one ends the process at once.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  StdioSink sink;
  auto result = objmerge::run_merge(std::get<objmerge::MergeArgs>(*parsed), sink);
  if (!result) {
    write_line(stderr, objmerge::merge_error_message(result.error()));
    return 1;
  }
  return 0;
}
