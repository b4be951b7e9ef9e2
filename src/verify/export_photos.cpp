#include "verify/export_photos.h"

#include "base/byte_budget.h"
#include "base/file_bytes.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/sha256.h"
#include "base/shell_word.h"
#include "base/utf8.h"
#include "base/word_list.h"
#include "manifest/export_identity.h"
#include "project/input_names.h"
#include "project/posc.h"
#include "tag/jpeg_segments.h"
#include "tag/photo_shown.h"
#include "tag/tag_job.h"
#include "verify/export_digests.h"
#include "verify/prep_replay.h"

#include <algorithm>
#include <expected>
#include <map>
#include <set>
#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The most photos named one by one in each kind of failure; the others are counted in one more.
constexpr std::size_t NAMED_PHOTOS = 12;

constexpr std::string_view SENT_THERE =
    "the package was made with --images none, so its carriers send the photogrammetry tool to "
    "this photo of the export";

// What a failure about a photo that is not the one the run read ends with, before its way on.
constexpr std::string_view NOT_AS_READ_TAIL =
    ". The scene files of this package describe the photo the run read";

// The way on of a photo that is not the one the run read: that photo put back, or, changed on
// purpose, a run on the export as it is now, which the re-check fills in.
WayOn not_as_read_way_on() {
  WayOn way;
  way.put_back.push_back("that photo as the run read it");
  way.run.emplace();
  way.run->as_it_is_now = true;
  way.run_if = "if it was changed on purpose";
  return way;
}

// What a failure about a photo that the run read whole and that no longer is ends with: a new run
// refuses an export that holds it, so only the whole photo put back mends it.
constexpr std::string_view NOT_WHOLE_TAIL =
    ". kestry prep refuses an export that holds it; put the photo the run read back, from the "
    "device's card or a backup";

// A photo the carriers send the tool to that is not as the run read it: what is found there, and
// what follows it in a failure (the way on, with the separator before it).
struct PhotoFinding {
  fs::path photo;
  std::string found;
  std::string tail;
  std::optional<WayOn> way_on;

  [[nodiscard]] std::string text() const {
    return fmt::format("{}: {}, and {}{}", display_path(photo), SENT_THERE, found, tail);
  }
};

// What stands at the photo's path instead of a photo, and the way to put it right; nothing when
// the photo is there.
struct PhotoFault {
  std::string found;
  std::string way_on;
};

std::optional<PhotoFault> photo_fault(const fs::path& photo) {
  std::error_code ec;
  const fs::file_status status = fs::status(photo, ec);
  if (ec && !names_nothing(ec)) {
    return PhotoFault{fmt::format("it cannot be looked at: {}", os_error_text(ec)),
                      "put the photo back"};
  }
  if (ec || !fs::exists(status)) {
    // A link left where the photo was is no missing photo: where it points says what to do.
    if (auto link = dangling_link_text(photo)) {
      return PhotoFault{"it is " + *link,
                        "mount the disk the link points to, or put the photo itself in its place"};
    }
    return PhotoFault{"it is not there", "put the photo back"};
  }
  if (!fs::is_regular_file(status)) {
    return PhotoFault{"it is not a regular file", "put the photo back"};
  }
  return std::nullopt;
}

// A photo the scene files name that is gone can only be put back: a new run refuses an export
// whose tables list a photo it does not hold.
PhotoFinding lost_photo_failure(const fs::path& photo, const PhotoFault& fault) {
  return PhotoFinding{photo, fault.found, "; " + fault.way_on};
}

PhotoFinding lost_photo_failure(const fs::path& photo, std::string_view found) {
  return lost_photo_failure(photo, PhotoFault{std::string(found), "put the photo back"});
}

// "Camera1/<name>.jpg" or "Camera2/<name>.jpg", the one form a run records: anything else
// would look outside the camera folders.
bool is_recorded_source(std::string_view source) {
  for (std::string_view folder : {"Camera1/", "Camera2/"}) {
    if (!source.starts_with(folder)) continue;
    const std::string_view name = source.substr(folder.size());
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
  }
  return false;
}

// The frame size from the head of the photo as it is now; none when it has none there.
std::optional<PhotoSize> frame_size_now(const fs::path& photo) {
  const auto size = photo_head_frame_size(photo);
  return size ? *size : std::nullopt;
}

std::string pixels_text(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return "no frame header";
  return fmt::format("{} x {} pixels", width, height);
}

// What the run recorded of the photos, by digest: which photo the run read with it.
struct ReadAs {
  std::map<std::string, std::string> file;    // SHA-256 of the whole photo -> its source
  std::map<std::string, std::string> pixels;  // APPn-stripped SHA-256 -> its source
};

