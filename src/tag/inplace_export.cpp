/*
 * Examines an export before photos are rewritten in place and writes nothing itself.
 * check_export_writable asks the file system about the camera folders. check_photos_for_in_place
 * has look_at_photo fill a PhotoFinding for each frame, in parallel, then sorts the findings into
 * lists by kind of obstacle and refuses with the first list that is not empty. Looking at the
 * photos before refusing lets the message give a full count while naming a few. A failed look ends
 * the check with its own error before the lists are built.
 */
#include "tag/inplace_export.h"

#include "base/file_bytes.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "georef/frame_values.h"
#include "tag/field_owners.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The most photos a refusal names; the others are counted.
constexpr std::size_t NAMED_PHOTOS = 5;

// The photo's head up to the end of its leading application segments, or as much of it as
// there is.
std::expected<FileBytes, std::error_code> read_leading_run(const fs::path& photo) {
  // 64 KiB, 1 MiB and 16 MiB. Each round reads again from the start of the file, so a photo with
  // short metadata costs one small read.
  constexpr std::size_t LIMITS[] = {
      std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{16} << 20};
  std::expected<FileBytes, std::error_code> bytes;
  for (const std::size_t limit : LIMITS) {
    bytes = read_file_prefix(photo, limit);
    // Stops on a read error, when the file ended before the limit, or when the end of the segments
    // is in hand. A 200 KiB photo whose segments run past 64 KiB is read a second time, and its
    // 200 KiB, being under 1 MiB, are returned either way.
    if (!bytes || bytes->size() < limit || leading_appn_run_end(*bytes)) return bytes;
  }
  // Reached when 16 MiB were read and the segments still had not ended; the caller then judges by
  // that much.
  return bytes;
}

// "Camera1/0001.jpg, Camera1/0002.jpg (Artist, dc:description) and 3 more".
std::string name_photos(const std::vector<std::string>& photos) {
  std::string text;
  for (std::size_t i = 0; i < photos.size() && i < NAMED_PHOTOS; ++i) {
    if (i > 0) text += ", ";
    text += photos[i];
  }
  // Five photos are listed with no tail; seven give five names and " and 2 more".
  if (photos.size() > NAMED_PHOTOS)
    text += fmt::format(" and {} more", photos.size() - NAMED_PHOTOS);
  return text;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

// " Artist and Copyright are fields cameras fill too, ...": why a field that may be the
// camera's stops the run; nothing when none does.
std::string cameras_fill_text(const std::vector<std::string>& names) {
  // The empty text lets the caller place this directly after a full stop: the sentence built below
  // brings its own leading space.
  if (names.empty()) return {};
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined by "and", the earlier ones by commas: three names read "A, B and C",
    // two read "A and B".
    if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
    list += names[i];
  }
  return fmt::format(
      " {} {} cameras fill too, but Kestry takes a text there for the camera's only when it is "
      "the photo's own Make or Model (or both), a camera's path of a photo under DCIM or the "
      "photo's own file name: any other may be a person's note, and Kestry cannot tell a "
      "camera's default text (\"DIGITAL CAMERA\") from one.",
      list,
      names.size() == 1 ? "is a field" : "are fields");
}

// What stands against rewriting one photo in place; all empty when nothing does.
struct PhotoFinding {
  // When this is set the other members keep their defaults, because look_at_photo stops at a link.
  std::string link;        // the link's target, when the photo is a link
  bool read_only = false;  // marked read-only, or this user may not write it
  bool other_owner = false;
  std::vector<std::string> fields;        // each named with its value
  std::vector<std::string> cameras_fill;  // those of them cameras fill too
  std::vector<std::string> unreadable;    // EXIF and XMP segments whose fields are unknown
};

bool may_write(const fs::path& photo, const struct stat& info) {
  // The mode bits are tested before the user, because root may write a 0444 file regardless and
  // the mark would go unnoticed.
  if ((info.st_mode & 0222) == 0) return false;
  return ::geteuid() == 0 || ::access(photo.c_str(), W_OK) == 0;
}

Result<PhotoFinding> look_at_photo(const fs::path& photo) {
  PhotoFinding finding;
  struct stat info {};
  // lstat looks at the link itself; stat would report the target and the link would pass for a
  // plain photo.
  if (::lstat(photo.c_str(), &info) != 0) {
    // A photo that is not there is reported when the job reads it.
    if (errno == ENOENT || errno == ENOTDIR) return finding;
    return fail(ToolError::Io{photo, {errno, std::system_category()}});
  }
  if (S_ISLNK(info.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(photo, ec);
    // The caller takes an empty link to mean "not a link", so a target that cannot be read still
    // needs some text here.
    finding.link = ec ? std::string("?") : display_path(target);
    return finding;
  }
  finding.read_only = !may_write(photo, info);
  finding.other_owner = ::geteuid() != 0 && info.st_uid != ::geteuid();
  // A FIFO, a device or a socket is refused by the read, which names what it is.
  auto head = read_leading_run(photo);
  if (!head) return fail(ToolError::Io{photo, head.error()});
  finding.unreadable = unreadable_tag_segments(*head);
  // The file name goes along because a text equal to the photo's own name counts as the camera's,
  // not as a person's.
  for (const PhotoField& field : fields_tagging_would_lose(*head, photo.filename().string())) {
    finding.fields.push_back(field_text(field));
    // The bare name goes here for cameras_fill_text, while fields above gets the name with its
    // value.
    if (field.cameras_fill) finding.cameras_fill.push_back(field.name);
  }
  return finding;
}

}  // namespace

