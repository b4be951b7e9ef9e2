#include "tag/images_stage.h"

#include "base/desktop_files.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/sha256.h"
#include "base/shelf.h"
#include "base/utf8.h"
#include "georef/frame_values.h"
#include "project/posc.h"
#include "tag/inplace_guard.h"
#include "tag/photo_shown.h"
#include "tag/tag_job.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

ToolError io_error(const fs::path& path, std::error_code error) {
  return ToolError{ToolError::Io{path, error}};
}

bool is_output_name(std::string_view name) {
  if (name == SHA256SUMS_FILE_NAME || name == STRIPPED_SHA256SUMS_FILE_NAME) return true;
  return (name.starts_with("C1_") || name.starts_with("C2_")) && name.size() >= 7 &&
         name.ends_with(".jpg");
}

}  // namespace

Result<void> check_images_folder_replaceable(const fs::path& images) {
  struct stat info {};
  if (::lstat(images.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(io_error(images, {errno, std::system_category()}));
  }
  auto refuse = [&](std::string_view what) -> Result<void> {
    return fail(ToolError::Refused{fmt::format(
        "{}: {}, which a Kestry run does not write there, so this run will not delete it. "
        "images/ is replaced only when it holds nothing but C1_*.jpg, C2_*.jpg, {} and {}; "
        "move what else is there out of the folder, or choose another --out folder.",
        display_path(images),
        what,
        SHA256SUMS_FILE_NAME,
        STRIPPED_SHA256SUMS_FILE_NAME)});
  };
  if (!S_ISDIR(info.st_mode)) return refuse("is not a folder");
  std::error_code ec;
  fs::directory_iterator it(images, ec);
  if (ec) return std::unexpected(io_error(images, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path name = it->path().filename();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::unexpected(io_error(it->path(), ec));
    // A desktop's own files go with the folder: the re-check passes them over, so a folder it
    // passes is one a run may replace.
    if (fs::is_regular_file(status) && is_desktop_file(name.native())) continue;
    if (!fs::is_regular_file(status) || !is_images_folder_entry(name.native())) {
      return refuse(fmt::format("holds {}", quote_text(decode_utf8_lossy(name.native()))));
    }
  }
  if (ec) return std::unexpected(io_error(images, ec));
  return {};
}

Result<void> clear_images_folder(const fs::path& images) {
  if (auto replaceable = check_images_folder_replaceable(images); !replaceable) return replaceable;
  std::error_code ec;
  fs::remove_all(images, ec);
  if (ec) return std::unexpected(io_error(images, ec));
  return {};
}

Result<std::uint64_t> remove_stale_photo_temp_files(const Project& project) {
  std::map<fs::path, std::set<std::string, std::less<>>> photos;
  for (const Frame& frame : project.frames) {
    const fs::path photo = frame_image_path(project.export_dir, frame);
    photos[photo.parent_path()].insert(photo.filename().native());
  }
  std::uint64_t removed = 0;
  for (const auto& [folder, names] : photos) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;  // no folder, no photo to tag either: the job reports that
    std::vector<fs::path> stale;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().native();
      const auto temp = parse_temp_file_name(name);
      if (!temp || !names.contains(temp->target)) continue;
      const fs::file_status status = it->symlink_status(ec);
      if (ec) return std::unexpected(io_error(it->path(), ec));
      if (fs::is_regular_file(status)) stale.push_back(it->path());
    }
    if (ec) return std::unexpected(io_error(folder, ec));
    for (const fs::path& path : stale) {
      if (::unlink(path.c_str()) != 0) {
        return std::unexpected(io_error(path, {errno, std::system_category()}));
      }
      ++removed;
    }
  }
  return removed;
}

