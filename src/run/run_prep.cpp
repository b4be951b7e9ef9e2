#include "run/run_prep.h"

#include "base/number_text.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/shelf.h"
#include "base/shell_word.h"
#include "base/utf8.h"
#include "base/version.h"
#include "base/write_journal.h"
#include "emit/emit.h"
#include "emit/readback.h"
#include "emit/readme.h"
#include "georef/frame_values.h"
#include "georef/identify.h"
#include "georef/table_miss.h"
#include "manifest/files_written.h"
#include "manifest/manifest.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_store.h"
#include "manifest/verification_json.h"
#include "mask/mask_section.h"
#include "mask/masks.h"
#include "project/export_files.h"
#include "project/input_digest.h"
#include "run/another_export.h"
#include "run/dry_run_files.h"
#include "run/earlier_package.h"
#include "run/heartbeat.h"
#include "run/manifest_assembly.h"
#include "run/manifest_sections.h"
#include "run/package_choices.h"
#include "run/prep_before_writing.h"
#include "run/run_folder_state.h"
#include "run/run_folders.h"
#include "run/run_record.h"
#include "run/trip_package.h"
#include "surface/surface_package.h"
#include "tag/images_stage.h"
#include "tag/inplace_export.h"
#include "verify/check_points.h"
#include "verify/leftover_files.h"
#include "verify/photometric.h"
#include "verify/recheck.h"
#include "verify/report_html.h"
#include "verify/verify_outputs.h"
#include "verify/verify_report.h"
#include "verify/verify_stage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

