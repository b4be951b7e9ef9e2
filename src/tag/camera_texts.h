#pragma once

// What a camera writes into the text fields people fill too (ImageDescription, Copyright,
// UserComment, Artist, OwnerName). The camera's text there is one the photo itself vouches for:
// the whole text is its own Make, its Model, the two together, the path a camera gives a photo
// on its card (under DCIM) or the photo's own file name. Every other text may be a person's
// note, however many words it shares with the camera's names ("Mark the crack at bay 4" on a
// Canon EOS 5D Mark IV, "C1 lens fogged" on a ZO7 whose Model ends in C1), however much it
// looks like what some camera writes by default ("SONY DSC", "DIGITAL CAMERA") and however much
// it looks like a file name ("reshoot_use_IMG_0043.JPG", "ortho_tile_E12_N4.tif"): nothing
// tells those apart but a person's word. In a field no camera fills (a title, keywords) every
// text is a person's.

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
// `names`; or, trimmed, it is a photo's path on a camera's card ("DCIM\100MEDIA\DJI_0042.JPG",
// "/storage/emulated/0/DCIM/Camera/IMG_0043.jpg") or, in any case, `photo_name`, the photo's
// own file name ("20250315_121551.300000.jpg"; empty when not known, and then no text is taken
// for it). A blank value is no one's and is not asked about here.
[[nodiscard]] bool is_camera_text(std::string_view value,
                                  const CameraNames& names,
                                  std::string_view photo_name);

}  // namespace kestry
