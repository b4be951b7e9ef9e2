#pragma once

// What cameras write by default into the text fields people fill too (ImageDescription,
// Copyright, UserComment): a device phrase, a maker's notice, a file path, a firmware's machine
// text. Such a value is the camera's in a field cameras fill; in one they never fill (a title,
// keywords) it is a person's, however it looks.

#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// Whether `value` is a text cameras write by default: a device phrase ("SONY DSC", "OLYMPUS
// DIGITAL CAMERA", "KODAK Digital Still Camera"), a maker's notice ("COPYRIGHT, 2011", or one
// that names the maker), a file path ("DCIM\100MEDIA\DJI_0042.JPG"), a firmware's machine
// text ("Type=N, Mode=P, DE=None", "v01.07.1736;1.1.10"). `maker_words`: the words of the
// photo's Make and Model in lower case (add_maker_words).
[[nodiscard]] bool is_camera_default_text(std::string_view value,
                                          const std::vector<std::string>& maker_words);

// Appends the words of a Make or Model text that name a maker, in lower case.
void add_maker_words(std::string_view text, std::vector<std::string>& maker_words);

}  // namespace kestry
