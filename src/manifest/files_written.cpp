/*
 * Records the size and SHA-256 of the files a run wrote into its package, and checks a package
 * against such a record. digest_files_written builds the record, leaving out the images that the
 * images section lists. check_files_written goes through a record in parallel, taking over
 * verdicts already reached and leaving the other files to check_file_written. Both ways, a path
 * counts only when it is relative and free of "..".
 */
#include "manifest/files_written.h"

#include "base/platform.h"
#include "base/pool.h"
#include "base/sha256.h"
#include "base/utf8.h"

#include <set>
#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A recorded path that can only name a file of this package: relative, and with no component
// that climbs.
bool stays_inside(const fs::path& relative) {
  // Joining an absolute path to the package would discard the package's own path.
  if (relative.empty() || relative.has_root_path()) return false;
  for (const fs::path& part : relative) {
    // Any ".." is refused, even in "a/../b", which would end inside.
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

// Gives nothing when the file matches. The checks run from cheap to costly, and the first that
// fails is the one reported. The flag in a failure is false where nothing stands at the path or
// the path leaves the package, and true otherwise.
std::optional<WrittenFileFailure> check_file_written(const fs::path& package,
                                                     const WrittenFile& recorded) {
  const fs::path& relative = recorded.path;
  const std::string shown = display_path(relative);
  if (!stays_inside(relative)) {
    return WrittenFileFailure{
        fmt::format("{}: the manifest records a written file outside the package, which no run "
                    "writes, so the manifest is not one Kestry wrote",
                    shown),
        false};
  }
  const fs::path at = package / relative;
  std::error_code ec;
  const fs::file_status status = fs::status(at, ec);  // follows links: a dangling one is missing
  // An error that only means there is no such file goes on to the report of a missing one below.
  if (ec && !names_nothing(ec)) {
    return WrittenFileFailure{fmt::format("{}: the run wrote this file and it cannot be looked at: "
                                          "{}; {}",
                                          shown,
                                          os_error_text(ec),
                                          cannot_look_at_advice(ec, "the package's folders")),
                              true};
  }
  if (!fs::exists(status)) {
    // A link to nothing counts as missing, yet the link itself still occupies the path, so the
    // flag is true for it.
    return WrittenFileFailure{
        fmt::format("{}: the run wrote this file and the package does not hold it (deleted, "
                    "moved, or a link to nothing)",
                    shown),
        fs::is_symlink(fs::symlink_status(at, ec))};
  }
  if (!fs::is_regular_file(status)) {
    return WrittenFileFailure{fmt::format("{}: the run wrote a file here and the package holds "
                                          "something that is not a regular file",
                                          shown),
                              true};
  }
  const std::uintmax_t size = fs::file_size(at, ec);
  // Another size settles it without reading the file. If the size cannot be read, the hashing
  // below decides.
  if (!ec && size != recorded.bytes) {
    return WrittenFileFailure{
        fmt::format("{}: the file is not the one the run wrote: it holds {} bytes where the run "
                    "wrote {}, so it was changed, cut short or replaced after the run",
                    shown,
                    size,
                    recorded.bytes),
        true};
  }
  auto hashed = sha256_file(at);
  if (!hashed) {
    return WrittenFileFailure{
        fmt::format("{}: the run wrote this file and it cannot be read back: {}; check its "
                    "permissions",
                    shown,
                    hashed.error().message()),
        true};
  }
  const std::string found = digest_hex(*hashed);
  if (found == recorded.sha256) return std::nullopt;
  return WrittenFileFailure{
      fmt::format("{}: the file is not the one the run wrote: its SHA-256 is {} where the "
                  "manifest records {}, so it was changed, cut short or replaced after the run",
                  shown,
                  found,
                  recorded.sha256),
      true};
}

Result<FileDigests> digest_files_written(const fs::path& package,
                                         const std::vector<fs::path>& files_written,
                                         const ImagesSection* images,
                                         const std::map<fs::path, std::string, PathLess>& known) {
  // Without an images section nothing is skipped, and image files are recorded here like the
  // others.
  std::set<fs::path, PathLess> skip;
  if (images != nullptr) {
    for (const ImageRecord& record : images->images) skip.insert(fs::path("images") / record.name);
  }
  FileDigests digests;
  std::set<fs::path, PathLess> seen;
  for (const fs::path& file : files_written) {
    // This compares the paths as text: for package "out", "out/a.txt" gives "a.txt", while
    // "other/b" gives "../other/b" and is left out.
    const fs::path relative = file.lexically_relative(package);
    if (!stays_inside(relative) || skip.contains(relative) || !seen.insert(relative).second) {
      continue;
    }
    const auto found = known.find(relative);
    // An empty digest marks a file that the parallel pass must still hash.
    digests.push_back(
        WrittenFile{.path = relative, .sha256 = found == known.end() ? "" : found->second});
  }
  auto hashed = parallel_map(digests.size(), [&](std::size_t i) -> Result<void> {
    // Each task changes only its own element and the vector no longer grows, so no lock is needed.
    WrittenFile& file = digests[i];
    const fs::path at = package / file.path;
    std::error_code ec;
    file.bytes = fs::file_size(at, ec);
    if (ec) return fail(ToolError::Io{at, ec});
    // A digest known beforehand spares reading the file; its size is still taken from the disk.
    if (!file.sha256.empty()) return {};
    auto digest = sha256_file(at);
    if (!digest) return fail(ToolError::Io{at, digest.error()});
    file.sha256 = digest_hex(*digest);
    return {};
  });
  if (!hashed) return std::unexpected(std::move(hashed.error()));
  return digests;
}

std::vector<WrittenFileFailure> check_files_written(const fs::path& package,
                                                    const FileDigests& recorded,
                                                    const JudgedFiles& judged) {
  std::vector<std::optional<WrittenFileFailure>> found =
      parallel_map(recorded.size(), [&](std::size_t i) {
        // Being listed in `judged` is what counts, whatever the verdict, so such a file is not
        // read a second time.
        const auto already = judged.find(recorded[i].path);
        return already != judged.end() ? already->second : check_file_written(package, recorded[i]);
      });
  std::vector<WrittenFileFailure> failures;
  for (std::optional<WrittenFileFailure>& failure : found) {
    if (failure) failures.push_back(std::move(*failure));
  }
  return failures;
}

}  // namespace kestry
