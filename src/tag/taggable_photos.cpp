/*
 * Looks for photos that tagging would refuse and turns them into one refusal. Each photo is judged
 * by itself, in parallel, from growing prefixes of its file that go through the segment walkers of
 * tagged_jpeg. The answers come back as one flag per frame, and a sequential loop then counts them
 * and names the photos in frame order.
 */
#include "tag/taggable_photos.h"

#include "base/file_bytes.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "georef/frame_values.h"
#include "tag/tagged_jpeg.h"

#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kestry {
namespace {

// The most photos a refusal names; the others are counted.
constexpr std::size_t NAMED_PHOTOS = 12;

// Whether the photo holds EXIF or XMP after its leading run. The head is read in growing pieces:
// a camera's segments nearly always end within the first 64 KiB.
bool tags_after_leading_run(const std::filesystem::path& photo) {
  constexpr std::size_t LIMITS[] = {
      std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{16} << 20, WHOLE_FILE_LIMIT_BYTES};
  for (const std::size_t limit : LIMITS) {
    auto head = read_file_prefix(photo, limit);
    if (!head) return false;
    // A result shorter than the limit means the file has ended. A photo of exactly 65536 bytes
    // does not count as whole in the first round; the second reads the same bytes under the 1 MiB
    // limit and settles it.
    const bool whole = head->size() < limit;
    const ByteSpan bytes = *head;
    const auto run_end = leading_appn_run_end(bytes);
    // A prefix may cut a segment in two, so a failed walk is final only once the whole file was
    // read.
    if (!run_end) {
      if (whole) return false;
      continue;
    }
    const auto after = walk_after_leading_run(bytes, *run_end);
    if (after && after->tag_segment) return true;
    if (whole || (after && after->reached_scan)) return false;
  }
  return false;
}

}  // namespace

Result<void> check_photos_taggable(const Project& project, ImagesMode mode) {
  if (mode != ImagesMode::Copy && mode != ImagesMode::InPlace) return {};
  // A char, not a bool: std::vector<bool> packs its elements into shared bytes, which threads
  // cannot write independently.
  const std::vector<char> refused = parallel_map(project.frames.size(), [&](std::size_t i) {
    return static_cast<char>(
        tags_after_leading_run(frame_image_path(project.export_dir, project.frames[i])));
  });
  std::string named;
  std::size_t count = 0;
  for (std::size_t i = 0; i < refused.size(); ++i) {
    if (refused[i] == 0) continue;
    // Counting goes on past the limit: with 15 refused photos, 12 are named and the text ends in
    // "and 3 more".
    if (++count > NAMED_PHOTOS) continue;
    if (!named.empty()) named += ", ";
    named += display_path(frame_image_path(project.export_dir, project.frames[i]));
  }
  if (count == 0) return {};
  if (count > NAMED_PHOTOS) named += fmt::format(" and {} more", count - NAMED_PHOTOS);
  const bool one = count == 1;
  return fail(ToolError::Refused{fmt::format(
      "--images {}: {} of the export {} its EXIF or XMP after a segment that does not open the "
      "photo (a comment, a table): {}. Kestry replaces a photo's EXIF and XMP only among the "
      "segments that open it and keeps every byte after them, so {} cannot be tagged, in place "
      "or in a copy, and this run has written nothing. Use --images link, which delivers the "
      "photos untagged as they are, or --images none, which points the carriers at the export's "
      "photos",
      images_mode_name(mode),
      one ? std::string("1 photo") : fmt::format("{} photos", count),
      one ? "holds" : "hold",
      named,
      one ? "it" : "they")});
}

}  // namespace kestry
