#pragma once

// The window's judgements of folders and codes run off its thread: a folder on a slow or lost
// network share, a capture's day-long GNSS log or a search of PROJ's database must never freeze
// a frame. Each judgement is made once per settled key; one whose key has gone stale finishes
// unseen, and its outcome is never shown for other inputs.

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
#include <utility>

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

// For the window's tests: holds every judgement of a folder or a code back by this many
// milliseconds, as a slow disk or network share does, so that a test which reads the screen
// before the judgement is made fails on any machine instead of on slow ones only. Read only
// when set.
inline constexpr const char* FOLDER_CHECK_DELAY_VARIABLE = "KESTRY_TEST_FOLDER_CHECK_DELAY_MS";

// The delay the variable asks for; none when it is unset, empty, zero or not a whole number.
[[nodiscard]] std::optional<std::chrono::milliseconds> folder_check_delay(const EnvLookup& env);

// Runs a task somewhere else.
using TaskRunner = std::function<void(std::function<void()>)>;
// Each task on a detached thread of its own; where no thread can be had, at once.
[[nodiscard]] TaskRunner own_thread_runner();
// `runner`, each task first sleeping for `delay` on the thread it runs on.
[[nodiscard]] TaskRunner delayed_runner(TaskRunner runner, std::chrono::milliseconds delay);

// How many of the window's judgements are being made now, those forgotten included: the
// process ends without tearing down what they use while any is.
[[nodiscard]] int judgements_in_flight();
// Counts a judgement begun (+1) or ended (-1).
void count_judgement(int step);

// One judgement made off the window's thread for the inputs on show, named by their key: its
// outcome is taken only for that key, once, and a judgement started for other inputs is
// forgotten, finishing unseen.
template <class Outcome>
class KeyedJudgement {
 public:
  KeyedJudgement() : KeyedJudgement(own_thread_runner()) {}
  explicit KeyedJudgement(TaskRunner runner) : runner_(std::move(runner)) {}

  // Starts `judge` for `key` unless it has been started for that key already; `wake` is called
  // from the judging thread once the outcome is there.
  void start(const std::string& key, std::function<Outcome()> judge, std::function<void()> wake) {
    if (started_key_ == key) return;
    forget();
    auto shared = std::make_shared<Shared>();
    shared->wake = std::move(wake);
    shared_ = shared;
    started_key_ = key;
    count_judgement(1);
    runner_([shared, judge = std::move(judge)] {
      Outcome outcome = judge();
      {
        std::lock_guard lock(shared->mutex);
        shared->outcome = std::move(outcome);
        if (shared->wake) shared->wake();
      }
      count_judgement(-1);
    });
  }
  // The outcome of the judgement of `key`, once, when it is made.
  [[nodiscard]] std::optional<Outcome> take(const std::string& key) {
    if (!shared_ || started_key_ != key) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    std::optional<Outcome> outcome = std::move(shared_->outcome);
    shared_->outcome.reset();
    return outcome;
  }
  // Whether a judgement was started for `key`.
  [[nodiscard]] bool started(const std::string& key) const { return started_key_ == key; }
  // Lets the judgement in flight finish unseen: it wakes nobody after this returns.
  void forget() {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      shared_->wake = nullptr;
    }
    shared_.reset();
    started_key_.clear();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::optional<Outcome> outcome;
    std::function<void()> wake;
  };
  TaskRunner runner_;
  std::shared_ptr<Shared> shared_;
  std::string started_key_;
};

// The job screen's folder checks, one check_folders for each settled key.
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
  [[nodiscard]] std::optional<FolderCheckOutcome> take(const std::string& key) {
    return judgement_.take(key);
  }
  // Whether checks were started for `key`.
  [[nodiscard]] bool started(const std::string& key) const { return judgement_.started(key); }
  // Lets the check in flight finish unseen: it wakes nobody after this returns.
  void forget() { judgement_.forget(); }

 private:
  FolderCheck check_;
  KeyedJudgement<FolderCheckOutcome> judgement_;
};

}  // namespace kestry
