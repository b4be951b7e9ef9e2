#pragma once

// Where a re-check reads the export a package was made from. The manifest records the export's
// full path and, since the run that wrote it, where it lay as reached from the package. A site
// folder copied whole to another disk, package and export together, holds the export at that
// second place, and that copy is what the user is checking: when the folder beside the package
// holds the capture the run read, by the names of its files, it is the export read, whatever
// has become of the recorded place; the recorded place is then hashed only when the copy differs,
// to say whether the copy can be mended from it. Otherwise (nothing beside, or another capture) the
// recorded place is read, and the one beside only when the recorded place holds nothing, or
// something that is not the export as read (another capture, an empty folder, one that cannot be
// opened), and every file the run read is beside as read. Two paths to one folder (a link to the
// site folder, another mount of its disk) are one place.

#include "manifest/export_identity.h"
#include "manifest/manifest.h"
#include "verify/export_digests.h"
#include "verify/prep_replay.h"
#include "verify/verify_report.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

// An export that is another scan than the one a package was made from.
struct AnotherScan {
  ExportIdentity there;
  // What tells it from the package's scan, said of it: "shares none of its photos, so it is
  // another capture", and the like.
  std::string why;
};

// The export at `folder` when it is another scan than the one the package was made from: as the
// run judges it (match_export), or, where its photos are named as the package's were but its
// station tables are not the ones the run read, when none of those photos holds the pixels the
// manifest records under its name. None for this scan's export, damaged or not, for a folder
// with no station table (which shows no scan, and is said as what it is), and for a record that
// does not say which scan it was made from.
[[nodiscard]] std::optional<AnotherScan> another_scan_at(const Manifest& manifest,
                                                         const std::filesystem::path& folder);

// The same judgement of the export at `folder` as `there` gives it: read from the folder's
// station tables (another_scan_at), or as a run loaded it (identity_of_project), which a prep
// run into the folder of another scan's package asks before it replaces anything. Only the
// photos named alike are read, and only where the station tables are not the ones the run read.
[[nodiscard]] std::optional<AnotherScan> another_scan_of(const Manifest& manifest,
                                                         const std::filesystem::path& folder,
                                                         ExportIdentity there);

struct ExportPlace {
  // The export as this re-check reads it: the recorded path, or the folder beside the package.
  std::filesystem::path folder;
  // Where the export lay as reached from the package when the package was written, folded
  // against the package as this re-check reaches it, when that is another folder than the
  // recorded one: the package is reached elsewhere than where it was written. The checks that
  // follow ask this, not the paths again.
  std::optional<std::filesystem::path> reached_from_package;
  // The copy beside the package, read as the export, when not every file the run read other
  // than the photos is there as read: those files, with the recorded place when that still
  // holds them as read. The first entry of the re-check's list of what the run read that is not
  // as it read it.
  std::optional<CopyDiffers> copy_differs;
  // Where the export was looked for as reached from the package, when the recorded place does
  // not hold it and the manifest records that place (and it is another folder than the
  // recorded one).
  std::optional<std::filesystem::path> beside;
  // Whether `folder` is `beside` and holds every file the run read, by its SHA-256.
  bool found_beside = false;
  // Whether `folder` is `beside` because it holds the capture the run read, by the names of its
  // files, whether or not they are as the run read them.
  bool capture_beside = false;
  // When `capture_beside` and not every file the run read is there as read: their failures,
  // named there, and whether the recorded place, hashed then, still holds the export as read,
  // which is the way to mend the copy.
  std::optional<std::vector<ReadFileDifference>> beside_failures;
  bool recorded_holds_export = false;
  // When `found_beside` because the copy beside holds the capture the run read: a folder with
  // entries is at the recorded place, and it was not read. What it holds changes neither the
  // verdict nor the way on of a copy that matches, so its files are not hashed.
  bool recorded_not_read = false;
  // When `beside` is not used: what is there, "nothing is there" or why it is not the export.
  std::string beside_found;
  // When something is at the recorded place that is not the export as the run read it: what
  // (an empty folder, one that cannot be opened, or, where it was hashed, the first file that
  // differs).
  std::optional<std::string> recorded_found;
  // The failures of the recorded place's files, when they were hashed to tell where the export
  // is, so that the re-check does not hash them twice.
  std::optional<std::vector<ReadFileDifference>> recorded_failures;
  // The export at the recorded place, `folder`, when it is another scan than the one the package
  // was made from (another_scan_at): nothing of it is compared with the package, which is
  // checked against its own record as when its export is away.
  std::optional<AnotherScan> another_scan;