// What differs between the photo as the run read it and as it is now, once its digest differs.
// `pixels_now` is the digest of its pixel stream now, when the manifest records the one the run
// read.
std::string what_changed(const ExportPhoto& read,
                         const fs::path& photo,
                         const std::string& sha256_now,
                         const std::optional<std::string>& pixels_now,
                         const ReadAs& read_as) {
  const auto other = [&]() -> const std::string* {
    if (auto it = read_as.file.find(sha256_now); it != read_as.file.end()) return &it->second;
    if (!pixels_now) return nullptr;
    const auto it = read_as.pixels.find(*pixels_now);
    return it != read_as.pixels.end() && it->second != read.source ? &it->second : nullptr;
  }();
  if (other != nullptr) {
    return fmt::format(
        "it now holds the photo the run read as {}: the two were swapped or one was copied over "
        "the other",
        *other);
  }
  std::vector<std::string> changes;
  std::error_code ec;
  const std::uintmax_t bytes_now = fs::file_size(photo, ec);
  const std::optional<PhotoSize> size_now = frame_size_now(photo);
  const std::uint32_t width_now = size_now ? size_now->width : 0;
  const std::uint32_t height_now = size_now ? size_now->height : 0;
  if (width_now != read.width || height_now != read.height) {
    changes.push_back(fmt::format("it has {} where the run read {}",
                                  pixels_text(width_now, height_now),
                                  pixels_text(read.width, read.height)));
  }
  if (!ec && bytes_now != read.bytes) {
    changes.push_back(
        fmt::format("it is {} bytes long where the run read {}", bytes_now, read.bytes));
  }
  if (changes.empty()) {
    changes.push_back(pixels_now ? "its pixel stream differs from the one the run read, at the "
                                   "same length and pixel dimensions"
                                 : "its bytes differ from those the run read, at the same length "
                                   "and pixel dimensions");
  }
  std::string text;
  for (const std::string& change : changes) text += (text.empty() ? "" : ", and ") + change;
  if (pixels_now) {
    return fmt::format(
        "{} (its SHA-256 is now {} where the manifest records {}, and the APPn-stripped SHA-256 "
        "of its pixel stream is now {} where the manifest records {})",
        text,
        sha256_now,
        read.sha256,
        *pixels_now,
        read.stripped_sha256);
  }
  return fmt::format(
      "{} (its SHA-256 is now {} where the manifest records {}; this package's manifest, written "
      "by an earlier version of Kestry, records no digest of the photo's pixel stream, so a "
      "change of its tags alone cannot be told from a change of its pixels)",
      text,
      sha256_now,
      read.sha256);
}

// One recorded photo as it is now: a failure, or a change of its tags alone, or neither.
struct PhotoNow {
  std::optional<PhotoFinding> failure;
  std::optional<std::string> retagged;  // the photo, and who changed its tags
  // Its pixel stream matched the one the run read only once the comments were left out.
  bool comments_aside = false;
};

PhotoFinding cannot_read_failure(const fs::path& photo, std::error_code error) {
  if (names_nothing(error)) return lost_photo_failure(photo, "it is not there");
  if (is_not_a_regular_file_error(error))
    return lost_photo_failure(photo, "it is not a regular file");
  return PhotoFinding{
      photo, "it cannot be read: " + os_error_text(error), "; make it readable and re-check"};
}

// What the photo's segments now make readers show of its pixel stream.
struct ShownNow {
  PhotoShown shown;
  ColourMarkers markers;
};

// The digest of the photo's pixel stream now, or the failure that says why it has none.
// Where the run of application segments and comments after SOI ends, when a comment (COM) sits
// in it; none when there is none. A comment another program adds lands among the application
// segments, where it ends their run and so moves the APPn-stripped digest's start, though it
// changes nothing a decoder reads.
std::optional<std::size_t> run_past_comments_end(ByteSpan jpeg) {
  bool comment = false;
  for (std::size_t p = 2; p < jpeg.size();) {
    const auto s = walk_jpeg_segment(jpeg, p);
    if (!s) return std::nullopt;
    if (s->marker == 0xFE) {
      comment = true;
    } else if (!is_app_marker(s->marker)) {
      return comment ? std::optional<std::size_t>(p) : std::nullopt;
    }
    p = s->next;
  }
  return std::nullopt;
}

