#include "verify/image_identity.h"

#include "base/byte_budget.h"
#include "base/desktop_files.h"
#include "base/file_bytes.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/sha256.h"
#include "base/shell_word.h"
#include "base/utf8.h"
#include "emit/readback.h"
#include "project/input_names.h"
#include "tag/field_owners.h"
#include "tag/images_stage.h"
#include "tag/jpeg_segments.h"
#include "tag/tag_job.h"
#include "tag/xmp_reader.h"
#include "verify/export_digests.h"
#include "verify/package_images.h"
#include "verify/package_paths.h"
#include "verify/prep_replay.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace {

// What one record or photo contributes; merged in input order.
using Part = ImageRecordCheck;

void add(CarrierCheck& into, Part& part, std::vector<FailureWayOn>* ways = nullptr) {
  if (ways != nullptr) {
    for (FailureWayOn& way : part.ways) {
      way.failure += into.failures.size();
      if (way.failure < MAX_KEPT_FAILURES) ways->push_back(std::move(way));
    }
  }
  for (std::string& failure : part.check.failures) push_failure(into, std::move(failure));
  into.failures_beyond_limit += part.check.failures_beyond_limit;
  if (part.counted) ++into.records_checked;
}

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || b < 0x20 || b == 0x7F;
  });
}

// A relative path of plain names joined by '/'.
bool is_inside_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (!is_plain_name(
            path.substr(start, slash == std::string_view::npos ? slash : slash - start))) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// What another writer of the export's photo of an in-place package left of the tags this run
// wrote, which the package's photo still carries.
struct TagsNow {
  bool kestry_tags = false;       // it carries Kestry's tags at all
  bool kestry_wrote_xmp = false;  // its XMP packet was last written by Kestry
  // Kestry's own fields that it does not hold as the run wrote them. The fields another
  // program adds (a rating, an author, a title) are not the run's and are let be.
  std::vector<std::string> changed;
  // A person's fields it holds, which the run's tagged photo did not: putting this package's
  // image back in its place would drop them.
  std::vector<std::string> added;
};

// `photo_name` is the export photo's file name, which a camera may write into its own fields.
TagsNow tags_now(ByteSpan package_bytes, ByteSpan export_bytes, std::string_view photo_name) {
  TagsNow out;
  out.kestry_tags = carries_kestry_tags(export_bytes);
  out.changed = changed_kestry_fields(package_bytes, export_bytes);
  for (const PhotoField& field : fields_tagging_would_lose(export_bytes, photo_name)) {
    if (std::find(out.added.begin(), out.added.end(), field.name) == out.added.end()) {
      out.added.push_back(field.name);
    }
  }
  const auto toolkit = read_xmp_toolkit(export_bytes);
  out.kestry_wrote_xmp = toolkit && toolkit->starts_with("kestry ");
  return out;
}

// "Kestry:Kappa, GPSLatitude and 3 more".
std::string name_fields(const std::vector<std::string>& names) {
  constexpr std::size_t NAMED = 6;
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < NAMED; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > NAMED) text += fmt::format(" and {} more", names.size() - NAMED);
  return text;
}

// The export's photo of an in-place package whose pixels are the recorded ones and whose file
// is not, and whose tags are not the ones this run wrote: a later Kestry run wrote it when
// Kestry wrote its XMP last; otherwise another program changed its tags.
// `package_file` is this package's image, a hard link to the export's photo when `linked`.
// How the tags of an export's photo another program wrote differ from the ones this run wrote.
std::string tags_changed_text(const TagsNow& tags) {
  return !tags.kestry_tags ? std::string("it no longer carries Kestry's tags")
                           : "Kestry's own fields in it are not the ones this run wrote: " +
                                 name_fields(tags.changed);
}

// "C1_1.jpg, C1_2.jpg and 3 more": the first few photos named, the rest counted.
std::string named_photos(const std::vector<std::string>& names) {
  constexpr std::size_t NAMED = 5;
  std::string named;
  for (std::size_t i = 0; i < names.size() && i < NAMED; ++i) {
    named += (i > 0 ? ", " : "") + names[i];
  }
  if (names.size() > NAMED) named += fmt::format(" and {} more", names.size() - NAMED);
  return named;
}

Finding retagged_finding(std::string_view name,
                         const std::filesystem::path& package_file,
                         const std::filesystem::path& source,
                         bool linked,
                         const TagsNow& tags) {
  // A later run rewrites its XMP properties, whose names carry a prefix.
  const bool xmp_changed = std::any_of(tags.changed.begin(), tags.changed.end(), [](const auto& n) {
    return n.find(':') != std::string::npos;
  });
  if (tags.kestry_tags && tags.kestry_wrote_xmp && xmp_changed) {
    Finding finding = remake_finding(
        fmt::format(
            "{}: the export image {} has been re-tagged by a later Kestry run. Its pixel stream "
            "is still the one this package recorded - the APPn-stripped digest matches - but its "
            "file digest has moved, so this package's image holds the export as it was when the "
            "package was written and the export's own file is now a different one",
            name,
            display_path(source)),
        false);
    finding.way_on->run->as_it_is_now = true;
    finding.way_on->run_if =
        "unless you re-check the package against an export no later run has "
        "tagged";
    return finding;
  }
  // The program saved a new file, so the link between the two is gone: a copy would leave the
  // package's image a second file where the manifest records one.
  const std::vector<std::string> link_words = {"ln", "-f", package_file.native(), source.native()};
  const std::string link_back =
      fmt::format("this package's image back in the export photo's place ({})",
                  one_line_shell_command(link_words));
  const std::string found = fmt::format(
      "{}: the export image {} has had its tags changed since this package was written, by a "
      "program other than Kestry ({}). Its pixel stream is still the one this package "
      "recorded - the APPn-stripped digest matches - but the photo no longer carries the tags "
      "this run wrote into it, which this package's image still holds",
      name,
      display_path(source),
      tags_changed_text(tags));
  if (tags.added.empty()) {
    Finding finding = remake_finding(found, false);
    finding.way_on->put_back_by.push_back(
        linked ? PutBackCommand{"this package's image in the export photo's place", link_words}
               : PutBackCommand{fmt::format("the export's photo {} as the run tagged it, from "
                                            "this package's image",
                                            display_path(source)),
                                {"cp", package_file.native(), source.native()}});
    finding.way_on->run->as_it_is_now = true;
    return finding;
  }
  // Both ways back to the tags this run wrote lose what the program added as well, and an
  // in-place run over the photo as it is now refuses it for the same reason.
  const bool one = tags.added.size() == 1;
  return Finding{
      fmt::format(
          "{}. {} would undo the change but also drop {}, which that program added and this "
          "package's image does not hold; to keep {}, run kestry prep again with --images copy "
          "into a new --out, which writes tagged copies and leaves the export's photos as they "
          "are (an in-place run refuses the photo, since tagging it would lose {}).",
          found,
          linked ? "Linking " + link_back
                 : std::string("Copying this package's image back over the export's photo"),
          name_fields(tags.added),
          one ? "it" : "them",
          one ? "it" : "them"),
      std::nullopt};
}

