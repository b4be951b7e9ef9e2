#pragma once

#include <cstdint>
#include <string_view>

namespace kestry {

// The job whose screen is shown; None is the home screen.
enum class Job : std::uint8_t { Prep = 0, Ortho = 1, Combine = 2, None = 3 };

// The key stored in the settings' last_mode: "prep", "ortho", "combine"; empty for None.
[[nodiscard]] constexpr std::string_view job_key(Job job) {
  switch (job) {
    case Job::Prep:
      return "prep";
    case Job::Ortho:
      return "ortho";
    case Job::Combine:
      return "combine";
    case Job::None:
      break;
  }
  return {};
}

// The job's title in the top bar; empty for None.
[[nodiscard]] constexpr std::string_view job_title(Job job) {
  switch (job) {
    case Job::Prep:
      return "Prep photos for photogrammetry";
    case Job::Ortho:
      return "Make an orthomosaic";
    case Job::Combine:
      return "Combine mesh tiles";
    case Job::None:
      break;
  }
  return {};
}

}  // namespace kestry
