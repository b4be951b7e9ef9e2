/*
 * Passes events through a queue that one mutex guards, counting live senders and flagging the
 * receiver's end so that each side can tell when the other has gone.
 */
#include "runner/run_channel.h"

#include <utility>

namespace kestry {

RunSender::RunSender(std::shared_ptr<run_channel_detail::State> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

RunSender::RunSender(const RunSender& other) : RunSender(other.state_) {}

// The count stays as it is: the moved-from sender is left with a null state, so its destructor
// takes nothing off and its send returns false.
RunSender::RunSender(RunSender&& other) noexcept : state_(std::move(other.state_)) {}

RunSender::~RunSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  --state_->senders;
}

bool RunSender::send(RunEvent event) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->receiver_gone) return false;
  state_->queue.push_back(std::move(event));
  return true;
}

RunReceiver::RunReceiver(std::shared_ptr<run_channel_detail::State> state)
    : state_(std::move(state)) {}

RunReceiver::~RunReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
  // What nobody will read goes now, not when the last sender lets go.
  state_->queue.clear();
}

RunReceiver::Received RunReceiver::try_receive() {
  std::lock_guard lock(state_->mutex);
  // The queue is looked at before the count, so events left by senders that are already gone still
  // come out; Closed means both empty and senderless.
  if (!state_->queue.empty()) {
    Received received{Status::Received, std::move(state_->queue.front())};
    state_->queue.pop_front();
    return received;
  }
  return {state_->senders == 0 ? Status::Closed : Status::Empty, std::nullopt};
}

RunChannel make_run_channel() {
  auto state = std::make_shared<run_channel_detail::State>();
  return RunChannel{RunSender(state), RunReceiver(state)};
}

}  // namespace kestry
