#pragma once

// What the re-check of a finished package asks of the package verification: the report of a
// package re-read from its manifest.

#include "geo/tool_error.h"
#include "verify/verify_report.h"

#include <filesystem>
#include <functional>

namespace kestry {

// Re-checks the package in a folder; reports nothing while it works and reads no stop flag.
using PackageVerifier = std::function<Result<VerifyReport>(const std::filesystem::path& package)>;

// The package verification's re-check of the package in a folder (or of the folder holding
// the manifest named).
[[nodiscard]] Result<VerifyReport> verify_finished_package(const std::filesystem::path& package);

}  // namespace kestry
