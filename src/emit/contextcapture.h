#pragma once

// The ContextCapture carrier: packages/contextcapture/blocks.xml, a BlocksExchange 2.1 document
// with one photogroup per calibrated camera and one photo per frame, and its re-read.

#include "emit/carrier.h"
#include "emit/carrier_check.h"
#include "emit/expected_frames.h"

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestry {

// ContextCapture's fisheye distortion as a degree-4 polynomial in theta (radians to focal
// lengths), fitted by least squares to the Kannala-Brandt curve over 0 to 95 degrees.
struct ThetaPolynomialFit {
  std::array<double, 5> p{};     // P0..P4
  double max_residual_px = 0.0;  // over the 400 samples, scaled by fx
};

[[nodiscard]] ThetaPolynomialFit fit_theta_polynomial(const Kb4& calibration);

// The BlocksExchange version the writer puts on the root and the re-read holds it to.
inline constexpr std::string_view BLOCKS_EXCHANGE_VERSION = "2.1";

// The whole text of blocks.xml, or the refusal (no photo, a name or a path the file cannot
// carry).
[[nodiscard]] Result<std::string> blocks_exchange_text(const EmitContext& context,
                                                       const std::filesystem::path& package_root);

// packages/contextcapture/blocks.xml.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_blocks_exchange(
    const EmitContext& context, const std::filesystem::path& package_root);

[[nodiscard]] Result<CarrierCheck> reread_contextcapture_blocks(const ExpectedFrames& expected,
                                                                const std::filesystem::path& path);

[[nodiscard]] std::unique_ptr<Carrier> make_contextcapture_blocks_carrier();

}  // namespace kestry
