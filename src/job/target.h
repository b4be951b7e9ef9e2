#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestry {

// The package families a prep run can emit, in option order.
enum class Target : std::uint8_t {
  Metashape = 0,
  ContextCapture = 1,
  Pix4d = 2,
  OpenMvg = 3,
  Odm = 4,
  GlobalMapper = 5,
  ThreeDSurvey = 6,
  Gis = 7,
};

inline constexpr std::array<Target, 8> ALL_TARGETS = {Target::Metashape,
                                                      Target::ContextCapture,
                                                      Target::Pix4d,
                                                      Target::OpenMvg,
                                                      Target::Odm,
                                                      Target::GlobalMapper,
                                                      Target::ThreeDSurvey,
                                                      Target::Gis};

// "metashape", "contextcapture", "pix4d", "openmvg", "odm", "globalmapper", "3dsurvey", "gis".
[[nodiscard]] std::string_view target_option_name(Target target);

// The target whose option name is exactly `text` (no trimming, no case folding), else none.
[[nodiscard]] std::optional<Target> target_named(std::string_view text);

}  // namespace kestry