// A hard-linked photo whose file no longer hashes to the record, when it is still the very
// file of the export: a program saved it through the link (exiv2 and exiftool's
// -overwrite_original_in_place write into the file they are given), so the export's photo
// changed with it and no copy of the package can restore it; `intact_at`, the original of a site
// folder copied whole that still holds the photo as the run read it, can: copied over the
// export's photo, it restores both. None when the photo is not the export's file.
std::optional<Finding> saved_through_link_finding(
    const ImageRecord& record,
    const std::filesystem::path& package_file,
    const std::optional<std::filesystem::path>& export_folder,
    bool in_place,
    ByteSpan bytes,
    std::string_view digest,
    const std::optional<std::filesystem::path>& intact_at) {
  if (record.delivery != "hardlink" || !export_folder || !is_inside_path(record.source)) {
    return std::nullopt;
  }
  const std::filesystem::path source = *export_folder / path_from_utf8(record.source);
  const auto same = is_same_file(package_file, source);
  if (!same || !*same) return std::nullopt;
  const auto run_end = leading_appn_run_end(bytes);
  const bool pixels_kept = run_end && sha256_hex(bytes.subspan(*run_end)) == record.stripped_sha256;
  std::string added;
  std::string step;
  if (in_place) {
    // The run's tagged photo held Kestry's own fields only: any other was added since.
    std::vector<std::string> fields;
    const std::string photo_name = source.filename().string();
    for (const PhotoField& field : photo_fields(bytes, photo_name)) {
      if (field.owner != FieldOwner::Kestry && !field.blank) fields.push_back(field.name);
    }
    if (!fields.empty()) {
      added = fmt::format("; it now holds {}, which this run did not write", name_fields(fields));
    }
    if (!fields_tagging_would_lose(bytes, photo_name).empty()) {
      step =
          "run kestry prep again with --images copy into a new --out, which writes tagged "
          "copies and leaves the fields that program added in the export's photo (an in-place "
          "run refuses the photo, since tagging it would lose them)";
    }
  }
  const std::string found = fmt::format(
      "{}: a program saved this photo through its hard link, so the export's photo {}, which is "
      "the same file, changed with it: {} the file now hashes to {} where the manifest records "
      "{}{}",
      record.name,
      display_path(source),
      pixels_kept ? "its pixel stream is still the one this package recorded - the "
                    "APPn-stripped digest matches - but"
                  : "its pixel stream changed too, and",
      digest,
      record.sha256,
      added);
  // Copied over the export's photo, the photo is written into the one file both paths name.
  if (intact_at) {
    WayOn way;
    way.copy.push_back(CopyStep{*intact_at, *export_folder, {path_from_utf8(record.source)}});
    return Finding{fmt::format("{}. The package's image and the export's photo are one file, so "
                               "the photo as the run left it, copied from {} over the export's "
                               "photo, restores both",
                               found,
                               display_path(*intact_at)),
                   std::move(way)};
  }
  std::string text = fmt::format(
      "{}. The package's image and the export's photo are one file, so no copy of the package "
      "restores it{}",
      found,
      step.empty() ? std::string() : ": " + step);
  // The photo as it is now is the one to keep: the package is made again on the export so.
  if (!step.empty()) return Finding{std::move(text), std::nullopt};
  Finding finding = remake_finding(std::move(text), false);
  finding.way_on->run->as_it_is_now = true;
  finding.way_on->run_if = "to keep the photo as it is now";
  return finding;
}

// A photo of an in-place package that no longer hashes to the record, saved as a file of its
// own: the package's photos are the export's own files, so no copy of the package holds the one
// the run tagged; the export's photo may still be it.
Finding edited_in_place_finding(const ImageRecord& record,
                                const std::filesystem::path& package_file,
                                const std::optional<std::filesystem::path>& export_folder,
                                std::string_view digest) {
  const bool inside = export_folder && is_inside_path(record.source);
  const std::filesystem::path source_file =
      inside ? *export_folder / path_from_utf8(record.source) : std::filesystem::path();
  const std::string source = inside ? display_path(source_file) : quote_text(record.source);
  Finding finding = remake_finding(
      fmt::format(
          "{}: the manifest publishes {} where the file hashes to {}: the photo has been changed "
          "since the run tagged it in place (its tags edited or the file saved again), so it is "
          "not the photo this package vouches for. This package's photos are the export's own "
          "files, so no copy of the package holds that one{}",
          record.name,
          record.sha256,
          digest,
          inside
              ? std::string()
              : fmt::format(", and the export's photo {} is not a path inside the export", source)),
      false);
  // The export's photo may still be the one the run tagged: linked back, it is this image again.
  if (inside) {
    finding.way_on->put_back_by.push_back(PutBackCommand{
        fmt::format("the export's photo {} in place of this one, when it is still the one the "
                    "run tagged",
                    source),
        {"ln", "-f", source_file.native(), package_file.native()}});
  }
  finding.way_on->run->as_it_is_now = true;
  finding.way_on->run_if = "otherwise";
  return finding;
}

// The photos of an in-place package whose hard links to the export's photos are now two files
// each, said once: `names` are theirs in manifest order, `agree` how many of them still hold the
// export photo's bytes. `remake`: `export_folder` is the export found beside the package (a site
// folder copied whole), where the package can be made again: the way on then ends with that run.
// `relink`: the package reaches the export it tagged by the path the run recorded: the steps that
// make each of those whose bytes agree a hard link to the export's photo again, as the run left
// them, which is the way on there.
Finding unlinked_finding(const std::vector<std::string>& names,
                         std::size_t agree,
                         const std::filesystem::path& export_folder,
                         bool remake,
                         std::vector<PutBackCommand> relink) {
  const std::size_t n = names.size();
  const bool one = n == 1;
  const std::string named = named_photos(names);
  std::string bytes;
  if (agree == n) {
    bytes = one ? "Its bytes still agree with the export's photo, but a later edit to one would "
                  "leave the other stale."
                : "Their bytes still agree with the export's photos, but a later edit to one "
                  "would leave the other stale.";
  } else if (agree == 0) {
    bytes = one ? "Its bytes no longer agree with the export's photo either: the package's file "
                  "changed since the run, as the line on it says."
                : "Their bytes no longer agree with the export's photos either: the package's "
                  "files changed since the run, as the lines on them say.";
  } else {
    bytes = fmt::format(
        "The bytes of {} of them still agree with the export's photos; the package's files of "
        "the others changed since the run, as the lines on them say.",
        agree);
  }
  // What --images copy gives is photos of the package's own, which any copy keeps; its re-check
  // still reads the export, where the run read it or beside the package.
  constexpr std::string_view OWN_PHOTOS =
      "to deliver a package whose photos are files of its own, which any copy of it keeps, run "
      "kestry prep with --images copy (its re-check still needs the export, where the run read "
      "it or beside the package)";
  // Where the export came with the package, the package can be made again where it lies now;
  // the command comes last, where a paste of it ends.
  // Reaching the export it tagged where the run read it, the package is linked back where it
  // is: no other place is named.
  const std::string way_on =
      !relink.empty() ? fmt::format(
                            "Linked back, each is the export's own file again, as the "
                            "run left it; {}",
                            OWN_PHOTOS)
      : remake ? fmt::format(
                     "Copy the site folder again from where the run wrote it with cp -a, "
                     "tar or rsync -aH; {}",
                     OWN_PHOTOS)
               : fmt::format(
                     "Re-check the package where the run wrote it, beside the export it "
                     "tagged; {}",
                     OWN_PHOTOS);
  Finding finding;
  if (!relink.empty()) {
    finding.way_on.emplace();
    finding.way_on->put_back_by = std::move(relink);
    // A whole scan's photos are linked back one command each: they stand one to a line.
    finding.way_on->put_back_by_together =
        "each photo as the hard link to the export's photo the run made";
  } else if (remake) {
    finding = remake_finding({}, false);
    finding.way_on->run_if = "or, here, where the export lies beside the package";
  }
  finding.found = fmt::format(
      "{} of this package ({}) {} no longer the export's own {}: the manifest records {} as a "
      "hard link to its photo in {}, tagged in place, and the two paths now name different "
      "files, as a copy leaves them: a copy of the package or of its export on its own (by any "
      "means), or of a site folder whole by zip or rsync without -H, makes each photo a "
      "separate file (cp -a, tar and rsync -H keep the links of a site folder copied whole). {} "
      "{}",
      one ? std::string("1 photo") : fmt::format("{} photos", n),
      named,
      one ? "is" : "are",
      one ? "file" : "files",
      one ? "it" : "each",
      display_path(export_folder),
      bytes,
      way_on);
  return finding;
}

