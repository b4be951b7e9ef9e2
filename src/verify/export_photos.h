#pragma once

// A package made with --images none holds no photos: its carriers name the export's own photos,
// which the photogrammetry tool then reads from the export. The re-check holds those photos to
// the export wherever the export is still reachable.

#include "emit/expected_frames.h"
#include "manifest/manifest.h"
#include "verify/export_place.h"
#include "verify/prep_replay.h"
#include "verify/way_on.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

struct ExportPhotosCheck {
  std::vector<Finding> failures;           // a photo the export lacks or holds changed
  std::optional<std::string> not_checked;  // why the photos could not be looked for
  // The photos whose tags alone changed since the run read them (a rating, an in-place run's
  // tags): their pixel streams are the ones the scene files describe, so this is said, not
  // failed.
  std::optional<std::string> retagged;
  // Of a package reached elsewhere than where it was written whose carriers still find the
  // photos the run read at the recorded place, while this capture lies beside the package: that
  // the tools read them there, and how to have the carriers name the export beside instead.
  std::optional<Finding> named_at;
  // Of a package reached elsewhere than where it was written whose carriers no longer find the
  // photos the run read: that it cannot be used as it is, and its way on.
  std::optional<Finding> unusable;
  // Some photo of the folder read is missing or not the one the run read: the failures name it.
  bool differ = false;
  // The photos at the recorded place were read too, where the carriers name them.
  bool recorded_read = false;
  // The photos of the export read that are missing or not the ones the run read, each with the
  // place that still holds it as read where known: a run on the export would take them so.
  std::vector<CopyDiffers> not_as_read;
};

// For a package that delivers no photos (run_options.images "none", no dry run): every photo of
// `photos`, the package's own frames (package_photos: "CameraN/<Name>.jpg", which the carriers
// name below the folder read), must be a file of the export,
// and, when the manifest records the photos the run read (export_photos), it must record every
// one of them, and each must still be the photo the run read. A photo whose file digest differs
// is held to the digest of its pixel stream (the APPn-stripped digest): one that differs there
// is named with what changed (another recorded photo's bytes, its pixel dimensions, its
// length); one that matches had its tags changed alone, which `retagged` says. A manifest of an
// earlier version records no pixel-stream digest, so there any change of the file fails. A
// missing photo fails, named, with putting it back as the way on, and a link in its place that
// leads nowhere is named with where it points; past the first twelve of each kind the rest are
// counted. An export folder that is not there is no failure of the package: it is said in
// `not_checked`. Any other package: nothing.
//
// `place` is the export as find_export found it, whose folder is the one read, and `package`
// the package folder as the re-check was given it. When the package is reached elsewhere than
// where the run wrote it (place.reached_from_package), the carriers still name the recorded place,
// and the tools find the photos there or nowhere: the photos are then looked for at the recorded
// place, whatever folder is read, and anything but the photos the run read there (nothing, a
// folder that cannot be read, a photo missing or changed) is one failure that names the
// carriers, that place, what is there (the first photo that differs) and the way on: a run of
// kestry prep with --images none on the export beside the package, into the package's folder,
// given as a command, or, with no export beside the package, putting the export back. A command
// that makes the package on the copies beside it, which takes their files as they are, follows
// the steps that mend them (`not_as_read`, what the re-check found so far of the files the run
// read that are not as it read them): it is offered bare only where every file it
// would read there is as the run read it. When the folder read is that export beside the package (a
// site folder copied whole), its photos are held to what the run read as well, whatever the
// recorded place holds: a run on it would take them, so each that is missing or changed fails
// first, named there, with the recorded place's photo as the way to mend it where that is still the
// photo the run read; a way on that makes the package again on them says to put them back first.
[[nodiscard]] ExportPhotosCheck check_export_photos(const Manifest& manifest,
                                                    const std::vector<std::string>& photos,
                                                    const ExportPlace& place,
                                                    const std::vector<CopyDiffers>& not_as_read,
                                                    const std::filesystem::path& package);

}  // namespace kestry
