#include "run/earlier_package.h"

#include "base/desktop_files.h"
#include "base/platform.h"
#include "base/pool.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "base/write_journal.h"
#include "manifest/manifest.h"
#include "manifest/manifest_json.h"
#include "project/export_files.h"
#include "verify/check_points.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The folders below --out that a run writes.
constexpr std::array<std::string_view, 5> WRITTEN_FOLDERS = {
    "images", "packages", "masks", "surface", "verify"};

// The most files a refusal names one by one.
constexpr std::size_t NAMED_AT_MOST = 12;

ToolError io_error(const fs::path& path, std::error_code error) {
  return ToolError{ToolError::Io{path, error}};
}

std::error_code last_error() { return {errno, std::system_category()}; }

std::string key_of(const fs::path& relative) {
  return relative.lexically_normal().generic_string();
}

// What the earlier manifest can vouch for.
struct EarlierRecord {
  // Why nothing can be vouched for; empty when the manifest lists its files' digests.
  std::string why_not;
  std::map<std::string, WrittenFile, std::less<>> files;
  // The photos of its images section, by their path in the package, with their SHA-256: the
  // manifest keeps their digests there rather than in its list of files written.
  std::map<std::string, std::string, std::less<>> photos;
  bool unfinished = false;  // the record of a run that did not finish
  std::string journal_id;   // that record's
  EarlierVerdict verdict = EarlierVerdict::Passed;
  ExportSection export_read;  // what the record says of the export its run read
  ExportIdentity export_identity;
  std::optional<Manifest> manifest;  // as read
};

// What a run writes after its last record: the verification's files and the report page.
bool report_file_of_a_run(const fs::path& relative) {
  const std::string key = key_of(relative);
  return key == "verify/verify.json" || key == "verify/roundtrip.txt" ||
         key == "verify/las_check_points.csv" || key == "kestry-report.html";
}

