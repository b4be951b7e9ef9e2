#pragma once

// What cameras write into the text fields people fill too (ImageDescription, Copyright,
// UserComment, Artist): a file path, or a text naming the camera's maker or model. Such a value
// is the camera's in a field cameras fill; in one they never fill (a title, keywords) it is a
// person's, however it looks. Any other text there may be a person's note.

#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// Whether `value` is a text a camera writes: a file path ("DCIM\100MEDIA\DJI_0042.JPG"), or a
// text that names the photo's maker or model ("SONY DSC", "Copyright 2015 GoPro").
// `maker_words`: the words of the photo's Make and Model in lower case (add_maker_words).
[[nodiscard]] bool is_camera_default_text(std::string_view value,
                                          const std::vector<std::string>& maker_words);

// Appends the words of a Make or Model text that name a maker or model, in lower case: not
// digits alone, nor a word any maker's name holds ("corp", "digital", "camera").
void add_maker_words(std::string_view text, std::vector<std::string>& maker_words);

}  // namespace kestry
