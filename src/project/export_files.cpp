/*
 * Finds an export's files by extension, name ending or photo name, and reads them into memory as
 * bytes or checked UTF-8 text. The finders share list_folder_files, which keeps regular files only
 * and gives them in system order, so a finder sorts or takes the least path where the order would
 * show. Text goes from read_file_bytes through read_text_file, and its lines can then be walked
 * with LineReader and cut with split_fields. Those two hand out views, so the text must outlive
 * the lines and fields taken from it.
 */
#include "project/export_files.h"

#include "base/desktop_files.h"
#include "base/file_bytes.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "project/errors.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {

namespace fs = std::filesystem;

Result<std::string> read_file_bytes(const fs::path& path) {
  std::string bytes;
  // Only a regular file is read: a FIFO planted in an export could stall the run, and a
  // device could feed it without end.
  auto opened = open_input_file(path);
  if (!opened) return std::unexpected(project_errors::io(path, opened.error()));
  const int fd = opened->get();
  // Read straight into the string, sized from the file's length when it has one; the loop
  // still follows the file to its real end should it grow or shrink meanwhile.
  struct stat info {};
  // The starting size when the file reports no length; the loop doubles it as needed.
  std::size_t capacity = 65536;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Checked before the buffer is sized, so an oversized file is refused without allocating for
    // it.
    if (size > WHOLE_FILE_LIMIT_BYTES) {
      return std::unexpected(project_errors::io(path, file_too_large_error(size, false)));
    }
    // The spare byte leaves room for the read that finds the end. A 1000-byte file gets 1001
    // bytes: one read can fill 1000 and the next returns 0, with no doubling.
    capacity = static_cast<std::size_t>(size) + 1;
  }
  std::size_t used = 0;
  bytes.resize(capacity);
  for (;;) {
    // Checked again on the bytes actually read, since the file may have grown past its reported
    // length or reported none.
    if (used > WHOLE_FILE_LIMIT_BYTES) {
      return std::unexpected(project_errors::io(path, file_too_large_error(used, false)));
    }
    // Keeps the read below from being asked for zero bytes; it would return 0, which the loop
    // takes for the end of the file.
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // An interrupted read (EINTR) falls through and is tried again; any other error drops what
      // was read so far.
      return std::unexpected(project_errors::io(path, {errno, std::generic_category()}));
    }
  }
  bytes.resize(used);
  return bytes;
}

Result<std::string> read_text_file(const fs::path& path) {
  auto read = read_file_bytes(path);
  if (!read) return read;
  std::string bytes = std::move(*read);
  if (auto bad = find_utf8_error(bytes)) {
    return std::unexpected(
        project_errors::parse(path, 1, "not valid UTF-8: " + format_utf8_error(*bad)));
  }
  return bytes;
}

// The text "a\r\n\nb\n" gives "a", an empty line and "b", then false. At the end, line and the
// line number keep their last values.
bool LineReader::next(std::string_view& line) {
  if (done_ || rest_.empty()) {
    done_ = true;
    return false;
  }
  const auto lf = rest_.find('\n');
  if (lf == std::string_view::npos) {
    line = rest_;
    rest_ = {};
    done_ = true;
  } else {
    line = rest_.substr(0, lf);
    rest_.remove_prefix(lf + 1);
  }
  // Only one carriage return goes: "a\r\r\n" gives "a\r".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++number_;
  return true;
}

// While start is npos the scan is between fields. In "12  a" the first space closes the field at 0
// to 2, the second finds none open, and "a" opens at 4 and is pushed after the loop. Clearing the
// vector keeps its capacity, so a caller can reuse it line after line.
void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < line.size()) {
    // pos moves past the character before the field is cut, so its start is kept here; otherwise
    // the white space itself would end up in the field.
    const std::size_t here = pos;
    const unsigned char c = static_cast<unsigned char>(line[pos]);
    bool space;
    if (c < 0x80) {
      space = c == ' ' || (c >= 0x09 && c <= 0x0d);
      ++pos;
    } else {
      space = is_unicode_white_space(next_code_point(line, pos));
    }
    if (space) {
      if (start != std::string_view::npos) fields.push_back(line.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) fields.push_back(line.substr(start));
}

namespace {

// Changes A to Z only, whatever the locale; other bytes, including those of multi-byte characters,
// must match exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool path_less(const fs::path& a, const fs::path& b) { return compare_paths(a, b) < 0; }

}  // namespace

// The extension is given without its dot, as in "las". One that is not valid UTF-8 matches
// nothing.
bool has_extension(const fs::path& path, std::string_view ext) {
  const auto found = path_extension(path);
  return found && is_valid_utf8(*found) && equal_ignoring_ascii_case(*found, ext);
}

std::vector<fs::path> list_folder_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return files;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    fs::path path = folder / it->path().filename();
    if (is_desktop_file(path.filename().native())) continue;
    // Only plain files take part: a directory, a dangling link, a FIFO or a device named like an
    // export file is not one, and reading a FIFO could hang the run.
    const auto status = fs::status(path, ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (status.type() == fs::file_type::regular) files.push_back(std::move(path));
  }
  return files;
}