// The digest of the photo's pixel stream now, or the failure that says why it has none;
// `past_comments` is that of what follows its application segments and comments, when a comment
// sits among them, and `comment_free` the photo's comment-free digest, when `want_comment_free`.
// `cut_short`: why no end-of-image marker closes the photo, when none does.
std::expected<std::string, PhotoFinding> pixels_digest_now(
    const fs::path& photo,
    bool& kestry_tags,
    ShownNow& shown,
    std::optional<std::string>& past_comments,
    bool want_comment_free,
    std::optional<std::string>& comment_free,
    std::optional<JpegReason>& cut_short) {
  auto opened = open_whole_read(photo);
  if (!opened) return std::unexpected(cannot_read_failure(photo, opened.error()));
  const ByteBudget::Lease lease = photo_byte_budget().acquire(opened->stamp.size);
  FileBytes bytes;
  if (auto error = read_opened_whole(*opened, bytes)) {
    return std::unexpected(cannot_read_failure(photo, error));
  }
  const ByteSpan whole(bytes.data(), bytes.size());
  const auto run_end = leading_appn_run_end(whole);
  if (!run_end) {
    return std::unexpected(PhotoFinding{
        photo,
        fmt::format("it is not the photo the run read: its file digest changed, and it no longer "
                    "walks as a JPEG (JPEG: {}), so its pixel stream cannot be isolated",
                    run_end.error()),
        std::string(NOT_WHOLE_TAIL)});
  }
  if (const auto ended = end_of_image_offset(whole, *run_end); !ended) cut_short = ended.error();
  kestry_tags = carries_kestry_tags(whole);
  shown.shown = photo_shown(whole);
  shown.markers = colour_markers(whole);
  if (const auto end = run_past_comments_end(whole)) {
    past_comments = sha256_hex(whole.subspan(*end));
  }
  if (want_comment_free) {
    if (auto free = comment_free_digest(whole)) comment_free = std::move(free->sha256);
  }
  return sha256_hex(whole.subspan(*run_end));
}

// "its EXIF Orientation is now 6, by which readers show it turned 90 degrees clockwise, where
// the run read it with none, shown as stored".
std::string orientation_change(std::uint32_t now, std::optional<std::uint32_t> read) {
  const auto value = [](std::uint32_t v) {
    return v == 0 ? std::string("none") : fmt::format("{}", v);
  };
  const std::string then =
      read ? fmt::format(
                 ", where the run read it with {}, {}", value(*read), orientation_text(*read))
           : std::string();
  return fmt::format("its EXIF Orientation is now {}, by which readers show it {}{}",
                     value(now),
                     orientation_text(now),
                     then);
}

std::string colour_change(const ShownNow& now, const std::optional<std::string>& read) {
  const std::string then =
      read ? fmt::format(" where the run read them as {}", read->empty() ? "nothing" : *read)
           : std::string();
  return fmt::format(
      "its segments before the frame header ({}) now make a decoder read its colour components "
      "as {}{}, so every pixel decodes to other colours",
      colour_markers_text(now.markers),
      now.shown.colour.empty() ? "nothing it knows" : now.shown.colour,
      then);
}

// What of the photo's segments changes what readers show of the pixel stream the run read,
// which its tags alone would not: its turn and its colours. Empty when nothing does. Held to
// what the run recorded of the photo, or, in the manifest of an earlier version that recorded
// nothing of it, to the photo as a camera writes it: upright, and without an Adobe APP14.
std::vector<std::string> shown_changes(const ExportPhoto& read, const ShownNow& now) {
  std::vector<std::string> changes;
  ColourMarkers plain = now.markers;
  plain.adobe.reset();
  const std::uint32_t turn_then = read.shown ? read.shown->orientation : 1;
  if (orientation_shown(now.shown.orientation) != orientation_shown(turn_then)) {
    changes.push_back(orientation_change(
        now.shown.orientation,
        read.shown ? std::optional<std::uint32_t>(read.shown->orientation) : std::nullopt));
  }
  const std::string colour_then = read.shown ? read.shown->colour : decoded_colour(plain);
  if (now.shown.colour != colour_then) {
    changes.push_back(colour_change(
        now, read.shown ? std::optional<std::string>(read.shown->colour) : std::nullopt));
  }
  return changes;
}

PhotoFinding shown_failure(const fs::path& photo,
                           const ExportPhoto& read,
                           const std::vector<std::string>& changes,
                           bool comments_aside) {
  std::string text;
  for (const std::string& change : changes) text += (text.empty() ? "" : ", and ") + change;
  return PhotoFinding{
      photo,
      fmt::format("its pixel stream is still the one the run read - the APPn-stripped digest "
                  "matches{} - but readers no longer show it as the run read it: {}{}",
                  comments_aside ? ", comments aside" : "",
                  text,
                  read.shown ? std::string()
                             : " (this package's manifest, written by an earlier version of "
                               "Kestry, does not record how readers showed the photo; a camera "
                               "writes it upright and without an Adobe APP14, so it is held to "
                               "that)"),
      ". The scene files of this package describe the photo as the run read it, so a "
      "photogrammetry tool would match them to another picture; put the photo back as the run "
      "read it (from a copy of the export, or by undoing that change), then re-check"};
}

