#include "app/folder_check_worker.h"

#include "app/export_refusal.h"
#include "app/start_checks.h"
#include "base/platform.h"
#include "base/utf8.h"

#include <atomic>
#include <charconv>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace kestry {
namespace {

void run_on_own_thread(std::function<void()> task) {
  try {
    std::thread(task).detach();
  } catch (const std::system_error&) {
    // No thread to be had: check here, once, rather than never.
    task();
  }
}

std::atomic<int> judgements{0};

// The package of the folder in's export that a Prep folder out holds (the verdict that says a
// run there replaces what an earlier run wrote, the folder in that package's export): one its
// run finished (records_a_package).
std::optional<PackageThere> package_there(const OutVerdict& verdict,
                                          const std::string& folder_out) {
  if (verdict.number != REPLACED_PACKAGE_VERDICT) return std::nullopt;
  auto origin = package_origin(path_from_utf8(trim_white_space(folder_out)));
  if (!origin) return std::nullopt;
  if (!records_a_package(origin->record)) return std::nullopt;
  PackageMadeWith made = package_made_with(origin->record, origin->package);
  return PackageThere{std::move(*origin), std::move(made)};
}

}  // namespace

int judgements_in_flight() { return judgements.load(); }

void count_judgement(int step) { judgements += step; }

FolderCheckOutcome check_folders(Job job,
                                 const std::string& folder_in,
                                 const std::string& folder_out) {
  FolderCheckOutcome outcome;
  const std::string_view in = trim_white_space(folder_in);
  if (!in.empty()) outcome.classification = classify_folder(path_from_utf8(in));
  // An export with photos and a cloud that a package run would still refuse says so before
  // Start is pressed, not once the run has been started.
  if (job == Job::Prep && outcome.classification) {
    auto* found = std::get_if<FolderVerdict::FoundHere>(&outcome.classification->value);
    if (found != nullptr && found->kind == FolderKind::PhotoExport &&
        found->contents.photos.value_or(0) != 0 && found->contents.lidar_files.value_or(0) != 0) {
      found->contents.refusal = photo_export_refusal(path_from_utf8(in));
    }
  }
  outcome.out = screen_out_verdict(job, folder_in, folder_out);
  outcome.out_refusal = start_out_refusal(job, folder_in, folder_out);
  if (job == Job::Prep && !in.empty()) outcome.package = package_there(outcome.out, folder_out);
  return outcome;
}

std::optional<std::chrono::milliseconds> folder_check_delay(const EnvLookup& env) {
  const std::optional<std::string> text = env(FOLDER_CHECK_DELAY_VARIABLE);
  if (!text) return std::nullopt;
  unsigned milliseconds = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, milliseconds);
  if (error != std::errc() || stop != end || milliseconds == 0) return std::nullopt;
  return std::chrono::milliseconds(milliseconds);
}

TaskRunner own_thread_runner() { return run_on_own_thread; }

TaskRunner delayed_runner(TaskRunner runner, std::chrono::milliseconds delay) {
  return [runner = std::move(runner), delay](std::function<void()> task) {
    runner([delay, task = std::move(task)] {
      std::this_thread::sleep_for(delay);
      task();
    });
  };
}

FolderCheckWorker::FolderCheckWorker() : FolderCheckWorker(check_folders, run_on_own_thread) {}

FolderCheckWorker::FolderCheckWorker(FolderCheck check)
    : FolderCheckWorker(std::move(check), run_on_own_thread) {}

FolderCheckWorker::FolderCheckWorker(FolderCheck check, TaskRunner runner)
    : check_(std::move(check)), judgement_(std::move(runner)) {}

void FolderCheckWorker::start(const std::string& key,
                              Job job,
                              std::string folder_in,
                              std::string folder_out,
                              std::function<void()> wake) {
  judgement_.start(
      key,
      [check = check_, job, in = std::move(folder_in), out = std::move(folder_out)] {
        return check(job, in, out);
      },
      std::move(wake));
}

}  // namespace kestry