std::vector<fs::path> list_files_with_extension(const fs::path& folder, std::string_view ext) {
  std::vector<fs::path> kept;
  for (auto& path : list_folder_files(folder)) {
    if (has_extension(path, ext)) kept.push_back(std::move(path));
  }
  // Directory order can differ between systems; sorting makes the result repeatable, and
  // find_scanner_cloud settles equal sizes by it.
  std::sort(kept.begin(), kept.end(), path_less);
  return kept;
}

std::optional<fs::path> find_scanner_cloud(const fs::path& folder) {
  auto candidates = list_files_with_extension(folder, "las");
  for (auto& path : list_files_with_extension(folder, "laz")) candidates.push_back(std::move(path));
  std::optional<fs::path> best;
  std::uintmax_t best_size = 0;
  for (auto& path : candidates) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(path, ec);
    // On failure file_size returns the largest possible value, which would win the comparison. As
    // 0, the file is chosen only if no candidate has a larger size.
    if (ec) size = 0;
    // For a.las and b.las of 500 bytes and a.laz of 400, b.las replaces a.las on the tie and a.laz
    // loses.
    if (!best || size >= best_size) {
      best = path;
      best_size = size;
    }
  }
  return best;
}

std::string posc_name_ending(std::string_view camera_folder) {
  return fmt::format("_{}.PosC", camera_folder);
}

// Succeeds on exactly one match with a UTF-8 name. Matches with other names are set aside and
// matter only when no UTF-8 name matched, where they turn the plain "no file" refusal into one
// that asks for a rename.
Result<fs::path> find_one_file_ending_in(const fs::path& folder, std::string_view suffix) {
  std::vector<fs::path> found;
  std::vector<fs::path> not_utf8;
  for (auto& path : list_folder_files(folder)) {
    const std::string name = path.filename().native();
    // The length test comes first because the subtraction would wrap for a name shorter than the
    // suffix, and substr would throw.
    if (name.size() < suffix.size() ||
        std::string_view(name).substr(name.size() - suffix.size()) != suffix) {
      continue;
    }
    (is_valid_utf8(name) ? found : not_utf8).push_back(std::move(path));
  }
  std::sort(found.begin(), found.end(), path_less);
  if (found.size() == 1) return std::move(found.front());
  if (found.empty() && !not_utf8.empty()) {
    // The part before the suffix names the project in every file of the package, which is text
    // in UTF-8: such a name has no spelling there.
    std::sort(not_utf8.begin(), not_utf8.end(), path_less);
    return std::unexpected(project_errors::refused(fmt::format(
        "{}: {} ends in {}, but its name is not valid UTF-8, and Kestry takes the project name "
        "from it and writes that name into the package's files. Rename it, and the export's "
        "other files named after the project, to a UTF-8 name",
        display_path(folder),
        quote_text(display_path(not_utf8.front().filename())),
        quote_text(suffix))));
  }
  if (found.empty()) {
    return std::unexpected(project_errors::refused(
        fmt::format("{}: no file ending in {}", display_path(folder), quote_text(suffix))));
  }
  std::string names;
  for (std::size_t i = 0; i < found.size(); ++i) {
    // Joins three names as "a", "b" and "c", with a comma between the first two.
    names += i == 0 ? "" : i + 1 == found.size() ? " and " : ", ";
    names += quote_text(display_path(found[i].filename()));
  }
  return std::unexpected(project_errors::refused(fmt::format(
      "{}: {} files end in {}, {}; Kestry cannot know which capture is meant. Move every one "
      "but this capture's out of the folder",
      display_path(folder),
      format_uint(found.size()),
      quote_text(suffix),
      names)));
}

std::optional<fs::path> find_frame_photo(const fs::path& camera_folder, std::string_view name) {
  const std::string file = std::string(name) + ".jpg";
  fs::path exact = camera_folder / file;
  std::error_code ec;
  // The exact name is tried first, which spares listing the folder for each photo. The scan below
  // is for names such as IMG_1.JPG when IMG_1.jpg is asked for.
  if (fs::status(exact, ec).type() == fs::file_type::regular) return exact;
  std::vector<fs::path> matches;
  for (auto& path : list_folder_files(camera_folder)) {
    if (equal_ignoring_ascii_case(path.filename().native(), file))
      matches.push_back(std::move(path));
  }
  // min_element returns the end iterator for an empty range, which must not be dereferenced.
  if (matches.empty()) return std::nullopt;
  return *std::min_element(matches.begin(), matches.end(), path_less);
}

}  // namespace kestry
