#include "tag/tag_job.h"

#include "base/file_bytes.h"
#include "base/platform.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "base/write_journal.h"
#include "georef/frame_values.h"
#include "tag/exif_reader.h"
#include "tag/tag_error.h"
#include "tag/xmp_reader.h"
#include "tag/xmp_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::error_code last_error() { return {errno, std::system_category()}; }

ToolError io_error(const fs::path& path, std::error_code error) {
  return ToolError{ToolError::Io{path, error}};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  std::error_code close_checked() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

 private:
  int fd_;
};

// The whole file, in one allocation of the size the file has when opened. Only a regular file
// is read: a FIFO in the photo's place could hold the job, a device feed it without end; and
// only up to the whole-file bound, so a sparse file of gigabytes is refused, not allocated.
std::expected<FileBytes, std::error_code> read_whole_file(const fs::path& path) {
  return read_file_bytes_whole(path);
}

std::error_code write_all(int fd, ByteSpan bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(put);
  }
  return {};
}

std::error_code fsync_all(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

// The APPn-stripped digest, hashed in place rather than from a stripped copy; beside the
// digest a pairing holds, when there is one.
Result<std::string> stripped_digest(ByteSpan jpeg, DigestPairing* pairing = nullptr) {
  const auto end = leading_appn_run_end(jpeg);
  if (!end) return std::unexpected(jpeg_refused(end.error()));
  const ByteSpan stream = jpeg.subspan(*end);
  return pairing != nullptr ? pairing->digest_beside_held(stream) : sha256_hex_string(stream);
}

// The byte-format code refuses without naming a file ("JPEG: ...", "EXIF: ...", "XMP: ..."):
// the job names the photo it was working on.
ToolError naming_photo(const fs::path& photo, ToolError error) {
  if (auto* refused = std::get_if<ToolError::Refused>(&error.value)) {
    refused->message = display_path(photo) + ": " + refused->message;
  }
  return error;
}

// The APPn-stripped digest of the delivered bytes. When what follows their leading APPn run is
// byte for byte what follows the source's, it is the source's digest: hashing the photo a
// third time would only cost time. Otherwise it is taken from the bytes.
Result<std::string> delivered_stripped_digest(ByteSpan delivered,
                                              ByteSpan source,
                                              const std::string& source_digest) {
  const auto delivered_end = leading_appn_run_end(delivered);
  if (!delivered_end) return std::unexpected(jpeg_refused(delivered_end.error()));
  const auto source_end = leading_appn_run_end(source);
  if (source_end) {
    const ByteSpan delivered_tail = delivered.subspan(*delivered_end);
    const ByteSpan source_tail = source.subspan(*source_end);
    if (same_bytes(delivered_tail, source_tail)) {
      return source_digest;
    }
  }
  return sha256_hex_string(delivered.subspan(*delivered_end));
}

// Where the tagged photo's bytes are the source file's: everything after the source's leading
// APPn run, unchanged (assemble_tagged_jpeg_into). The run of the tagged photo is rebuilt and
// comes from memory; the rest, nearly all of a photo, the kernel can copy file to file.
TailInFile copied_tail(const OpenedFile& file, ByteSpan source, ByteSpan tagged) {
  TailInFile tail{file.fd.get(), file.stamp, source.size(), tagged.size()};
  const auto run_end = leading_appn_run_end(source);
  if (!run_end) return tail;
  const std::size_t length = source.size() - *run_end;
  if (length > tagged.size() || file.stamp.size != source.size()) return tail;
  tail.offset = *run_end;
  tail.from = tagged.size() - length;
  return tail;
}

bool contains(ByteSpan bytes, std::string_view needle) {
  const auto* begin = reinterpret_cast<const char*>(bytes.data());
  return std::string_view(begin, bytes.size()).find(needle) != std::string_view::npos;
}

bool exists_no_follow(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Writes the tagged photo beside the source under a temporary name, flushes it to the disk,
// reads it back and checks it; returns the temporary path holding exactly `tagged`. Any
// failure removes the temporary file, and the source has not been touched.
Result<fs::path> write_checked_temp(const fs::path& source,
                                    ByteSpan tagged,
                                    std::string_view source_digest) {
  struct stat source_info {};
  const bool have_source = ::stat(source.c_str(), &source_info) == 0;
  const mode_t mode = have_source ? (source_info.st_mode & 07777) : mode_t{0666};
  fs::path temp;
  int raw_fd = -1;
  for (int attempt = 0;; ++attempt) {
    temp = temp_path_beside(source, "image");
    // O_EXCL: a file or link already under the name is never opened or followed.
    raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (raw_fd >= 0) break;
    if (errno != EEXIST || attempt >= 100) return std::unexpected(io_error(temp, last_error()));
  }
  Fd fd(raw_fd);
  auto fail_with = [&](ToolError error) -> Result<fs::path> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  // Run as root, the new file would be root's: it is given the photo's owner and group. (Any
  // other user's run refuses a photo of another owner before anything is written.)
  if (have_source && ::geteuid() == 0) {
    if (::fchown(fd.get(), source_info.st_uid, source_info.st_gid) != 0) {
      return fail_with(io_error(temp, last_error()));
    }
  }
  if (::fchmod(fd.get(), mode) != 0) return fail_with(io_error(temp, last_error()));
  if (auto error = write_all(fd.get(), tagged)) return fail_with(io_error(temp, error));
  if (auto error = fsync_all(fd.get())) return fail_with(io_error(temp, error));
  if (auto error = fd.close_checked()) return fail_with(io_error(temp, error));

  auto back = read_whole_file(temp);
  if (!back) return fail_with(io_error(temp, back.error()));
  if (back->size() != tagged.size() || !std::equal(back->begin(), back->end(), tagged.begin())) {
    return fail_with(tag_verification_failed(fmt::format(
        "{}: the temporary file read back as {} bytes where {} were written, so the tagged "
        "image was not committed to disk and the original is left untouched",
        display_path(temp),
        back->size(),
        tagged.size())));
  }
  auto back_digest = stripped_digest(*back);
  if (!back_digest) return fail_with(naming_photo(source, std::move(back_digest.error())));
  if (*back_digest != source_digest) {
    return fail_with(tag_verification_failed(fmt::format(
        "{}: the tagged image on disk does not reproduce the source's APPn-stripped digest ({} "
        "against {}), so the entropy-coded scan moved. The original is left exactly as CoPre "
        "wrote it.",
        display_path(temp),
        *back_digest,
        source_digest)));
  }
  return temp;
}

// Fails, naming the photo, unless the photo at `source` is still the file that was read, as
// `read` found it: the same file (device and inode), neither longer nor shorter, not written
// since. Someone may have
// replaced or edited the photo while the tagged copy was written and forced to the disk (a
// slow disk takes seconds a photo); renaming the copy over it then would silently put back
// the version that was read. The run cannot tell which is right, so it leaves the user's file.
Result<void> check_still_the_photo_read(const fs::path& source, const FileStamp& read) {
  const auto now = file_stamp_at(source);
  if (!now && !names_nothing(now.error())) return std::unexpected(io_error(source, now.error()));
  if (now && now->device == read.device && now->inode == read.inode && now->size == read.size &&
      now->modified_ns == read.modified_ns) {
    return {};
  }
  return std::unexpected(tag_verification_failed(fmt::format(
      "{}: the photo changed while Kestry was tagging it in place ({}), so its tagged copy was "
      "not put in its place and the photo there now is left as it is. Make sure nothing else "
      "writes into the export during an in-place run (a sync client, an editor, another "
      "program), then run kestry prep again; --images copy never writes into the export.",
      display_path(source),
      now ? "another file, or the same file written again, now stands under its name"
          : "it is no longer there")));
}

}  // namespace

std::string DigestPairing::digest_beside_held(ByteSpan stream) {
  if (!finish_) return sha256_hex_string(stream);
  const auto digests = sha256_pair(held_, stream);
  Finish finish = std::exchange(finish_, nullptr);
  held_ = {};
  finish(digest_hex(digests[0]));
  return digest_hex(digests[1]);
}

void DigestPairing::hold(ByteSpan bytes, Finish finish) {
  finish_held();
  held_ = bytes;
  finish_ = std::move(finish);
}

void DigestPairing::finish_held() {
  if (!finish_) return;
  Finish finish = std::exchange(finish_, nullptr);
  const ByteSpan held = std::exchange(held_, {});
  finish(sha256_hex_string(held));
}

std::string image_output_name(const Frame& frame) {
  const std::string stem =
      fmt::format("{}_{}", frame.camera == CameraId::Camera1 ? "C1" : "C2", frame.name());
  return fmt::format("{}.jpg", stem);
}

std::string image_source_text(const Frame& frame) {
  return fmt::format("{}/{}.jpg", format_camera_id(frame.camera), frame.name());
}

bool carries_kestry_tags(ByteSpan jpeg) {
  std::vector<ByteSpan> app1_payloads;
  std::size_t p = 2;
  for (;;) {
    const auto segment = walk_jpeg_segment(jpeg, p);
    if (!segment) return false;
    if (!is_app_marker(segment->marker)) break;
    if (segment->marker == 0xE1) {
      app1_payloads.push_back(
          jpeg.subspan(segment->payload_start, segment->end - segment->payload_start));
    }
    p = segment->next;
  }
  static constexpr std::string_view KESTRY_SOFTWARE_PREFIX = "kestry ";
  for (const ByteSpan payload : app1_payloads) {
    if (starts_with(payload, EXIF_APP1_ID)) {
      const auto tags = read_exif(payload);
      if (tags && tags->software.starts_with(KESTRY_SOFTWARE_PREFIX)) return true;
    } else if (starts_with(payload, XMP_APP1_ID) && contains(payload, KESTRY_XMP_NAMESPACE)) {
      return true;
    }
  }
  return false;
}

Result<void> check_photo_ends(const fs::path& photo, ByteSpan jpeg) {
  const auto run_end = leading_appn_run_end(jpeg);
  if (!run_end) return std::unexpected(naming_photo(photo, jpeg_refused(run_end.error())));
  const auto ended = end_of_image_offset(jpeg, *run_end);
  if (ended) return {};
  return fail(ToolError::Refused{photo_cut_short_text(display_path(photo), ended.error())});
}

Result<bool> link_or_copy(const fs::path& source, const fs::path& destination) {
  if (exists_no_follow(destination)) {
    const auto same = is_same_file(source, destination);
    // Already the source's file: replacing it could only lose the source.
    if (same && *same) return false;
  }
  const auto placed = hard_link_or_copy(source, destination);
  if (!placed) return std::unexpected(io_error(destination, placed.error()));
  return *placed == Placement::Copy;
}

Result<ImageOutcome> tag_image_job(const TagRun& run,
                                   ImagesMode mode,
                                   const fs::path& images_dir,
                                   const Frame& frame,
                                   bool* rewrote_export,
                                   const ImageJobAids& aids) {
  const fs::path source_path = frame_image_path(run.project->export_dir, frame);
  ImageOutcome outcome;
  outcome.record.name = image_output_name(frame);
  outcome.record.source = image_source_text(frame);
  outcome.destination = images_dir / outcome.record.name;
  const fs::path& destination = outcome.destination;

  FileBytes own_buffer;
  FileBytes& source_bytes = aids.source_buffer != nullptr ? *aids.source_buffer : own_buffer;
  // Kept open for a copy, whose tail the kernel copies from it.
  OpenedFile source_file;
  if (auto error = read_file_bytes_whole_into(source_path, source_bytes, source_file)) {
    return std::unexpected(io_error(source_path, error));
  }
  const ByteSpan source = source_bytes;
  auto digest = stripped_digest(source, aids.pairing);
  if (!digest) return std::unexpected(naming_photo(source_path, std::move(digest.error())));
  const std::string& source_digest = *digest;
  if (auto whole = check_photo_ends(source_path, source); !whole) {
    return std::unexpected(std::move(whole.error()));
  }
  outcome.record.already_tagged = carries_kestry_tags(source);

  TaggedPhotoBytes own_tagged;
  TaggedPhotoBytes& tagged = aids.tagged_buffer != nullptr ? *aids.tagged_buffer : own_tagged;
  ByteSpan delivered;
  switch (mode) {
    case ImagesMode::None:
      return fail(ToolError::Refused{"images/: --images none writes nothing"});
    case ImagesMode::Copy: {
      auto built = build_tagged_jpeg_into(run, frame, source, source_digest, tagged);
      if (!built) return std::unexpected(naming_photo(source_path, std::move(built.error())));
      // Written under a temporary name and renamed: a hard link into the export that stood at
      // the destination is replaced, never written through. The copy goes through the page
      // cache and the disk writes it while the next photos are tagged; the stage forces every
      // copy and the folder's entries to the disk once the last is written, before it writes
      // the checksum lists. Waiting for the disk photo by photo would put all of its time on
      // the run's path.
      auto temp =
          write_temp_beside_unsynced(destination, tagged, copied_tail(source_file, source, tagged));
      if (!temp) return std::unexpected(io_error(destination, temp.error()));
      if (const std::error_code error = journal_placement(destination)) {
        ::unlink(temp->c_str());
        return std::unexpected(io_error(destination, error));
      }
      if (::rename(temp->c_str(), destination.c_str()) != 0) {
        const std::error_code error = last_error();
        ::unlink(temp->c_str());
        return std::unexpected(io_error(destination, error));
      }
      outcome.record.delivery = "copy";
      delivered = tagged;
      break;
    }
    case ImagesMode::Link: {
      auto copied = link_or_copy(source_path, destination);
      if (!copied) return std::unexpected(std::move(copied.error()));
      outcome.record.delivery = *copied ? "copy" : "hardlink";
      delivered = source;
      break;
    }
    case ImagesMode::InPlace: {
      auto built = build_tagged_jpeg_into(run, frame, source, source_digest, tagged);
      if (!built) return std::unexpected(naming_photo(source_path, std::move(built.error())));
      if (!std::ranges::equal(tagged, source)) {
        if (!lexical_parent(source_path)) {
          return fail(ToolError::Refused{
              fmt::format("{}: has no parent directory to write a temporary file in",
                          display_path(source_path))});
        }
        auto temp = write_checked_temp(source_path, tagged, source_digest);
        if (!temp) return std::unexpected(std::move(temp.error()));
        if (aids.before_replacing != nullptr && *aids.before_replacing) {
          (*aids.before_replacing)(source_path);
        }
        if (auto unchanged = check_still_the_photo_read(source_path, source_file.stamp);
            !unchanged) {
          ::unlink(temp->c_str());
          return std::unexpected(std::move(unchanged.error()));
        }
        if (::rename(temp->c_str(), source_path.c_str()) != 0) {
          const std::error_code error = last_error();
          ::unlink(temp->c_str());
          return std::unexpected(io_error(source_path, error));
        }
        outcome.record.rewritten_in_place = true;
        if (rewrote_export != nullptr) *rewrote_export = true;
        const fs::path folder = *lexical_parent(source_path);
        if (auto error = sync_folder(folder.empty() ? fs::path(".") : folder)) {
          return std::unexpected(io_error(source_path, error));
        }
      }
      auto copied = link_or_copy(source_path, destination);
      if (!copied) return std::unexpected(std::move(copied.error()));
      outcome.record.delivery = *copied ? "copy" : "hardlink";
      delivered = tagged;
      break;
    }
  }

  auto delivered_digest = delivered_stripped_digest(delivered, source, source_digest);
  if (!delivered_digest) {
    return std::unexpected(naming_photo(source_path, std::move(delivered_digest.error())));
  }
  if (*delivered_digest != source_digest) {
    return std::unexpected(tag_verification_failed(fmt::format(
        "{}: stripping the leading APPn run from the delivered image does not reproduce the "
        "same operation on CoPre's source, so the entropy-coded scan was altered. The image is "
        "not byte-identical and is not shipped (3.2, 6.5).",
        outcome.record.name)));
  }
  outcome.record.stripped_sha256 = std::move(*delivered_digest);
  // The worker holds a copy back and takes its digest beside the next photo's.
  if (aids.pairing != nullptr && mode == ImagesMode::Copy) return outcome;
  outcome.record.sha256 = sha256_hex_string(delivered);
  if (aids.delivered != nullptr && *aids.delivered && mode != ImagesMode::InPlace) {
    (*aids.delivered)(outcome, delivered, source);
  }
  return outcome;
}

}  // namespace kestry
