#include "recheck_engine.h"

namespace kestry {

Result<RecheckReport> verify_finished_package(const std::filesystem::path&) {
  // Once the verification module has it, this is
  //   verify_existing_package(package), with carriers_reread = report.carriers.size().
  return fail(ToolError::NotImplemented{
      "the re-check of a finished package is not built yet in this version"});
}

}  // namespace kestry
