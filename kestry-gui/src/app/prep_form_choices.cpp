/*
 * Turns the Prep form's stored values into the labels shown for them, and keeps its list of ticked
 * targets.
 */
#include "app/prep_form_choices.h"

#include "job/target.h"
#include "run/prep_command_line.h"

#include <algorithm>

namespace kestry {

std::vector<std::string> available_target_names() {
  std::vector<std::string> names;
  for (Target target : available_targets()) names.emplace_back(target_option_name(target));
  return names;
}

void set_target_ticked(std::vector<std::string>& targets, std::string_view name, bool on) {
  // Erasing first means ticking a name twice leaves one entry, moved to the end.
  std::erase_if(targets, [name](const std::string& entry) { return entry == name; });
  if (on) targets.emplace_back(name);
}

std::optional<std::string_view> choice_label(std::span<const FormChoice> choices,
                                             std::string_view value) {
  for (const FormChoice& choice : choices) {
    if (value == choice.value) return std::string_view(choice.label);
  }
  return std::nullopt;
}

std::optional<std::string_view> photos_choice_label(std::string_view images) {
  // These two modes are not in OTHER_PHOTO_MODES, so they are matched here before the table is
  // searched.
  if (images == "in-place") return "Tag the export's own photos";
  if (images == "copy") return "Make tagged copies";
  return choice_label(OTHER_PHOTO_MODES, images);
}

}  // namespace kestry
