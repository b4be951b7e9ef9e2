/*
 * Ties each target to the factory that makes its carriers. The list of targets on offer is worked
 * out from that same switch, so a factory that starts returning carriers makes its target appear
 * there.
 */
#include "emit/registry.h"

namespace kestry {

CarrierList carriers_for(Target target) {
  switch (target) {
    case Target::Metashape:
      return metashape_carriers();
    case Target::ContextCapture:
      return contextcapture_carriers();
    case Target::Pix4d:
      return pix4d_carriers();
    case Target::OpenMvg:
      return openmvg_carriers();
    case Target::Odm:
      return odm_carriers();
    case Target::GlobalMapper:
      return globalmapper_carriers();
    case Target::ThreeDSurvey:
      return threedsurvey_carriers();
    case Target::Gis:
      return gis_carriers();
  }
  // Reached for a value outside the cases; its empty list keeps it off the offer.
  return {};
}

std::optional<Target> parse_target(std::string_view text) {
  for (Target target : ALL_TARGETS) {
    // A target without carriers is still recognised here.
    if (target_option_name(target) == text) return target;
  }
  return std::nullopt;
}

std::vector<Target> targets_with_carriers() {
  std::vector<Target> targets;
  for (Target target : ALL_TARGETS) {
    if (!carriers_for(target).empty()) targets.push_back(target);
  }
  return targets;
}

}  // namespace kestry
