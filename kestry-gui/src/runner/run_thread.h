#pragma once

// One named, detached worker thread per run, and the spawn every starter follows: channel,
// stop flag, run log, sink, thread, handle.

#include "base/platform.h"
#include "runner/run_handle.h"
#include "runner/run_sinks.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

inline constexpr std::size_t DEFAULT_RUN_STACK_BYTES = 2 * 1024 * 1024;

// The stack size of a run thread from the minimum-stack variable's value: a decimal byte
// count (digits, one optional leading "+"), else 2 MiB.
[[nodiscard]] std::size_t run_stack_size(const std::optional<std::string>& value);

// The stack size of the process's run threads: RUST_MIN_STACK read at the first call, kept.
[[nodiscard]] std::size_t process_run_stack_size(const EnvLookup& env);

// Starts a detached thread named `name` with a stack of `stack_bytes` (reserved, not
// committed) running `body`. On failure the body is dropped unrun and the system's error text
// comes back.
[[nodiscard]] std::expected<void, std::string> spawn_detached(const char* name,
                                                              std::function<void()> body,
                                                              std::size_t stack_bytes);

// What every starter hands to the spawn.
struct RunSpawn {
  std::filesystem::path out_dir;
  std::string command_line;
  RunKind kind = RunKind::Prep;
  const char* thread_name = "kestry-run";
  EnvLookup env;
  std::function<void()> redraw;
  std::function<std::string()> timestamp;  // empty: the UTC clock
  std::optional<std::size_t> stack_bytes;   // none: process_run_stack_size
};

// Builds the worker body from the run's link (the job record moves into it).
using RunBodyMaker = std::function<std::function<void()>(RunLink link)>;

// The spawn: channel and stop flag, the run log opened (folder created, header written), the
// body built and started on its thread. A thread that cannot start becomes a Finished on the
// channel, so the window learns of it from its first poll like any other failed run.
[[nodiscard]] ActiveRun spawn_run(const RunSpawn& spawn, const RunBodyMaker& make_body);

}  // namespace kestry
