#pragma once

// The run's channel: unbounded, any number of senders (the worker, a pool thread working for
// it), one receiver (the window). Receiving never waits, and tells "nothing yet" from "nothing
// ever again" (every sender gone).

#include "runner/run_event.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace kestry {

namespace run_channel_detail {
struct State {
  std::mutex mutex;
  std::deque<RunEvent> queue;
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace run_channel_detail

class RunSender {
 public:
  explicit RunSender(std::shared_ptr<run_channel_detail::State> state);
  RunSender(const RunSender& other);
  RunSender(RunSender&& other) noexcept;
  RunSender& operator=(const RunSender&) = delete;
  RunSender& operator=(RunSender&&) = delete;
  ~RunSender();

  // False when the receiver is gone; the event is then dropped.
  bool send(RunEvent event) const;

 private:
  std::shared_ptr<run_channel_detail::State> state_;
};

class RunReceiver {
 public:
  explicit RunReceiver(std::shared_ptr<run_channel_detail::State> state);
  RunReceiver(RunReceiver&&) noexcept = default;
  RunReceiver& operator=(RunReceiver&&) noexcept = default;
  RunReceiver(const RunReceiver&) = delete;
  RunReceiver& operator=(const RunReceiver&) = delete;
  ~RunReceiver();

  enum class Status { Received, Empty, Closed };
  struct Received {
    Status status = Status::Empty;
    std::optional<RunEvent> event;  // with Received only
  };
  [[nodiscard]] Received try_receive();

 private:
  std::shared_ptr<run_channel_detail::State> state_;
};

struct RunChannel {
  RunSender sender;
  RunReceiver receiver;
};

[[nodiscard]] RunChannel make_run_channel();

}  // namespace kestry
