#pragma once

// What the re-check of a finished package asks of the package verification: the report of a
// package re-read from its manifest, and how many carrier files it re-read.

#include "geo/tool_error.h"
#include "verify/verify_report.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace kestry {

struct RecheckReport {
  VerifyReport report;
  std::uint64_t carriers_reread = 0;
};

// Re-checks the package in a folder; reports nothing while it works and reads no stop flag.
using PackageVerifier =
    std::function<Result<RecheckReport>(const std::filesystem::path& package)>;

// The package verification's re-check of the package in a folder (or of the folder holding
// the manifest named), with the number of carrier files it re-read.
[[nodiscard]] Result<RecheckReport> verify_finished_package(const std::filesystem::path& package);

}  // namespace kestry