// The photo held to what the run read of it.
PhotoNow photo_now(const ExportPhoto& read, const fs::path& photo, const ReadAs& read_as) {
  std::string now;
  {
    // The worker holds one block of the photo at a time, counted against the budget the photo
    // checks take their bytes from.
    const ByteBudget::Lease lease = photo_byte_budget().acquire(SHA256_FILE_BLOCK_BYTES);
    const auto digest = sha256_file(photo);
    if (!digest) return {cannot_read_failure(photo, digest.error()), std::nullopt};
    now = digest_hex(*digest);
  }
  if (now == read.sha256) return {};
  std::optional<std::string> pixels_now;
  if (!read.stripped_sha256.empty()) {
    // The file changed: its pixel stream says whether the photo did, or its tags alone. Read
    // whole, as the run read it, once no block of it is held.
    bool kestry_tags = false;
    ShownNow shown;
    std::optional<std::string> past_comments;
    std::optional<std::string> comment_free;
    std::optional<JpegReason> cut_short;
    auto pixels = pixels_digest_now(photo,
                                    kestry_tags,
                                    shown,
                                    past_comments,
                                    !read.comment_free_sha256.empty(),
                                    comment_free,
                                    cut_short);
    if (!pixels) return {std::move(pixels.error()), std::nullopt};
    // A photo that carried a comment when read is held to its digest without comments, which
    // an edit of the comment leaves; another is held to its pixel stream, with or without a
    // comment added since among its application segments.
    const bool comments_aside =
        *pixels != read.stripped_sha256 &&
        (past_comments == read.stripped_sha256 ||
         (!read.comment_free_sha256.empty() && comment_free == read.comment_free_sha256));
    if (*pixels == read.stripped_sha256 || comments_aside) {
      // A turn of the picture or other colours are a change of the image, not of its tags.
      if (const auto changes = shown_changes(read, shown); !changes.empty()) {
        return {shown_failure(photo, read, changes, comments_aside), std::nullopt};
      }
      // Whether the export's photos carried Kestry's tags when the run read them is not
      // recorded, so what the photo carries now is said, not who changed it.
      return {std::nullopt,
              fmt::format("{} ({})",
                          read.source,
                          kestry_tags ? "it carries Kestry's tags, as an in-place run writes them"
                                      : "it carries no Kestry tags: another program changed them"),
              comments_aside};
    }
    pixels_now = std::move(*pixels);
    // The run read it whole; cut short since, as an interrupted copy or sync leaves a photo, it
    // is one a new run refuses, so only the whole photo put back mends it.
    if (cut_short) {
      return {PhotoFinding{
                  photo,
                  fmt::format("it is cut short: no end-of-image marker (FF D9) closes "
                              "it{}, as an interrupted copy or a sync that stopped "
                              "leaves a photo, so it is not the photo the run read: {}",
                              *cut_short == JPEG_NO_EOI ? std::string()
                                                        : fmt::format(" (JPEG: {})", *cut_short),
                              what_changed(read, photo, now, pixels_now, read_as)),
                  std::string(NOT_WHOLE_TAIL)},
              std::nullopt};
    }
  }
  return {PhotoFinding{photo,
                       "it is not the photo the run read: " +
                           what_changed(read, photo, now, pixels_now, read_as),
                       std::string(NOT_AS_READ_TAIL),
                       not_as_read_way_on()},
          std::nullopt};
}

// The line that names the photos whose tags alone changed.
// `comments_aside`: the pixel stream of one of them matched only once its comments were left out.
std::string retagged_text(const std::vector<std::string>& photos,
                          const fs::path& export_dir,
                          bool comments_aside) {
  const std::size_t n = photos.size();
  const bool one = n == 1;
  std::string named;
  for (std::size_t i = 0; i < n && i < NAMED_PHOTOS; ++i) named += (i > 0 ? ", " : "") + photos[i];
  if (n > NAMED_PHOTOS) named += fmt::format(" and {} more", n - NAMED_PHOTOS);
  return fmt::format(
      "tags changed: {} of the export {} that the carriers of this --images none package name "
      "{} had {} tags changed since the run read {}: {}. {} pixel {} still the one{} the run "
      "read - the APPn-stripped {}{} - so the scene files still describe {}, and this takes "
      "nothing from the verdict",
      one ? std::string("1 photo") : fmt::format("{} photos", n),
      display_path(export_dir),
      one ? "has" : "have",
      one ? "its" : "their",
      one ? "it" : "them",
      named,
      one ? "Its" : "Their",
      one ? "stream is" : "streams are",
      one ? "" : "s",
      one ? "digest matches" : "digests match",
      comments_aside ? ", comments aside" : "",
      one ? "it" : "them");
}

