#pragma once

// What a camera writes into the text fields people fill too (ImageDescription, Copyright,
// UserComment, Artist, OwnerName). The camera's text there is one the photo itself vouches for:
// the whole text is its own Make, its Model, the two together, or a file path of a photo. Every
// other text may be a person's note, however many words it shares with the camera's names
// ("Mark the crack at bay 4" on a Canon EOS 5D Mark IV, "C1 lens fogged" on a ZO7 whose Model
// ends in C1) and however much it looks like what some camera writes by default ("SONY DSC",
// "DIGITAL CAMERA"): nothing tells those apart but a person's word. In a field no camera fills
// (a title, keywords) every text is a person's.

#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The photo's own names for its camera, as its Make and Model fields hold them (EXIF and XMP
// may each carry one).
struct CameraNames {
  std::vector<std::string> makes;
  std::vector<std::string> models;
};

// Whether `value`, in a field cameras fill too, is the camera's: trimmed, with any run of white
// space as one blank and in any case, it is a Make, a Model or a Make followed by a Model of
// `names`, or it is a file path or name of a photo ("DCIM\100MEDIA\DJI_0042.JPG"). A blank
// value is no one's and is not asked about here.
[[nodiscard]] bool is_camera_text(std::string_view value, const CameraNames& names);

}  // namespace kestry
