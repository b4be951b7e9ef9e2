#include "runner/recheck_engine.h"

#include "verify/recheck.h"

namespace kestry {

Result<VerifyReport> verify_finished_package(const std::filesystem::path& package) {
  return verify_existing_package(package);
}

}  // namespace kestry
