#include "manifest/manifest_json.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(ManifestJson, Placeholder) { EXPECT_TRUE(read_manifest_json("").error().line == 1); }

}  // namespace
}  // namespace kestry
