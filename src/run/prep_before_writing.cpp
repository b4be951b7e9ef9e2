#include "run/prep_before_writing.h"

#include "emit/expected_frames.h"
#include "georef/identify.h"
#include "manifest/manifest_store.h"
#include "project/load_project.h"
#include "run/another_export.h"
#include "run/export_photo_heads.h"
#include "run/lock_readiness.h"
#include "run/run_prep.h"
#include "tag/images_stage.h"
#include "tag/inplace_export.h"
#include "tag/inplace_guard.h"
#include "tag/taggable_photos.h"
#include "verify/attitude_lock.h"
#include "verify/metashape_txt_proof.h"
#include "verify/verify_report.h"

#include <algorithm>
#include <variant>

namespace kestry {

Result<Project> read_export_before_writing(const PrepOptions& options,
                                           const EnvLookup& env,
                                           const EarlierPackage& earlier) {
  auto loaded = load_project(options.export_dir, options.raw_dir);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const Project& project = *loaded;
  // A folder out taken from the shell's history, or yesterday's command run on today's export
  // copied to the same place, holds another scan's package, which may be its only copy.
  if (auto ok = check_not_another_exports_package(
          earlier, project, options.replace_another_exports_package);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = check_prep_options_for_export(options, project); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // A photo the export's tables list that is not in its camera folder is named first: every
  // later check would stop on it with no more than the system's error.
  if (auto ok = check_export_photos_present(project); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // A photo whose pixel stream cannot be told from its metadata cannot be delivered or proved:
  // refused now, before the stages write anything. A dry run makes every check the run it
  // stands for makes before writing, and refuses as it would.
  if (auto ok = check_export_photo_heads(project); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // What tagging in place would change of a photo besides its tags, and an export the in-place
  // guard protects, are refused now, before the stages write anything; so is a photo no mode
  // that tags can tag.
  if (auto ok =
          check_in_place_guard(read_in_place_guard_env(env), options.images, options.export_dir);
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto ok = check_photos_taggable(project, options.images); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (options.images == ImagesMode::InPlace) {
    if (auto ok = check_photos_for_in_place(project); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  // A photo cut short is refused in every mode; found now, it is refused before the stages
  // write anything, so the same command works once the photo is whole again.
  if (auto ok = check_photos_whole(project); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*loaded);
}

Result<ExportJudged> judge_export_before_writing(Project& project,
                                                 const PrepOptions& options,
                                                 const LockWatch& watch) {
  auto identified = identify_georeference(project, options.crs);
  if (!identified) return std::unexpected(std::move(identified.error()));
  for (GuardVerdict& incoming : identified->verdicts) {
    std::erase_if(project.guards, [&](const GuardVerdict& v) { return v.id == incoming.id; });
    project.guards.push_back(std::move(incoming));
  }
  if (project.guards.size() >= 2) sort_guard_verdicts(project.guards);
  ExportJudged judged{std::move(identified->georeference), std::nullopt};
  // The photometric lock reads nothing but the export, so it is judged here, before anything is
  // written: a G7 trip then takes the trip road like any other, leaving the export's photos and
  // a package already in --out as they were, and a lock that cannot run is refused, in every
  // mode. A guard that tripped already ends the run on the trip road: the lock is not judged for
  // it.
  const bool tripped = std::any_of(project.guards.begin(), project.guards.end(), [](const auto& v) {
    return v.status == GuardStatus::Trip && v.id != Guard::G1NullIsland;
  });
  if (tripped) return judged;
  judged.lock.emplace(run_photometric_lock(project, watch));
  if (watch.stop_requested && watch.stop_requested()) {
    return fail(ToolError::Cancelled{std::string(PREP_STAGE_NAMES[1])});
  }
  if (!*judged.lock) return std::unexpected(lock_cannot_run(project, judged.lock->error()));
  std::erase_if(project.guards,
                [](const GuardVerdict& v) { return v.id == Guard::G7AttitudeLock; });
  project.guards.push_back(attitude_lock_verdict(**judged.lock));
  sort_guard_verdicts(project.guards);
  return judged;
}

namespace {

// How the run's last line says an error, as the command line prints it.
std::string ends_with(const ToolError& error) {
  if (std::holds_alternative<ToolError::GuardTrip>(error.value)) {
    return "kestry prep ends GUARD TRIPPED: " + format_tool_error_itself(error);
  }
  return "kestry prep ends FAILED: " + format_tool_error(error);
}

}  // namespace

std::optional<std::string> prep_refusal_before_writing(const PrepOptions& options,
                                                       const EnvLookup& env) {
  if (auto ok = check_prep_options(options); !ok) return ends_with(ok.error());
  if (auto ok = check_run_paths(options); !ok) return ends_with(ok.error());
  // What --out holds is looked at by size alone: the re-check that asks has read the package
  // already, and a run into a folder that holds a file changed since is offered into a fresh one.
  auto earlier = find_earlier_package(options, EarlierCheck::Sizes);
  if (!earlier) return ends_with(earlier.error());
  auto project = read_export_before_writing(options, env, *earlier);
  if (!project) return ends_with(project.error());
  auto judged = judge_export_before_writing(*project, options, LockWatch{});
  if (!judged) return ends_with(judged.error());
  // A tripped guard ends the run GUARD TRIPPED, G1 too, which lets the package be written first.
  for (const GuardVerdict& verdict : project->guards) {
    if (verdict.status != GuardStatus::Trip) continue;
    return ends_with(ToolError{
        ToolError::GuardTrip{verdict.id, verdict.message, verdict.value, verdict.threshold}});
  }
  // The run's own check proves CoPre's Metashape.txt against the .PosC it read, which no package
  // it writes can mend.
  VerifyReport proved;
  fold_metashape_txt(
      proved,
      check_metashape_txt(build_expected_frames(*project, options, &judged->georeference), {}));
  if (!proved.failures.empty()) {
    return "kestry prep ends FAILED, its own check failing the package it writes: " +
           proved.failures.front();
  }
  return std::nullopt;
}

}  // namespace kestry
