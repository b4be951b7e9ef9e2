/*
 * Keeps a text journal in a folder, listing the paths placed below it, one escaped path to a line
 * after a few head lines. WriteJournal::start writes the file, opens it for appending and enters
 * it in a process-wide registry; journal_placement then adds a final path to each registered
 * journal whose folder contains it. A WriteJournal holds only a number into that registry, which
 * owns the descriptors, and one lock guards the list. Reading skips damaged lines and paths that
 * lead out of the folder.
 */
#include "base/write_journal.h"

#include "base/file_bytes.h"
#include "base/platform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// Must run directly after the failed call, before another call can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

constexpr std::string_view HEX = "0123456789ABCDEF";

// A raw line feed would end an entry early, and a raw '%' would read back as an escape.
bool escaped(unsigned char c) { return c < 0x20 || c == 0x7F || c == '%'; }

std::optional<unsigned> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return std::nullopt;
}

// Undoes the escaping: "100%25" gives "100%". A malformed escape rejects the whole line, so no
// half-decoded path comes out.
std::optional<std::string> decode_line(std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      bytes.push_back(line[i]);
      continue;
    }
    // Both digits must be present: in "a%4" the '%' is at 1, and 1 + 2 reaches the size 3.
    if (i + 2 >= line.size()) return std::nullopt;
    const auto high = hex_value(line[i + 1]);
    const auto low = hex_value(line[i + 2]);
    if (!high || !low) return std::nullopt;
    bytes.push_back(static_cast<char>(*high * 16 + *low));
    i += 2;
  }
  return bytes;
}

// Tells whether joining the path to a folder could lead outside it by its spelling; symbolic links
// are not looked at.
bool climbs_or_is_absolute(const fs::path& path) {
  if (path.is_absolute() || path.has_root_path()) return true;
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// A folder as journal_placement compares it: absolute, without "." and "..", without a
// trailing separator.
fs::path comparable(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  absolute = absolute.lexically_normal();
  // "/a/b/" has no file name and becomes "/a/b"; the root has no relative part and stays "/".
  if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute;
}

struct OpenJournal {
  std::uint64_t id = 0;
  fs::path folder;  // comparable()
  // Owned by the registry entry from start() on, and closed by WriteJournal::close().
  int fd = -1;
  // Relative paths written since start(); the carried ones are not among them.
  std::vector<fs::path> appended;
};

// Every open journal of the process. Appends happen under the lock, so an entry is never
// written to a descriptor being closed, and the entries of one journal never interleave.
struct Registry {
  std::mutex lock;
  std::vector<OpenJournal> open;
  // Mirrors open.size(), so that journal_placement can see without the lock that no journal is
  // open.
  std::atomic<std::size_t> count{0};
  // Starts at 1 because 0 marks a WriteJournal that holds no journal.
  std::uint64_t next_id = 1;
};

Registry& registry() {
  // Never destroyed: a journal may close while the process's statics go.
  static Registry* const instance = new Registry;
  return *instance;
}

// What opens a line of the journal's head: a NUL, which no path holds.
constexpr std::string_view HEAD = "%00";

}  // namespace

// "a%b" becomes "a%25b" and a line feed. Other bytes pass unchanged, even if they are not UTF-8.
std::string write_journal_line(const fs::path& relative) {
  const std::string& bytes = relative.native();
  std::string line;
  line.reserve(bytes.size() + 1);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (escaped(byte)) {
      line.push_back('%');
      line.push_back(HEX[byte >> 4]);
      line.push_back(HEX[byte & 0x0F]);
    } else {
      line.push_back(c);
    }
  }
  line.push_back('\n');
  return line;
}

// The values are written unescaped, so they must hold neither a line feed nor a '%'.
std::string write_journal_head(std::string_view id, std::string_view follows, bool check_only) {
  std::string head = fmt::format("{}id {}\n", HEAD, id);
  if (!follows.empty()) head += fmt::format("{}follows {}\n", HEAD, follows);
  if (check_only) head += fmt::format("{}check-only\n", HEAD);
  return head;
}

JournalText parse_write_journal(std::string_view text) {
  JournalText journal;
  // Only lines ended by a line feed count, so an entry cut short at the end of the text is
  // ignored.
  for (std::size_t feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n')) {
    const std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed + 1);
    if (line.empty()) continue;
    auto bytes = decode_line(line);
    if (!bytes || bytes->empty()) continue;
    // "%00id 5F" decodes to a NUL and "id 5F", which sets the id to "5F". Head lines of an unknown
    // kind are skipped and never become paths.
    if ((*bytes)[0] == '\0') {
      const std::string_view head = std::string_view(*bytes).substr(1);
      if (head.starts_with("id ")) journal.id = head.substr(3);
      if (head.starts_with("follows ")) journal.follows = head.substr(8);
      if (head == "check-only") journal.check_only = true;
      continue;
    }
    fs::path path(std::move(*bytes));
    if (climbs_or_is_absolute(path)) continue;
    journal.paths.push_back(std::move(path));
  }
  return journal;
}

