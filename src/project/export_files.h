#pragma once

// Finding the files of an export and reading them as text, under one set of line rules:
// lines are the pieces between line feeds, one carriage return before a line feed (or at the
// very end) is dropped, and a final line feed does not start another line.

#include "geo/tool_error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The whole file; Io when it cannot be read or holds more than WHOLE_FILE_LIMIT_BYTES, Parse at
// line 1 ("not valid UTF-8: ...") when its bytes are not UTF-8.
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

// The whole file as bytes; Io when it cannot be read or holds more than WHOLE_FILE_LIMIT_BYTES.
[[nodiscard]] Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Walks the lines of a text with their 1-based numbers.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}
  // The next line, or false at the end of the text.
  bool next(std::string_view& line);
  [[nodiscard]] std::uint32_t line_number() const { return number_; }

 private:
  std::string_view rest_;
  std::uint32_t number_ = 0;
  bool done_ = false;
};

// Fills `fields` with the non-empty pieces of `line` between runs of Unicode white space.
void split_fields(std::string_view line, std::vector<std::string_view>& fields);

// Whether the path's extension equals `ext`, ASCII letters compared without case.
[[nodiscard]] bool has_extension(const std::filesystem::path& path, std::string_view ext);

// The regular files of a folder (links followed), in the order the system lists them, but the
// files a desktop leaves in every folder (is_desktop_file): an export copied through a Mac holds
// "._ZO7_Camera1.PosC" beside the .PosC. A folder that cannot be listed gives an empty list;
// entries that cannot be examined are left out.
[[nodiscard]] std::vector<std::filesystem::path> list_folder_files(
    const std::filesystem::path& folder);

// The regular files whose extension equals `ext` (ASCII case-insensitive), sorted by path.
[[nodiscard]] std::vector<std::filesystem::path> list_files_with_extension(
    const std::filesystem::path& folder, std::string_view ext);

// The largest .las or .laz file of the folder; on equal sizes the later candidate (.laz after
// .las, then path order) wins.
[[nodiscard]] std::optional<std::filesystem::path> find_scanner_cloud(
    const std::filesystem::path& folder);

// How the export reader tells a camera's .PosC ("<prj>_Camera1.PosC") and the scanner's
// trajectory ("<prj>_Scanner1.PosL") by the end of their names, compared byte for byte with
// find_one_file_ending_in: a copy a file manager makes beside one ("<prj>_Camera1 - Copy.PosC")
// does not end so. Whatever reads an export again finds its files by the same endings.
[[nodiscard]] std::string posc_name_ending(std::string_view camera_folder);
inline constexpr std::string_view POSL_NAME_ENDING = "_Scanner1.PosL";

// The single regular file whose name (valid UTF-8) ends with `suffix`, compared byte for byte.
[[nodiscard]] Result<std::filesystem::path> find_one_file_ending_in(
    const std::filesystem::path& folder, std::string_view suffix);

// The photo of a frame: "<name>.jpg" in the camera folder, or, for an export copied from a
// system that changed letter case, the first file (path order) whose name equals it ignoring
// ASCII case.
[[nodiscard]] std::optional<std::filesystem::path> find_frame_photo(
    const std::filesystem::path& camera_folder, std::string_view name);

}  // namespace kestry
