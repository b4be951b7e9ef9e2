#include "runner/recheck_engine.h"

#include "base/platform.h"
#include "run/recheck_run.h"

namespace kestry {

Result<VerifyReport> verify_finished_package(const std::filesystem::path& package) {
  // The runs a way on offers are judged as they would run from the user's shell.
  return recheck_package(package, process_environment());
}

}  // namespace kestry
