/*
 * Maps targets to their option names and back, with the spellings kept in one switch.
 */
#include "job/target.h"

namespace kestry {

std::string_view target_option_name(Target target) {
  switch (target) {
    case Target::Metashape:
      return "metashape";
    case Target::ContextCapture:
      return "contextcapture";
    case Target::Pix4d:
      return "pix4d";
    case Target::OpenMvg:
      return "openmvg";
    case Target::Odm:
      return "odm";
    case Target::GlobalMapper:
      return "globalmapper";
    case Target::ThreeDSurvey:
      return "3dsurvey";
    case Target::Gis:
      return "gis";
  }
  return "gis";
}

std::optional<Target> target_named(std::string_view text) {
  // Searches by printed name, so a new target missing from ALL_TARGETS would print but never be
  // found.
  for (Target target : ALL_TARGETS) {
    if (target_option_name(target) == text) return target;
  }
  return std::nullopt;
}

}  // namespace kestry
