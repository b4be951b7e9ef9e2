#include "runner/recheck_engine.h"

#include "verify/recheck.h"

namespace kestry {

Result<RecheckReport> verify_finished_package(const std::filesystem::path& package) {
  auto report = verify_existing_package(package);
  if (!report) return std::unexpected(std::move(report.error()));
  const std::uint64_t carriers = report->carriers.size();
  return RecheckReport{std::move(*report), carriers};
}

}  // namespace kestry