namespace kestry {

namespace {

using Clock = std::chrono::steady_clock;

void line(PrepReporter& reporter, std::string text) {
  reporter.report(prep_event::Line{std::move(text)});
}

// One Verdict event per verdict, in order.
void send_guard_verdicts(const std::vector<GuardVerdict>& verdicts, PrepReporter& reporter) {
  for (const GuardVerdict& verdict : verdicts) reporter.report(prep_event::Verdict{verdict});
}

std::string_view status_word(GuardStatus status) {
  switch (status) {
    case GuardStatus::Pass:
      return "PASS";
    case GuardStatus::Warn:
      return "WARN";
    case GuardStatus::Trip:
      return "TRIP";
  }
  return "TRIP";
}

// A verdict as the run's guard list shows it: its figures, then its message.
void guard_lines(PrepReporter& reporter, const GuardVerdict& verdict) {
  line(reporter,
       fmt::format("  [{}] {} = {} {} (threshold {})",
                   status_word(verdict.status),
                   format_guard(verdict.id),
                   format_fixed(verdict.value, 6),
                   verdict.unit_label,
                   format_fixed(verdict.threshold, 6)));
  line(reporter, fmt::format("         {}", verdict.message));
}

ToolError guard_trip(const GuardVerdict& verdict) {
  return ToolError{
      ToolError::GuardTrip{verdict.id, verdict.message, verdict.value, verdict.threshold}};
}

const GuardVerdict* first_trip(const std::vector<GuardVerdict>& verdicts, bool skip_null_island) {
  for (const GuardVerdict& verdict : verdicts) {
    if (verdict.status != GuardStatus::Trip) continue;
    if (skip_null_island && verdict.id == Guard::G1NullIsland) continue;
    return &verdict;
  }
  return nullptr;
}

std::string utc_now_stamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return format_utc_stamp(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// The stop check and StageStarted of a stage; Cancelled naming it when a stop was asked for.
Result<Clock::time_point> begin_stage(PrepReporter& reporter, std::uint8_t stage) {
  if (reporter.stop_requested()) {
    return fail(ToolError::Cancelled{std::string(PREP_STAGE_NAMES[stage])});
  }
  reporter.report(prep_event::StageStarted{stage});
  return Clock::now();
}

// What the folder's manifest records, when it is a regular file Kestry reads.
std::optional<Manifest> folder_manifest(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / MANIFEST_FILE_NAME;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
    return std::nullopt;
  }
  auto text = read_file_bytes(path);
  if (!text) return std::nullopt;
  auto manifest = read_manifest_json(*text);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace

std::string format_utc_stamp(std::int64_t seconds_since_epoch) {
  if (seconds_since_epoch < 0) seconds_since_epoch = 0;
  const std::chrono::sys_seconds t{std::chrono::seconds{seconds_since_epoch}};
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z",
                     static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()),
                     hms.hours().count(),
                     hms.minutes().count(),
                     hms.seconds().count());
}

namespace {

// A folder the manifest records by its full path, whose name in that path has no UTF-8
// spelling: the manifest is UTF-8 text and cannot record it, so the folder has to be renamed.
// `option` is the option that gave it; `what` says which folder it is.
Result<void> check_recorded_folder(const std::filesystem::path& given,
                                   std::string_view option,
                                   std::string_view what) {
  const std::filesystem::path full = absolute_lexically(given);
  if (path_to_utf8(full)) return {};
  std::filesystem::path named;
  for (const std::filesystem::path& part : full) {
    named /= part;
    if (!path_to_utf8(part)) break;
  }
  return fail(ToolError::Refused{fmt::format(
      "{} {}: the name of the folder {} is not valid UTF-8 (each byte that is not is shown as "
      "U+FFFD), and the package's manifest, which is UTF-8 text, records the full path of {} "
      "and cannot record that name. Rename that folder to a name that is valid UTF-8, then run "
      "kestry prep again",
      option,
      quote_text(display_path(given)),
      named == full ? std::string("itself") : quote_text(display_path(named)),
      what)});
}

}  // namespace

Result<void> check_run_paths(const PrepOptions& options) {
  if (auto ok = check_recorded_folder(options.export_dir, "the export", "the export"); !ok) {
    return ok;
  }
  // The package names its own folder in the manifest, the README and the scripts, all UTF-8
  // text; a path with no UTF-8 spelling cannot be named there.
  if (const std::filesystem::path out = absolute_lexically(options.out_dir); !path_to_utf8(out)) {
    return fail(ToolError::Refused{fmt::format(
        "--out {}: the output folder's full path {} is not valid UTF-8, and the package names "
        "it in its manifest, README and scripts, which are UTF-8 text. Choose an output folder "
        "whose full path is valid UTF-8",
        quote_text(display_path(options.out_dir)),
        quote_text(display_path(out)))});
  }
  if (options.raw_dir) {
    if (auto ok = check_recorded_folder(*options.raw_dir, "--raw", "the raw capture"); !ok) {
      return ok;
    }
  }
  const std::filesystem::path export_dir = resolve_path(options.export_dir);
  const std::filesystem::path out_dir = resolve_path(options.out_dir);
  if (!export_dir.empty() && !out_dir.empty() && path_starts_with(out_dir, export_dir)) {
    return fail(ToolError::Refused{fmt::format(
        "--out {} is the export folder or lies inside it: Kestry never writes inside the export "
        "it reads. Choose an output folder outside {}",
        display_path(options.out_dir),
        display_path(options.export_dir))});
  }
  // A dry run writes its own manifest, verify/ and report; over a finished package they would
  // replace the record of the run that delivered it. A full run may re-run into its package,
  // and a dry run into an earlier dry run's folder, whose files are only its check's, or into
  // the record of a run a guard stopped, which holds nothing but what a dry run writes again.
  // Any entry under the manifest's name counts, a dangling link too.
  std::error_code ec;
  if (options.dry_run && std::filesystem::exists(std::filesystem::symlink_status(
                             options.out_dir / MANIFEST_FILE_NAME, ec))) {
    const std::optional<Manifest> there = folder_manifest(options.out_dir);
    if (!there || !(there->run_options.dry_run || is_trip_record(*there))) {
      // A run's record marked unfinished is what the next full run into the folder needs to
      // tell that run's files from anyone else's.
      const bool unfinished = there && there->run_finished == false;
      return fail(ToolError::Refused{fmt::format(
          "--out {} already holds {}, and --dry-run writes its own manifest there, replacing {}. "
          "Pick an empty or new folder for the dry run's --out",
          display_path(options.out_dir),
          MANIFEST_FILE_NAME,
          unfinished ? "the record of a run that did not finish there, which the next full run "
                       "into the folder needs to replace that run's files"
                     : "the finished package's")});
    }
  }
  // An export whose photos cannot be rewritten is refused before --out is made.
  if (options.images == ImagesMode::InPlace) {
    if (auto ok = check_export_writable(options.export_dir); !ok) return ok;
  }
  return check_out_folder(options);
}

namespace {

template <class T>
std::unexpected<ToolError> error_of(Result<T>& result) {
  return std::unexpected(std::move(result.error()));
}

// One run through its stages with the run's folders held: the data each step hands the next,
// and the steps, in the order run() takes them.
class PrepDriver {
 public:
  PrepDriver(const PrepOptions& options,
             std::string_view invocation,
             HeartbeatReporter& reporter,
             const EnvLookup& env,
             const HeldFolders& held,
             const EarlierPackage& earlier,
             Clock::time_point run_started,
             RunWrites& writes)
      : options_(options),
        invocation_(invocation),
        reporter_(reporter),
        env_(env),
        held_(held),
        earlier_(earlier),
        run_started_(run_started),
        writes_(writes) {}

  Result<PrepOutcome> run();

 private:
  // The stop check and the stage's events around `step`.
  template <class Step>
  Result<void> in_stage(std::uint8_t stage, Step&& step) {
    auto started = begin_stage(reporter_, stage);
    if (!started) return error_of(started);
    if (auto done = step(); !done) return done;
    report_stage_done(reporter_, stage, *started);
    return {};
  }

  Result<void> read_export();
  Result<void> identify_crs();
  void show_stamp_and_guards();
  Result<PrepOutcome> trip_road(const GuardVerdict& verdict);
  bool holds_earlier_package() const { return writes_.holds_earlier_package(); }
  Result<PrepOutcome> leave_earlier_package(const GuardVerdict& verdict);
  [[nodiscard]] std::string earlier_package_after_trip_text() const;
  void show_georeference();
  Result<void> build_surface();
  Result<void> build_masks();
  void say_replaced_choices();
  Result<void> store_first_record();
  Result<void> write_surface_and_masks();
  Result<void> assemble_manifest();
  Result<void> record_progress();
  Result<void> write_sidecars();
  Result<void> write_images();
  Result<void> remove_earlier_files();
  Result<void> verify();
  Result<void> finish();
  Result<PrepOutcome> conclude();