// A frame the carriers name whose photo the manifest records no reading of, though the run
// records one for every frame: the manifest was changed since.
Finding unrecorded_failure(const fs::path& photo) {
  return remake_finding(fmt::format(
      "{}: {}, and the manifest's export_photos records no reading of it, where the run that "
      "wrote this package records every photo it read, so the manifest was changed since and "
      "nothing in it says that this is the photo the scene files describe",
      display_path(photo),
      SENT_THERE));
}

// The failures the manifest alone gives, reachable export or not: a frame the carriers name
// whose photo it records no reading of.
std::vector<Finding> unrecorded_failures(const Manifest& manifest,
                                         const std::vector<std::string>& photos,
                                         const fs::path& export_dir) {
  std::vector<Finding> failures;
  if (!manifest.export_photos) return failures;
  std::set<std::string> recorded;
  for (const ExportPhoto& read : *manifest.export_photos) recorded.insert(read.source);
  std::size_t unrecorded = 0;
  for (const std::string& photo : photos) {
    if (recorded.contains(photo)) continue;
    if (++unrecorded <= NAMED_PHOTOS) {
      failures.push_back(unrecorded_failure(export_dir / path_from_utf8(photo)));
    }
  }
  if (unrecorded > NAMED_PHOTOS) {
    failures.push_back(Finding{fmt::format("{} more photos of the export {} that the carriers "
                                           "name have no reading recorded in the manifest either",
                                           unrecorded - NAMED_PHOTOS,
                                           display_path(export_dir)),
                               std::nullopt});
  }
  return failures;
}

// The photos of a folder that holds the export, held to what the run read of them.
struct PhotosThere {
  std::vector<PhotoFinding> lost;     // missing, or not a regular file; in frame order
  std::vector<Finding> refused;       // records that name no photo of a camera folder
  std::vector<PhotoFinding> changed;  // not the photo the run read; in the manifest's order
  std::vector<std::string> retagged;  // whose tags alone changed
  // The pixel stream of one of the retagged matched only once its comments were left out.
  bool comments_aside = false;
};

PhotosThere photos_there(const Manifest& manifest,
                         const std::vector<std::string>& photos,
                         const fs::path& export_dir) {
  PhotosThere out;
  std::set<fs::path> lost;
  for (const std::string& carried : photos) {
    // A source that names no photo of a camera folder is refused below, unopened.
    if (!is_recorded_source(carried)) continue;
    const fs::path photo = export_dir / path_from_utf8(carried);
    const std::optional<PhotoFault> fault = photo_fault(photo);
    if (!fault) continue;
    lost.insert(photo);
    out.lost.push_back(lost_photo_failure(photo, *fault));
  }
  if (!manifest.export_photos) return out;

  // What the run read of each photo: each photo still there is hashed again, in parallel, and
  // one whose digest differs is named with what changed, or, when its pixel stream is the one
  // the run read, said to have had its tags changed.
  ReadAs read_as;
  std::vector<const ExportPhoto*> held;
  for (const ExportPhoto& read : *manifest.export_photos) {
    read_as.file.emplace(read.sha256, read.source);
    if (!read.stripped_sha256.empty()) read_as.pixels.emplace(read.stripped_sha256, read.source);
    if (!is_recorded_source(read.source)) {
      out.refused.push_back(remake_finding(
          fmt::format("{}: the manifest records this as a photo of the export, which names no "
                      "photo of a camera folder, so the manifest is not one Kestry wrote and the "
                      "file is not opened",
                      quote_text(read.source))));
      continue;
    }
    if (!lost.contains(export_dir / read.source)) held.push_back(&read);
  }
  const std::vector<PhotoNow> now = parallel_map(held.size(), [&](std::size_t i) {
    return photo_now(*held[i], export_dir / held[i]->source, read_as);
  });
  for (const PhotoNow& photo : now) {
    if (photo.retagged) out.retagged.push_back(*photo.retagged);
    out.comments_aside = out.comments_aside || (photo.retagged && photo.comments_aside);
    if (photo.failure) out.changed.push_back(*photo.failure);
  }
  return out;
}

// The files of a package without photos that send a tool to the export by its full path, with
// the field of each that does: "packages/contextcapture/blocks.xml (ImagePath)".
std::vector<std::string> carriers_naming_the_export(const Manifest& manifest) {
  struct Names {
    std::string_view file;
    std::string_view field;
  };
  constexpr Names NAMING_THE_EXPORT[] = {{"contextcapture/blocks.xml", "ImagePath"},
                                         {"openmvg/sfm_data.json", "root_path"},
                                         {"metashape/zo7_prep.py", "fallback_dir"}};
  std::vector<std::string> named;
  for (const CarrierRecord& record : manifest.carriers) {
    for (const fs::path& file : record.files) {
      const std::string text = file.generic_string();
      for (const Names& names : NAMING_THE_EXPORT) {
        if (text == names.file || text.ends_with("/" + std::string(names.file))) {
          named.push_back(fmt::format("{} ({})", display_path(file), names.field));
        }
      }
    }
  }
  return named;
}