// A name a run gives a photo in images/: "C1_" or "C2_", the frame's name, ".jpg", and no
// folder in it.
bool is_plain_photo_name(std::string_view name) {
  return (name.starts_with("C1_") || name.starts_with("C2_")) && name.ends_with(".jpg") &&
         name.size() > 7 && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

// The export's photo that a photo of images/ was made from: C1_<name>.jpg from
// Camera1/<name>.jpg, C2_ from Camera2/.
std::optional<fs::path> export_photo_of(const fs::path& export_dir, const fs::path& relative) {
  if (export_dir.empty() || relative.parent_path() != "images") return std::nullopt;
  const std::string name = relative.filename().native();
  if (!is_plain_photo_name(name)) return std::nullopt;
  const std::string_view camera = name.starts_with("C1_") ? "Camera1" : "Camera2";
  return export_dir / camera / name.substr(3);
}

// Whether a photo of images/ is the very file of the export's photo it was made from, as a
// linked or in-place package's photo is: its name there can go without a read, since its bytes
// stay in the export, whatever a program that saves into the file has changed in them since.
bool is_the_export_photo(const fs::path& export_dir,
                         const fs::path& out,
                         const fs::path& relative) {
  const std::optional<fs::path> source = export_photo_of(export_dir, relative);
  if (!source) return false;
  struct stat photo {};
  struct stat in_export {};
  return ::lstat((out / relative).c_str(), &photo) == 0 &&
         ::lstat(source->c_str(), &in_export) == 0 && S_ISREG(photo.st_mode) &&
         S_ISREG(in_export.st_mode) && photo.st_dev == in_export.st_dev &&
         photo.st_ino == in_export.st_ino;
}

// How the run that wrote the manifest ended: a Trip among its guards ends it GUARD TRIPPED, and
// only a verification recorded as passing lets it pass.
EarlierVerdict recorded_verdict(const Manifest& manifest) {
  if (std::any_of(manifest.guards.begin(), manifest.guards.end(), [](const GuardVerdict& g) {
        return g.status == GuardStatus::Trip;
      })) {
    return EarlierVerdict::Tripped;
  }
  const JsonValue* passes = manifest.verification ? manifest.verification->find("passes") : nullptr;
  const bool* passed = passes != nullptr ? passes->as_bool() : nullptr;
  return passed != nullptr && *passed ? EarlierVerdict::Passed : EarlierVerdict::Failed;
}

// The files the record lists that are not there as a regular file, or (where it records one) not
// at its size: a look by size alone, cheap enough for thousands of photos. A path that would
// lead out of --out names no file of the package.
std::vector<fs::path> missing_files(const fs::path& out, const EarlierRecord& record) {
  std::vector<fs::path> missing;
  const auto look = [&](const std::string& key, const std::uint64_t* bytes) {
    const fs::path relative(key);
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return;
    struct stat info {};
    if (::lstat((out / relative).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (bytes != nullptr && static_cast<std::uint64_t>(info.st_size) != *bytes)) {
      missing.push_back(relative);
    }
  };
  for (const auto& [key, file] : record.files) look(key, &file.bytes);
  for (const auto& [key, digest] : record.photos) {
    if (!record.files.contains(key)) look(key, nullptr);
  }
  std::stable_sort(missing.begin(), missing.end(), PathLess{});
  return missing;
}

EarlierRecord read_earlier_record(const fs::path& out) {
  EarlierRecord record;
  const fs::path path = out / MANIFEST_FILE_NAME;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    record.why_not =
        errno == ENOENT
            ? fmt::format("no {} in the folder says which run wrote it", MANIFEST_FILE_NAME)
            : fmt::format(
                  "{} cannot be looked at: {}", MANIFEST_FILE_NAME, os_error_text(last_error()));
    return record;
  }
  if (!S_ISREG(info.st_mode)) {
    record.why_not = fmt::format(
        "{} in the folder is not a file, so nothing says which run wrote it", MANIFEST_FILE_NAME);
    return record;
  }
  auto text = read_file_bytes(path);
  if (!text) {
    record.why_not =
        fmt::format("{} cannot be read: {}", MANIFEST_FILE_NAME, to_text(text.error()));
    return record;
  }
  auto manifest = read_manifest_json(*text);
  if (!manifest) {
    record.why_not = fmt::format(
        "{} in the folder is no manifest this Kestry reads, so nothing says which run wrote it",
        MANIFEST_FILE_NAME);
    return record;
  }
  record.unfinished = manifest->run_finished == false;
  if (record.unfinished) record.journal_id = manifest->journal_id;
  record.verdict = recorded_verdict(*manifest);
  record.export_read = manifest->export_;
  record.export_identity = identity_of_record(*manifest);
  record.manifest = *manifest;
  if (manifest->sha256_of_every_file_written.empty() && !record.unfinished) {
    record.why_not = fmt::format(
        "{} in the folder keeps no digest of the files its run wrote (it is an older Kestry's, or "
        "its run did not finish), so whether this is that run's file as it wrote it cannot be "
        "told",
        MANIFEST_FILE_NAME);
    return record;
  }
  for (WrittenFile& file : manifest->sha256_of_every_file_written) {
    std::string key = key_of(file.path);
    record.files.insert_or_assign(std::move(key), std::move(file));
  }
  if (manifest->images) {
    for (const ImageRecord& photo : manifest->images->images) {
      // A name that is no plain file name in images/ vouches for nothing.
      if (!is_plain_photo_name(photo.name)) continue;
      record.photos.insert_or_assign("images/" + photo.name, photo.sha256);
    }
  }
  return record;
}

struct Candidate {
  fs::path relative;
  std::string refused;  // why it is not the earlier run's; empty for a file still to be hashed
  // A "._" file named like a photo in images/: no run's, and in the way of the package.
  bool apple_double = false;
};

// The entries a run may meet at the root: the files it writes there and those the earlier
// manifest lists there. Every other file at the root is the user's business.
std::set<std::string, std::less<>> root_names(const PrepOptions& options,
                                              const EarlierRecord& record) {
  std::set<std::string, std::less<>> names = {"frames.csv", "footprints.kml", "kestry-report.html"};
  if (!options.dry_run) names.insert("README.txt");
  for (const auto& [key, file] : record.files) {
    const fs::path relative(key);
    if (relative.has_filename() && relative.parent_path().empty()) names.insert(key);
  }
  names.erase(std::string(MANIFEST_FILE_NAME));
  names.erase(std::string(WRITE_JOURNAL_FILE_NAME));
  return names;
}

std::string not_a_file_text(mode_t mode) {
  if (S_ISLNK(mode)) return "a link, which no run writes there";
  if (S_ISDIR(mode)) return "a folder, which no run writes there";
  return "not a regular file, which no run writes there";
}

char ascii_lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Hexadecimal digests compare in any letter case.
bool same_digest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lowered(x) == ascii_lowered(y);
         });
}

