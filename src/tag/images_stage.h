#pragma once

// The photo job's stage "write the images": one photo per frame into images/, tagged or
// linked as asked, the two checksum lists, and the manifest's images section.

#include "base/platform.h"
#include "geo/tool_error.h"
#include "job/prep_options.h"
#include "manifest/manifest.h"
#include "tag/photo_tags.h"
#include "tag/tag_job.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

inline constexpr std::string_view SHA256SUMS_FILE_NAME = "SHA256SUMS.txt";
inline constexpr std::string_view STRIPPED_SHA256SUMS_FILE_NAME = "SHA256SUMS.appn-stripped.txt";

struct ImagesOutcome {
  std::vector<std::filesystem::path> files_written;  // by path, component by component
  std::string mode;                                  // the section's mode text
  std::vector<std::string> warnings;                 // zero or one
  std::uint64_t fell_back = 0;  // photos that could not be hard-linked and were copied
  ImagesSection section;
  // --images none: the export's photos as the stage read them, in the project's frame order;
  // the manifest's export_photos. None in every other mode and in a dry run.
  std::optional<std::vector<ExportPhoto>> export_photos;
};

// Receives the stage's log lines (without line ends); the driver turns them into run-log lines.
using ImagesLog = std::function<void(std::string_view line)>;

// The stage. `run` names the project (frames, export folder, guard verdicts) and the run's
// tagging facts; `options` gives the images mode and the dry-run flag; `env` is the
// environment the in-place guard reads. Tagging runs on the current pool. A failed in-place
// run logs which export photos it had already rewritten before it returns the error.
// `delivered`, when set, is called by the worker that delivered a copied or linked photo, while
// it still holds the photo's bytes.
[[nodiscard]] Result<ImagesOutcome> write_images_package(const TagRun& run,
                                                         const PrepOptions& options,
                                                         const std::filesystem::path& out_folder,
                                                         const EnvLookup& env,
                                                         const ImagesLog& log,
                                                         const DeliveredPhoto& delivered = {});

// Stores a copy of the section as the manifest's images section, and its mode text as the
// run options' images entry.
void set_manifest_images(Manifest& manifest, const ImagesSection& section);

[[nodiscard]] std::vector<ImageRecord> clone_image_records(const std::vector<ImageRecord>& records);

// "<digest>  <name>\n" per entry, in map order.
[[nodiscard]] std::string format_sha256sums(
    const std::map<std::string_view, std::string_view>& digests);

// Refuses an images/ folder that the stage could not replace: one that is not a folder, or
// that holds anything but what a run of this program writes there (is_images_folder_entry) and
// the files a desktop puts into every folder (is_desktop_file), which may be the user's.
// Nothing there is nothing to refuse.
[[nodiscard]] Result<void> check_images_folder_replaceable(const std::filesystem::path& images);

// Removes what an earlier run left at images/, but only when it is a folder that holds
// nothing but what a run of ours writes there: anything else may be the user's, and is refused
// (check_images_folder_replaceable) rather than deleted. Nothing there is nothing to remove.
[[nodiscard]] Result<void> clear_images_folder(const std::filesystem::path& images);

// An in-place run killed between writing a photo's temporary file and renaming it leaves that
// file beside the photo. With the export's lock held (no in-place run is writing one then),
// every such file of ours beside the project's photos goes: a regular file whose name is
// exactly the temporary name of a photo of that folder. The number in its name says nothing: in
// a container every run is process 1, and on a busy machine the numbers come round again.
// Returns how many were removed.
[[nodiscard]] Result<std::uint64_t> remove_stale_photo_temp_files(const Project& project);

// Refuses the first photo of the project found cut short (no end-of-image marker), as the
// tagging job would, naming it; reads each photo's segment headers and last bytes, and the
// whole photo only where those do not tell.
[[nodiscard]] Result<void> check_photos_whole(const Project& project);

// Whether a name in images/ is one a run of this program writes there: C1_*.jpg, C2_*.jpg,
// the two checksum lists, or the temporary name of one of those that a stopped run left.
[[nodiscard]] bool is_images_folder_entry(std::string_view name);

}  // namespace kestry