Result<void> check_export_writable(const fs::path& export_dir) {
  for (const std::string_view camera : {"Camera1", "Camera2"}) {
    const fs::path folder = export_dir / camera;
    struct stat info {};
    // A camera folder that is missing or is no directory is passed over, so an export with just
    // Camera1 can pass.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    // Creating a file in a folder and renaming it there take both write and search permission on
    // the folder.
    if (::access(folder.c_str(), W_OK | X_OK) == 0) continue;
    // errno is saved at once, since the calls that build the message may change it.
    const std::error_code error{errno, std::system_category()};
    return fail(ToolError::Refused{fmt::format(
        "--images in-place: the export {} may not be written ({}: {}), and tagging in place "
        "writes each photo's tagged version beside it in {}/ and renames it over the photo. Use "
        "--images copy, which writes tagged copies into --out and never writes into the export",
        display_path(export_dir),
        display_path(folder),
        os_error_text(error),
        camera)});
  }
  return {};
}

Result<void> check_photos_for_in_place(const Project& project) {
  // Result i belongs to frame i; the loop below relies on that to pair each finding with its
  // photo's path.
  auto findings = parallel_map(project.frames.size(), [&](std::size_t i) {
    return look_at_photo(frame_image_path(project.export_dir, project.frames[i]));
  });
  if (!findings) return std::unexpected(std::move(findings.error()));
  std::vector<std::string> links;
  std::vector<std::string> read_only;
  std::vector<std::string> other_owner;
  std::vector<std::string> unreadable;
  std::vector<std::string> with_fields;
  std::vector<std::string> cameras_fill;  // of the photos named
  for (std::size_t i = 0; i < findings->size(); ++i) {
    const PhotoFinding& f = (*findings)[i];
    const std::string photo = display_path(frame_image_path(project.export_dir, project.frames[i]));
    if (!f.link.empty()) links.push_back(fmt::format("{} (a link to {})", photo, f.link));
    // A photo may land in several lists. One that is read-only and holds a title is in both, but
    // the refusal speaks of the first kind alone, and the title comes up once the photo is
    // writable.
    if (f.read_only) read_only.push_back(photo);
    if (f.other_owner) other_owner.push_back(photo);
    if (!f.unreadable.empty()) {
      unreadable.push_back(fmt::format("{} ({})", photo, join(f.unreadable, ", ")));
    }
    if (!f.fields.empty()) {
      with_fields.push_back(fmt::format("{} ({})", photo, join(f.fields, ", ")));
      for (const std::string& name : f.cameras_fill) {
        // The photo was pushed just above, so the size is 1 for the first and 5 for the fifth.
        // Names from a sixth photo are left out, since name_photos does not show that photo. The
        // search drops repeats and keeps the order in which names were first met.
        if (with_fields.size() <= NAMED_PHOTOS &&
            std::find(cameras_fill.begin(), cameras_fill.end(), name) == cameras_fill.end()) {
          cameras_fill.push_back(name);
        }
      }
    }
  }
  auto count = [](const std::vector<std::string>& photos) {
    return photos.size() == 1 ? std::string("1 photo") : fmt::format("{} photos", photos.size());
  };
  // The order of these blocks decides which refusal is reported when several apply, and the tests
  // depend on it.
  if (!links.empty()) {
    return fail(ToolError::Refused{fmt::format(
        "--images in-place: {} of the export {} a link, not the photo itself: {}. Tagging in "
        "place would put a plain file where the link stands and leave the file it leads to "
        "untagged. Use --images copy, which reads the photos through their links and never "
        "writes into the export, or put the photos themselves in the export",
        count(links),
        links.size() == 1 ? "is" : "are",
        name_photos(links))});
  }
  if (!read_only.empty()) {
    return fail(ToolError::Refused{fmt::format(
        "--images in-place: {} of the export {} marked read-only, or this user may not write "
        "{}: {}. Tagging in place would replace {} all the same. Use --images copy, which never "
        "writes into the export, or make the photos writable if they are to be tagged",
        count(read_only),
        read_only.size() == 1 ? "is" : "are",
        read_only.size() == 1 ? "it" : "them",
        name_photos(read_only),
        read_only.size() == 1 ? "it" : "them")});
  }
  if (!other_owner.empty()) {
    return fail(ToolError::Refused{fmt::format(
        "--images in-place: {} of the export {} owned by another user: {}. Tagging in place "
        "writes a new file in each photo's place, which would be this user's. Use --images "
        "copy, which never writes into the export, or run as the photos' owner",
        count(other_owner),
        other_owner.size() == 1 ? "is" : "are",
        name_photos(other_owner))});
  }
  // This precedes the fields because the fields found may be incomplete while a segment of some
  // photo is unreadable.
  if (!unreadable.empty()) {
    return fail(ToolError::Refused{fmt::format(
        "--images in-place: {} of the export {} an EXIF or XMP segment that Kestry cannot read: "
        "{}. Tagging in place replaces a photo's EXIF and XMP with Kestry's own, so whatever "
        "such a segment holds would be lost for good, and what it holds cannot be known (an "
        "author, a title or keywords of a person's among it). Use --images copy, which writes "
        "tagged copies into --out and leaves the export's photos as they are",
        count(unreadable),
        unreadable.size() == 1 ? "holds" : "hold",
        name_photos(unreadable))});
  }
  if (!with_fields.empty()) {
    return fail(ToolError::Refused{fmt::format(
        "--images in-place: {} of the export {} fields that Kestry does not write and the "
        "tagged photo would not carry: {}.{} Tagging in place replaces a photo's EXIF and XMP "
        "with Kestry's own, so those fields would be lost for good. Use --images copy, which "
        "writes tagged copies into --out and leaves the export's photos as they are",
        count(with_fields),
        with_fields.size() == 1 ? "holds" : "hold",
        name_photos(with_fields),
        cameras_fill_text(cameras_fill))});
  }
  return {};
}

}  // namespace kestry