// A photo by the export reader's rule: the extension jpg or jpeg in any ASCII case.
bool is_jpeg_name(const fs::path& path) {
  std::optional<std::string> extension = path_extension(path);
  if (!extension) return false;
  for (char& c : *extension) c = ascii_lowered(c);
  return *extension == "jpg" || *extension == "jpeg";
}

// Whether a stage of the run removes an earlier package's file at `relative` (below --out) that
// the run does not write again, before the earlier package's other files go: the masks stage
// clears masks/, masks/ground/ and masks/per-frame/ of the masks it does not write, and the
// surface stage removes a confidence table it does not write.
bool removed_by_a_stage(const fs::path& relative) {
  const fs::path normal = relative.lexically_normal();
  const fs::path folder = normal.parent_path();
  return folder == "masks" || folder == "masks/ground" || folder == "masks/per-frame" ||
         normal == "surface/confidence.csv";
}

// Every entry below --out that this run would have to remove or leave beside its package.
Result<std::vector<Candidate>> gather(const PrepOptions& options, const EarlierRecord& record) {
  const fs::path& out = options.out_dir;
  std::vector<Candidate> found;
  auto consider = [&](const fs::path& relative) -> Result<void> {
    // Temporary files of a Kestry write are dealt with when the folder is locked. A desktop's
    // own files the re-check passes over: they stay, neither the earlier run's nor in the way.
    const std::string name = relative.filename().native();
    if (parse_temp_file_name(name)) return {};
    if (is_desktop_file(name)) {
      // But for a "._" file named like a photo in images/, which a tool given the folder would
      // load as a photo, and the re-check fails: no run's file, and not one to leave there.
      if (*relative.begin() == "images" && is_photo_named_apple_double(name)) {
        found.push_back({relative, {}, true});
      }
      return {};
    }
    struct stat info {};
    if (::lstat((out / relative).c_str(), &info) != 0) {
      if (errno == ENOENT) return {};
      return std::unexpected(io_error(out / relative, last_error()));
    }
    if (S_ISDIR(info.st_mode) && relative.has_parent_path()) return {};  // walked below
    found.push_back(
        {relative, S_ISREG(info.st_mode) ? std::string() : not_a_file_text(info.st_mode)});
    return {};
  };
  for (const std::string& name : root_names(options, record)) {
    if (auto ok = consider(fs::path(name)); !ok) return std::unexpected(std::move(ok.error()));
  }
  for (const std::string_view name : WRITTEN_FOLDERS) {
    const fs::path folder = out / name;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(io_error(folder, last_error()));
    }
    if (!S_ISDIR(info.st_mode)) {
      found.push_back({fs::path(name),
                       fmt::format("{}, where a run writes its folder {}/",
                                   S_ISLNK(info.st_mode) ? "a link" : "not a folder",
                                   name)});
      continue;
    }
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    if (ec) return std::unexpected(io_error(folder, ec));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) return std::unexpected(io_error(folder, ec));
      const fs::file_status status = it->symlink_status(ec);
      if (ec) return std::unexpected(io_error(it->path(), ec));
      if (fs::is_directory(status)) continue;
      if (auto ok = consider(it->path().lexically_relative(out)); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
    if (ec) return std::unexpected(io_error(folder, ec));
  }
  return found;
}