// The photos of an in-place package whose export's photos another program changed the tags of
// alike, each linked back by its own command (`parts`, each with its relink), said once: the
// commands stand one to a line below, however many there are, and the run on the export as it
// is now is the other choice where a re-check offers it.
Finding retagged_together_finding(std::vector<Part*> parts) {
  std::vector<std::string> names;
  WayOn way = std::move(*parts.front()->relink->alone.way_on);
  way.put_back_by.clear();
  for (Part* part : parts) {
    names.push_back(part->relink->step.what);
    way.put_back_by.push_back(std::move(part->relink->step));
  }
  for (std::size_t i = 0; i < names.size(); ++i) way.put_back_by[i].what = names[i];
  way.put_back_by_together = "each of these images in its export photo's place";
  return Finding{
      fmt::format("{} photos of this package ({}): each one's export image has had its tags "
                  "changed since this package was written, by a program other than Kestry ({}). "
                  "Their pixel streams are still the ones this package recorded - the "
                  "APPn-stripped digests match - but the export's photos no longer carry the "
                  "tags this run wrote into them, which this package's images still hold",
                  parts.size(),
                  named_photos(names),
                  parts.front()->relink->why),
      std::move(way)};
}

void check_published(CarrierCheck& check,
                     const std::string& name,
                     const Sha256Sums& sums,
                     std::string_view file,
                     const std::string& recorded) {
  const auto it = sums.find(name);
  if (it == sums.end()) {
    push_failure(check, fmt::format("{}: {} does not publish this image", name, file));
  } else if (it->second != recorded) {
    push_failure(check,
                 fmt::format("{}: {} publishes {} where the manifest records {}. The package "
                             "states the same digest twice and the two disagree",
                             name,
                             file,
                             it->second,
                             recorded));
  }
}

// The claim of an in-place run about a record: the package photo is the tagged export file
// itself (a hard link) or a copy of it taken after tagging.
void check_in_place_claim(Part& part,
                          const ImageRecord& record,
                          const std::filesystem::path& package_file,
                          const std::filesystem::path& source,
                          ByteSpan package_bytes,
                          ByteSpan export_bytes,
                          bool remake) {
  CarrierCheck& check = part.check;
  const bool moved = sha256_hex(export_bytes) != record.sha256;
  const std::string& name = record.name;
  const std::string source_text = display_path(source);
  // Another program that wrote only fields of its own (a rating, an author) into the EXIF or
  // the XMP left the photo the run tagged: its pixels are proved and Kestry's own fields are
  // the ones this package's image carries.
  std::optional<TagsNow> tags;
  if (moved) {
    tags = tags_now(package_bytes, export_bytes, source.filename().string());
    if (tags->changed.empty()) return;
  }
  // The run a re-check fills in; the run's own check offers none.
  const auto retagged = [&](bool linked) {
    Finding finding = retagged_finding(name, package_file, source, linked, *tags);
    if (!remake && finding.way_on) finding.way_on->run.reset();
    if (linked && finding.way_on && finding.way_on->put_back_by.size() == 1) {
      PutBackCommand step = finding.way_on->put_back_by.front();
      step.what = name;
      part.relink = Part::Relink{tags_changed_text(*tags), std::move(step), std::move(finding)};
      return;
    }
    push_finding(check, part.ways, std::move(finding));
  };
  if (record.delivery == "hardlink") {
    auto same = is_same_file(package_file, source);
    if (same && *same) return;
    if (moved) {
      retagged(true);
    } else if (same) {
      // A copy of the package or of the export unlinks every photo at once: the check says so
      // once for them all (unlinked_text).
      part.unlinked = true;
      part.unlinked_bytes_agree = same_bytes(package_bytes, export_bytes);
    } else if (!same_bytes(package_bytes, export_bytes)) {
      push_failure(check,
                   fmt::format("{}: file identity with {} could not be probed and the bytes "
                               "differ, so this image is neither the export's file nor a copy of "
                               "it",
                               name,
                               source_text));
    }
    return;
  }
  if (moved) {
    retagged(false);
  } else if (!same_bytes(package_bytes, export_bytes)) {
    push_failure(check,
                 fmt::format("{}: the manifest says this image is a copy of {} taken after "
                             "tagging, and the two differ",
                             name,
                             source_text));
  }
}

// A photo that is there but cannot be read: a FIFO or a device in its place, a file past the
// whole-file bound, a read error. The file is named with what is wrong with it.
std::string unreadable_text(std::string_view name,
                            const std::filesystem::path& file,
                            std::error_code error) {
  return fmt::format("{}: {} could not be read: {}, so byte identity could not be proved for it",
                     name,
                     display_path(file),
                     os_error_text(error));
}

// The export's photo of a record gone from the export since the package was made. A new run
// refuses the export while its tables list a photo it does not hold, so making the package
// again is no way on until the photo is back. `image_holds`: whether this package's image still
// matched its record.
std::string missing_export_photo_text(std::string_view name,
                                      const std::filesystem::path& package_file,
                                      const std::filesystem::path& source,
                                      bool image_holds) {
  return fmt::format(
      "{}: the export image {} is missing from the export: it was deleted or moved away since "
      "this package was made, so the pixel stream of this image could not be checked against "
      "the device's own file.{} Put the photo back at {} (from the camera's card or another "
      "copy of the export) and check the package again; until it is back, kestry prep refuses "
      "this export, since its tables list the photo",
      name,
      display_path(source),
      image_holds ? fmt::format(" This package's image {} still holds the pixel stream and the "
                                "digests the manifest records, so the package itself is whole; "
                                "only its proof against the device's file is missing.",
                                display_path(package_file))
                  : std::string(),
      display_path(source));
}

// Why the photo is cut short, no end-of-image marker closing it after its leading run; none
// when it is whole, or when its head does not walk (the digest checks say that).
std::optional<JpegReason> cut_short_reason(ByteSpan jpeg) {
  const auto run_end = leading_appn_run_end(jpeg);
  if (!run_end) return std::nullopt;
  const auto ended = end_of_image_offset(jpeg, *run_end);
  if (ended) return std::nullopt;
  return ended.error();
}

