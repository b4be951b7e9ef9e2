/*
 * Exercises the in-place tagging guard from raw variable text to the final message. Most cases
 * push a fake environment through read_in_place_guard_env and pass the result to
 * check_in_place_guard, so parsing and the decision are tested together. Folding acceptance and
 * error into one string lets a table row state either outcome. The text form used to compare paths
 * is also checked on its own, because the root matching rests on it.
 */
#include "tag/inplace_guard.h"

#include "base/test_support.h"
#include "tag/images_test_fixture.h"

#include <map>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

using kestry::testing::env_of;

std::string refusal(const InPlaceGuardEnv& env, ImagesMode mode, const fs::path& export_dir) {
  auto checked = check_in_place_guard(env, mode, export_dir);
  return checked ? std::string("accepted") : format_tool_error(checked.error());
}

TEST(InPlaceGuard, ReadsTheEnvironment) {
  EXPECT_FALSE(read_in_place_guard_env(env_of({})).dev);
  EXPECT_EQ(read_in_place_guard_env(env_of({{"KESTRY_DEV", ""}})).dev, "");
  // Bytes that are not UTF-8 still count as set.
  EXPECT_EQ(read_in_place_guard_env(env_of({{"KESTRY_DEV", "a\xff"}})).dev, "a\xEF\xBF\xBD");

  // The middle piece is a single space, so trimming empties it and it is dropped, leaving two
  // roots. The trailing slash of the second is not white space and stays.
  const auto env =
      read_in_place_guard_env(env_of({{"KESTRY_PROTECTED_EXPORTS", " /d/Exports ; ;\t/e/keep/ "}}));
  // A fatal assertion, since the indexing below would read past the vector if a root were missing.
  ASSERT_EQ(env.protected_roots.size(), 2u);
  EXPECT_EQ(env.protected_roots[0], "/d/Exports");
  EXPECT_EQ(env.protected_roots[1], "/e/keep/");
  // An invalid byte keeps its root instead of dropping the whole list.
  const auto odd = read_in_place_guard_env(env_of({{"KESTRY_PROTECTED_EXPORTS", "/a\xff;/b"}}));
  ASSERT_EQ(odd.protected_roots.size(), 2u);
  // native() compares the stored bytes themselves, so a lossy decode to U+FFFD while splitting
  // would fail here.
  EXPECT_EQ(odd.protected_roots[0].native(), "/a\xff");
}

TEST(InPlaceGuard, DevelopmentMachineRefusesInPlaceOnly) {
  const auto env = read_in_place_guard_env(env_of({{"KESTRY_DEV", "1"}}));
  for (ImagesMode mode : {ImagesMode::Copy, ImagesMode::Link, ImagesMode::None}) {
    EXPECT_EQ(refusal(env, mode, "/x"), "accepted");
  }
  EXPECT_EQ(
      refusal(env, ImagesMode::InPlace, "/x"),
      "refused: --images in-place is refused because KESTRY_DEV is set in this environment "
      "(KESTRY_DEV=1). In-place tagging inserts EXIF and XMP into the export's OWN JPEGs, and on "
      "a development machine the exports are the corpus this tool is measured against: a corpus "
      "export that has been tagged once makes a later consumer test pass for the wrong reason - "
      "ODM keys its camera on the EXIF Make and Model - and makes `kestry verify` compare this "
      "tool's output against its own earlier output. Use --images copy, which writes tagged "
      "copies and never opens the export for writing. Unset KESTRY_DEV on a machine where "
      "tagging the export is the point.");
}

TEST(InPlaceGuard, ProtectedRoots) {
  test::TempDir dir;
  const fs::path exports = dir.path / "Exports";
  fs::create_directories(exports / "Job1");
  fs::create_directories(dir.path / "Exports2" / "job");
  fs::create_symlink(exports, dir.path / "via-link");
  const std::string base = dir.path.string();
  struct Row {
    std::string roots;
    std::string export_dir;
    std::string shown_root;  // empty: accepted
  };
  // Matching goes by whole components: Exports2 starts with the text of Exports yet is accepted,
  // and so is the parent of a protected root. Links resolve on either side. Paths under /nowhere
  // cannot resolve and are compared as written, with case folded. In the row with three roots both
  // the second and the third cover the export, and the message names the second, the first match
  // in list order.
  const Row rows[] = {
      {base + "/Exports", base + "/Exports/Job1", base + "/Exports"},
      {base + "/Exports", base + "/Exports", base + "/Exports"},
      {base + "/EXPORTS/", base + "//exports/./job1", base + "/EXPORTS/"},
      {base + "/Exports", base + "/Exports2/job", ""},
      {base + "/Exports/Job1", base + "/Exports", ""},
      {base + "/via-link", base + "/Exports/Job1", base + "/via-link"},
      {base + "/Exports", base + "/via-link/Job1", base + "/Exports"},
      {"/nowhere/ÄRCHIV", "/nowhere/ärchiv/job", "/nowhere/ÄRCHIV"},
      {"/nowhere/İ", "/nowhere/i̇", "/nowhere/İ"},
      {"/nowhere/a;" + base + "/Exports;" + base, base + "/Exports/Job1", base + "/Exports"},
      {"relative/only", base + "/Exports", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.roots + " | " + row.export_dir);
    const auto env = read_in_place_guard_env(env_of({{"KESTRY_PROTECTED_EXPORTS", row.roots}}));
    const std::string text = refusal(env, ImagesMode::InPlace, row.export_dir);
    if (row.shown_root.empty()) {
      EXPECT_EQ(text, "accepted");
    } else {
      EXPECT_EQ(text,
                "refused: --images in-place is refused: the export " + row.export_dir +
                    " lies at or under " + row.shown_root +
                    ", which KESTRY_PROTECTED_EXPORTS names as a protected export root. In-place "
                    "tagging would write EXIF and XMP into those JPEGs, and a protected root is "
                    "one whose files other measurements depend on being exactly as the device "
                    "wrote them. Use --images copy, or take this root out of "
                    "KESTRY_PROTECTED_EXPORTS.");
    }
    // The rows refused above must still pass in copy mode under the same environment.
    EXPECT_EQ(refusal(env, ImagesMode::Copy, row.export_dir), "accepted");
  }
}

TEST(InPlaceGuard, ComparisonForm) {
  EXPECT_EQ(lower_case_full("ÄBCİx\xff"), "äbci\xCC\x87x\xEF\xBF\xBD");
  // Doubled and trailing slashes add no component and "." disappears, but ".." stays beside "a"
  // instead of cancelling it.
  EXPECT_EQ(guard_path_components("/nowhere//A/./../b/"),
            (std::vector<std::string>{"/", "nowhere", "a", "..", "b"}));
  EXPECT_EQ(guard_component_text("/"), "/");
}

}  // namespace
}  // namespace kestry