// Whether `folder` holds this capture: a .PosC the run read, under the name it read it by, in
// an export of the same scan. Another scan's export put where this one lay (the next day's,
// under the same project) names its table alike; a run on it would make that scan's package,
// which a run into this package's folder refuses.
bool holds_this_capture(const Manifest& manifest, const fs::path& folder) {
  bool named_alike = false;
  for (const char* camera : {"Camera1", "Camera2"}) {
    const auto posc = recorded_file_read(manifest, folder, camera, ".posc");
    std::error_code ec;
    if (posc && fs::is_regular_file(*posc, ec)) named_alike = true;
  }
  return named_alike && !another_scan_at(manifest, folder);
}

// What the photos at the place the carriers name are now, when they are not all the ones the
// run read; none when they are.
std::optional<std::string> carriers_place_found(const PhotosThere& there,
                                                const fs::path& named,
                                                std::size_t frames) {
  if (auto unusable = unusable_folder_text(named)) {
    if (*unusable == "nothing is there") return std::string("nothing is there now");
    return *unusable + " now";
  }
  const std::size_t differing = there.lost.size() + there.changed.size();
  if (differing == 0) return std::nullopt;
  const PhotoFinding& first = there.lost.empty() ? there.changed.front() : there.lost.front();
  return fmt::format(
      "the folder there now does not hold the photos the run read: {} of the {} photos the "
      "carriers name {} not as the run read {}, the first {}: {}",
      differing,
      frames,
      differing == 1 ? "is" : "are",
      differing == 1 ? "it" : "them",
      display_path(first.photo.lexically_relative(named)),
      first.found);
}

// What leads the failure of a photo of the export beside the package, which the carriers do not
// name: a run on that export would take it. A photo missing there is not held by the copy.
constexpr std::string_view COPIED_THERE =
    "the export beside the package, which this re-check read, holds this copy of a photo that "
    "the carriers of this --images none package name where the run read it";
constexpr std::string_view COPY_LACKS =
    "the export beside the package, which this re-check read, lacks here its copy of a photo "
    "that the carriers of this --images none package name where the run read it";

// The failures of the photos of `there`, a folder that holds the export: each missing one, the
// records refused when `refused`, then each changed one, named by `text`; past the first twelve
// of each kind the rest are counted, and `rest` says where they are to be had (it is given the
// ones counted and returns the tail of the line).
template <class Text, class Rest>
void add_photo_failures(std::vector<Finding>& failures,
                        const PhotosThere& there,
                        const fs::path& export_dir,
                        bool refused,
                        const Text& text,
                        const Rest& rest) {
  const auto past_named = [](const std::vector<PhotoFinding>& findings) {
    return std::vector<PhotoFinding>(findings.begin() + NAMED_PHOTOS, findings.end());
  };
  for (std::size_t i = 0; i < there.lost.size() && i < NAMED_PHOTOS; ++i) {
    failures.push_back(text(there.lost[i]));
  }
  if (there.lost.size() > NAMED_PHOTOS) {
    failures.push_back(Finding{
        fmt::format("{} more photos of the export {} that the carriers name are missing as well{}",
                    there.lost.size() - NAMED_PHOTOS,
                    display_path(export_dir),
                    rest(past_named(there.lost))),
        std::nullopt});
  }
  if (refused) failures.insert(failures.end(), there.refused.begin(), there.refused.end());
  for (std::size_t i = 0; i < there.changed.size() && i < NAMED_PHOTOS; ++i) {
    failures.push_back(text(there.changed[i]));
  }
  if (there.changed.size() > NAMED_PHOTOS) {
    failures.push_back(Finding{
        fmt::format("{} more photos of the export {} are not the photos the run read either{}",
                    there.changed.size() - NAMED_PHOTOS,
                    display_path(export_dir),
                    rest(past_named(there.changed))),
        std::nullopt});
  }
}

// The photos of `there` that are missing or not as the run read them, by their place in the
// export.
std::set<fs::path> differing_photos(const PhotosThere& there, const fs::path& export_dir) {
  std::set<fs::path> out;
  for (const auto* findings : {&there.lost, &there.changed}) {
    for (const PhotoFinding& finding : *findings) {
      out.insert(finding.photo.lexically_relative(export_dir));
    }
  }
  return out;
}

// What the carriers of a package without photos name: the export at `named`, where the run
// read its photos, which the photogrammetry tools read there.
std::string carriers_name_text(const fs::path& named, const std::vector<std::string>& carriers) {
  return fmt::format(
      "the carriers of this --images none package name the export at {}, where the run read "
      "its photos: {}; the photogrammetry tools read the photos there",
      display_path(named),
      word_list(carriers));
}