namespace {

// The bytes of a file at `offset`, as many as `out` holds; false when the file has fewer.
bool read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Where the first scan of a JPEG starts, walking the segment headers alone; none for a file
// whose headers do not walk to a scan.
std::optional<std::uint64_t> first_scan_offset(int fd, std::uint64_t size) {
  std::array<std::uint8_t, 4> head{};
  if (!read_at(fd, 0, std::span(head).first(2)) || head[0] != 0xFF || head[1] != 0xD8) {
    return std::nullopt;
  }
  std::uint64_t at = 2;
  while (at + 4 <= size) {
    if (!read_at(fd, at, head) || head[0] != 0xFF) return std::nullopt;
    const std::uint8_t marker = head[1];
    if (marker == 0xFF) {  // a fill byte
      at += 1;
      continue;
    }
    if (marker == 0xDA) return at;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const std::uint32_t length = (std::uint32_t{head[2]} << 8) | head[3];
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

// Whether the photo's end-of-image marker shows in its last bytes, after its first scan began:
// coded data holds no FF D9 (an FF there is followed by 00 or a restart marker), so one there is
// the marker. Reads the segment headers and the tail only; false means "look at it whole".
bool ends_whole_by_its_tail(const fs::path& photo) {
  constexpr std::uint64_t TAIL = 8192;
  // Opened as every input is, so that a FIFO under the photo's name is refused at once (by the
  // whole read below, which names it) rather than hold the run until some writer comes.
  auto opened = open_input_file(photo);
  if (!opened) return false;
  const int fd = opened->get();
  struct stat info {};
  bool whole = false;
  if (::fstat(fd, &info) == 0) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (const auto scan = first_scan_offset(fd, size)) {
      const std::uint64_t from = std::max(*scan, size > TAIL ? size - TAIL : 0);
      std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - from));
      if (read_at(fd, from, tail)) {
        for (std::size_t i = tail.size(); i >= 2 && !whole; --i) {
          whole = tail[i - 2] == 0xFF && tail[i - 1] == 0xD9;
        }
      }
    }
  }
  return whole;
}

}  // namespace

Result<void> check_photos_whole(const Project& project) {
  Shelf<FileBytes> buffers;
  return parallel_map(project.frames.size(), [&](std::size_t i) -> Result<void> {
    const fs::path photo = frame_image_path(project.export_dir, project.frames[i]);
    if (ends_whole_by_its_tail(photo)) return {};
    // Padding longer than the tail after the marker, or headers that do not walk: the whole
    // photo is walked as the tagging job walks it.
    const auto buffer = buffers.borrow();
    if (auto error = read_file_bytes_whole_into(photo, *buffer)) {
      return std::unexpected(io_error(photo, error));
    }
    return check_photo_ends(photo, *buffer);
  });
}

namespace {

// --images none delivers no photo, but the package points the photogrammetry tool at the
// export's photos: one cut short is refused as the other modes refuse it, where the job's own
// read of the photo serves. Here the photos are read for this alone, one buffer a worker, and
// what that read saw of each is kept (its size, frame size and digests), which a re-check holds
// the export's photo to: the package's scene files describe this photo and no other. The
// APPn-stripped digest is the one a re-check goes by, as for a delivered photo: tags added to
// the export's photo since (a rating, an in-place run's) leave the pixels the scene files
// describe.
Result<std::vector<ExportPhoto>> read_export_photos(const Project& project) {
  Shelf<FileBytes> buffers;
  return parallel_map(project.frames.size(), [&](std::size_t i) -> Result<ExportPhoto> {
    const Frame& frame = project.frames[i];
    const fs::path photo = frame_image_path(project.export_dir, frame);
    const auto buffer = buffers.borrow();
    if (auto error = read_file_bytes_whole_into(photo, *buffer)) {
      return std::unexpected(io_error(photo, error));
    }
    if (auto ends = check_photo_ends(photo, *buffer); !ends) {
      return std::unexpected(std::move(ends.error()));
    }
    const ByteSpan whole(buffer->data(), buffer->size());
    // A photo that ends whole walks past its leading run: check_photo_ends walked it.
    const auto run_end = leading_appn_run_end(whole);
    if (!run_end) {
      return fail(
          ToolError::Refused{fmt::format("{}: JPEG: {}", display_path(photo), run_end.error())});
    }
    const auto [digest, stripped] = sha256_pair(whole, whole.subspan(*run_end));
    ExportPhoto read;
    read.source = image_source_text(frame);
    read.sha256 = digest_hex(digest);
    read.stripped_sha256 = digest_hex(stripped);
    read.bytes = buffer->size();
    read.shown = photo_shown(whole);
    // A comment may stand where the APPn-stripped digest holds it, and another program may
    // rewrite it as it rewrites the other tags: the digest without the comments tells that
    // from a change of the picture.
    if (const auto free = comment_free_digest(whole); free && free->comments) {
      read.comment_free_sha256 = free->sha256;
    }
    // A photo without a frame header is recorded as 0 x 0, which it stays while it has none.
    const std::string_view bytes(reinterpret_cast<const char*>(buffer->data()), buffer->size());
    if (auto size = jpeg_frame_size(bytes, photo)) {
      read.width = size->width;
      read.height = size->height;
    }
    return read;
  });
}

ImagesOutcome empty_outcome(std::string_view mode) {
  ImagesOutcome outcome;
  outcome.mode = std::string(mode);
  outcome.section.mode = outcome.mode;
  outcome.section.requested = outcome.mode;
  return outcome;
}

Result<fs::path> write_package_file(const fs::path& path, std::string_view bytes) {
  if (auto error = write_file_atomic(path, bytes)) return std::unexpected(io_error(path, error));
  return path;
}

void log_rewritten_before_failure(const ImagesLog& log,
                                  const TagRun& run,
                                  const std::vector<unsigned char>& rewrote) {
  if (!log) return;
  const std::size_t count = static_cast<std::size_t>(std::count(rewrote.begin(), rewrote.end(), 1));
  if (count == 0) {
    log("  --images in-place stopped on a failure before any export JPEG was rewritten: the "
        "export is as it was.");
    return;
  }
  log(fmt::format(
      "  warning: --images in-place stopped on a failure after rewriting {} of {} export JPEGs "
      "in place. These now carry Kestry's EXIF and XMP (their APPn-stripped digests are the "
      "camera's); every other export JPEG is as it was:",
      count,
      rewrote.size()));
  for (std::size_t i = 0; i < rewrote.size(); ++i) {
    if (rewrote[i] != 0) log("    " + image_source_text(run.project->frames[i]));
  }
}

}  // namespace