// What the folder tells of the run that wrote it besides its manifest: the files its journal
// names, which that run put in place whether or not a record of its lists them. Only the
// journal of the run whose unfinished record is there speaks: its id is the record's (or it
// was started beside that record by a run killed before it stored its own, carrying that
// record's entries on). Any other journal names nothing.
struct Journal {
  bool believed = false;
  std::set<std::string, std::less<>> files;
};

Result<Journal> read_journal(const fs::path& out, const EarlierRecord& record) {
  const fs::path path = out / WRITE_JOURNAL_FILE_NAME;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return fail(ToolError::Refused{fmt::format(
        "--out {} holds {}, which is {}: Kestry keeps the journal of a run that writes there "
        "under that name, as a file. This run has written and removed nothing. Move {} out of "
        "{} (or delete it), or choose another --out folder",
        display_path(out),
        WRITE_JOURNAL_FILE_NAME,
        S_ISDIR(info.st_mode)   ? "a folder"
        : S_ISLNK(info.st_mode) ? "a link"
                                : "not a file",
        WRITE_JOURNAL_FILE_NAME,
        display_path(out))});
  }
  auto listed = read_write_journal(out);
  if (!listed) {
    return fail(ToolError::Refused{fmt::format(
        "--out {}: its {} cannot be read ({}), and only that journal tells the files of a run "
        "cut short there from files of yours. This run has written and removed nothing. Make it "
        "readable, or move it and the folder's other files out of {}, or choose another --out "
        "folder",
        display_path(out),
        WRITE_JOURNAL_FILE_NAME,
        os_error_text(listed.error()),
        display_path(out))});
  }
  Journal journal;
  journal.believed = record.unfinished && !record.journal_id.empty() &&
                     (listed->id == record.journal_id || listed->follows == record.journal_id);
  if (!journal.believed) {
    // A check-only run puts its check points in place before it stores any record, so that a
    // kill then leaves them beside no record of it, or beside an earlier one: its journal
    // speaks for that one file, and for nothing else.
    if (listed->check_only) {
      for (const fs::path& file : listed->paths) {
        if (key_of(file) == CHECK_POINTS_FILE) journal.files.insert(key_of(file));
      }
    }
    return journal;
  }
  for (const fs::path& file : listed->paths) journal.files.insert(key_of(file));
  return journal;
}

// A file an unfinished record does not vouch for. A run that keeps a journal names there every
// file it puts in place before it does, so one it does not name is not that run's; a run of a
// Kestry before the journal may have been writing it when it was killed, but nothing tells it
// from a file of someone else's.
std::string killed_run_text(std::string_view why, const Journal& journal) {
  if (journal.believed) {
    return fmt::format(
        "{}, and that manifest is a run's record marked unfinished, whose journal {} names every "
        "file its run put in place and does not name this one",
        why,
        WRITE_JOURNAL_FILE_NAME);
  }
  return fmt::format(
      "{}, and that manifest is a run's record marked unfinished: its run was killed while it "
      "wrote, most likely this very file, but nothing shows it",
      why);
}