// A photo of the package no end-of-image marker closes. `digest_says`: the line on its digest,
// which a photo cut short since the run also fails, gives the way on.
std::string photo_cut_short_failure(std::string_view name,
                                    JpegReason reason,
                                    bool digest_says = false) {
  return fmt::format(
      "{}: no end-of-image marker (FF D9) closes this photo{}, so it was cut short and a "
      "photogrammetry tool cannot read it whole. {}",
      name,
      reason == JPEG_NO_EOI ? std::string() : fmt::format(" (JPEG: {})", reason),
      digest_says ? "The line on its digest gives the way on"
                  : "Run kestry prep again from an export that holds the whole photo");
}

// The export's photo cut short since the run, as an interrupted copy or sync leaves one.
// kestry prep refuses an export holding it, so a run is no way on: only the whole photo put
// back is, and a site folder copied whole may be copied again. An in-place package's photo is
// the one the run tagged, which the device's card does not hold.
std::string export_photo_cut_short_text(std::string_view name,
                                        const std::filesystem::path& source,
                                        JpegReason reason,
                                        bool copied_site,
                                        bool in_place) {
  const std::string from =
      in_place ? (copied_site ? " from the site folder this one was copied from, or copy the "
                                "whole site folder again"
                              : " from a copy of the export made after this run")
               : (copied_site ? " from the site folder this one was copied from, the device's "
                                "card or a backup, or copy the whole site folder again"
                              : " from the device's card or a backup of the export");
  return fmt::format(
      "{}: the export image {} is cut short: no end-of-image marker (FF D9) closes it{}, as an "
      "interrupted copy or a sync that stopped leaves a photo, so it is not the photo the run {}, "
      "and kestry prep refuses an export that holds it. Copy the photo the run {} back to {}{}, "
      "and check the package again",
      name,
      display_path(source),
      reason == JPEG_NO_EOI ? std::string() : fmt::format(" (JPEG: {})", reason),
      in_place ? "tagged" : "read",
      in_place ? "tagged" : "read",
      display_path(source),
      from);
}

bool is_folder_now(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec);
}

// Whether `folder` (the original of a site folder copied whole) holds the record's export photo
// as the run read it: its pixel stream the recorded one and, for a photo the run tagged in
// place, the file the run left. Read only for a photo the copy does not hold so.
bool holds_photo_as_read(const std::filesystem::path& folder,
                         const ImageRecord& record,
                         bool in_place) {
  FileBytes bytes;
  if (read_file_bytes_whole_into(folder / path_from_utf8(record.source), bytes)) return false;
  const auto run_end = leading_appn_run_end(bytes);
  if (!run_end || sha256_hex(ByteSpan(bytes).subspan(*run_end)) != record.stripped_sha256) {
    return false;
  }
  return !in_place || sha256_hex(bytes) == record.sha256;
}

// One record's check as it goes: what it was given, the bytes it holds and what it has found.
// `links_may_reach`: the export a link-mode package's photos may be links into, or null.
// `sums` and `stripped_sums`: the published lists, or null when they are not written yet.
// `known`: the bytes the images stage held for this photo, or null; `scratch`: a buffer to read
// the package's photo into, or null. `copied_site`: the export read is a copy of the site
// folder beside the package. `remake`: on a re-check, the way on that makes the package again
// where it lies (a run the re-check fills in), or false. `recorded_export`: of a copied site, the
// recorded place of the export, where a photo the copy does not hold as the run read it may
// still be so.
// `written_here`: the package lies where its run wrote it, so no copy of it is to be had from
// there.
struct RecordCheck {
  const ImageRecord& record;
  const std::filesystem::path& images;
  const std::optional<std::filesystem::path>& export_folder;
  bool in_place = false;
  const std::filesystem::path* links_may_reach = nullptr;
  const Sha256Sums* sums = nullptr;
  const Sha256Sums* stripped_sums = nullptr;
  const DeliveredBytes* known = nullptr;
  FileBytes* scratch = nullptr;
  bool copied_site = false;
  bool remake = false;
  const std::optional<std::filesystem::path>& recorded_export;
  bool written_here = false;

  Part part;
  std::filesystem::path package_file;
  // The export's photo, when this check reads it: the stage's bytes serve for a photo just
  // delivered.
  bool reads_export = false;
  std::filesystem::path source;
  // Declared before the buffers, so that the bytes are given back only once they are freed.
  ByteBudget::Lease lease;
  FileBytes own_buffer;
  FileBytes export_read;
  // The package's photo, and the export's once read.
  ByteSpan bytes;
  ByteSpan export_bytes;
  // The package's photo is the one just delivered, read back a piece at a time.
  bool held = false;
  std::optional<std::expected<WholeFileRead, std::error_code>> export_file;
  // The pixel stream of the bytes the stage delivered, when the package's photo holds them.
  std::optional<ByteSpan> delivered_stream;
  std::string digest;
  // The pixel stream of the package's photo, once its digest is proved.
  std::optional<ByteSpan> proven;
  bool intact_looked_for = false;

  // Of a copied site whose copy does not hold this photo as the run read it: the original,
  // where that still does. Every line on this photo copies it from there, or from nowhere.
  void find_intact() {
    if (intact_looked_for) return;
    intact_looked_for = true;
    if (recorded_export && holds_photo_as_read(*recorded_export, record, in_place)) {
      part.intact_at = recorded_export;
    }
  }
};

// A record that names no plain file, or whose photo leads out of the package: said, and
// nothing more is read. True when the check ends so.
bool refused_before_reading(RecordCheck& c) {
  CarrierCheck& check = c.part.check;
  const std::string& name = c.record.name;
  if (!is_plain_name(name)) {
    push_failure(check,
                 fmt::format("{}: the manifest records an image name that is not a plain file "
                             "name, so it names no file of images/ and was not read",
                             quote_text(name)));
    return true;
  }
  c.package_file = c.images / path_from_utf8(name);
  if (auto out = photo_link_out(c.images.parent_path(), c.package_file, c.links_may_reach)) {
    std::string found = fmt::format("{}: {}", name, *out);
    if (c.remake) {
      push_finding(check, c.part.ways, Finding{std::move(found), link_out_way_on()});
    } else {
      push_failure(check, link_out_refusal(found));
    }
    return true;
  }
  return false;
}

// The package's photo that is not there: a link left in its place says where it points.
void package_image_missing(RecordCheck& c) {
  CarrierCheck& check = c.part.check;
  const std::string& name = c.record.name;
  const bool written_here = c.written_here;
  const std::optional<std::string> link = dangling_link_text(c.package_file);
  const std::string_view copy_again =
      written_here ? "" : ": copy the package again from where the run wrote it";
  std::string found =
      link ? fmt::format(
                 "{}: the manifest records this image, and in its place the package "
                 "holds {}; mount the disk the link points to, or put the photo "
                 "itself in its place{}",
                 name,
                 *link,
                 copy_again)
           : fmt::format(
                 "{}: the manifest records this image and the package does not "
                 "hold it{}",
                 name,
                 written_here ? "" : "; copy the package again from where the run wrote it");
  if (!c.remake) {
    // The run's own check of the package it is writing: something removed the photo
    // while it ran, and the same run again writes it.
    push_failure(check,
                 link ? std::move(found) + ", or run the same kestry prep again"
                      : fmt::format("{}: the manifest records this image and the package "
                                    "does not hold it: it was removed while the run wrote "
                                    "the package; run the same kestry prep again",
                                    name));
  } else {
    Finding finding = remake_finding(std::move(found), false);
    if (!written_here) finding.way_on->run_if = "where that copy is gone";
    push_finding(check, c.part.ways, std::move(finding));
  }
}

