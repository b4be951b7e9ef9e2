#pragma once

// The job screen's folder checks run off the window's thread: a folder on a slow or lost
// network share must never freeze a frame. One check runs per settled key; a check whose key
// has gone stale finishes unseen.

#include "app/folder_recognition.h"
#include "app/job.h"
#include "app/output_folders.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestry {

struct FolderCheckOutcome {
  std::optional<FolderVerdict> classification;  // none when the folder in is empty
  OutVerdict out;
  std::optional<std::string> out_refusal;  // the job's starter would refuse the folder out

  friend bool operator==(const FolderCheckOutcome&, const FolderCheckOutcome&) = default;
};

// Recognises the trimmed folder in (when not empty) and judges the folder out, for the screen
// and as the job's starter will.
[[nodiscard]] FolderCheckOutcome check_folders(Job job,
                                               const std::string& folder_in,
                                               const std::string& folder_out);

using FolderCheck = std::function<FolderCheckOutcome(Job, const std::string&, const std::string&)>;
// Runs a task somewhere else; the real one starts a detached thread.
using TaskRunner = std::function<void(std::function<void()>)>;

class FolderCheckWorker {
 public:
  FolderCheckWorker();  // check_folders on a thread of its own per check
  FolderCheckWorker(FolderCheck check, TaskRunner runner);

  // Starts the checks of `key` unless they have been started for it already; `wake` is called
  // from the checking thread when the outcome is there.
  void start(const std::string& key,
             Job job,
             std::string folder_in,
             std::string folder_out,
             std::function<void()> wake);
  // The outcome of the checks of `key`, once, when they have finished.
  [[nodiscard]] std::optional<FolderCheckOutcome> take(const std::string& key);
  // Whether checks were started for `key`.
  [[nodiscard]] bool started(const std::string& key) const { return started_key_ == key; }
  // Lets the check in flight finish unseen: it wakes nobody after this returns.
  void forget();

 private:
  struct Shared {
    std::mutex mutex;
    std::optional<FolderCheckOutcome> outcome;
    std::function<void()> wake;
  };
  FolderCheck check_;
  TaskRunner runner_;
  std::shared_ptr<Shared> shared_;
  std::string started_key_;
};

}  // namespace kestry