  // Whether `folder` holds the export this package was made from or a copy of it, as far as
  // find_export tells: a folder there that is another scan holds nothing of it.
  [[nodiscard]] bool holds_this_scan() const;
};

// Whether the package lies where its run wrote it (package_written_at), reached by that path or
// another to the same folder. False where the manifest does not show that place.
[[nodiscard]] bool lies_where_written(const Manifest& manifest,
                                      const std::filesystem::path& package);

// `package`: the package folder as the re-check was given it.
[[nodiscard]] ExportPlace find_export(const Manifest& manifest,
                                      const std::filesystem::path& package);

// What the photo checks made of the export's photos, which find_export leaves to them.
struct ExportPhotosSeen {
  // Some photo of the export read is not as the run read it (the photo checks name it).
  bool differ = false;
  // The photos at the recorded place were read as well, where the carriers of a package without
  // photos name them.
  bool recorded_read = false;
};

// The failure that says the recorded place holds another scan (place.another_scan): that
// scan's project and photos, that nothing of it is compared with the package, and the ways that
// work: this package's own export put back there, or the package re-checked beside that export
// where it lies now; a package without photos, whose carriers name the photos at the recorded
// place, is made again instead on its own export where that lies now (EXPORT). No run on the
// scan there is offered: it would make another scan's package.
[[nodiscard]] std::optional<Finding> another_scan_finding(const Manifest& manifest,
                                                          const ExportPlace& place);

// The line that says which folder the re-check read as the export, and why, when it read the one
// beside the package; none otherwise. It says only what was read and matched: a copy whose
// photos differ is not said to hold every file the run read.
[[nodiscard]] std::optional<std::string> export_place_note(const Manifest& manifest,
                                                           const ExportPlace& place,
                                                           const ExportPhotosSeen& photos);

// The failure of a recorded place that holds something other than the export, when the folder
// beside the package does not hold it either: it names both places and what is at each; its
// way on puts the export beside the package, or, if what is at the recorded place is the export
// changed on purpose, makes the package on it as it is now.
[[nodiscard]] std::optional<Finding> export_place_failure(const Manifest& manifest,
                                                          const ExportPlace& place,
                                                          const std::filesystem::path& package);

// Fills in every run the report's ways on ask for (remake_finding, read_file_finding) and says
// each such failure again with it: the first run's command on the export read (EXPORT when it
// is not a folder), after the steps that copy from where it is still intact, or else put back,
// every file it would read otherwise than the first run read it (`not_as_read`, the re-check's
// one list of them), or the command that takes the export as it is now; into a fresh folder
// when the finding asks for one or `in_the_way` (the package's folder holds a file changed since
// its run). A run already filled in keeps its words, but for its folder out.
// `scan`: the package's scan as the re-check holds it, which the raw capture a run reads is
// judged against (raw_capture_now). A run that takes the export or the raw capture as it is now
// is asked of `refusal` as it would be printed; where it says the run would refuse or fail, the
// run is not offered and the way on gives that as why: followed, it would fail, into the
// package's folder replacing the package that passed. An empty `refusal` asks nothing.
void fill_ways_on(VerifyReport& report,
                  const Manifest& manifest,
                  const ExportPlace& place,
                  const std::vector<CopyDiffers>& not_as_read,
                  const std::filesystem::path& package,
                  bool in_the_way,
                  const Project* scan = nullptr,
                  const PrepRefusal& refusal = {});

// What a failure about an export that is not reachable says of the folder looked for beside the
// package: ", and not at {folder} either, where it lay as reached from the package when the
// package was written ({found})", or nothing when no such place was looked at.
[[nodiscard]] std::string not_beside_text(const ExportPlace& place);

}  // namespace kestry
