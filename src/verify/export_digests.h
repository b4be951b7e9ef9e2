#pragma once

// The export's files as the run read them: the manifest keeps the SHA-256 of each, and a
// re-check that holds the package to the export hashes them again, so that an export edited
// after the run (a calibration value, CoPre's Metashape.txt, the trajectory, the cloud) is not
// taken for the source the package was made from. The raw capture's files (--raw) are held to
// their digests the same way.

#include "manifest/manifest.h"
#include "project/project.h"
#include "verify/prep_replay.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// What a failure about an export that differs from the one the run read says of it.
inline constexpr std::string_view EXPORT_CHANGED =
    "the export was changed after this package was written, so the package cannot be checked "
    "against it";

// A file the run read that is not as it read it: "{file}: the run read this file and {what}",
// with what that means for the package.
struct ReadFileDifference {
  std::string found;
  // EXPORT_CHANGED or RAW_CAPTURE_CHANGED; for a file missing under its name while one named
  // the same in another normal form is there, other_form_text of it.
  std::string changed;
  // The file below the folder read (Camera1/x.PosC, GPS/Rtk/rtk.gga).
  std::filesystem::path relative;
  // The file named the same in another normal form, when that is what is there.
  std::optional<std::filesystem::path> other_form;
  [[nodiscard]] std::string text() const { return found + "; " + changed; }
};

// The way on of a file the run read from `folder` (the export or the raw capture, `what`) that
// is not as it read it: copy it from `original`, a place that still holds it as read, when one
// is known (the whole camera or capture folder when the copy has lost it); otherwise put back
// the folder as the run read it, or, if the folder was changed on purpose (or, for a name in
// another form, rename it), make the package on it as it is now: a run the re-check fills in.
[[nodiscard]] Finding read_file_finding(const ReadFileDifference& difference,
                                        const std::filesystem::path& folder,
                                        std::string_view what,
                                        const std::optional<std::filesystem::path>& original);

// The files of the export that the manifest records as read and that are now missing, no
// longer regular files, unreadable or of other bytes, as export_digest_failures finds them.
[[nodiscard]] std::vector<ReadFileDifference> export_differences(
    const Manifest& manifest, const std::filesystem::path& export_dir);

// What is at `folder` when it cannot hold a file the run read: "nothing is there", "that is
// not a folder", "it cannot be looked at: {error}", "a folder is there, but it cannot be
// opened: {error}" or "a folder is there, but it is empty"; none for a folder with entries.
[[nodiscard]] std::optional<std::string> unusable_folder_text(const std::filesystem::path& folder);

// One failure for each file of the export that the manifest records as read and that is now
// missing, no longer a regular file, unreadable or of other bytes, in the manifest's order.
// Each names the file in `export_dir`, the export as it is reached now. The photos are left to
// the image checks (a run in place rewrites their tags by design), and the raw capture's files,
// which lie outside the export, to check_raw_capture. The files are hashed in parallel on the
// current pool, each streamed once in blocks taken from the photo byte budget.
[[nodiscard]] std::vector<Finding> export_digest_failures(const Manifest& manifest,
                                                          const std::filesystem::path& export_dir);

// The file of the export's `folder` (Camera1, Camera2 or Scanner1) that the manifest records as
// read and whose name, ASCII lowered, ends in `lowered_ending` (".posc", ".posl"), where it is in
// `export_dir`, the export as it is reached now; none when the manifest records none.
[[nodiscard]] std::optional<std::filesystem::path> recorded_file_read(
    const Manifest& manifest,
    const std::filesystem::path& export_dir,
    std::string_view folder,
    std::string_view lowered_ending);

// Whether the manifest records `file`, a file of the export as reached now at `export_dir`, as
// one the run read.
[[nodiscard]] bool recorded_as_read(const Manifest& manifest,
                                    const std::filesystem::path& export_dir,
                                    const std::filesystem::path& file);

