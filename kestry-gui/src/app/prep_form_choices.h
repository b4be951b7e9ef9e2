#pragma once

// The choices of the Prep form that are more than a text: the target ticks, and the options of
// each choice with the labels the form shows them by, which the window also names them by when
// it says what the form holds.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The option names of the targets this build can write, in option order.
[[nodiscard]] std::vector<std::string> available_target_names();

// A tick toggled to `on`: every entry of the name goes, and a ticked name comes back once at
// the end, so the list keeps the order of ticking.
void set_target_ticked(std::vector<std::string>& targets, std::string_view name, bool on);

// One option of a choice: the value the form's field holds, and the label it is shown by.
struct FormChoice {
  const char* value;
  const char* label;
};

inline constexpr std::array<FormChoice, 2> SURFACE_CHOICES = {{
    {"package", "Build the ground model from the point cloud"},
    {"link", "Just ship the point cloud"},
}};
inline constexpr std::array<FormChoice, 3> MASKS_CHOICES = {{
    {"rim", "Standard (rim)"},
    {"ground", "Ground only (also cuts everything above the horizon)"},
    {"none", "None"},
}};
inline constexpr std::array<FormChoice, 2> HEIGHTS_CHOICES = {{
    {"orthometric", "Orthometric (sea level, where the export or its raw capture gives it)"},
    {"ellipsoidal", "Ellipsoidal (GPS heights)"},
}};
// Under More options; the two at the top of Photos are Tag the export's own photos (in-place)
// and Make tagged copies (copy).
inline constexpr std::array<FormChoice, 2> OTHER_PHOTO_MODES = {{
    {"link", "Untagged links, no EXIF"},
    {"none", "No photos, files only"},
}};

// The label of `value` among `choices`; none when no option holds it.
[[nodiscard]] std::optional<std::string_view> choice_label(std::span<const FormChoice> choices,
                                                           std::string_view value);

// A photos mode as the form names it: "Tag the export's own photos", "Make tagged copies",
// "Untagged links, no EXIF", "No photos, files only"; none for any other text.
[[nodiscard]] std::optional<std::string_view> photos_choice_label(std::string_view images);

}  // namespace kestry
