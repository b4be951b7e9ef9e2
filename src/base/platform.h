#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

// The operating-system services the tools use, in one place: paths as bytes and as text,
// durable and atomic file writes, links and copies, the config folder, processors and memory,
// error texts and starting helper programs. Failures come back as std::error_code; callers
// wrap them in their own error types with the path they concern.
namespace kestry {

// ---- Paths as text -------------------------------------------------------------------------
// A path is a byte string. These convert it to and from UTF-8 text without changing a byte;
// display_path (base/utf8.h) gives the form shown to people, with invalid bytes replaced.

// The path's bytes when they are valid UTF-8; none otherwise.
[[nodiscard]] std::optional<std::string> path_to_utf8(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

// ---- Path components -----------------------------------------------------------------------
// A path is read as its components: the root ("/") when it is absolute, a leading "." when it
// starts with one, "..", and names. Repeated separators, a trailing separator and "." after
// the first component take no part: "a//b/./c/" has the components a, b, c.

// Orders paths component by component: the root before "." before ".." before any name,
// names as byte strings, and a path before every longer path that starts with it. Within one
// folder this is the byte order of the names (upper-case letters before lower-case ones).
[[nodiscard]] std::strong_ordering compare_paths(const std::filesystem::path& a,
                                                 const std::filesystem::path& b);

// compare_paths as a comparator for ordered containers and sorts.
struct PathLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return compare_paths(a, b) < 0;
  }
};

// Whether `prefix`'s components are the first components of `path` (a path starts with
// itself; "/data/Export2" does not start with "/data/Export").
[[nodiscard]] bool path_starts_with(const std::filesystem::path& path,
                                    const std::filesystem::path& prefix);

// The last component when it is a name: "a/b/" gives "b", "a/b/." gives "b"; a path that is
// empty, a root, or ends in "." (alone) or ".." has none.
[[nodiscard]] std::optional<std::filesystem::path> last_component(
    const std::filesystem::path& path);

// The text after the last full stop of last_component, when that full stop is not the name's
// first character: "a.tar.gz" gives "gz", "a." gives "", ".jpg" and "a" have none.
[[nodiscard]] std::optional<std::string> path_extension(const std::filesystem::path& path);

// The path without its last component: "a/b/" gives "a", "a" gives "" (the current folder),
// "/a" gives "/"; a path that is empty or a root has none.
[[nodiscard]] std::optional<std::filesystem::path> lexical_parent(
    const std::filesystem::path& path);

// ---- Resolving -----------------------------------------------------------------------------

// The path through the file system: absolute, links followed, "." and ".." gone, names as the
// file system stores them. Fails when the path does not exist.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> canonical_path(
    const std::filesystem::path& path);

// The path made absolute against `base` (normally the current folder) and walked as the file
// system will walk it: each existing name is replaced by its canonical form before the next
// name is applied (so ".." after a link climbs out of the link's target), and the names below
// the deepest existing folder follow as written, with "." and ".." among them folded. A folder
// that does not exist yet is thereby compared through its deepest existing ancestor. An empty
// path stays empty.
[[nodiscard]] std::filesystem::path resolve_path(const std::filesystem::path& path,
                                                 const std::filesystem::path& base);
// resolve_path against the current folder (a path stays as written when there is none).
[[nodiscard]] std::filesystem::path resolve_path(const std::filesystem::path& path);

// The path made absolute against `base` and with "." and ".." folded by the text, links kept as
// written: "/site/scratch/../X/" gives "/site/X". Only a ".." after a name that is a link is taken
// as the kernel takes it, from the link's target: with `today` a link to "/mnt/d/day", the path
// "/jobs/today/../export" gives "/mnt/d/export" (a link that leads nowhere keeps its ".."). This is
// how a run records the folders it read, so that the record names the folder it read and still
// names it once a folder the path passed through is gone. ".." at the root stays at the root; an
// empty path stays empty; a relative `base` gives a relative result, folded the same way.
[[nodiscard]] std::filesystem::path absolute_lexically(const std::filesystem::path& path,
                                                       const std::filesystem::path& base);
// absolute_lexically against the current folder (a path is only folded when there is none).
[[nodiscard]] std::filesystem::path absolute_lexically(const std::filesystem::path& path);

// ---- Files ---------------------------------------------------------------------------------
// Every function here that puts a file in place under its final name tells the write journal
// (base/write_journal.h) first, and fails with the journal's error rather than place a file
// that no journal would name.

