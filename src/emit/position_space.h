#pragma once

// How a carrier's position columns read (grid in the project's unit or in metres, latitude and
// longitude either way round, height or altitude): fixed by a file's format and the run's height
// choice, or, where a file is only to be described, found from a few of its rows; and the
// position comparison that follows from it.

#include "emit/carrier_check.h"
#include "emit/carrier_csv.h"
#include "emit/expected_frames.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestry {

enum class PositionLayout : std::uint8_t {
  GridProjectUnit = 0,
  GridMetres = 1,
  LatLon = 2,
  LonLat = 3,
};

enum class HeightKind : std::uint8_t {
  HeightProjectUnit = 0,
  HeightMetres = 1,
  Altitude = 2,  // the expected geodetic altitude (else H_Ell in metres) less the separation
};

struct PositionSpace {
  HeightKind height = HeightKind::HeightProjectUnit;
  PositionLayout layout = PositionLayout::GridProjectUnit;
  friend bool operator==(const PositionSpace&, const PositionSpace&) = default;
};

// Digit checks against the .PosC texts apply only to files that carry the grid as read.
[[nodiscard]] bool is_project_grid(const PositionSpace& space);

// The height kind of the altitude the geodetic writers give a frame: the run's height column in
// metres less the applied separation, or the altitude derived with the frame's geodetic position.
// A file is held to it, whatever its numbers would fit better: an ellipsoidal height where the
// run chose orthometric ones is 30 m off, not another reading.
[[nodiscard]] HeightKind written_altitude_kind(const ExpectedFrames& expected,
                                               const ExpectedFrame& frame);

// At most this many rows decide a file's position space.
inline constexpr std::size_t POSITION_SAMPLES = 8;

struct XyzSample {
  const ExpectedFrame* frame = nullptr;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// The three fields as finite numbers, or none.
[[nodiscard]] std::optional<std::array<double, 3>> xyz_at_columns(
    const std::vector<std::string>& fields, std::size_t i, std::size_t j, std::size_t k);

// Up to 8 samples of rows that have a frame and three finite fields at i, j, k.
[[nodiscard]] std::vector<XyzSample> collect_xyz_rows(std::span<const CarrierRow> rows,
                                                      std::span<const ExpectedFrame* const> frames,
                                                      std::size_t i,
                                                      std::size_t j,
                                                      std::size_t k);

// A forward walk over rows with a budget of samples; each call spends one unit.
struct RowCursor {
  std::span<const CarrierRow> rows;
  std::size_t next = 0;
  std::size_t budget = POSITION_SAMPLES;
};

// White-space carriers: the next row whose first field names a frame and whose fields 2 to 4
// are finite numbers.
[[nodiscard]] std::optional<XyzSample> next_positional_xyz_row(RowCursor& cursor,
                                                               const ExpectedFrames& expected);

// The candidate reading with the smallest largest residual over the samples; ties keep the
// earlier candidate; no samples: grid and height in the project's unit.
[[nodiscard]] PositionSpace detect_position_space(std::span<const XyzSample> samples,
                                                  bool us_survey_foot);

// Whether the truth holds the value a file in that layout or height kind is held to: a truth
// read from the package's frames.csv has no H_Ell, nor a geodetic position where frames.csv
// leaves it empty.
[[nodiscard]] bool truth_has_horizontal(PositionLayout layout, const ExpectedFrame& frame);
[[nodiscard]] bool truth_has_height(HeightKind kind, const ExpectedFrame& frame);

// Raises worst_position_m and worst_altitude_m; "{label}: a position column is not finite"
// when either difference is not finite. A comparison the truth has no value for is not made
// and counted in horizontals_not_checked or heights_not_checked. Counts no record.
void check_position(CarrierCheck& check,
                    std::string_view label,
                    const PositionSpace& space,
                    const ExpectedFrame& frame,
                    const std::array<double, 3>& xyz);

}  // namespace kestry
