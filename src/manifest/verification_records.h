#pragma once

// What the package verification hands to the manifest: the summary of its report and the
// photometric attitude lock.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

struct PhotometricLock {
  std::array<double, 3> peak_deg{};
  double peak_correlation = 0.0;
  double baseline_correlation = 0.0;
  double null_correlation = 0.0;
  std::uint64_t frames_locked = 0;
  std::uint64_t frames_won = 0;
  std::string best_wrong_convention;
  double best_wrong_correlation = 0.0;
  std::uint64_t frames_tested = 0;
  std::uint32_t z_buffer_cell_px = 0;
  std::uint64_t points_scored = 0;
};

// The figures of a verification that the manifest's run summary carries; the verdict is
// decided by the verification's own pass rule and handed in.
struct VerificationSummary {
  bool passes = false;
  std::string truth_origin;
  bool truth_is_the_source = false;
  std::uint64_t records_checked = 0;
  std::uint64_t non_bit_exact_fields = 0;
  std::vector<std::string> failures;
  double worst_position_m = 0.0;
  double worst_altitude_m = 0.0;
  double worst_angle_deg = 0.0;
  bool metashape_txt_bit_equal = false;
  bool metashape_txt_text_identical = false;
  std::uint64_t metashape_txt_rows_checked = 0;
  bool jpeg_bit_identical = false;
  std::uint64_t images_checked = 0;
  std::optional<PhotometricLock> photometric_lock;
};

}  // namespace kestry