// A package without photos whose export is not where its carriers name it, and no copy of it
// lies beside the package: `found` there. The export put back, or, where it lies elsewhere now,
// the package made on it there, whose carriers then name it there.
Finding export_gone_finding(const Manifest& manifest,
                            const std::string& named_text,
                            const fs::path& named,
                            const fs::path& package_shown,
                            const std::string& found) {
  WayOn way;
  way.put_back.push_back(fmt::format("the export at {} as the run read it", display_path(named)));
  way.run = replay_prep(manifest, "EXPORT", package_shown);
  way.run->as_it_is_now = true;
  way.run_if = "if it lies elsewhere now";
  return Finding{fmt::format("{}, and {}. This package cannot be used as it is", named_text, found),
                 std::move(way)};
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

}  // namespace

ExportPhotosCheck check_export_photos(const Manifest& manifest,
                                      const std::vector<std::string>& photos,
                                      const ExportPlace& place,
                                      const std::vector<CopyDiffers>& not_as_read,
                                      const fs::path& package) {
  ExportPhotosCheck out;
  if (manifest.run_options.images != "none" || manifest.run_options.dry_run) return out;
  const fs::path& export_dir = place.folder;
  const std::vector<std::string> carriers = carriers_naming_the_export(manifest);
  const std::optional<fs::path>& beside = place.reached_from_package;
  if (beside && !carriers.empty()) {
    // Reached elsewhere than where it was written, the package is usable only where its
    // carriers find the photos the run read, whatever folder this re-check holds it to.
    const fs::path& named = manifest.export_.absolute_path;
    out.failures = unrecorded_failures(manifest, photos, named);
    const bool reachable = !unusable_folder_text(named);
    out.recorded_read = reachable;
    PhotosThere there = reachable ? photos_there(manifest, photos, named) : PhotosThere{};
    // A site folder copied whole: the export read is the copy beside the package, whose photos
    // a run on it would take, so they are held to what the run read too, whatever the recorded
    // place holds, and each that is not is named there, ahead of any way on that would make a
    // package of it.
    PhotosThere copy;
    std::error_code ec;
    if ((place.capture_beside || place.found_beside) && fs::is_directory(export_dir, ec)) {
      copy = photos_there(manifest, photos, export_dir);
      out.differ = !copy.lost.empty() || !copy.changed.empty();
    }
    if (reachable) {
      out.failures.insert(out.failures.end(), there.refused.begin(), there.refused.end());
    }
    // A photo still as the run read it at the recorded place is the one to copy back.
    const std::set<fs::path> differing_there = differing_photos(there, named);
    const auto intact_there = [&](const fs::path& photo) {
      return reachable && manifest.export_photos && !differing_there.contains(photo);
    };
    // A run on the export read takes its photos as they are: each that differs is listed, with
    // the recorded place where that still holds it as the run read it.
    for (const fs::path& photo : differing_photos(copy, export_dir)) {
      add_not_as_read(out.not_as_read,
                      export_dir,
                      photo,
                      intact_there(photo) ? std::optional<fs::path>(named) : std::nullopt);
    }
    if (export_dir == named) {
      for (const fs::path& photo : differing_there) {
        add_not_as_read(out.not_as_read, named, photo, std::nullopt);
      }
    }
    add_photo_failures(
        out.failures,
        copy,
        export_dir,
        !reachable,
        [&](const PhotoFinding& finding) {
          const fs::path photo = finding.photo.lexically_relative(export_dir);
          const bool lost =
              std::any_of(copy.lost.begin(), copy.lost.end(), [&](const PhotoFinding& f) {
                return f.photo == finding.photo;
              });
          // Where the original still holds the photo as the run read it, copying it from there
          // is the way on, and no run that would take the copy as it is.
          if (intact_there(photo)) {
            return Finding{fmt::format("{}: {}, and {}{}; {}, where the run read it, is still the "
                                       "photo the run read: copy it from there",
                                       display_path(finding.photo),
                                       lost ? COPY_LACKS : COPIED_THERE,
                                       finding.found,
                                       finding.tail,
                                       display_path(named / photo)),
                           std::nullopt};
          }
          return Finding{fmt::format("{}: {}, and {}{}",
                                     display_path(finding.photo),
                                     lost ? COPY_LACKS : COPIED_THERE,
                                     finding.found,
                                     finding.tail),
                         finding.way_on};
        },
        [&](const std::vector<PhotoFinding>& rest) {
          const std::size_t intact = static_cast<std::size_t>(
              std::count_if(rest.begin(), rest.end(), [&](const PhotoFinding& f) {
                return intact_there(f.photo.lexically_relative(export_dir));
              }));
          if (intact == rest.size()) {
            return fmt::format(
                "; each is still the photo the run read at {}, where the run read it: copy them "
                "from there into {}",
                display_path(named),
                display_path(export_dir));
          }
          if (intact > 0) {
            return fmt::format(
                "; {} of them are still the photos the run read at {}, where the run read them: "
                "copy those from there into {}, and put the others back into {} as the run read "
                "them, from a backup or the device's card",
                intact,
                display_path(named),
                display_path(export_dir),
                display_path(export_dir));
          }
          return fmt::format(
              "; put them back into {} as the run read them, from a backup or the device's card",
              display_path(export_dir));
        });
    if (!there.retagged.empty())
      out.retagged = retagged_text(there.retagged, named, there.comments_aside);
    if (!copy.retagged.empty()) {
      const std::string copied = retagged_text(copy.retagged, export_dir, copy.comments_aside);
      out.retagged = out.retagged ? *out.retagged + "; " + copied : copied;
    }
    const std::string named_text = carriers_name_text(named, carriers);
    const bool capture_beside = holds_this_capture(manifest, *beside);
    const fs::path package_shown = absolute_lexically(package);
    const std::optional<std::string> found = carriers_place_found(there, named, photos.size());
    if (!found) {
      if (capture_beside && out.differ) {
        // A run on the export beside the package would take its photos as they are.
        out.named_at = Finding{
            fmt::format("{}, not at {}, and they are still the photos the run read, while not "
                        "every copy of them beside the package is, as the lines below say",
                        named_text,
                        display_path(*beside)),
            std::nullopt};
      } else if (capture_beside) {
        // A run on the copies beside the package takes their files as they are: those that
        // differ are mended first.
        WayOn way;
        mend_copies_first(way, not_as_read);
        way.run = replay_prep(manifest, *beside, package_shown);
        way.run_if = "to have the carriers name the export beside the package instead";
        out.named_at =
            Finding{fmt::format("{}, not at {}, and they are still the photos the run read",
                                named_text,
                                display_path(*beside)),
                    std::move(way)};
      }
      return out;
    }
    if (capture_beside) {
      WayOn way;
      std::string found_text =
          fmt::format("{}, and {}. This package cannot be used as it is", named_text, *found);
      // The run offered takes the photos beside the package as they are: those named above are
      // put back first, unless they were changed on purpose.
      if (out.differ) {
        way.put_back.push_back(fmt::format(
            "the photos of the export at {} that are named above as the run read them, unless "
            "one was changed on purpose (a run refuses a photo that is missing or cut short, "
            "and takes one changed since as it is)",
            display_path(export_dir)));
      }
      mend_copies_first(way, not_as_read);
      way.run = replay_prep(manifest, *beside, package_shown);
      found_text += fmt::format(
          "; a run on the export beside the package writes no photo, and its carriers then name "
          "the export at {}",
          display_path(*beside));
      out.unusable = Finding{std::move(found_text), std::move(way)};
    } else {
      out.unusable = export_gone_finding(manifest, named_text, named, package_shown, *found);
    }
    return out;
  }

  out.failures = unrecorded_failures(manifest, photos, export_dir);
  std::error_code ec;
  if (!fs::is_directory(export_dir, ec)) {
    // The folder that held the export is there and the export is not (renamed or moved within
    // its site): the carriers name photos that are nowhere, as for a package moved away from
    // its export. Only a place whose disk or link is absent may come back as it was.
    std::error_code there;
    const bool nothing_there = !fs::exists(fs::symlink_status(export_dir, there));
    if (!carriers.empty() && nothing_there && is_folder(export_dir.parent_path())) {
      out.unusable = export_gone_finding(manifest,
                                         carriers_name_text(export_dir, carriers),
                                         export_dir,
                                         absolute_lexically(package),
                                         "nothing is there now");
      return out;
    }
    out.not_checked = fmt::format(
        "the export {} is not reachable, so this re-check could not look for the {} photos that "
        "the carriers of this --images none package name there; the photogrammetry tool reads "
        "them from that folder, so put the export back at that path and re-check to cover them",
        display_path(export_dir),
        photos.size());
    return out;
  }
  PhotosThere there = photos_there(manifest, photos, export_dir);
  out.differ = !there.lost.empty() || !there.changed.empty();
  for (const fs::path& photo : differing_photos(there, export_dir)) {
    add_not_as_read(out.not_as_read, export_dir, photo, std::nullopt);
  }
  add_photo_failures(
      out.failures,
      there,
      export_dir,
      true,
      [](const PhotoFinding& finding) {
        return Finding{finding.text(), finding.way_on};
      },
      [&](const std::vector<PhotoFinding>&) {
        return fmt::format(
            "; put them back into {} as the run read them, from a backup or the "
            "device's card",
            display_path(export_dir));
      });
  if (!there.retagged.empty())
    out.retagged = retagged_text(there.retagged, export_dir, there.comments_aside);
  return out;
}

}  // namespace kestry