// A fresh name for a temporary file beside `target`: ".{name}.kestry-{pid}-{n}.tmp" in the
// target's folder, with the target's file name as text (unrepresentable bytes replaced;
// `fallback_name` when the target has no file name) and n from one process-wide counter
// shared by every thread, so that no two names taken in one process are equal.
[[nodiscard]] std::filesystem::path temp_path_beside(const std::filesystem::path& target,
                                                     std::string_view fallback_name = "file");

// What a name that temp_path_beside gives tells: the target's file name and the number of the
// process that took it. Only a name of exactly that form (decimal process number and counter)
// gives one.
struct TempFileName {
  std::string_view target;
  std::int64_t pid = 0;
};
[[nodiscard]] std::optional<TempFileName> parse_temp_file_name(std::string_view name);

// Whether a process of that number still runs on this machine. A process of another user
// counts as running; a number that was never a process, or whose process has ended, does not.
[[nodiscard]] bool process_alive(std::int64_t pid);

// Writes every byte to an open file, going on after a partial write or an interruption.
[[nodiscard]] std::error_code write_all(int fd, const void* data, std::size_t size);

// Creates the file or truncates it, writes every byte, forces the data to the disk and closes
// the file.
[[nodiscard]] std::error_code write_file_synced(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> bytes);

// Forces a folder's entries (a rename or a new file in it) to the disk.
[[nodiscard]] std::error_code sync_folder(const std::filesystem::path& folder);

// Writes bytes into a new temporary file beside `target` (named by temp_path_beside; an
// existing file or link under that name is never opened), forces them to the disk, closes the
// file and returns its path. Most of a file of megabytes goes to the disk without passing
// through the page cache. The file takes the permissions of the file at `target` when there
// is one. On failure the temporary file is removed. With rename_synced this is the protocol
// for replacing a file after checking what was written.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> write_temp_beside(
    const std::filesystem::path& target,
    std::span<const std::uint8_t> bytes,
    std::string_view fallback_name = "file");

// write_temp_beside for many files in a row: the bytes go through the page cache, the disk
// starts writing them at once, and the call returns without waiting for it. The caller forces
// each file to the disk with sync_file_data before anything that vouches for it is written.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> write_temp_beside_unsynced(
    const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// What tells that an open file's contents may have changed since a moment: its size and its
// modification and change times, to the nanosecond; and which file it is, by device and inode,
// so that a file put in its place under the same name tells too.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of an open file.
[[nodiscard]] std::expected<FileStamp, std::error_code> file_stamp(int fd);
// The stamp of the file a path names now (links followed).
[[nodiscard]] std::expected<FileStamp, std::error_code> file_stamp_at(
    const std::filesystem::path& path);

// Bytes to write whose tail already stands in an open file: `bytes` from `from` on are the
// file's bytes from `offset` on, as they were when the file had `stamp`.
struct TailInFile {
  int fd = -1;
  FileStamp stamp;
  std::uint64_t offset = 0;
  std::size_t from = 0;
};

// write_temp_beside_unsynced, with the tail copied from its file inside the kernel where the
// file systems allow it: the bytes then never pass through this process's memory on their way
// out, which costs a fraction of writing them from it. The file holds `bytes` all the same: a
// tail the kernel did not copy is written from `bytes`, and so is the whole tail when the
// file's stamp no longer is `tail.stamp` once the copy is done.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> write_temp_beside_unsynced(
    const std::filesystem::path& target,
    std::span<const std::uint8_t> bytes,
    const TailInFile& tail);

// Forces a file's contents (and its size) to the disk.
[[nodiscard]] std::error_code sync_file_data(const std::filesystem::path& path);

// Renames `from` onto `to`, replacing a file there, and forces the folder's entries to the
// disk. An error from that last step comes after the rename has taken place.
[[nodiscard]] std::error_code rename_synced(const std::filesystem::path& from,
                                            const std::filesystem::path& to);

// Stores bytes at `path` so that the path holds either its old content or the whole new
// content, also after a crash or a power cut: write_temp_beside, then a rename over the path,
// then the folder is forced to the disk. On any failure before the rename the temporary file
// is removed and an existing file at `path` is left untouched; a failure to force the folder
// is reported although the new content is then in place.
[[nodiscard]] std::error_code write_file_atomic(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> bytes);
[[nodiscard]] std::error_code write_file_atomic(const std::filesystem::path& path,
                                                std::string_view bytes);

