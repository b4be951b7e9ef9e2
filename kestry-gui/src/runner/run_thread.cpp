/*
 * Starts a run on a detached worker thread and works out the size of that thread's stack.
 * spawn_run sets up channel, stop flag and log, lets the caller's maker wrap them into a body, and
 * passes that to spawn_detached, which hands it to thread_entry in a heap block. Nobody joins the
 * thread: its events come back over the channel, and the shared stop flag is how it is asked to
 * end. The caller gets a handle even if no thread starts.
 */
#include "runner/run_thread.h"

#include "runner/session_log.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <pthread.h>

namespace kestry {
namespace {

// pthread_create passes a single pointer, so name and body travel together in one heap block.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  // A name longer than the system's 15 bytes is refused; the run goes on unnamed then.
  (void)pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}

}  // namespace

std::size_t process_run_stack_size(const EnvLookup& env) {
  static std::once_flag once;
  static std::size_t size = DEFAULT_RUN_STACK_BYTES;
  // The first caller's environment decides for the whole process; later ones are ignored. An empty
  // env counts as an unset variable.
  std::call_once(once, [&] { size = run_stack_size(env ? env("RUST_MIN_STACK") : std::nullopt); });
  return size;
}

std::size_t run_stack_size(const std::optional<std::string>& value) {
  if (!value) return DEFAULT_RUN_STACK_BYTES;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return DEFAULT_RUN_STACK_BYTES;
  for (char c : digits) {
    if (c < '0' || c > '9') return DEFAULT_RUN_STACK_BYTES;
  }
  std::size_t size = 0;
  // With digits only, what is left to fail is a number too large for size_t. A plain "0" gets
  // through as 0 and is raised to the system's minimum in spawn_detached.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  if (error != std::errc() || end != digits.data() + digits.size()) return DEFAULT_RUN_STACK_BYTES;
  return size;
}

std::expected<void, std::string> spawn_detached(const char* name,
                                                std::function<void()> body,
                                                std::size_t stack_bytes) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) {
    return std::unexpected(os_error_text(std::error_code(error, std::generic_category())));
  }
  // The system's own minimum wins over a smaller request; the stack is reserved, not committed.
  const std::size_t stack = std::max(stack_bytes, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  int error = pthread_attr_setstacksize(&attributes, stack);
  if (error == 0) error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // owned keeps the block until the thread exists, so after a failure it frees the unrun body
  // here. After a success the worker may already have deleted the block; release lets go of the
  // pointer without touching it.
  auto owned = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, thread_entry, owned.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    return std::unexpected(os_error_text(std::error_code(error, std::generic_category())));
  }
  (void)owned.release();  // the thread owns it now
  return {};
}

ActiveRun spawn_run(const RunSpawn& spawn, const RunBodyMaker& make_body) {
  RunChannel channel = make_run_channel();
  StopFlag stop = make_stop_flag();
  RunLog log = open_run_log(spawn.out_dir, spawn.command_line, spawn.kind, spawn.env, spawn.timestamp);
  // The first sender moves into the body, which is dropped when the thread cannot start, so a
  // second one is needed to report that.
  RunSender keep = channel.sender;
  std::function<void()> body = make_body(RunLink{std::move(channel.sender), std::move(log), stop, spawn.redraw});
  const auto started = std::chrono::steady_clock::now();
  const std::size_t stack = spawn.stack_bytes ? *spawn.stack_bytes : process_run_stack_size(spawn.env);
  if (auto spawned = spawn_detached(spawn.thread_name, std::move(body), stack); !spawned) {
    (void)keep.send(run_event::Finished{
        "the run thread could not be started: " + spawned.error(), 0.0, 1, RunOutcome::Failed});
  }
  auto handle = std::make_unique<ChannelRun>(std::move(channel.receiver),
                                             started,
                                             spawn.out_dir,
                                             std::move(stop),
                                             session_log_path(spawn.env));
  return ActiveRun{std::chrono::steady_clock::now(), std::move(handle), spawn.kind};
}

}  // namespace kestry