// The --out of the command line the manifest records, as typed; none where it holds none.
[[nodiscard]] std::optional<std::filesystem::path> out_as_typed(const Manifest& manifest);

// The folder the run wrote the package into, from the command line the manifest records (its
// --out, made absolute against the folder the run was started in where that is shown); none
// where the manifest does not show it.
[[nodiscard]] std::optional<std::filesystem::path> package_written_at(const Manifest& manifest);

// Whether `export_dir` holds the capture the run read, by the names of its files: a .PosC, a
// .PosL or a photo the run read is there under the name the run read it by. Those names are the
// capture's own (the project's, the moment each photo was taken); the calibration files and side
// tables carry the same names in every export, so they do not tell one capture from another.
// Nothing is hashed.
[[nodiscard]] bool holds_capture_read(const Manifest& manifest,
                                      const std::filesystem::path& export_dir);

// When nothing is at `path`: the file beside it whose name is the same text in another Unicode
// normal form (a Mac writes the names of the files it copies decomposed), which a look-up by
// the exact name the run read misses. A name is matched byte for byte, so such a file is named,
// never read in the recorded one's place.
[[nodiscard]] std::optional<std::filesystem::path> same_name_in_other_form(
    const std::filesystem::path& path);

// What a failure about a missing file ends with when `found` is such a file.
[[nodiscard]] std::string other_form_text(const std::filesystem::path& found);

// What a failure about a raw capture that differs from the one the run read says of it.
inline constexpr std::string_view RAW_CAPTURE_CHANGED =
    "the raw capture was changed after this package was written, so the package cannot be "
    "checked against it";

// The raw capture's files (--raw) held to the digests the manifest records of them.
struct RawCaptureCheck {
  // One for each recorded file that is now missing, no longer a regular file, unreadable or of
  // other bytes, in the manifest's order, in the style of export_digest_failures, each with its
  // way on (read_file_finding).
  std::vector<Finding> failures;
  // The one line a re-check shows when the raw capture folder is not reachable, so that none
  // of its files could be hashed again.
  std::optional<std::string> not_reachable;
  // The line a re-check shows when it read the raw capture beside the package, the recorded
  // folder not holding the files the run read: which folder it read, and why.
  std::optional<std::string> found_beside;
  // The raw capture beside the package, when it is the one read and not every file of it is
  // as the run read it, with the recorded folder when that still holds them as read.
  std::optional<CopyDiffers> copy_differs;
};

// Nothing for a run without --raw. The folder is looked for where the manifest records it: a
// relative one, as earlier versions recorded the folder as typed, under the folder the run was
// started in when the manifest shows which (the export was given relative too), and not at all
// when it does not. The manifest may also record where the raw capture lay as reached from
// `package`. In a site folder copied whole, the raw capture there, beside an export that holds
// the capture the run read, is the one read, whatever is at the recorded place, and a file of
// it that differs fails named there; the recorded folder is then hashed only to say whether a
// copy that differs can be mended from it. Otherwise that place is read only when the recorded
// folder is gone or does not hold the files the run read, and every file the run read is there as
// read; a failure or the line that says the capture was not reachable then names both places.
// Two paths to one folder are one place. A recorded file that climbs out of the folder through
// ".." is refused unopened. The files are hashed as export_digest_failures hashes the export's.
// The capture at each place is first held to the digests: where any file the run read is there
// as read, it is this package's capture, and each file of it that differs is named. A place
// where none is the run's is judged against `scan`, the package's scan, as the run judges a
// capture (another_scans_capture): another scan's capture is no copy of this one, changed or not.
// At the recorded place, with this package's capture nowhere as read, it fails in one line that
// names it, says that nothing of it is compared, and gives the ways that work: this package's
// capture put back there, or the package re-checked beside its own capture; no run, which would
// read another scan's capture as this one's.
[[nodiscard]] RawCaptureCheck check_raw_capture(const Manifest& manifest,
                                                const std::filesystem::path& package,
                                                const Project* scan = nullptr);

}  // namespace kestry
