#pragma once

// Files a desktop puts into every folder it shows: the Finder's .DS_Store and, on a disk that
// cannot keep a file's Finder information, a "._" file beside each file; Explorer's Thumbs.db
// and desktop.ini. A package or an export opened once on a Mac or a Windows share holds them in
// every folder, and no tool given such a folder reads them. This is the one rule for them: the
// re-check passes them over, a run into a folder that holds them neither refuses nor counts
// them, and whatever finds a file by the end of its name (a .cam, a .las, a .PosC) never finds
// one of them, so "._ZO7_C1.cam" is never taken for the camera file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestry {

// Whether a file name (no folder) is one of those files.
[[nodiscard]] bool is_desktop_file(std::string_view name);

// Whether a file name is a "._" file that is named like a photo (".jpg" or ".jpeg", any case):
// a tool given images/ would load it as one.
[[nodiscard]] bool is_photo_named_apple_double(std::string_view name);

// The one text for all such files under the folder `images`: the first (`first`, its path as
// the text names it), how many more (`count`, at least 1, counts them all), and the command that
// removes them, which ends the text.
[[nodiscard]] std::string apple_double_photos_text(std::uint64_t count,
                                                   std::string_view first,
                                                   const std::filesystem::path& images);

}  // namespace kestry