std::expected<JournalText, std::error_code> read_write_journal(const fs::path& folder) {
  const fs::path path = folder / WRITE_JOURNAL_FILE_NAME;
  struct stat info {};
  // lstat does not follow links, so a link under the journal's name is not a regular file and
  // reads as an empty journal, as a missing file does.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return JournalText{};
    return std::unexpected(last_error());
  }
  if (!S_ISREG(info.st_mode)) return JournalText{};
  auto bytes = read_file_bytes_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  return parse_write_journal(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::string new_journal_id() {
  std::random_device source;
  std::string id;
  // Four draws of eight hex digits make 32 characters.
  for (int i = 0; i < 4; ++i) id += fmt::format("{:08x}", static_cast<std::uint32_t>(source()));
  return id;
}

std::expected<WriteJournal, std::error_code> WriteJournal::start(
    const fs::path& folder,
    std::string_view id,
    std::string_view follows,
    const std::vector<fs::path>& carried,
    bool check_only) {
  fs::path path = folder / WRITE_JOURNAL_FILE_NAME;
  std::string text = write_journal_head(id, follows, check_only);
  for (const fs::path& entry : carried) text += write_journal_line(entry);
  // The head and the carried entries are in the file before it is registered, so appended entries
  // follow them.
  if (auto error = write_file_atomic(path, std::string_view(text))) return std::unexpected(error);
  // Never through a link, and never waiting on a FIFO planted under the name meanwhile.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  // Asks the open descriptor, not the name, so the answer is about the very file that will be
  // written to.
  struct stat info {};
  std::error_code error;
  if (::fstat(fd, &info) != 0) {
    error = last_error();
  } else if (!S_ISREG(info.st_mode)) {
    error = std::make_error_code(std::errc::invalid_argument);
  }
  // The registry does not own the descriptor yet, so it is closed here.
  if (error) {
    ::close(fd);
    return std::unexpected(error);
  }
  Registry& all = registry();
  std::lock_guard hold(all.lock);
  const std::uint64_t number = all.next_id++;
  all.open.push_back(OpenJournal{number, comparable(folder), fd, {}});
  all.count.store(all.open.size());
  return WriteJournal(number, std::move(path));
}

// The source is left with id 0, so its destructor does not close the journal that moved.
WriteJournal::WriteJournal(WriteJournal&& other) noexcept
    : id_(std::exchange(other.id_, 0)), path_(std::move(other.path_)) {}

WriteJournal& WriteJournal::operator=(WriteJournal&& other) noexcept {
  if (this != &other) {
    // The journal held so far is closed first, or its entry and descriptor would stay in the
    // registry.
    close();
    id_ = std::exchange(other.id_, 0);
    path_ = std::move(other.path_);
  }
  return *this;
}

WriteJournal::~WriteJournal() { close(); }

// Ends the appending but leaves the file in place. Setting the id to 0 makes a second call
// harmless.
void WriteJournal::close() {
  if (id_ == 0) return;
  Registry& all = registry();
  std::lock_guard hold(all.lock);
  const auto at = std::find_if(
      all.open.begin(), all.open.end(), [&](const OpenJournal& j) { return j.id == id_; });
  if (at != all.open.end()) {
    ::close(at->fd);
    all.open.erase(at);
  }
  all.count.store(all.open.size());
  id_ = 0;
}

// Returns a copy made under the lock, as other threads may be appending; it is empty once the
// journal is closed.
std::vector<fs::path> WriteJournal::appended() const {
  Registry& all = registry();
  std::lock_guard hold(all.lock);
  const auto at = std::find_if(
      all.open.begin(), all.open.end(), [&](const OpenJournal& j) { return j.id == id_; });
  return at == all.open.end() ? std::vector<fs::path>{} : at->appended;
}

// Closes before unlinking, so no further entry goes to a file without a name. A file already gone
// counts as removed.
std::error_code WriteJournal::remove() {
  if (id_ == 0) return {};
  close();
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return last_error();
  return {};
}

std::error_code journal_placement(const fs::path& final_path) {
  Registry& all = registry();
  // Most writes of the process (the window's settings, another job's files) meet no journal.
  if (all.count.load() == 0) return {};
  const fs::path path = comparable(final_path);
  std::lock_guard hold(all.lock);
  for (OpenJournal& journal : all.open) {
    // With journals on /p and /p/q, the path /p/q/x.jpg is entered in both, as "q/x.jpg" and
    // "x.jpg". The folder itself is not an entry.
    if (path == journal.folder || !path_starts_with(path, journal.folder)) continue;
    fs::path relative = path.lexically_relative(journal.folder);
    const std::string line = write_journal_line(relative);
    // The path joins the list in memory only after its line is written; a failure ends the loop
    // before later journals are reached.
    if (auto error = write_all(journal.fd, line.data(), line.size())) return error;
    journal.appended.push_back(std::move(relative));
  }
  return {};
}

}  // namespace kestry
