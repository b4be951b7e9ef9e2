#pragma once

// The result of reading one carrier file family back and comparing it with the frames.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// Failure texts a check keeps; the rest are only counted.
inline constexpr std::size_t MAX_KEPT_FAILURES = 24;

struct CarrierCheck {
  std::string carrier;                       // the carrier's label, e.g. "frames.csv"
  std::vector<std::filesystem::path> files;  // every file read, in the order read
  std::vector<std::string> failures;         // at most 24, then the closing note
  std::uint64_t records_checked = 0;
  std::uint64_t non_bit_exact_fields = 0;
  double worst_position_m = 0.0;  // horizontal, metres
  double worst_altitude_m = 0.0;  // vertical, metres
  double worst_angle_deg = 0.0;
  // Where each worst value was found ("line 2, C1_1700000000.1"); empty when not known.
  std::string worst_position_at;
  std::string worst_altitude_at;
  std::string worst_angle_at;
  // Positions whose horizontal or height comparison the truth had no value for.
  std::uint64_t horizontals_not_checked = 0;
  std::uint64_t heights_not_checked = 0;
  // The file leads out of the package through a link, so it was not read: its one failure says
  // so, and a re-check adds the way on.
  bool led_out = false;
  // Working fields of a re-read in progress.
  std::uint64_t failures_beyond_limit = 0;
  bool us_survey_foot = false;
};

// Keeps the failure while fewer than 24 are kept; counts it otherwise.
void push_failure(CarrierCheck& check, std::string text);

// Appends "... and {} more of the same" when failures were dropped. Every re-reader calls it
// once, last.
void finish_check(CarrierCheck& check);

// max that ignores a NaN operand: raises `worst` to `value` when value is larger.
void raise_worst(double& worst, double value);

// raise_worst that also records where the value was found when it raises `worst`.
void raise_worst_at(double& worst, std::string& at, double value, std::string_view where);

}  // namespace kestry