// The package's photo as bytes: the bytes just delivered when it still holds them, else read
// whole, with the export's photo opened beside it. False when it cannot be read, said so.
bool read_package_image(RecordCheck& c) {
  c.reads_export = c.known == nullptr && c.export_folder && is_inside_path(c.record.source);
  if (c.reads_export) c.source = *c.export_folder / path_from_utf8(c.record.source);
  // The photo just delivered is read back a piece at a time against the bytes the stage
  // delivered; only one that differs, or cannot be read so, is read whole and looked at in
  // full, so that the findings read as they would from a check made later.
  if (c.known != nullptr) {
    FileBytes& piece = c.scratch != nullptr ? *c.scratch : c.own_buffer;
    const auto holds = file_holds(c.package_file, c.known->delivered, piece);
    c.held = holds && *holds;
    if (c.held) c.bytes = c.known->delivered;
  }
  if (c.held) return true;
  auto package_read = open_whole_read(c.package_file);
  std::error_code error = package_read ? std::error_code() : package_read.error();
  if (!error) {
    // Both photos are held at once, so their bytes are asked for together, before either
    // is read: a worker never waits for bytes while it holds some.
    std::uint64_t wanted = package_read->stamp.size;
    if (c.reads_export) {
      c.export_file = open_whole_read(c.source);
      if (*c.export_file) wanted += (*c.export_file)->stamp.size;
    }
    c.lease = photo_byte_budget().acquire(wanted);
    error = read_opened_whole(*package_read, c.own_buffer);
  }
  if (error) {
    if (error == std::errc::no_such_file_or_directory) {
      package_image_missing(c);
    } else {
      push_failure(c.part.check, unreadable_text(c.record.name, c.package_file, error));
    }
    return false;
  }
  c.bytes = c.own_buffer;
  return true;
}

// The package's photo there with another digest than the record's.
void package_image_changed(RecordCheck& c) {
  CarrierCheck& check = c.part.check;
  const ImageRecord& record = c.record;
  const std::string& name = record.name;
  c.part.package_photo_changed = true;
  // Saved through the link, the export's photo is this very file, no longer as the run read it.
  const bool same_file_changed = record.delivery == "hardlink" && c.reads_export &&
                                 is_same_file(c.package_file, c.source).value_or(false);
  if (same_file_changed) c.find_intact();
  auto through_link = saved_through_link_finding(
      record, c.package_file, c.export_folder, c.in_place, c.bytes, c.digest, c.part.intact_at);
  if (through_link || c.in_place) {
    Finding finding =
        through_link ? std::move(*through_link)
                     : edited_in_place_finding(record, c.package_file, c.export_folder, c.digest);
    // The run's own check offers no run; a step that puts the photo back stands.
    if (!c.remake && finding.way_on) {
      finding.way_on->run.reset();
      finding.way_on->run_if.clear();
      if (finding.way_on->put_back_by.empty()) finding.way_on.reset();
    }
    push_finding(check, c.part.ways, std::move(finding));
  } else if (!c.remake) {
    push_failure(check, photo_digest_text(name, "the manifest", record.sha256, c.digest));
  } else {
    // The photo saved again stays in the package's folder, which a run does not write over:
    // the first run's command goes into a fresh folder.
    Finding finding = remake_finding(
        photo_digest_text(name, "the manifest", record.sha256, c.digest, !c.written_here), false);
    if (!c.written_here) finding.way_on->run_if = "where that copy is gone";
    push_finding(check, c.part.ways, std::move(finding));
  }
}

// The package's photo against the record: whole, its digests, and the lists that publish them.
// True when the check ends here: the export's photo of a link or in-place package cut short
// cuts the package's image, the same file, with it, and is said once, of the export's photo,
// with the ways on that work.
bool check_package_image(RecordCheck& c) {
  CarrierCheck& check = c.part.check;
  const ImageRecord& record = c.record;
  const std::string& name = record.name;
  c.part.counted = true;
  // The bytes just delivered were checked whole before they were delivered.
  const std::optional<JpegReason> package_cut = c.held ? std::nullopt : cut_short_reason(c.bytes);
  if (package_cut && c.reads_export && record.delivery == "hardlink") {
    const auto same = is_same_file(c.package_file, c.source);
    const auto run_end = leading_appn_run_end(c.bytes);
    if (same && *same && run_end &&
        sha256_hex(c.bytes.subspan(*run_end)) != record.stripped_sha256) {
      push_failure(
          check,
          export_photo_cut_short_text(name, c.source, *package_cut, c.copied_site, c.in_place));
      return true;
    }
  }
  if (package_cut) push_failure(check, photo_cut_short_failure(name, *package_cut, c.remake));
  // The very bytes the stage hashed need no second hashing: equal bytes, equal digests.
  if (c.known != nullptr && same_bytes(c.bytes, c.known->delivered)) {
    if (const auto end = leading_appn_run_end(c.known->delivered)) {
      c.delivered_stream = c.known->delivered.subspan(*end);
    }
  }
  c.digest = c.delivered_stream ? record.sha256 : sha256_hex(c.bytes);
  if (c.digest != record.sha256) package_image_changed(c);
  c.proven = check_pixel_stream_digest(
      check, name, "the package image", c.bytes, record, c.delivered_stream);
  if (c.sums != nullptr) check_published(check, name, *c.sums, SHA256SUMS_FILE_NAME, record.sha256);
  if (c.stripped_sums != nullptr) {
    check_published(
        check, name, *c.stripped_sums, STRIPPED_SHA256SUMS_FILE_NAME, record.stripped_sha256);
  }
  return false;
}

