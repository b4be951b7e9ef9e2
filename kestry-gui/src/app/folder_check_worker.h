#pragma once

// The job screen's folder checks run off the window's thread: a folder on a slow or lost
// network share must never freeze a frame. One check runs per settled key; a check whose key
// has gone stale finishes unseen.

#include "app/folder_recognition.h"
#include "app/job.h"
#include "app/output_folders.h"
#include "base/platform.h"
#include "run/package_choices.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestry {

// A finished package of the folder in's export in the Prep folder out, which Make the package
// replaces: its manifest, and what it was made with, for the form to be compared with.
struct PackageThere {
  PackageOrigin origin;
  PackageMadeWith made;
};

struct FolderCheckOutcome {
  std::optional<FolderVerdict> classification;  // none when the folder in is empty
  OutVerdict out;
  std::optional<std::string> out_refusal;  // the job's starter would refuse the folder out
  std::optional<PackageThere> package = std::nullopt;
};

// Recognises the trimmed folder in (when not empty) and judges the folder out, for the screen
// and as the job's starter will; for Prep, a photo export with photos and a cloud also carries
// what a package run would refuse in it, and a package of that export in the folder out what it
// was made with.
[[nodiscard]] FolderCheckOutcome check_folders(Job job,
                                               const std::string& folder_in,
                                               const std::string& folder_out);

using FolderCheck = std::function<FolderCheckOutcome(Job, const std::string&, const std::string&)>;

// For the window's tests: holds every folder check back by this many milliseconds, as a slow
// disk or network share does, so that a test which reads the screen before the check is done
// fails on any machine instead of on slow ones only. Read only when set.
inline constexpr const char* FOLDER_CHECK_DELAY_VARIABLE = "KESTRY_TEST_FOLDER_CHECK_DELAY_MS";

// The delay the variable asks for; none when it is unset, empty, zero or not a whole number.
[[nodiscard]] std::optional<std::chrono::milliseconds> folder_check_delay(const EnvLookup& env);
// check_folders, once the checking thread has slept for `delay`.
[[nodiscard]] FolderCheck delayed_folder_check(std::chrono::milliseconds delay);
// Runs a task somewhere else; the real one starts a detached thread.
using TaskRunner = std::function<void(std::function<void()>)>;

class FolderCheckWorker {
 public:
  FolderCheckWorker();  // check_folders on a thread of its own per check
  explicit FolderCheckWorker(FolderCheck check);  // on a thread of its own per check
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