// The step of write_file_atomic that failed: creating the temporary file, writing the bytes
// into it and forcing them to the disk, or putting it in place of the path.
enum class AtomicWriteStep { Create, Write, Replace };
struct AtomicWriteError {
  AtomicWriteStep step = AtomicWriteStep::Create;
  std::error_code error;
};

// write_file_atomic, telling which step failed; none on success.
[[nodiscard]] std::optional<AtomicWriteError> write_file_atomic_steps(
    const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Copies the content of `from` to `to` and returns the number of bytes copied. The copy is
// written beside `to` under a temporary name and renamed onto it, so `to` is never seen half
// written; an existing file at `to` is replaced. The kernel copies (copy_file_range) where the
// file systems allow it, else the bytes pass through a buffer. The copy is not forced to disk.
[[nodiscard]] std::expected<std::uint64_t, std::error_code> copy_file_counted(
    const std::filesystem::path& from, const std::filesystem::path& to);

enum class Placement { HardLink, Clone, Copy };

// Places `from` at `to`: `to` becomes a hard link to `from` (links followed) or, when no link
// can be made (another file system, no permission), a copy. An existing file at `to` is
// replaced by a rename, so a hard link there is broken, never written through. The link's own
// error is dropped; an error is the copy's, or the rename's.
[[nodiscard]] std::expected<Placement, std::error_code> hard_link_or_copy(
    const std::filesystem::path& from, const std::filesystem::path& to);

// Places a file of its own at `to` with the content of `from`: a copy-on-write clone (FICLONE)
// where the file system makes one (btrfs, XFS), which shares the disk blocks until either file
// is written, else a copy as copy_file_counted makes it. Writing into either never changes the
// other, as it does through a hard link. The file is forced to the disk before it is renamed
// onto `to`, and the folder's entries after.
[[nodiscard]] std::expected<Placement, std::error_code> clone_or_copy(
    const std::filesystem::path& from, const std::filesystem::path& to);

// Whether two paths name one file (same device and inode, links followed).
[[nodiscard]] std::expected<bool, std::error_code> is_same_file(const std::filesystem::path& a,
                                                                const std::filesystem::path& b);

// ---- Input files ---------------------------------------------------------------------------
// Only regular files are read as input: a FIFO can hold a read until some writer comes, and a
// device or a socket can feed one without end, so either could stall a run or fill the memory.

// An open file descriptor, closed when the value goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept;
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Hands the descriptor to the caller, who closes it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The error for an input that is there but is not a regular file; its message says what it
// is: "is a FIFO, not a regular file, ...".
[[nodiscard]] std::error_code not_a_regular_file_error(std::filesystem::file_type type);
// Whether the error is one of not_a_regular_file_error's.
[[nodiscard]] bool is_not_a_regular_file_error(std::error_code error);

// Whether a write failed for want of room: the disk is full (ENOSPC) or the user's quota on it
// is used up (EDQUOT). Pressed again, such a write fails the same way until room is made.
[[nodiscard]] bool is_disk_full(std::error_code error);

// Opens a file for reading (links followed) when it is a regular file, and refuses anything
// else with not_a_regular_file_error before a byte is read: the type is looked at before the
// open and again on the open descriptor. The open itself does not wait for a FIFO's writer.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_input_file(
    const std::filesystem::path& path);

// ---- Folder locks --------------------------------------------------------------------------
// A run holds the folders it writes for as long as it runs, so that a second run cannot write
// into them beside it. The lock is the kernel's (flock) on the folder's own descriptor: it adds
// no file to the folder, and it ends with the process that holds it, however that process ends,
// so a run that was killed never keeps a folder locked. It is advisory: it keeps out only the
// programs that ask for it.

// The lock on one folder, held while the value lives.
class FolderLock {
 public:
  FolderLock() = default;
  explicit FolderLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  [[nodiscard]] bool held() const noexcept { return fd_.get() >= 0; }

 private:
  UniqueFd fd_;
};

// Takes the lock on an existing folder without waiting. When another holds it, fails with
// std::errc::resource_unavailable_try_again (another process, or another lock taken in this
// one); otherwise with the error of opening the folder, or of the lock itself where the file
// system offers none.
[[nodiscard]] std::expected<FolderLock, std::error_code> lock_folder(
    const std::filesystem::path& folder);