// The export's photo as bytes: the ones the stage has just read, else the file opened beside
// the package's photo. False when the check ends here: the record names no photo inside the
// export, or the photo is not there or cannot be read, said with the ways on that work.
bool read_export_photo(RecordCheck& c) {
  CarrierCheck& check = c.part.check;
  const ImageRecord& record = c.record;
  const std::string& name = record.name;
  Part& part = c.part;
  if (!is_inside_path(record.source)) {
    push_failure(check,
                 fmt::format("{}: the manifest records the export image as {}, which is not a "
                             "path inside the export, so it was not read",
                             name,
                             quote_text(record.source)));
    part.export_photo_differs = true;
    return false;
  }
  // The stage has just read the export's photo: its bytes serve here as they were read.
  if (c.known != nullptr) {
    c.export_bytes = c.known->source;
    return true;
  }
  const std::filesystem::path& source = c.source;
  // Opened beside the package's photo, whose bytes were asked for with its own.
  auto& opened = *c.export_file;
  const std::error_code error = opened ? read_opened_whole(*opened, c.export_read) : opened.error();
  if (!error) {
    c.export_bytes = c.export_read;
    return true;
  }
  // Tagged in place, the package's image is the export's photo as the run left it while it
  // still hashes to the record: linked back, the two are one file again, where a copy from
  // elsewhere would leave them two.
  const bool image_is_the_photo =
      c.in_place && record.delivery == "hardlink" && c.digest == record.sha256;
  if (names_nothing(error)) {
    part.export_photo_not_as_read = true;
    if (!image_is_the_photo) c.find_intact();
  }
  part.export_photo_differs = true;
  if (names_nothing(error) && image_is_the_photo && source.has_parent_path() &&
      is_folder_now(source.parent_path())) {
    WayOn way;
    way.put_back_by.push_back(
        PutBackCommand{"this package's image in the export photo's place",
                       {"ln", "-f", c.package_file.native(), source.native()}});
    push_finding(check,
                 part.ways,
                 Finding{fmt::format("{}: the export image {} is missing from the export: it "
                                     "was deleted or moved away since this package was made, "
                                     "and this package's image {} is still the photo the run "
                                     "tagged in place",
                                     name,
                                     display_path(source),
                                     display_path(c.package_file)),
                         std::move(way)});
    return false;
  }
  if (names_nothing(error) && part.intact_at) {
    // A site folder copied whole whose copy lost the photo, the original still whole: the
    // photo, or the camera folder the copy lost with it, is copied from there.
    ReadFileDifference lost;
    lost.found = fmt::format(
        "{}: the export image {} is missing from the export: it was deleted or moved away since "
        "this package was made, so the pixel stream of this image could not be checked against "
        "the device's own file",
        name,
        display_path(source));
    lost.relative = path_from_utf8(record.source);
    push_finding(
        check, part.ways, read_file_finding(lost, *c.export_folder, "export", part.intact_at));
    return false;
  }
  push_failure(check,
               names_nothing(error)
                   ? missing_export_photo_text(name, c.package_file, source, check.failures.empty())
                   : fmt::format("{}: the export image {} could not be read ({}), so the pixel "
                                 "stream could not be checked against the device's own file",
                                 name,
                                 display_path(source),
                                 os_error_text(error)));
  return false;
}

// The export's photo against the record's pixel stream, and, in place, the claim that the
// package's image is that photo as the run tagged it.
void check_export_photo(RecordCheck& c) {
  CarrierCheck& check = c.part.check;
  const ImageRecord& record = c.record;
  const std::string& name = record.name;
  Part& part = c.part;
  // Each finding from here on is one of the export's photo.
  const std::size_t found_before = check.failures.size() + check.failures_beyond_limit;
  // A copied or linked photo's pixel stream is the export's byte for byte: comparing the bytes
  // costs a fraction of hashing them again.
  // The package's image may still be whole; it is the export's photo that is no longer the one
  // the package was made from. Cut short, it is said so, with the ways on that work for it.
  CarrierCheck stream;
  const bool stream_held =
      check_pixel_stream_digest(
          stream, name, "the export image", c.export_bytes, record, c.proven, std::string_view())
          .has_value();
  // The photo the run read is copied from the original of a site folder copied whole, named,
  // where that still holds it; else it is put back, or the export taken as it is now.
  std::optional<WayOn> stream_way;
  if (c.reads_export && !stream_held) {
    part.export_photo_not_as_read = true;
    const bool image_is_the_photo =
        c.in_place && record.delivery == "hardlink" && c.digest == record.sha256;
    if (!image_is_the_photo) c.find_intact();
    WayOn way;
    if (part.intact_at) {
      way.copy.push_back(
          CopyStep{*part.intact_at, *c.export_folder, {path_from_utf8(record.source)}});
    } else if (image_is_the_photo) {
      way.put_back_by.push_back(
          PutBackCommand{"this package's image in the export photo's place",
                         {"ln", "-f", c.package_file.native(), c.source.native()}});
    } else {
      way.put_back.push_back(fmt::format("at {} the photo the run read", display_path(c.source)));
      way.run.emplace();
      way.run->as_it_is_now = true;
      way.run_if =
          fmt::format("if {} is that export changed on purpose", display_path(*c.export_folder));
    }
    stream_way = std::move(way);
  }
  const std::optional<JpegReason> cut =
      stream_held || !c.reads_export ? std::nullopt : cut_short_reason(c.export_bytes);
  if (cut) {
    push_failure(check,
                 export_photo_cut_short_text(name, c.source, *cut, c.copied_site, c.in_place));
  } else {
    for (std::string& failure : stream.failures) {
      push_finding(check, part.ways, Finding{std::move(failure), stream_way});
    }
  }
  part.export_photo_differs = check.failures.size() + check.failures_beyond_limit > found_before;
  // The tags and the link of an in-place photo are judged only over the pixels the run read:
  // over others, the line above says what the photo is and how to put it back, and a second
  // line would say its pixel stream still matches.
  if (c.in_place && stream_held) {
    check_in_place_claim(part, record, c.package_file, c.source, c.bytes, c.export_bytes, c.remake);
  }
}

// A record's photo in the package, then the export's photo it was made from, each read once.
Part check_record(const ImageRecord& record,
                  const std::filesystem::path& images,
                  const std::optional<std::filesystem::path>& export_folder,
                  bool in_place,
                  const std::filesystem::path* links_may_reach,
                  const Sha256Sums* sums,
                  const Sha256Sums* stripped_sums,
                  const DeliveredBytes* known = nullptr,
                  FileBytes* scratch = nullptr,
                  bool copied_site = false,
                  bool remake = false,
                  const std::optional<std::filesystem::path>& recorded_export = std::nullopt,
                  bool written_here = false) {
  RecordCheck c{.record = record,
                .images = images,
                .export_folder = export_folder,
                .in_place = in_place,
                .links_may_reach = links_may_reach,
                .sums = sums,
                .stripped_sums = stripped_sums,
                .known = known,
                .scratch = scratch,
                .copied_site = copied_site,
                .remake = remake,
                .recorded_export = recorded_export,
                .written_here = written_here};
  if (refused_before_reading(c) || !read_package_image(c) || check_package_image(c) ||
      !export_folder || !read_export_photo(c)) {
    return std::move(c.part);
  }
  check_export_photo(c);
  return std::move(c.part);
}

bool on_one_file_system(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto first = file_stamp_at(a);
  const auto second = file_stamp_at(b);
  return first && second && first->device == second->device;
}

// A directory entry of images/ named like a photo, as it is, links not followed.
struct PhotoEntry {
  std::filesystem::path path;
  std::filesystem::file_status status;
};

// Every entry of the folder whose name ends in ".jpg" or ".jpeg" in any case, whatever it is,
// in path order; Io with the folder when it cannot be listed.
Result<std::vector<PhotoEntry>> list_photo_entries(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(ToolError::Io{folder, ec});
  std::vector<PhotoEntry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ToolError::Io{folder, ec});
    std::string name = it->path().filename().string();
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!name.ends_with(".jpg") && !name.ends_with(".jpeg")) continue;
    std::error_code status_ec;
    entries.push_back({it->path(), it->symlink_status(status_ec)});
  }
  if (ec) return fail(ToolError::Io{folder, ec});
  std::stable_sort(entries.begin(), entries.end(), [](const PhotoEntry& a, const PhotoEntry& b) {
    return PathLess{}(a.path, b.path);
  });
  return entries;
}

