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
  std::erase_if(targets, [name](const std::string& entry) { return entry == name; });
  if (on) targets.emplace_back(name);
}

}  // namespace kestry