bool is_images_folder_entry(std::string_view name) {
  if (is_output_name(name)) return true;
  // ".<name>.kestry-<pid>-<n>.tmp": a write of ours stopped before its rename.
  if (!name.starts_with(".") || !name.ends_with(".tmp")) return false;
  const std::size_t marker = name.rfind(".kestry-");
  return marker != std::string_view::npos && marker > 1 &&
         is_output_name(name.substr(1, marker - 1));
}

std::string format_sha256sums(const std::map<std::string_view, std::string_view>& digests) {
  std::string text;
  text.reserve(digests.size() * 96);
  for (const auto& [name, digest] : digests) {
    text.append(digest);
    text.append("  ");
    text.append(name);
    text.push_back('\n');
  }
  return text;
}

std::vector<ImageRecord> clone_image_records(const std::vector<ImageRecord>& records) {
  return records;
}

void set_manifest_images(Manifest& manifest, const ImagesSection& section) {
  ImagesSection copy = section;
  copy.images = clone_image_records(section.images);
  manifest.images = std::move(copy);
  manifest.run_options.images = section.mode;
}

Result<ImagesOutcome> write_images_package(const TagRun& run,
                                           const PrepOptions& options,
                                           const fs::path& out_folder,
                                           const EnvLookup& env,
                                           const ImagesLog& log,
                                           const DeliveredPhoto& delivered) {
  const Project& project = *run.project;
  const InPlaceGuardEnv guard_env = read_in_place_guard_env(env);
  for (const GuardVerdict& verdict : project.guards) {
    if (verdict.status == GuardStatus::Trip && verdict.id != Guard::G1NullIsland) {
      return fail(
          ToolError::GuardTrip{verdict.id, verdict.message, verdict.value, verdict.threshold});
    }
  }
  const ImagesMode mode = options.images;
  if (auto refused = check_in_place_guard(guard_env, mode, project.export_dir); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  const fs::path images = out_folder / "images";
  if (options.dry_run) return empty_outcome(images_mode_name(mode));
  if (mode == ImagesMode::InPlace && run.export_held) {
    auto removed = remove_stale_photo_temp_files(project);
    if (!removed) return std::unexpected(std::move(removed.error()));
    if (*removed > 0 && log) {
      log(fmt::format(
          "  removed {} temporary file{} that an interrupted in-place run of Kestry had left "
          "beside the export's photos (hidden files named .<photo>.kestry-<pid>-<n>.tmp)",
          *removed,
          *removed == 1 ? "" : "s"));
    }
  }
  std::optional<std::vector<ExportPhoto>> export_photos;
  if (mode == ImagesMode::None) {
    auto read = read_export_photos(project);
    if (!read) return std::unexpected(std::move(read.error()));
    export_photos = std::move(*read);
  }
  // What an earlier run left in images/ stays until the run has written its own package: the
  // photos written again are replaced one by one, and the run removes the others afterwards,
  // each only as the earlier manifest records it. Anything here but what a run writes is refused
  // now, before a photo is written.
  if (auto replaceable = check_images_folder_replaceable(images); !replaceable) {
    return std::unexpected(std::move(replaceable.error()));
  }
  if (mode == ImagesMode::None) {
    ImagesOutcome outcome = empty_outcome("none");
    outcome.export_photos = std::move(export_photos);
    return outcome;
  }
  std::error_code ec;
  fs::create_directories(images, ec);
  if (ec) return std::unexpected(io_error(images, ec));

  // Slots written only by their own frame's job and read once every job has ended.
  const std::size_t count = project.frames.size();
  std::vector<unsigned char> rewrote(count, 0);
  std::vector<std::optional<ImageOutcome>> slots(count);
  // The first failure stops the collection: jobs in hand finish, no new one starts, so an
  // in-place run changes as few export photos as it can after something went wrong.
  std::atomic<bool> failed{false};
  std::mutex first_error_lock;
  std::optional<ToolError> first_error;
  // Each worker reads and tags photo after photo in buffers that keep their pages. A copy's
  // whole-file digest is taken beside the next photo's pixel-stream digest, so its bytes stay
  // in one pair of buffers while the next photo is read into the other.
  struct JobBuffers {
    FileBytes source;
    TaggedPhotoBytes tagged;
  };
  Shelf<JobBuffers> job_buffers;
  if (run.progress != nullptr) run.progress->begin("images", count);
  // Photos go to the workers a few at a time, in order, so that most copies have a next photo
  // whose digest theirs is taken beside.
  constexpr std::size_t PHOTOS_A_TASK = 6;
  const std::size_t tasks = (count + PHOTOS_A_TASK - 1) / PHOTOS_A_TASK;
  pool_for_each_range(tasks, [&](std::size_t first_task, std::size_t end_task) {
    const std::size_t begin = first_task * PHOTOS_A_TASK;
    const std::size_t end = std::min(count, end_task * PHOTOS_A_TASK);
    const auto first = job_buffers.borrow();
    const auto second = job_buffers.borrow();
    DigestPairing pairing;
    for (std::size_t i = begin; i < end; ++i) {
      if (failed.load(std::memory_order_acquire)) return;
      JobBuffers& buffers = (i - begin) % 2 == 0 ? *first : *second;
      const ImageJobAids aids{&buffers.source, &buffers.tagged, &delivered, &pairing};
      bool rewritten = false;
      auto outcome = tag_image_job(run, mode, images, project.frames[i], &rewritten, aids);
      count_frame(run.progress);
      rewrote[i] = rewritten ? 1 : 0;
      if (outcome) {
        slots[i] = std::move(*outcome);
        if (mode == ImagesMode::Copy) {
          const ByteSpan copy = buffers.tagged;
          const ByteSpan source = buffers.source;
          pairing.hold(copy, [&, i, copy, source](std::string sha256) {
            slots[i]->record.sha256 = std::move(sha256);
            if (delivered) delivered(*slots[i], copy, source);
          });
        }
        continue;
      }
      failed.store(true, std::memory_order_release);
      std::lock_guard lock(first_error_lock);
      if (!first_error) first_error = std::move(outcome.error());
      return;
    }
    pairing.finish_held();
  });
  if (first_error) {
    if (mode == ImagesMode::InPlace) log_rewritten_before_failure(log, run, rewrote);
    return std::unexpected(std::move(*first_error));
  }

  ImagesOutcome result;
  result.files_written.reserve(count + 2);
  std::vector<ImageRecord> records;
  records.reserve(count);
  // The photos copied into images/: every one in copy mode, and those that link or in-place
  // mode copied where no hard link could be made. A link is the export's own file and needs
  // only its folder entry forced.
  std::vector<std::size_t> copies;
  for (std::size_t i = 0; i < count; ++i) {
    if (slots[i]->record.delivery == "copy") copies.push_back(i);
  }
  for (std::optional<ImageOutcome>& outcome : slots) {
    result.files_written.push_back(std::move(outcome->destination));
    records.push_back(std::move(outcome->record));
  }
  std::stable_sort(records.begin(), records.end(), [](const ImageRecord& a, const ImageRecord& b) {
    return a.name < b.name;
  });
  std::map<std::string_view, std::string_view> whole;
  std::map<std::string_view, std::string_view> stripped;
  for (const ImageRecord& record : records) {
    whole.emplace(record.name, record.sha256);
    stripped.emplace(record.name, record.stripped_sha256);
  }
  // The copies and their folder entries, forced once for all of them: the checksum lists, and
  // later the manifest, never reach the disk ahead of the photos they vouch for. The copies
  // were written through the page cache, so most of this writing is done by now.
  auto synced = parallel_map(copies.size(), [&](std::size_t i) -> Result<void> {
    const fs::path& copy = result.files_written[copies[i]];
    if (auto error = sync_file_data(copy)) return std::unexpected(io_error(copy, error));
    return {};
  });
  if (!synced) {
    if (mode == ImagesMode::InPlace) log_rewritten_before_failure(log, run, rewrote);
    return std::unexpected(std::move(synced.error()));
  }
  if (auto error = sync_folder(images)) {
    if (mode == ImagesMode::InPlace) log_rewritten_before_failure(log, run, rewrote);
    return std::unexpected(io_error(images, error));
  }
  for (const auto& [name, digests] : {std::pair{SHA256SUMS_FILE_NAME, &whole},
                                      std::pair{STRIPPED_SHA256SUMS_FILE_NAME, &stripped}}) {
    auto written = write_package_file(images / name, format_sha256sums(*digests));
    if (!written) {
      // Every photo is delivered; an in-place run says so, as any failed in-place run does.
      if (mode == ImagesMode::InPlace) log_rewritten_before_failure(log, run, rewrote);
      return std::unexpected(std::move(written.error()));
    }
    result.files_written.push_back(std::move(*written));
  }
  std::sort(result.files_written.begin(), result.files_written.end(), PathLess{});

  ImagesSection& section = result.section;
  section.requested = std::string(images_mode_name(mode));
  for (const ImageRecord& record : records) {
    if (record.rewritten_in_place) ++section.export_files_rewritten;
    if (record.already_tagged) ++section.already_tagged;
    if (record.delivery == "hardlink") ++section.hardlinked;
    if (record.delivery == "copy") ++section.copied;
  }
  const bool has_records = !records.empty();
  section.tagged = has_records && (mode == ImagesMode::InPlace || mode == ImagesMode::Copy);
  section.in_place = has_records && mode == ImagesMode::InPlace;
  const bool links_asked = mode == ImagesMode::InPlace || mode == ImagesMode::Link;
  section.fell_back = links_asked ? section.copied : 0;
  section.mode = section.requested;
  if (links_asked && section.copied > 0) section.mode += "->copy";
  const auto retagged = static_cast<std::uint64_t>(
      std::count_if(records.begin(), records.end(), [](const ImageRecord& r) {
        return r.already_tagged && r.rewritten_in_place;
      }));
  if (retagged > 0) {
    result.warnings.push_back(fmt::format(
        "--images in-place rewrote {} of {} export JPEGs that ALREADY carried Kestry's EXIF and "
        "XMP, because this run computes different tags for them. Each replacement is a rename, "
        "so the export now holds a NEW file: any package an earlier in-place run wrote "
        "hard-links the previous one and will fail `kestry verify` on file identity from here "
        "on. Re-run `kestry prep` for those packages, or keep only this one.",
        retagged,
        records.size()));
  }
  section.images = std::move(records);
  result.mode = section.mode;
  result.fell_back = section.fell_back;
  return result;
}

}  // namespace kestry