  EmitContext context() const {
    return EmitContext{*project_,
                       *georeference_,
                       options_,
                       stamp_,
                       options_.masks == MasksMode::None ? nullptr : &*masks_,
                       surface()};
  }
  const Surface* surface() const { return surface_ ? &*surface_ : nullptr; }
  Manifest& manifest() { return *writes_.manifest; }
  const ImagesSection* images_section() {
    return manifest().images ? &*manifest().images : nullptr;
  }
  void line(std::string text) { reporter_.report(prep_event::Line{std::move(text)}); }

  const PrepOptions& options_;
  std::string_view invocation_;
  HeartbeatReporter& reporter_;
  const EnvLookup& env_;
  const HeldFolders& held_;
  const EarlierPackage& earlier_;
  const Clock::time_point run_started_;
  RunWrites& writes_;

  std::optional<Project> project_;
  std::optional<Georeference> georeference_;
  // The photometric lock judged before the first write; the verification then reuses it.
  std::optional<Result<PhotometricLock>> early_lock_;
  RunStamp stamp_;
  std::optional<Surface> surface_;
  std::optional<Masks> masks_;
  // Said under the verdict: the package of this export made with other choices this run replaced.
  std::optional<std::string> replaced_;
  // Notes the surface package adds (a cloud copied rather than linked), after the surface's
  // own notes were logged: logged when they arise and put into the manifest's warnings.
  std::vector<std::string> package_notes_;
  DeliveredImageChecks delivered_checks_;
  std::optional<VerifyReport> report_;
  // The photos an earlier run left in images/ that this run did not deliver again: they go
  // with the earlier package's other files, and the line that says so counts them apart.
  std::set<std::string> photos_not_delivered_;
};

Result<PrepOutcome> PrepDriver::run() {
  if (auto ok = in_stage(0, [&] { return read_export(); }); !ok) return error_of(ok);
  if (auto ok = in_stage(1, [&] { return identify_crs(); }); !ok) return error_of(ok);
  show_stamp_and_guards();
  if (const GuardVerdict* tripped = first_trip(project_->guards, true)) {
    return trip_road(*tripped);
  }
  // A G1 trip lets a run write its package, which then tells what tripped; over an earlier
  // finished package the trip, known now, leaves that package as it is. What a run that did
  // not finish left is replaced, so that the same command works again after a stop.
  if (const GuardVerdict* null_island = first_trip(project_->guards, false);
      null_island != nullptr && !options_.dry_run && !earlier_.unfinished &&
      holds_earlier_package()) {
    return leave_earlier_package(*null_island);
  }
  show_georeference();
  if (auto ok = in_stage(2, [&] { return build_surface(); }); !ok) return error_of(ok);
  // A full run stores its record, then writes the surface package and the masks, its first
  // writes.
  if (auto ok = in_stage(3,
                         [&] {
                           if (auto built = build_masks(); !built || options_.dry_run) return built;
                           say_replaced_choices();
                           if (auto stored = store_first_record(); !stored) return stored;
                           return write_surface_and_masks();
                         });
      !ok) {
    return error_of(ok);
  }
  if (auto ok = assemble_manifest(); !ok) return error_of(ok);
  if (options_.dry_run) {
    line("--dry-run: the guards, the georeference and the manifest only; nothing emitted");
  } else {
    if (auto ok = in_stage(4, [&] { return write_sidecars(); }); !ok) return error_of(ok);
    if (auto ok = in_stage(5, [&] { return write_images(); }); !ok) return error_of(ok);
  }
  // The checks see the package this run leaves: the earlier package's files it did not write
  // again go first.
  if (auto ok = in_stage(6,
                         [&] {
                           if (options_.dry_run) return verify();
                           if (auto removed = remove_earlier_files(); !removed) return removed;
                           return verify();
                         });
      !ok) {
    return error_of(ok);
  }
  if (auto ok = in_stage(7, [&] { return finish(); }); !ok) return error_of(ok);
  return conclude();
}

// Before the first write: a finished package of this export in --out made with other choices
// is replaced by another kind of package, which is said, with the options that keep it. A trip's
// or a check's record, or what a run that did not finish left, is no package to keep.
void PrepDriver::say_replaced_choices() {
  if (options_.dry_run || !earlier_.record || earlier_.unfinished ||
      !records_a_package(*earlier_.record)) {
    return;
  }
  // Another scan's package, replaced on the user's word, was no package of this export's.
  if (options_.replace_another_exports_package && is_another_scans_package(earlier_, *project_)) {
    return;
  }
  // The program as the run's own command line names it, which the way to the package the run
  // replaces names too.
  const auto words = split_shell_words(invocation_);
  const std::string program = words && !words->empty() ? words->front() : std::string("kestry");
  if (auto said = replaced_choices(
          options_, package_made_with(*earlier_.record, earlier_.out, options_.raw_dir), program)) {
    line(std::move(said->warning));
    replaced_ = std::move(said->verdict);
  }
}

// Stage 0: the export, and what of it is refused before anything is written.
Result<void> PrepDriver::read_export() {
  auto read = read_export_before_writing(options_, env_, earlier_);
  if (!read) return error_of(read);
  project_.emplace(std::move(*read));
  if (auto text = remove_dead_photo_temp_files(held_, *project_)) line(std::move(*text));
  return {};
}

// Stage 1: the CRS identified, its verdicts merged into the export's, and the photometric lock
// judged before anything is written; the lock is the long step of this stage: it sees a stop,
// and counts its frames meanwhile. The verification then reuses it.
Result<void> PrepDriver::identify_crs() {
  auto judged = judge_export_before_writing(
      *project_,
      options_,
      LockWatch{[this] { return reporter_.stop_requested(); }, &reporter_.progress()});
  if (!judged) return error_of(judged);
  georeference_.emplace(std::move(judged->georeference));
  early_lock_ = std::move(judged->lock);
  return {};
}

void PrepDriver::show_stamp_and_guards() {
  const Project& project = *project_;
  stamp_.tool_version = std::string(KESTRY_VERSION);
  stamp_.started_at = utc_now_stamp();
  stamp_.invocation = std::string(invocation_);
  stamp_.input_digest = compute_input_digest(project.files_read);
  line(fmt::format("kestry {} - {} ({} frames, {} unit, {} PosL rows)",
                   stamp_.tool_version,
                   project.project_name,
                   project.frames.size(),
                   linear_unit_symbol(project.unit),
                   project.trajectory.samples.size()));
  for (const GuardVerdict& verdict : project.guards) {
    guard_lines(reporter_, verdict);
    reporter_.report(prep_event::Verdict{verdict});
  }
}

// The guard-trip road: the manifest and the report only, then GuardTrip.
Result<PrepOutcome> PrepDriver::trip_road(const GuardVerdict& tripped) {
  const GuardVerdict verdict = tripped;
  line(fmt::format("{} TRIPPED - no imagery and no sidecar will be written",
                   format_guard(verdict.id)));
  const std::string guard = format_guard(verdict.id);
  // The trip is known before anything is written: a package already in --out stays as it
  // was, whole, rather than be swapped for a record of what this run could not make.
  if (holds_earlier_package()) return leave_earlier_package(verdict);
  reporter_.writing_begins();
  // A trip package holds no photos; images/ is empty or not there. A dry run leaves images/
  // alone.
  if (!options_.dry_run) {
    if (auto cleared = clear_images_folder(options_.out_dir / "images"); !cleared) {
      return error_of(cleared);
    }
  }
  const std::filesystem::path& out = options_.out_dir;
  std::vector<std::filesystem::path> trip_files;
  for (const std::string_view name : TRIP_RECORD_FILES) trip_files.push_back(out / name);
  auto trip_report =
      write_trip_package(*project_,
                         *georeference_,
                         stamp_,
                         options_,
                         verdict,
                         reporter_,
                         trip_folder_failures(out, trip_files, earlier_, held_.out.held()));
  if (!trip_report) return error_of(trip_report);
  // What a Check only run left that the trip's record does not write again (its LiDAR check
  // points) would sit beside that record and fail it.
  if (auto removed = remove_earlier_package(earlier_, trip_files); !removed) {
    return error_of(removed);
  }
  // A file in the folder that the trip's record does not vouch for fails the folder's re-check:
  // said here, the trip ends as that re-check ends.
  for (const std::string& failure : trip_report->failures) {
    if (!restates_a_trip(*trip_report, failure)) line(fmt::format("  FAIL {}", failure));
  }
  line(fmt::format("finished in {} s", format_fixed(stage_seconds(run_started_, Clock::now()), 1)));
  reporter_.report(prep_event::TripNotice{
      fmt::format(
          "REFUSED:   {} tripped, so no image and no sidecar was written. The manifest\n"
          "           names the defect; the report names it and what to do. The figures below\n"
          "           are over an EMPTY set of emitted files.\n",
          guard),
      verdict.id});
  auto transport =
      format_transport_text(trip_report->worst_position_m, trip_report->worst_angle_deg);
  if (!transport) return error_of(transport);
  reporter_.report(prep_event::Transport{std::move(*transport)});
  if (recheck_verdict(*trip_report) == RecheckVerdict::Fail) {
    if (auto ended = recheck_result(*trip_report); !ended) return error_of(ended);
  }
  return std::unexpected(guard_trip(verdict));
}

// A trip known before anything is written, over what an earlier run left in --out: this run
// writes and removes nothing there, and its last line says so.
Result<PrepOutcome> PrepDriver::leave_earlier_package(const GuardVerdict& verdict) {
  const std::string guard = format_guard(verdict.id);
  const std::string out = display_path(options_.out_dir);
  if (verdict.id == Guard::G1NullIsland) {
    line(fmt::format("{} TRIPPED - no imagery and no sidecar will be written", guard));
  }
  // What is there: a package with its own report, or what a run that did not finish left.
  const std::string there =
      earlier_.unfinished ? "the files of a run that did not finish" : "an earlier package";
  line(
      fmt::format("  {} holds {}; this run wrote nothing and removed nothing there, and writes "
                  "no manifest or report of its own over {}",
                  out,
                  there,
                  earlier_.unfinished ? "them" : "that package's"));
  line(fmt::format("finished in {} s", format_fixed(stage_seconds(run_started_, Clock::now()), 1)));
  reporter_.report(prep_event::TripNotice{
      earlier_.unfinished
          ? fmt::format("REFUSED:   {} tripped, so nothing was written: the files already in\n"
                        "           --out were left as they were, and no manifest or report of\n"
                        "           this run is there. The figures below are over an EMPTY set.\n",
                        guard)
          : fmt::format("REFUSED:   {} tripped, so nothing was written: the package already in\n"
                        "           --out was left as it was, and no manifest or report of this\n"
                        "           run replaces its own. The figures below are over an EMPTY "
                        "set.\n",
                        guard),
      verdict.id});
  auto transport = format_transport_text(0.0, 0.0);
  if (!transport) return error_of(transport);
  reporter_.report(prep_event::Transport{std::move(*transport)});
  // The run's last line says what became of --out, after what the guard found.
  ToolError trip = guard_trip(verdict);
  trip.wrote_nothing = true;
  trip.left_behind = earlier_package_after_trip_text();
  return std::unexpected(std::move(trip));
}

// What a trip that wrote nothing says of the earlier files it left in --out, and the way on. A
// package is one to keep only while nothing says otherwise: one whose own run did not pass, one
// that lacks files its manifest lists, and one made from this very export before it changed
// (this run's digests of the export show it) are not to be used, and the words say so. Of any
// other, what was looked at is said, and the verdict left to its re-check, which a trip does
// not run: it holds the package to its export, the photos too.
std::string PrepDriver::earlier_package_after_trip_text() const {
  const std::string out = display_path(options_.out_dir);
  if (earlier_.unfinished) {
    return fmt::format(
        "Nothing was written: {} holds the files of a run that did not finish, which this run "
        "left as they were (kestry verify calls the folder unfinished); once the export is "
        "mended, run again into it to replace them, or into a new folder.",
        out);
  }
  const FolderLeft left = folder_left_as_found(earlier_);
  if (left == FolderLeft::EarlierFailed) {
    return fmt::format(
        "Nothing was written: {} holds an earlier package that failed its check (its own run "
        "ended {}, as its {} records), which this run left as it was; do not use it: kestry "
        "verify of that folder says what is wrong. Once the export is mended, run again into it "
        "to replace that package.",
        out,
        earlier_.verdict == EarlierVerdict::Tripped ? "GUARD TRIPPED" : "FAILED",
        MANIFEST_FILE_NAME);
  }
  if (left == FolderLeft::EarlierMissingFiles) {
    const std::size_t n = earlier_.missing.size();
    return fmt::format(
        "Nothing was written: {} holds an earlier package that lacks {} of the files its {} "
        "lists ({}{}), which this run left as it was; do not use it as it is: kestry verify of "
        "that folder names what is missing. Once the export is mended, run again into it to "
        "replace that package.",
        out,
        n,
        MANIFEST_FILE_NAME,
        display_path(earlier_.missing.front()),
        n == 1 ? std::string() : fmt::format(", and {} more", n - 1));
  }
  if (const std::optional<std::filesystem::path> changed =
          export_changed_since(earlier_, *project_)) {
    return fmt::format(
        "Nothing was written: {} holds an earlier package, which this run left as it was, made "
        "from this export before it changed (this run read {} with other bytes than that "
        "package's {} records), so kestry verify of that folder fails it; do not use it. Once "
        "the export is mended, run again into it to replace that package.",
        out,
        display_path(*changed),
        MANIFEST_FILE_NAME);
  }
  return fmt::format(
      "Nothing was written: {} holds an earlier package, which this run left as it was, with its "
      "own manifest and report. Its {} records that its run passed, and every file it lists is "
      "there; only kestry verify of that folder decides whether it can be used as it is. Once "
      "the export is mended, run again into it to replace that package, or into a new folder to "
      "keep it.",
      out,
      MANIFEST_FILE_NAME);
}

void PrepDriver::show_georeference() {
  const Georeference& georeference = *georeference_;
  reporter_.report(identified_event(georeference));
  const std::string grid = georeference.crs
                               ? georeference.crs->name
                               : std::string(unidentified_grid_words(georeference.grid_kind));
  if (const std::optional<std::string> miss =
          table_miss_words(georeference.crs.has_value(), georeference.residual_m)) {
    line(fmt::format("georeference: class {}, {} - {}",
                     format_georef_class(georeference.georef_class),
                     grid,
                     *miss));
    return;
  }
  line(fmt::format("georeference: class {}, {}, residual {}",
                   format_georef_class(georeference.georef_class),
                   grid,
                   std::isfinite(georeference.residual_m)
                       ? format_fixed(georeference.residual_m * 1000.0, 4) + " mm"
                       : std::string("n/a")));
}

// Stage 2.
Result<void> PrepDriver::build_surface() {
  auto surface = surface_stage(*project_, options_.surface_package, options_.dry_run, reporter_);
  if (!surface) return error_of(surface);
  surface_ = std::move(*surface);
  return {};
}

// Stage 3: the mask design.
Result<void> PrepDriver::build_masks() {
  auto masks = masks_stage(*project_, surface(), options_, reporter_, &reporter_.progress());
  if (!masks) return error_of(masks);
  masks_.emplace(std::move(*masks));
  return {};
}

// The run's record, stored before its first write: from here on --out holds a manifest that
// vouches for the Kestry files in it, the earlier package's and then this run's.
Result<void> PrepDriver::store_first_record() {
  auto first = build_manifest(*project_, *georeference_, stamp_);
  if (!first) return error_of(first);
  reporter_.writing_begins();
  record_export_from_package(*first, options_.out_dir, options_.raw_dir);
  build_run_options_section(*first, options_);
  return writes_.store_first_record(std::move(*first), known_digests(*project_, surface()));
}

Result<void> PrepDriver::write_surface_and_masks() {
  std::vector<std::filesystem::path>& files_written = writes_.files_written;
  if (surface_) {
    const std::size_t notes_before = surface_->notes.size();
    // A package of tagged copies holds nothing of the export's own: its cloud neither.
    auto written =
        write_surface_package(*surface_, options_.out_dir, options_.images == ImagesMode::Copy);
    if (!written) return error_of(written);
    files_written.insert(files_written.end(), written->begin(), written->end());
    const std::vector<std::string>& notes = surface_->notes;
    for (std::size_t i = notes_before; i < notes.size(); ++i) {
      line(fmt::format("  warning: {}", notes[i]));
      package_notes_.push_back(notes[i]);
    }
  }
  auto written = write_masks(*masks_, options_.out_dir, &reporter_.progress());
  if (!written) return error_of(written);
  files_written.insert(files_written.end(), written->begin(), written->end());
  return {};
}

// The manifest, assembled and proved storable before the sidecars and the images are written.
Result<void> PrepDriver::assemble_manifest() {
  auto assembled = build_manifest(*project_, *georeference_, stamp_);
  if (!assembled) return error_of(assembled);
  writes_.manifest = std::move(*assembled);
  Manifest& manifest = *writes_.manifest;
  record_export_from_package(manifest, options_.out_dir, options_.raw_dir);
  build_run_options_section(manifest, options_);
  build_mask_section(manifest, *masks_);
  const GeoidChoice choice =
      resolve_geoid_separation(*project_, georeference_->georef_class, options_.alt_ellipsoidal);
  build_height_section(manifest, choice, separation_at_camera(*project_, *georeference_, choice));
  for (const std::string& warning : manifest.warnings) line(fmt::format("  warning: {}", warning));
  manifest.warnings.insert(manifest.warnings.end(), package_notes_.begin(), package_notes_.end());
  if (auto storable = checked_manifest_text(manifest, options_.out_dir); !storable) {
    return error_of(storable);
  }
  return record_progress();
}

// The record, after each stage that writes.
Result<void> PrepDriver::record_progress() { return writes_.record_progress(); }

// Stage 4.
Result<void> PrepDriver::write_sidecars() {
  if (auto emitted = sidecars_stage(context(), manifest(), reporter_, writes_.files_written);
      !emitted) {
    return emitted;
  }
  return record_progress();
}

// Stage 5: the images, then README.txt.
Result<void> PrepDriver::write_images() {
  std::set<std::string> earlier_photos;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(options_.out_dir / "images", ec);
       !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // The photos, not the checksum lists or a temporary file a killed run left.
    if (it->is_regular_file(ec) && is_images_folder_entry(name) && !name.starts_with(".") &&
        !name.starts_with("SHA256SUMS")) {
      earlier_photos.insert(name);
    }
  }
  const bool in_place = options_.images == ImagesMode::InPlace;
  const std::string export_dir = display_path(options_.export_dir);
  if (in_place) {
    writes_.export_note = fmt::format(
        "The photos of {} that it had tagged in place keep Kestry's tags, their pixels "
        "untouched; the same run tags the rest",
        export_dir);
  }
  auto images = images_stage(*project_,
                             *georeference_,
                             stamp_,
                             options_,
                             env_,
                             reporter_,
                             &reporter_.progress(),
                             &delivered_checks_,
                             held_.export_folder.held());
  if (!images) return error_of(images);
  set_manifest_images(manifest(), images->section);
  manifest().export_photos = std::move(images->export_photos);
  for (const ImageRecord& image : images->section.images) earlier_photos.erase(image.name);
  if (in_place) {
    writes_.export_note = fmt::format(
        "{} photo{} of {} now carry Kestry's tags, their pixels untouched ({} already did)",
        images->section.export_files_rewritten,
        images->section.export_files_rewritten == 1 ? "" : "s",
        export_dir,
        images->section.already_tagged);
  }
  photos_not_delivered_ = std::move(earlier_photos);
  std::vector<std::filesystem::path>& files_written = writes_.files_written;
  files_written.insert(files_written.end(),
                       std::make_move_iterator(images->files_written.begin()),
                       std::make_move_iterator(images->files_written.end()));
  auto readme = write_readme(context(), options_.targets, options_.out_dir);
  if (!readme) return error_of(readme);
  files_written.push_back(std::move(*readme));
  return {};
}

// Stage 6 first: the earlier package's files that this run did not write again go, once its
// record vouches for what it wrote.
Result<void> PrepDriver::remove_earlier_files() {
  auto removed = writes_.remove_earlier_files(surface_.has_value(), photos_not_delivered_);
  if (!removed) return error_of(removed);
  if (*removed) line(std::move(**removed));
  // What a run of another export left unfinished is named as that: it was no run of this one.
  if (auto replaced = another_exports_run_line(earlier_, *project_)) line(std::move(*replaced));
  // This scan exported again under a name put right is this scan: said, as the names differ.
  if (auto renamed = renamed_scan_line(earlier_, *project_)) line(std::move(*renamed));
  return {};
}

// Stage 6: the package re-read, and the files in it that this run did not write.
Result<void> PrepDriver::verify() {
  if (options_.dry_run) {
    reporter_.writing_begins();
    writes_.dry_run_before = keep_before_dry_run(options_.out_dir);
    // Its check points come first: a kill then leaves them beside no record of this run, and
    // the journal speaks for them.
    auto started = start_dry_run_journal(options_.out_dir, earlier_.journaled);
    if (!started) return error_of(started);
    writes_.journal.emplace(std::move(*started));
  }
  const EmitContext verify_context = context();
  const LockRunner lock =
      early_lock_
          ? LockRunner{[&](const Project&) { return *early_lock_; }}
          : LockRunner{[](const Project& project) { return run_photometric_lock(project); }};
  auto verified = verify_after_prep(
      verify_context, options_.out_dir, images_section(), lock, &delivered_checks_);
  if (!verified) return error_of(verified);
  report_.emplace(std::move(*verified));
  VerifyReport& report = *report_;
  report.dry_run = options_.dry_run;
  // Files this run did not write, in the folders it writes, are an earlier run's or an
  // interrupted one's; they fail the package, in a dry run's folder too, as the re-check of
  // the folder fails them.
  for (std::string& failure :
       leftover_failures(options_.out_dir, manifest(), &writes_.files_written, held_.out.held())) {
    report.failures.push_back(std::move(failure));
  }
  return {};
}

// Stage 7: the manifest and the report.
Result<void> PrepDriver::finish() {
  Manifest& manifest = *writes_.manifest;
  VerifyReport& report = *report_;
  std::vector<std::filesystem::path>& files_written = writes_.files_written;
  if (auto set = set_manifest_verification(
          manifest, verification_summary(report), files_written.size(), options_.dry_run);
      !set) {
    return set;
  }
  merge_guard_verdicts(manifest, report.guards);
  // Stored twice: first marked unfinished, before the report files, so a run that stops there
  // leaves a package no re-check passes; then, once every file is written, marked finished with
  // the digests of all it wrote.
  if (writes_.record) {
    std::vector<std::filesystem::path> so_far = files_written;
    if (report.check_points) so_far.push_back(*report.check_points);
    if (auto stored = writes_.record->store(manifest, so_far, images_section()); !stored) {
      return stored;
    }
  } else {
    manifest.run_finished = false;
    if (auto written = write_manifest(manifest, options_.out_dir); !written)
      return error_of(written);
  }
  auto outputs = write_verify_outputs(report, manifest, options_.out_dir);
  if (!outputs) return error_of(outputs);
  files_written.insert(files_written.end(), outputs->begin(), outputs->end());
  auto page = write_report_page(report, manifest, options_.out_dir);
  if (!page) return error_of(page);
  files_written.push_back(std::move(*page));
  // The check points are written by the verification itself, and are the package's too.
  std::vector<std::filesystem::path> digested = files_written;
  if (report.check_points) digested.push_back(*report.check_points);
  auto digests =
      writes_.record
          ? writes_.record->digests(digested, images_section())
          : digest_files_written(
                options_.out_dir, digested, images_section(), known_digests(*project_, surface()));
  if (!digests) return error_of(digests);
  manifest.run_finished = true;
  manifest.sha256_of_every_file_written = std::move(*digests);
  if (auto written = write_manifest(manifest, options_.out_dir); !written) return error_of(written);
  writes_.finished = true;
  // The finished manifest vouches for every file in --out now (an earlier run's that this run
  // did not write again are gone), so the journal has nothing left to tell.
  if (auto warning = writes_.remove_journal()) line(std::move(*warning));
  return {};
}

// The verdicts, the summary lines and the run's result.
Result<PrepOutcome> PrepDriver::conclude() {
  const Project& project = *project_;
  VerifyReport& report = *report_;
  const std::vector<std::filesystem::path>& files_written = writes_.files_written;
  send_guard_verdicts(report.guards, reporter_);
  const double seconds = stage_seconds(run_started_, Clock::now());
  // The package's own verdict, as its re-check will give it.
  line(format_recheck_summary(report));
  // A tripped guard's restated line is no failed check: the guard's own lines below say it.
  for (const std::string& failure : report.failures) {
    if (!restates_a_trip(report, failure)) line(fmt::format("  FAIL {}", failure));
  }
  // The verdicts this stage made (the photometric lock's), as the guard list shows the others;
  // the export's own were shown when the guards ran.
  for (const GuardVerdict& verdict : report.guards) {
    const bool shown =
        std::any_of(project.guards.begin(), project.guards.end(), [&](const GuardVerdict& earlier) {
          return earlier.id == verdict.id && earlier.status == verdict.status &&
                 earlier.message == verdict.message;
        });
    if (!shown) guard_lines(reporter_, verdict);
  }
  line(fmt::format("wrote {} files to {} in {} s",
                   files_written.size(),
                   display_path(options_.out_dir),
                   format_fixed(seconds, 1)));
  auto transport = format_transport_text(report.worst_position_m, report.worst_angle_deg);
  if (!transport) return error_of(transport);
  reporter_.report(prep_event::Transport{*transport});
  if (auto ended = prep_ending(report, project.guards, options_.dry_run); !ended) {
    return error_of(ended);
  }
  std::optional<std::string> masks_not_written;
  if (!options_.dry_run && masks_) masks_not_written = static_masks_not_written(*masks_);
  return PrepOutcome{std::move(report),
                     std::move(*transport),
                     files_written.size(),
                     seconds,
                     std::move(masks_not_written),
                     std::move(replaced_)};
}

}  // namespace