// Why a regular file is not the earlier run's, or nothing when it is.
std::optional<std::string> check_candidate(const fs::path& out,
                                           const fs::path& export_dir,
                                           const fs::path& relative,
                                           const EarlierRecord& record,
                                           const Journal& journal,
                                           EarlierCheck check) {
  if (!record.why_not.empty()) return record.why_not;
  const std::string key = key_of(relative);
  const auto listed = record.files.find(key);
  const auto photo = record.photos.find(key);
  // The run of an unfinished record was stopped or killed after that record; its report files
  // are the only files it writes after the last one.
  if (record.unfinished && report_file_of_a_run(relative)) return std::nullopt;
  if (listed == record.files.end() && photo == record.photos.end()) {
    if (record.unfinished) {
      return killed_run_text(fmt::format("its {} does not list it", MANIFEST_FILE_NAME), journal);
    }
    return fmt::format("the earlier package's {} does not list it", MANIFEST_FILE_NAME);
  }
  if (is_the_export_photo(export_dir, out, relative)) return std::nullopt;
  const fs::path path = out / relative;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fmt::format("it cannot be looked at: {}", os_error_text(ec));
  // A photo's record keeps its digest alone; a listed file's, its size too.
  const bool size_known = listed != record.files.end();
  const bool same_size = !size_known || size == listed->second.bytes;
  const std::string_view which = same_size ? "SHA-256" : "size";
  const std::string changed =
      record.unfinished
          ? killed_run_text(
                fmt::format("its {} is not the one {} records", which, MANIFEST_FILE_NAME), journal)
          : fmt::format(
                "it was changed after the earlier run wrote it: its {} is not the one {} "
                "records",
                which,
                MANIFEST_FILE_NAME);
  if (!same_size) return changed;
  if (check == EarlierCheck::Sizes) return std::nullopt;
  auto digest = sha256_file(path);
  if (!digest) return fmt::format("it cannot be read: {}", os_error_text(digest.error()));
  const std::string& recorded = size_known ? listed->second.sha256 : photo->second;
  if (digest_hex(*digest) != recorded) return changed;
  return std::nullopt;
}

// The SHA-256 the earlier record vouches for a file by; empty when it vouches by none.
std::string recorded_digest(const EarlierRecord& record, const fs::path& relative) {
  const std::string key = key_of(relative);
  if (const auto listed = record.files.find(key); listed != record.files.end()) {
    return listed->second.sha256;
  }
  if (const auto photo = record.photos.find(key); photo != record.photos.end()) {
    return photo->second;
  }
  return {};
}

std::optional<EarlierFile> identity_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return EarlierFile{
      path,
      static_cast<std::uint64_t>(info.st_dev),
      static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The "._" files named like photos in images/, all told in one sentence with one command.
std::string apple_doubles_text(const fs::path& out, const std::vector<fs::path>& apple_doubles) {
  return apple_double_photos_text(
      apple_doubles.size(), display_path(apple_doubles.front()), out / "images");
}

ToolError refusal(const fs::path& out,
                  const std::vector<Candidate>& refused,
                  const std::vector<fs::path>& apple_doubles) {
  if (refused.empty()) {
    return ToolError{ToolError::Refused{fmt::format(
        "--out {}: this run has written and removed nothing, and it removes no file a run did "
        "not write: {}",
        display_path(out),
        apple_doubles_text(out, apple_doubles))}};
  }
  std::string named;
  const std::size_t shown = std::min(refused.size(), NAMED_AT_MOST);
  for (std::size_t i = 0; i < shown; ++i) {
    named += fmt::format(
        "{}{} ({})", i == 0 ? "" : "; ", display_path(refused[i].relative), refused[i].refused);
  }
  if (refused.size() > shown) named += fmt::format("; and {} more", refused.size() - shown);
  const bool one = refused.size() == 1;
  const std::string and_apple_doubles =
      apple_doubles.empty() ? std::string()
                            : fmt::format(". Besides, {}", apple_doubles_text(out, apple_doubles));
  return ToolError{ToolError::Refused{fmt::format(
      "--out {} holds {} where a run writes its package that {} not shown to be an earlier "
      "Kestry run's own: {}. A run removes the files of an earlier package there that it does "
      "not write again, but only those the earlier {} lists with the SHA-256 they still have "
      "and those an interrupted run's journal names, so that it never deletes a file of yours; "
      "this run has written and removed nothing. Move {} out of {} (or delete {}), or choose "
      "another --out folder{}",
      display_path(out),
      one ? "a file" : fmt::format("{} files", refused.size()),
      one ? "is" : "are",
      named,
      MANIFEST_FILE_NAME,
      one ? "it" : "them",
      display_path(out),
      one ? "it" : "them",
      and_apple_doubles)}};
}

}  // namespace