// What an entry named like a photo is when it is no regular file: "a link that leads nowhere".
std::string not_a_photo_text(const PhotoEntry& entry) {
  if (!std::filesystem::is_symlink(entry.status)) return "this entry, which is no regular file";
  std::error_code ec;
  const std::filesystem::file_status target = std::filesystem::status(entry.path, ec);
  if (ec == std::errc::too_many_symbolic_link_levels) {
    return "this link, which leads into a loop of links (through other links back to itself)";
  }
  if (names_nothing(ec) || !std::filesystem::exists(target)) {
    return "this link, which leads nowhere (its target does not exist)";
  }
  return "this link";
}

Part check_byte_identity(const std::filesystem::path& photo,
                         const std::filesystem::path& export_folder,
                         const Sha256Sums& sums) {
  Part part;
  CarrierCheck& check = part.check;
  const std::string name = display_path(photo.filename());
  const std::optional<CameraId> camera = camera_of_image_name(name);
  if (!camera) {
    push_failure(check, fmt::format("{}: is not a C<n>_<epoch>.jpg name (3.2, G9)", name));
    return part;
  }
  // The name is one listed file name, so the frame part holds no separator.
  const std::string frame = std::string(image_stem(photo.filename().native()).substr(3));
  const std::filesystem::path source =
      export_folder / (*camera == CameraId::Camera1 ? "Camera1" : "Camera2") / (frame + ".jpg");
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(source, ec);
  if (ec || !std::filesystem::is_regular_file(status)) {
    push_failure(check,
                 fmt::format("{}: the source bitstream {} is not where the manifest says it was "
                             "read from, so byte identity cannot be proved",
                             name,
                             display_path(source)));
    return part;
  }
  // Both files are held at once, so their bytes are asked for together, before either is read.
  auto photo_file = open_whole_read(photo);
  if (!photo_file) {
    push_failure(check, unreadable_text(name, photo, photo_file.error()));
    return part;
  }
  auto source_file = open_whole_read(source);
  if (!source_file) {
    push_failure(check, unreadable_text(name, source, source_file.error()));
    return part;
  }
  const ByteBudget::Lease lease =
      photo_byte_budget().acquire(photo_file->stamp.size + source_file->stamp.size);
  FileBytes bytes;
  if (const std::error_code error = read_opened_whole(*photo_file, bytes)) {
    push_failure(check, unreadable_text(name, photo, error));
    return part;
  }
  FileBytes source_bytes;
  if (const std::error_code error = read_opened_whole(*source_file, source_bytes)) {
    push_failure(check, unreadable_text(name, source, error));
    return part;
  }
  part.counted = true;
  check_photo_whole(check, name, bytes);
  const bool simple_same = same_after_appn_run(bytes, source_bytes);
  if (!simple_same) {
    push_failure(check,
                 fmt::format("{}: the bitstream after the leading APPn run is not the source's. "
                             "The product ships the device's own pixels; a re-encode is a "
                             "different image",
                             name));
  }
  auto walked = leading_appn_run_end(bytes);
  auto walked_source = leading_appn_run_end(source_bytes);
  if (walked && walked_source &&
      same_bytes(ByteSpan(bytes).subspan(*walked),
                 ByteSpan(source_bytes).subspan(*walked_source)) != simple_same) {
    push_failure(check,
                 fmt::format("{}: the two independent APPn strippers disagree about whether the "
                             "bitstreams are identical",
                             name));
  }
  if (const auto it = sums.find(name); it != sums.end()) {
    const std::string digest = sha256_hex(bytes);
    if (digest != it->second) {
      push_failure(check, photo_digest_text(name, SHA256SUMS_FILE_NAME, it->second, digest));
    }
  }
  return part;
}

}  // namespace

void check_photo_whole(CarrierCheck& check, std::string_view name, ByteSpan jpeg) {
  if (const auto reason = cut_short_reason(jpeg)) {
    push_failure(check, photo_cut_short_failure(name, *reason));
  }
}

ImageRecordCheck check_delivered_image(const ImageRecord& record,
                                       const std::filesystem::path& images,
                                       const std::filesystem::path& export_folder,
                                       DeliveredBytes bytes,
                                       FileBytes& scratch) {
  return check_record(
      record, images, export_folder, false, nullptr, nullptr, nullptr, &bytes, &scratch);
}