Result<void> prep_ending(const VerifyReport& report,
                         const std::vector<GuardVerdict>& export_guards,
                         bool dry_run) {
  // A script reading the exit code hears one verdict for one package: the one its re-check
  // gives. A dry run re-reads nothing by design, which is no failure of it.
  const RecheckVerdict verdict = recheck_verdict(report);
  const bool dry_run_checked_nothing =
      dry_run && (verdict == RecheckVerdict::NothingToCheck || verdict == RecheckVerdict::Checked);
  if (auto ended = recheck_result(report); !ended && !dry_run_checked_nothing) return ended;
  if (const GuardVerdict* tripped = first_trip(export_guards, false)) {
    return std::unexpected(guard_trip(*tripped));
  }
  return {};
}

namespace {

// The run from its first stop check on, in the pool run_prep_steps chose for it.
Result<PrepOutcome> run_in_pool(const PrepOptions& options,
                                std::string_view invocation,
                                HeartbeatReporter& reporter,
                                const EnvLookup& env,
                                Clock::time_point run_started) {
  // A run stopped before it began makes no folder. What the folder holds, looked at by size
  // alone, goes with the error, and the way on: it wrote nothing there.
  if (reporter.stop_requested()) {
    ToolError stopped{ToolError::Cancelled{std::string(PREP_STAGE_NAMES[0])}};
    if (auto earlier = find_earlier_package(options, EarlierCheck::Sizes)) {
      say_folder_as_found(stopped, *earlier);
    }
    return std::unexpected(std::move(stopped));
  }
  // Held until the run returns: no second run writes into these folders meanwhile, and a
  // temporary file found in them is a dead run's.
  auto held = hold_run_folders(options);
  if (!held) return std::unexpected(std::move(held.error()));
  for (const std::string& warning : held->warnings) {
    line(reporter, fmt::format("  warning: {}", warning));
  }
  // What an earlier run left in the folders this run writes is checked before anything is
  // written; what of it this run does not write again goes once it has written its own.
  auto earlier = find_earlier_package(options);
  if (!earlier) {
    remove_unused_folders(*held);
    return std::unexpected(std::move(earlier.error()));
  }
  auto removed = remove_dead_temp_files(*held, options.out_dir);
  if (!removed) return std::unexpected(std::move(removed.error()));
  if (*removed > 0) line(reporter, dead_temp_files_line(*removed, options.out_dir));
  RunWrites writes(*earlier, options.out_dir);
  auto outcome =
      PrepDriver(options, invocation, reporter, env, *held, *earlier, run_started, writes).run();
  if (outcome) return outcome;
  writes.leave_folder(outcome.error());
  // A dry run stopped or failed before its record leaves nothing that would stop the same
  // command there; what it could not put back its journal still names.
  if (writes.dry_run_before && !writes.finished && put_back_after_dry_run(*writes.dry_run_before) &&
      writes.journal) {
    (void)writes.journal->remove();
  }
  remove_unused_folders(*held);
  return outcome;
}

Result<PrepOutcome> run_prep_steps(const PrepOptions& options,
                                   std::string_view invocation,
                                   HeartbeatReporter& reporter,
                                   const EnvLookup& env) {
  const Clock::time_point run_started = Clock::now();
  if (auto ok = check_prep_options(options); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_run_paths(options); !ok) return std::unexpected(std::move(ok.error()));
  // A run given a thread count works in a pool of that size of its own, gone when the run ends.
  // The window runs many jobs in one process: a re-check, or a run given no count, works in the
  // process-wide pool at its default size, and must not decide how many threads a later run
  // gets. A run given no count works in the process-wide pool.
  if (options.threads) {
    Pool pool(static_cast<std::size_t>(*options.threads));
    return pool.run([&] { return run_in_pool(options, invocation, reporter, env, run_started); });
  }
  return run_in_pool(options, invocation, reporter, env, run_started);
}

}  // namespace

Result<PrepOutcome> run_prep(const PrepOptions& options,
                             std::string_view invocation,
                             PrepReporter& reporter,
                             const EnvLookup& env) {
  // The steps run beside this thread, which passes their events on and speaks for a stage
  // that has been quiet too long.
  HeartbeatReporter heartbeat(reporter, PROGRESS_QUIET);
  // The raw capture is read and recorded as the run finds it, by its full path without "." or
  // "..", as the export is recorded: a re-check started in another folder, or after a folder
  // the typed path passed through (`cd scratch && kestry prep ../raw`) is gone, hashes the
  // same files again.
  PrepOptions resolved = options;
  if (resolved.raw_dir) resolved.raw_dir = absolute_lexically(*resolved.raw_dir);
  std::optional<Result<PrepOutcome>> outcome;
  heartbeat.run([&] { outcome.emplace(run_prep_steps(resolved, invocation, heartbeat, env)); });
  return std::move(*outcome);
}

}  // namespace kestry