Result<EarlierPackage> find_earlier_package(const PrepOptions& options, EarlierCheck check) {
  const fs::path& out = options.out_dir;
  const EarlierRecord record = read_earlier_record(out);
  auto journal = read_journal(out, record);
  if (!journal) return std::unexpected(std::move(journal.error()));
  auto gathered = gather(options, record);
  if (!gathered) return std::unexpected(std::move(gathered.error()));
  std::vector<Candidate>& found = *gathered;
  const auto why_not = [&](std::size_t i) {
    if (found[i].apple_double) return std::optional<std::string>();
    if (!found[i].refused.empty()) return std::optional<std::string>(found[i].refused);
    return check_candidate(out, options.export_dir, found[i].relative, record, *journal, check);
  };
  // A cloud is gigabytes: the files are hashed side by side. A look by size alone reads no
  // file and stays on the calling thread: the window looks at a folder from the thread that
  // draws it, which must not wait for a place in a pool that a run keeps busy.
  std::vector<std::optional<std::string>> why;
  if (check == EarlierCheck::Sizes) {
    why.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) why.push_back(why_not(i));
  } else {
    why = parallel_map(found.size(), why_not);
  }
  EarlierPackage earlier{out, {}, record.unfinished, record.journal_id, {}, record.verdict, {}};
  earlier.export_identity = record.export_identity;
  earlier.record = record.manifest;
  if (!record.unfinished) {
    earlier.missing = missing_files(out, record);
    earlier.export_read = record.export_read.absolute_path;
    earlier.export_from_package = record.export_read.path_from_package;
    earlier.export_files_read = record.export_read.sha256_of_every_file_read;
  }
  std::vector<Candidate> refused;
  std::vector<fs::path> apple_doubles;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i].apple_double) {
      apple_doubles.push_back(found[i].relative);
      continue;
    }
    // A file the journal names was put there by a run that ended before a record of it vouched
    // for what it holds (killed outright, most likely): that run's, and replaced as such. Only
    // a plain file: a run puts no link or folder where a file of its goes.
    const bool journaled =
        found[i].refused.empty() && journal->files.contains(key_of(found[i].relative));
    if (why[i] && !journaled) {
      refused.push_back({found[i].relative, std::move(*why[i])});
    } else if (auto identity = identity_of(out / found[i].relative)) {
      // A report file trusted by its name alone keeps no digest: it was not read; nor does a
      // file trusted by the journal alone, whose bytes no record vouches for.
      if (!why[i] && !(record.unfinished && report_file_of_a_run(found[i].relative))) {
        identity->sha256 = recorded_digest(record, found[i].relative);
      }
      if (journaled) earlier.journaled.push_back(found[i].relative);
      earlier.files.push_back(std::move(*identity));
    } else {
      refused.push_back({found[i].relative, "it changed while it was read"});
    }
  }
  const auto by_path = [](const auto& a, const auto& b) { return PathLess{}(a, b); };
  std::stable_sort(refused.begin(), refused.end(), [&](const Candidate& a, const Candidate& b) {
    return by_path(a.relative, b.relative);
  });
  std::stable_sort(apple_doubles.begin(), apple_doubles.end(), by_path);
  if (!refused.empty() || !apple_doubles.empty()) {
    return std::unexpected(refusal(out, refused, apple_doubles));
  }
  std::stable_sort(
      earlier.files.begin(), earlier.files.end(), [&](const EarlierFile& a, const EarlierFile& b) {
        return by_path(a.path, b.path);
      });
  return earlier;
}