Result<CarrierCheck> check_images_against_manifest(const std::filesystem::path& images,
                                                   const std::filesystem::path& export_folder,
                                                   const ImagesSection& section,
                                                   const DeliveredImageChecks* delivered,
                                                   const ExportPlace* place,
                                                   const Manifest* manifest,
                                                   ImageCheckFindings* findings) {
  CarrierCheck check;
  check.carrier = std::string(AGAINST_MANIFEST_LABEL);
  std::error_code ec;
  if (!std::filesystem::is_directory(images, ec)) return check;
  check.files.push_back(images);

  auto sums = read_sha256sums(images, SHA256SUMS_FILE_NAME);
  if (!sums) return std::unexpected(std::move(sums.error()));
  auto stripped_sums = read_sha256sums(images, STRIPPED_SHA256SUMS_FILE_NAME);
  if (!stripped_sums) return std::unexpected(std::move(stripped_sums.error()));

  std::optional<std::filesystem::path> reachable;
  if (place != nullptr && place->another_scan) {
    // Another scan lies where the export did: its photos are no device files of this package,
    // and the re-check's own line says so.
  } else if (std::filesystem::is_directory(export_folder, ec)) {
    reachable = export_folder;
  } else {
    // A folder on the way that may not be searched hides an export that is still there: say
    // that, not that it has gone.
    const bool hidden =
        ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
    // The photos are proved against the device's own files or not at all: the only way on is
    // to give the re-check the export again.
    const std::string shown = display_path(export_folder);
    // A site folder copied whole holds the export beside the package: where it was looked for
    // there is named too, and is a way on for a copy.
    const std::string not_beside = place != nullptr ? not_beside_text(*place) : std::string();
    const std::string or_beside =
        place != nullptr && place->beside && !place->found_beside
            ? fmt::format(", or beside the package at {},", display_path(*place->beside))
            : std::string();
    push_failure(
        check,
        fmt::format(
            "the export {} {}{}, so the pixel stream can be checked against the manifest "
            "only inside this package, not against the device's own file; {}. A package "
            "made with --images none holds no photos, but its carriers name the export's "
            "photos where the run read them, so it too needs its export there",
            shown,
            hidden ? "cannot be looked at: " + os_error_text(ec) : std::string("is not reachable"),
            not_beside,
            hidden ? cannot_look_at_advice(ec, "the folders on the way to it")
            : section.in_place
                ? fmt::format("move the export itself back to {} (or mount the disk that holds "
                              "it there) and check the package again: this package's photos "
                              "are the export's own files, tagged in place, so a copy of the "
                              "export put there holds separate files and fails the check",
                              shown)
                : fmt::format("put the export back at {} (or mount the disk that "
                              "holds it there){} and check the package again",
                              shown,
                              or_beside)));
  }

  const std::vector<ImageRecord>& records = section.images;
  // On a re-check, a photo the package lost can be made again where the package lies.
  const std::filesystem::path package = absolute_lexically(images.parent_path());
  const bool remake_way = place != nullptr && manifest != nullptr;
  // A package that lies where its run wrote it is no copy of one that lies there.
  const bool written_here = remake_way && lies_where_written(*manifest, package);
  // A site folder copied whole may be copied again, a way on its damaged photos can offer.
  const bool copied_site =
      place != nullptr && place->beside && (place->found_beside || place->capture_beside);
  // Where the export read is the copy beside the package, a photo the copy does not hold as the
  // run read it may still be so at the recorded place, the original, whence it is copied.
  const std::optional<std::filesystem::path> recorded_export =
      copied_site && manifest != nullptr && reachable && *reachable == *place->beside
          ? std::optional<std::filesystem::path>(manifest->export_.absolute_path)
          : std::nullopt;
  // The package reaches the export it tagged by the path the run recorded, whatever its own
  // folder is called and wherever it lies on that disk: its photos are linked back to the
  // export's there. A hard link does not reach from one file system into another.
  const bool links_back =
      reachable && (written_here || (remake_way && *reachable == manifest->export_.absolute_path &&
                                     on_one_file_system(images, *reachable)));
  std::vector<Part> parts = parallel_map(records.size(), [&](std::size_t i) {
    const ImageRecord& record = records[i];
    if (delivered != nullptr && reachable && is_plain_name(record.name)) {
      // Checked as it was delivered and found sound: what is left is what the lists publish,
      // which were written after it. Anything found then is looked at again in full, so the
      // findings read as they would from a check made only now.
      const auto it = delivered->find(record.name);
      if (it != delivered->end() && it->second.counted && it->second.check.failures.empty() &&
          it->second.check.failures_beyond_limit == 0) {
        Part part;
        part.counted = true;
        check_published(part.check, record.name, *sums, SHA256SUMS_FILE_NAME, record.sha256);
        check_published(part.check,
                        record.name,
                        *stripped_sums,
                        STRIPPED_SHA256SUMS_FILE_NAME,
                        record.stripped_sha256);
        return part;
      }
    }
    const std::filesystem::path* links_may_reach =
        section.mode == "link" && reachable ? &*reachable : nullptr;
    return check_record(record,
                        images,
                        reachable,
                        section.in_place,
                        links_may_reach,
                        &*sums,
                        &*stripped_sums,
                        nullptr,
                        nullptr,
                        copied_site,
                        remake_way,
                        recorded_export,
                        written_here);
  });
  std::vector<std::string> unlinked;
  std::size_t unlinked_agree = 0;
  // A package that reaches the export it tagged where the run read it is linked back to it.
  std::vector<PutBackCommand> relink;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i].unlinked) continue;
    unlinked.push_back(records[i].name);
    if (!parts[i].unlinked_bytes_agree) continue;
    ++unlinked_agree;
    if (links_back) {
      relink.push_back(PutBackCommand{
          fmt::format("{} as the hard link to the export's photo the run made", records[i].name),
          {"ln",
           "-f",
           absolute_lexically(*reachable / path_from_utf8(records[i].source)).native(),
           absolute_lexically(images / path_from_utf8(records[i].name)).native()}});
    }
  }
  if (findings != nullptr) {
    findings->export_photos_differ = std::any_of(
        parts.begin(), parts.end(), [](const Part& part) { return part.export_photo_differs; });
    findings->package_photo_changed = std::any_of(
        parts.begin(), parts.end(), [](const Part& part) { return part.package_photo_changed; });
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (!parts[i].export_photo_not_as_read || !reachable) continue;
      add_not_as_read(
          findings->not_as_read, *reachable, path_from_utf8(records[i].source), parts[i].intact_at);
    }
  }
  // Where the export came with the package, the package can be made again where it lies.
  const bool remake =
      !unlinked.empty() && place != nullptr && place->capture_beside && manifest != nullptr;
  // The photos whose tags another program changed alike, by how.
  std::map<std::string, std::vector<Part*>> retagged;
  for (Part& part : parts) {
    if (part.relink) retagged[part.relink->why].push_back(&part);
  }
  std::vector<FailureWayOn> ways;
  for (Part& part : parts) {
    // Where the first of them stands in manifest order.
    if (part.unlinked && !unlinked.empty()) {
      push_finding(
          check,
          ways,
          unlinked_finding(unlinked, unlinked_agree, export_folder, remake, std::move(relink)));
      unlinked.clear();
    }
    if (part.relink) {
      if (auto alike = retagged.find(part.relink->why); alike != retagged.end()) {
        push_finding(check,
                     ways,
                     alike->second.size() == 1 ? std::move(part.relink->alone)
                                               : retagged_together_finding(alike->second));
        retagged.erase(alike);
      }
    }
    add(check, part, &ways);
  }
  if (findings != nullptr) findings->ways = std::move(ways);

  std::set<std::string, std::less<>> recorded;
  for (const ImageRecord& record : records) recorded.insert(record.name);
  auto listed = list_photo_entries(images);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // A package copied through a Mac holds a "._" file beside every photo: one failure says so
  // for all of them.
  std::uint64_t apple_doubles = 0;
  std::string first_apple_double;
  for (const PhotoEntry& entry : *listed) {
    const std::string name = display_path(entry.path.filename());
    if (recorded.contains(name)) continue;
    if (is_photo_named_apple_double(name)) {
      if (apple_doubles++ == 0) first_apple_double = name;
      continue;
    }
    if (std::filesystem::is_regular_file(entry.status)) {
      // A run removes the photos an earlier run left that it does not deliver again, and
      // refuses a folder whose images/ holds any it cannot account for: this one came after.
      push_failure(check,
                   fmt::format("{}: images/ holds this file and the manifest records no image by "
                               "that name, so nothing in the package says which frame it belongs "
                               "to or that its pixels are the device's. The run that wrote this "
                               "package left no photo it did not record, so it was put there "
                               "after the run; move it out of images/, and a tool given images/ "
                               "takes only this package's photos",
                               name));
      continue;
    }
    push_failure(check,
                 fmt::format("{}: images/ holds {}, and the manifest records no image by that "
                             "name, so it is no photo of this package, and a tool given images/ "
                             "would stop on it or take it for one. It is left over from an "
                             "earlier run into this package directory or was put there by hand; "
                             "delete it, or rebuild the package into an empty --out",
                             name,
                             not_a_photo_text(entry)));
  }
  if (apple_doubles > 0) {
    push_failure(check, apple_double_photos_text(apple_doubles, first_apple_double, images));
  }
  finish_check(check);
  return check;
}

Result<CarrierCheck> check_jpeg_byte_identity(const std::filesystem::path& images,
                                              const std::filesystem::path& export_folder) {
  CarrierCheck check;
  check.carrier = std::string(BYTE_IDENTITY_LABEL);
  std::error_code ec;
  if (!std::filesystem::is_directory(images, ec)) return check;
  auto sums = read_sha256sums(images, SHA256SUMS_FILE_NAME);
  if (!sums) return std::unexpected(std::move(sums.error()));
  auto listed = list_dir_sorted(images);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<Part> parts = parallel_map(listed->size(), [&](std::size_t i) {
    return check_byte_identity((*listed)[i], export_folder, *sums);
  });
  for (Part& part : parts) add(check, part);
  finish_check(check);
  return check;
}

}  // namespace kestry
