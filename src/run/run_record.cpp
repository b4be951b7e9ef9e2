/*
 * Keeps a running, digest-backed list of what a run has put in its output folder and turns it into
 * a manifest marked unfinished. Each store goes through digests(), which feeds a cache keyed by
 * path relative to the output folder, then adds the earlier package's surviving files and writes
 * the result. A file rewritten between stores has to pass through forget() first, or its cached
 * digest stands. The closing text for a stopped run is built separately, from the result of the
 * last store.
 */
#include "run/run_record.h"

#include "base/platform.h"
#include "base/utf8.h"
#include "base/write_journal.h"
#include "manifest/manifest_store.h"

#include <set>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>

namespace kestry {

namespace fs = std::filesystem;

// The earlier package is held by reference, so it must outlive this record; the other two
// arguments are moved in.
RunRecord::RunRecord(const EarlierPackage& earlier,
                     std::map<fs::path, std::string, PathLess> known,
                     std::string journal_id)
    : earlier_(earlier), known_(std::move(known)), journal_id_(std::move(journal_id)) {}

Result<FileDigests> RunRecord::digests(const std::vector<fs::path>& written,
                                       const ImagesSection* images) {
  auto digests = digest_files_written(earlier_.out, written, images, known_);
  if (!digests) return digests;
  // Remembered only after the whole batch succeeded, so a failed call leaves the cache as it was.
  for (const WrittenFile& file : *digests) known_.insert_or_assign(file.path, file.sha256);
  return digests;
}

void RunRecord::forget(const fs::path& written) {
  // The path must lie under the same output folder, since the keys are relative to it; erasing a
  // path with no entry does nothing.
  known_.erase(written.lexically_relative(earlier_.out));
}

Result<void> RunRecord::store(Manifest manifest,
                              const std::vector<fs::path>& written,
                              const ImagesSection* images) {
  auto listed = digests(written, images);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::set<fs::path, PathLess> ours;
  for (const fs::path& path : written) ours.insert(path.lexically_relative(earlier_.out));
  for (const EarlierFile& file : earlier_.files) {
    const fs::path relative = file.path.lexically_relative(earlier_.out);
    // Without a digest there is nothing to vouch by, and a path this run wrote is already listed
    // with its new digest, so adding it here would list it twice.
    if (file.sha256.empty() || ours.contains(relative)) continue;
    // One removed since is not vouched for; one changed since fails the digest it is listed by.
    struct stat info {};
    // lstat does not follow links, so a symlink now standing in a file's place is left out even if
    // its target is a regular file.
    if (::lstat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    listed->push_back(WrittenFile{relative, file.sha256, file.bytes});
  }
  manifest.run_finished = false;
  manifest.journal_id = journal_id_;
  manifest.sha256_of_every_file_written = std::move(*listed);
  if (auto stored = write_manifest(manifest, earlier_.out); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  // Not reset when a later store fails: it tells that some record was stored, not that the latest
  // one was.
  stored_ = true;
  return {};
}

std::string stopped_run_text(const Result<void>& stored,
                             std::uint64_t written,
                             const fs::path& out,
                             const ToolError* why) {
  // Gives "1 file", but "0 files" and "2 files".
  const std::string files = fmt::format("{} file{}", written, written == 1 ? "" : "s");
  // A write the system refused is refused again to the same command: the way on begins with
  // the folder that holds the file named.
  const auto* io = why != nullptr ? std::get_if<ToolError::Io>(&why->value) : nullptr;
  const bool refused = io != nullptr && (io->error == std::errc::permission_denied ||
                                         io->error == std::errc::operation_not_permitted ||
                                         io->error == std::errc::read_only_file_system);
  const bool full = io != nullptr && is_disk_full(io->error);
  // With no error given, or one that is not an I/O error, both flags are false and the plain
  // wording is used.
  const std::string again =
      refused ? fmt::format("once {} may be written, run the same kestry prep again into",
                            display_path(io->path.parent_path()))
      : full  ? std::string("once its disk has room, run the same kestry prep again into")
              : std::string("run the same kestry prep again into");
  if (stored) {
    return fmt::format(
        "It had written {} into {}, and its {} there records them as the files of a run that "
        "did not finish: {} {} and it replaces them (until then kestry verify calls the folder "
        "unfinished)",
        files,
        display_path(out),
        MANIFEST_FILE_NAME,
        again,
        display_path(out));
  }
  return fmt::format(
      "It had written {} into {} and could not record them a last time ({}); its journal {} "
      "there names each file it put in place, beside the record it stored before: once that "
      "is mended, run the same kestry prep again into {} and it replaces them (until then "
      "kestry verify calls the folder unfinished)",
      files,
      display_path(out),
      format_tool_error(stored.error()),
      WRITE_JOURNAL_FILE_NAME,
      display_path(out));
}

}  // namespace kestry