// Whether lock_folder failed because another holds the lock.
[[nodiscard]] bool is_held_elsewhere(std::error_code error);

// Who holds the lock on a folder.
struct LockHolder {
  // The holder's process number; 0 when the system does not tell it (a holder in another
  // container or on another machine, whose locks this process's table of locks leaves out).
  std::int64_t pid = 0;
  bool kestry = false;   // the process is a program of Kestry's (known only with its number)
  bool stopped = false;  // the process is stopped (Ctrl-Z, SIGSTOP) and goes on only when told
};

// Whether another holds the lock on a folder, asked of the kernel itself (a shared lock that
// cannot be taken without waiting), then who, where the system tells it. None when no one
// holds it, or when the folder cannot be opened or locked at all.
[[nodiscard]] std::optional<LockHolder> folder_lock_holder(const std::filesystem::path& folder);

// What /proc/<pid>/stat says of a process: whether it is stopped (state T); none when the text
// is not of that form.
[[nodiscard]] std::optional<bool> parse_stopped_state(std::string_view stat);

// Whether a process name (/proc/<pid>/comm, with or without its line feed) is one of Kestry's
// programs.
[[nodiscard]] bool is_kestry_program_name(std::string_view comm);

// The holder of the exclusive whole-file lock (FLOCK ... WRITE) on the file of that device
// and inode in a text of the form of /proc/locks; none when it lists no such lock.
[[nodiscard]] std::optional<std::int64_t> parse_lock_holder(std::string_view locks,
                                                            std::uint64_t device,
                                                            std::uint64_t inode);

// ---- Environment and machine ---------------------------------------------------------------

// Looks up an environment variable; none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
[[nodiscard]] EnvLookup process_environment();

// The program's configuration folder: "Kestry" under $APPDATA when that is set and not empty,
// else under $XDG_CONFIG_HOME when that is an absolute path, else under $HOME/.config when
// HOME is set and not empty; none when none of these applies.
[[nodiscard]] std::optional<std::filesystem::path> config_folder(const EnvLookup& env);

// The number of processors this process may run on (at least 1).
[[nodiscard]] std::size_t cpu_count();

// MemAvailable of a /proc/meminfo text, in bytes; none when the line is missing or malformed.
[[nodiscard]] std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo);
// MemAvailable of this machine now, in bytes; none when it cannot be read.
[[nodiscard]] std::optional<std::uint64_t> mem_available();

// Has the allocator keep what a batch run frees for the buffers it allocates next: blocks of up
// to 32 MiB come from the heap rather than each from a mapping of its own, up to 256 MiB freed
// stay with the process, and so do up to 512 MiB of large blocks (keep_released_large_blocks). A photo job allocates and frees buffers of megabytes photo
// after photo, and the system maps every page of a fresh block anew on first touch, which
// costs more than filling it. For a process that ends when its run does, not for the window.
void keep_freed_memory_for_reuse();

// The operating system's text for an error, in English whatever the locale, with its number:
// "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(std::error_code error);

// Whether looking a path up failed because nothing is there (no such name, or a name on the
// way that is not a folder), rather than because it may not be looked at (permission denied,
// too many links, an input/output error).
[[nodiscard]] bool names_nothing(std::error_code error);

// What a user can do about a path that is there and cannot be looked at, for a text that has
// named the error: a loop of links is named as one; anything else is taken for a folder on the
// way that may not be searched, and `folders` ("the package's folders") get their permissions
// back.
[[nodiscard]] std::string cannot_look_at_advice(std::error_code error, std::string_view folders);

// ---- Helper programs -----------------------------------------------------------------------
// Programs are started without a shell: argv[0] is looked up on PATH and every argument is
// passed as it is. Standard input is /dev/null.

// Starts a program and does not wait for it; it is reaped when it ends.
[[nodiscard]] std::error_code start_program(const std::vector<std::string>& argv);

struct ProgramOutput {
  int exit_code = 0;  // -1 when the program was ended by a signal
  std::string standard_output;
};

// Runs a program to its end and returns its exit code and what it wrote to standard output.
[[nodiscard]] std::expected<ProgramOutput, std::error_code> run_program(
    const std::vector<std::string>& argv);

}  // namespace kestry
