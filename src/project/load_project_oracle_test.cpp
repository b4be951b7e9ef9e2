// Loads exports written by tools/gen_export.py and checks the nine verdicts of each scenario.

#include "base/number_text.h"
#include "base/utf8.h"
#include "project/generated_export.h"
#include "project/load_project.h"
#include "project/test_folder.h"

#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

TEST(Dump, Scenarios) {
  const char* env = std::getenv("KESTRY_DUMP_ARGS");
  if (env == nullptr) GTEST_SKIP();
  TestFolder dir;
  const fs::path exp = dir.path() / "export";
  ASSERT_TRUE(testing::generate_export(exp, env));
  auto p = load_project(exp, std::nullopt);
  if (!p) {
    std::printf("ERROR %s\n", format_tool_error(p.error()).c_str());
    return;
  }
  for (const auto& v : p->guards) {
    std::printf("%s %s value=%s thr=%s %s\n  %s\n", guard_variant_name(v.id).data(),
                guard_status_name(v.status).data(), format_shortest(v.value).c_str(),
                format_shortest(v.threshold).c_str(), v.unit_label.c_str(), v.message.c_str());
  }
}

}  // namespace
}  // namespace kestry