Result<std::uint64_t> remove_earlier_package(const EarlierPackage& earlier,
                                             const std::vector<fs::path>& kept) {
  std::set<std::string, std::less<>> written;
  for (const fs::path& path : kept) written.insert(key_of(path.lexically_relative(earlier.out)));
  std::set<fs::path, PathLess> emptied;
  const auto folders_of = [&](const EarlierFile& file) {
    const fs::path relative = file.path.lexically_relative(earlier.out).lexically_normal();
    for (fs::path folder = relative.parent_path(); !folder.empty() && folder != ".";
         folder = folder.parent_path()) {
      emptied.insert(earlier.out / folder);
    }
  };
  std::uint64_t removed = 0;
  for (const EarlierFile& file : earlier.files) {
    if (written.contains(key_of(file.path.lexically_relative(earlier.out)))) continue;
    // A file of the earlier package that a stage of this run has removed already (the masks of
    // another masks mode) leaves its folder to be removed with the others, once empty; it counts
    // as removed, since the line that says how many went is the only word of it.
    struct stat info {};
    if (::lstat(file.path.c_str(), &info) != 0 && errno == ENOENT) {
      if (removed_by_a_stage(file.path.lexically_relative(earlier.out))) ++removed;
      folders_of(file);
      continue;
    }
    // A file changed since it was checked is no longer the earlier run's as its manifest
    // records it: it stays, and the check of the package names it.
    const std::optional<EarlierFile> now = identity_of(file.path);
    if (!now || now->device != file.device || now->inode != file.inode ||
        now->bytes != file.bytes || now->modified_ns != file.modified_ns) {
      continue;
    }
    if (::unlink(file.path.c_str()) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(io_error(file.path, last_error()));
    }
    ++removed;
    folders_of(file);
  }
  // The deepest first; a folder that still holds something stays.
  for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) (void)::rmdir(it->c_str());
  return removed;
}

std::optional<fs::path> export_changed_since(const EarlierPackage& earlier,
                                             const Project& project) {
  if (earlier.export_read.empty()) return std::nullopt;
  const fs::path read = absolute_lexically(project.export_dir);
  if (absolute_lexically(earlier.export_read) != read) return std::nullopt;
  // A package reached elsewhere than where it was written may be re-checked against the export
  // that lies beside it, which this run did not read.
  if (const std::optional<fs::path>& beside = earlier.export_from_package;
      beside && !beside->empty() && !beside->is_absolute() &&
      absolute_lexically(*beside, absolute_lexically(earlier.out)) != read) {
    return std::nullopt;
  }
  std::map<fs::path, std::string_view, PathLess> this_run;
  for (const auto& [path, digest] : project.files_read) {
    this_run.emplace(absolute_lexically(path), digest);
  }
  for (const auto& [recorded, digest] : earlier.export_files_read) {
    // A photo's bytes are the photo checks' business: a run in place rewrites its tags. The raw
    // capture's files lie outside the export, and its re-check may read them elsewhere.
    const fs::path file = absolute_lexically(recorded);
    if (is_jpeg_name(file) || !path_starts_with(file, read)) continue;
    const auto found = this_run.find(file);
    if (found != this_run.end() && !same_digest(found->second, digest)) {
      return recorded;
    }
  }
  return std::nullopt;
}

std::string earlier_package_line(std::uint64_t removed, std::uint64_t photos, const fs::path& out) {
  const std::string files =
      removed == 0 ? std::string()
                   : fmt::format(
                         "{} file{} of the earlier package in {} that this run did not "
                         "write again, each as that package's manifest records it",
                         removed,
                         removed == 1 ? "" : "s",
                         display_path(out));
  const std::string photo_text =
      photos == 0 ? std::string()
                  : fmt::format("{} photo{} of {} in {} that this run did not deliver again",
                                photos,
                                photos == 1 ? "" : "s",
                                removed == 0 ? "the earlier package" : "that package",
                                display_path(out / "images"));
  return fmt::format("  removed {}{}{}, so that the folder holds this run's package only",
                     files,
                     files.empty() || photo_text.empty() ? "" : ", and ",
                     photo_text);
}

}  // namespace kestry
