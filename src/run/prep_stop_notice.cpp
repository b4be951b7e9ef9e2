#include "run/prep_stop_notice.h"

#include "base/utf8.h"
#include "run/run_prep.h"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

namespace kestry {

void PrepStopNotice::observe(const PrepEvent& event) {
  if (const auto* started = std::get_if<prep_event::StageStarted>(&event)) {
    progress_.store(2 * started->stage, std::memory_order_release);
  } else if (const auto* finished = std::get_if<prep_event::StageFinished>(&event)) {
    progress_.store(2 * finished->stage + 1, std::memory_order_release);
  } else if (const auto* images = std::get_if<prep_event::ImagesDone>(&event)) {
    images_done_.store(images->images, std::memory_order_release);
  }
}

std::string PrepStopNotice::text(std::string_view asked_by) const {
  const int progress = progress_.load(std::memory_order_acquire);
  const std::string again = fmt::format("A second {} ends it at once.", asked_by);
  if (progress < 0) {
    return fmt::format("{}: stopping before the run reads the export. {}", asked_by, again);
  }
  const auto stage = static_cast<std::size_t>(progress / 2);
  if (stage + 1 >= PREP_STAGE_NAMES.size()) {
    return fmt::format(
        "{}: \"{}\" is the run's last stage, so the run finishes it and ends as it would have. "
        "{}",
        asked_by,
        PREP_STAGE_NAMES[stage],
        again);
  }
  if (progress % 2 == 1) {
    return fmt::format("{}: stopping before the run's next stage begins. {}", asked_by, again);
  }
  // The photometric lock, the long step of identifying the CRS, looks for a stop as it scores.
  if (stage == 1) {
    return fmt::format(
        "{}: stopping now: the stage \"{}\" writes nothing and looks for a stop as it runs. {}",
        asked_by,
        PREP_STAGE_NAMES[stage],
        again);
  }
  return fmt::format(
      "{}: stopping once the stage \"{}\" is done: the run looks for a stop only between its "
      "stages, so the files of this stage are finished first. {}",
      asked_by,
      PREP_STAGE_NAMES[stage],
      again);
}

std::string PrepStopNotice::overdue_text(std::chrono::seconds stalled,
                                         const PrepOptions& options,
                                         const FrameProgress::Reading& progress) const {
  const int reached = progress_.load(std::memory_order_acquire);
  const std::size_t stage =
      std::min(static_cast<std::size_t>(std::max(reached, 0) / 2), PREP_STAGE_NAMES.size() - 1);
  // The stage may be slow rather than stuck (a large cloud copied onto a slow disk counts no
  // frames): what is known is the stage, what it was counting, and how long it went quiet.
  const std::string doing =
      progress.job.empty() || progress.total == 0
          ? std::string()
          : fmt::format(" ({}: {} of {} frames done)", progress.job, progress.done, progress.total);
  const std::string ended = fmt::format(
      "cancelled by the operator during \"{}\"{}, which then went {} s without a sign of "
      "progress: a step of it may be slow, or a file it reads or writes may not answer. The run "
      "was ended where it stood, as a kill would end it",
      PREP_STAGE_NAMES[stage],
      doing,
      stalled.count());
  const std::string out = display_path(options.out_dir);
  if (!writing_.load(std::memory_order_acquire)) {
    return fmt::format(
        "{}. It had written nothing: run the same kestry prep again once every file of the "
        "export (and of the raw capture) can be read",
        ended);
  }
  std::string text = fmt::format(
      "{}. Whatever it had written into {} is named there as the files of a run that did not "
      "finish: run the same kestry prep again into {} and it replaces them",
      ended,
      out,
      out);
  // In place the export's own photos changed too: how many carry the tags now.
  if (options.images == ImagesMode::InPlace && !options.dry_run && stage >= 5) {
    const std::string export_dir = display_path(options.export_dir);
    const std::uint64_t images = images_done_.load(std::memory_order_acquire);
    if (stage > 5 || reached == 11) {
      text += fmt::format(
          ". All {} photos of {} carry Kestry's tags, their pixels untouched", images, export_dir);
    } else if (progress.job == "images" && progress.total > 0) {
      text += fmt::format(
          ". {} of the {} photos of {} had been tagged in place, their pixels untouched; the "
          "same run tags the rest",
          progress.done,
          progress.total,
          export_dir);
    } else {
      text += fmt::format(
          ". The photos of {} it had tagged in place keep Kestry's tags, their pixels "
          "untouched; the same run tags the rest",
          export_dir);
    }
  }
  return text;
}

SecondStop PrepStopNotice::second_stop(const PrepOptions& options) const {
  // Whether the run wrote into --out is known as it begins to, not guessed from its stage: the
  // stage that writes first builds the masks before it writes anything, and a trip writes only
  // when no earlier package is there.
  if (!writing_.load(std::memory_order_acquire)) return SecondStop::NothingWritten;
  const int reached = progress_.load(std::memory_order_acquire);
  // The export's photos are tagged in place from the start of the images stage on.
  const bool tagging = options.images == ImagesMode::InPlace && !options.dry_run && reached >= 10;
  return tagging ? SecondStop::PhotosTagged : SecondStop::FilesWritten;
}

std::string second_stop_text(std::string_view asked_by,
                             const PrepOptions& options,
                             SecondStop left) {
  const std::string out = display_path(options.out_dir);
  if (left == SecondStop::NothingWritten) {
    const std::string photos =
        options.images == ImagesMode::InPlace && !options.dry_run
            ? fmt::format(", and the photos of {} are untouched", display_path(options.export_dir))
            : std::string();
    return fmt::format(
        "{} again: ended at once, before the run had written any file: nothing in {} was "
        "written or removed{}. Run the same kestry prep again when you are ready",
        asked_by,
        out,
        photos);
  }
  const std::string in_place =
      left == SecondStop::PhotosTagged
          ? fmt::format(
                "; the photos of {} it had already tagged in place keep their tags, "
                "their pixels untouched, and that run tags the rest",
                display_path(options.export_dir))
          : std::string();
  return fmt::format(
      "{} again: ended at once, without finishing its stage. Each file it had put in {} is "
      "whole, and its record or its journal there names it: run the same kestry prep again into "
      "{} and it replaces them{}",
      asked_by,
      out,
      out,
      in_place);
}

}  // namespace kestry
