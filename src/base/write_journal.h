#pragma once

// The write journal a run keeps in the folder it writes: before a file is put in place there
// under its final name, its path in the folder is appended to a hidden file at the folder's
// root. A run killed outright (SIGKILL, a crash) gets no chance to record what it had just
// written; the journal still names every such file, because the kernel keeps what a process
// wrote to a file however the process ends. The next run into the folder reads it to tell the
// killed run's files from anyone else's.
//
// The run opens the journal for its folder; the functions that put files in place
// (write_file_atomic, copy_file_counted, hard_link_or_copy, rename_synced, and the photo
// tagger's own renames) call journal_placement with the final path, which appends to each
// open journal whose folder holds that path and does nothing for any other path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestry {

// The journal's name at the root of the folder it belongs to.
inline constexpr std::string_view WRITE_JOURNAL_FILE_NAME = ".kestry-journal";

// One entry: the path's bytes with '%', every control character and DEL written as %XX (two
// upper-case hex digits), then a line feed. Any byte string, a line feed or an invalid UTF-8
// sequence among it, comes back whole from parse_write_journal.
[[nodiscard]] std::string write_journal_line(const std::filesystem::path& relative);

// What a journal holds. Its first lines, which no path can spell (they begin with %00), name
// the run it belongs to and the run whose journal it carried on from; the unfinished record of
// that run names the same id (the manifest's journal_id), and the journal speaks for that run
// only.
struct JournalText {
  std::string id;       // empty in a journal that names no run
  std::string follows;  // empty when it carried on from none
  // Kept by a check-only run (a dry run), which puts its check points in place before any
  // record of it is stored: its journal speaks for that one file without a record.
  bool check_only = false;
  std::vector<std::filesystem::path> paths;
};

// The text of a journal with these first lines and no entries.
[[nodiscard]] std::string write_journal_head(std::string_view id,
                                             std::string_view follows,
                                             bool check_only = false);

// The ids and paths of a journal's text, in order. A last line without its line feed is one a
// killed run was cut off writing, and is left out; so is an empty line, one with a broken %XX,
// an absolute path and one that climbs with "..", none of which a run writes.
[[nodiscard]] JournalText parse_write_journal(std::string_view text);

// What the journal in `folder` holds (parse_write_journal); nothing when there is no journal.
// A journal that is not a regular file (a link, a folder) is not read: it holds nothing.
[[nodiscard]] std::expected<JournalText, std::error_code> read_write_journal(
    const std::filesystem::path& folder);

// A new id for a run's journal: 32 lower-case hex digits from the system's random source.
[[nodiscard]] std::string new_journal_id();

// The journal of one folder, open for appending and known to journal_placement while the value
// lives. Several may be open at once, for different folders, from any thread.
class WriteJournal {
 public:
  // Puts a new journal in place of any earlier one in `folder` (atomically: a kill leaves the
  // one or the other), naming the run `id`, the run it `follows` and the entries it carries on
  // from that run's journal, and opens it.
  [[nodiscard]] static std::expected<WriteJournal, std::error_code> start(
      const std::filesystem::path& folder,
      std::string_view id,
      std::string_view follows,
      const std::vector<std::filesystem::path>& carried,
      bool check_only = false);

  WriteJournal(WriteJournal&& other) noexcept;
  WriteJournal& operator=(WriteJournal&& other) noexcept;
  WriteJournal(const WriteJournal&) = delete;
  WriteJournal& operator=(const WriteJournal&) = delete;
  // Stops journaling and closes the file, which stays where it is.
  ~WriteJournal();

  // Stops journaling and deletes the file: for a run whose own record now vouches for every
  // file in the folder. A journal already gone is no error.
  [[nodiscard]] std::error_code remove();

  // The entries journal_placement has appended since the journal was started, in order.
  [[nodiscard]] std::vector<std::filesystem::path> appended() const;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  WriteJournal(std::uint64_t id, std::filesystem::path path) : id_(id), path_(std::move(path)) {}
  void close();

  std::uint64_t id_ = 0;  // 0 once closed or moved from
  std::filesystem::path path_;
};

// Appends `final_path` to every open journal whose folder holds it (compared as absolute paths,
// component by component), before the caller puts a file in place under that name. The error
// is the append's: the caller then does not put the file in place, since a kill after that
// would leave a file nothing names.
[[nodiscard]] std::error_code journal_placement(const std::filesystem::path& final_path);

}  // namespace kestry
