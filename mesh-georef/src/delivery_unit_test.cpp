/*
 * Tests how a unit name is read from .cpr text, how the delivery unit is chosen and which
 * directory entries count as .cpr files. Workspaces are written into a temporary folder, and a
 * recording sink keeps the UNIT lines. Those lines matter as much as the returned unit, since
 * metre is both a real answer and the fallback.
 */
#include "delivery_unit.h"

#include "base/utf8.h"
#include "georef_test_support.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mesh_georef {
namespace {

using kestry::GridUnit;
using testing::RecordingSink;
using testing::TestFolder;

// The unit goes in without escaping or trimming, so a test controls the exact characters between
// the quotes.
std::string workspace(std::string_view unit) {
  return fmt::format(
      "<?xml version=\"1.0\"?>\n<CoPreWorkspace version=\"2\" unit=\"{}\">\n"
      "</CoPreWorkspace>\n",
      unit);
}

TEST(CprUnit, NamesAndAttribute) {
  struct Row {
    std::string_view name;
    std::optional<GridUnit> unit;
  };
  const Row rows[] = {
      {"Meter", GridUnit::Metre},
      {"Metres", GridUnit::Metre},
      {" Metres ", GridUnit::Metre},
      {"\tMeters\n", GridUnit::Metre},
      {"metres", std::nullopt},
      {"US Survey Feet", GridUnit::UsSurveyFoot},
      {"Feet(US Survey)", GridUnit::UsSurveyFoot},
      {"International Feet", GridUnit::InternationalFoot},
      {"Feet(International)", GridUnit::InternationalFoot},
      {"Feet", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_cpr_unit_name(row.name), row.unit);
  }
  // Extraction keeps the spaces; trimming happens later, in parse_cpr_unit_name.
  EXPECT_EQ(cpr_unit_of_text(workspace(" Metres ")), " Metres ");
  // The attribute is searched anywhere after the element's start.
  EXPECT_EQ(cpr_unit_of_text("<CoPreWorkspace a=\"1\"><Job unit=\"Feet(US Survey)\"/>"),
            "Feet(US Survey)");
  EXPECT_EQ(cpr_unit_of_text("<Job unit=\"Metres\"/><CoPreWorkspace>"), std::nullopt);
  EXPECT_EQ(cpr_unit_of_text("<CoPreWorkspace unit=\"Metres"), std::nullopt);
  // The search needs "=" right after "unit", so "units" does not match.
  EXPECT_EQ(cpr_unit_of_text("<CoPreWorkspace units=\"Metres\">"), std::nullopt);
  EXPECT_EQ(cpr_unit_of_text("<CoPreWorkspace unit=\"&amp;\">"), "&amp;");
}

// The steps share one folder tree and one sink, so their order matters: each file written stays
// for the later calls, and the lines are compared at the end in call order.
TEST(DeliveryUnit, ResolvesFromAssertionCprOrDefault) {
  TestFolder folder;
  // The search covers export, e, d, c and b. All of these lie inside the test folder, so files
  // elsewhere on the machine cannot affect the result.
  const auto exp = folder.mkdir("a/b/c/d/e/export");
  RecordingSink sink;

  // Nothing anywhere: metre by default.
  EXPECT_EQ(resolve_delivery_unit(std::nullopt, std::nullopt, exp, sink), GridUnit::Metre);
  // Five folders above the export is beyond the search.
  folder.write("a/job.cpr", workspace("Feet(US Survey)"));
  EXPECT_EQ(resolve_delivery_unit(std::nullopt, std::nullopt, exp, sink), GridUnit::Metre);
  // Four folders above is found.
  const auto cpr = folder.write("a/b/job.CPR", workspace("Feet(US Survey)"));
  EXPECT_EQ(resolve_delivery_unit(std::nullopt, std::nullopt, exp, sink), GridUnit::UsSurveyFoot);
  // The first in path order of one folder, ".cpr" alone is no workspace.
  folder.write("a/b/c/d/e/B.cpr", workspace("metres"));
  // 'B' (66) sorts before 'a' (97), so B.cpr is chosen. Its lowercase "metres" is not a known
  // name, and the result is the metre fallback, with no second try at a.cpr.
  folder.write("a/b/c/d/e/a.cpr", workspace("Metres"));
  // '.' (46) would sort ahead of both, so if this file counted it would be chosen and the recorded
  // line would differ.
  folder.write("a/b/c/d/e/.cpr", workspace("Metres"));
  EXPECT_EQ(resolve_delivery_unit(std::nullopt, std::nullopt, exp, sink), GridUnit::Metre);
  // An assertion wins and reads nothing; a given path is read instead of searching.
  EXPECT_EQ(resolve_delivery_unit(GridUnit::InternationalFoot, std::nullopt, exp, sink),
            GridUnit::InternationalFoot);
  // The given path is four folders up, yet it wins over the nearer files in e.
  EXPECT_EQ(resolve_delivery_unit(std::nullopt, cpr, exp, sink), GridUnit::UsSurveyFoot);
  // A workspace without the attribute reads as no workspace.
  const auto bare = folder.write("bare.cpr", "<CoPreWorkspace version=\"2\"/>");
  // B.cpr is still within reach of the search, but a given file without a unit does not start one;
  // the line is the same as when no .cpr exists.
  EXPECT_EQ(resolve_delivery_unit(std::nullopt, bare, exp, sink), GridUnit::Metre);

  const std::string shown = kestry::display_path(folder.path());
  const std::vector<std::string> expected = {
      "\nUNIT  metre (default). No .cpr above the export and nothing asserted, so nothing states "
      "the job's delivery unit.",
      "\nUNIT  metre (default). No .cpr above the export and nothing asserted, so nothing states "
      "the job's delivery unit.",
      "\nUNIT  US survey foot (from " + shown + "/a/b/job.CPR unit=\"Feet(US Survey)\")",
      "\nUNIT  metre (default). " + shown +
          "/a/b/c/d/e/B.cpr says unit=\"metres\", which this tool does not write; choose one "
          "instead.",
      "\nUNIT  international foot (asserted)",
      "\nUNIT  US survey foot (from " + shown + "/a/b/job.CPR unit=\"Feet(US Survey)\")",
      "\nUNIT  metre (default). No .cpr above the export and nothing asserted, so nothing states "
      "the job's delivery unit.",
  };
  // One line for each of the seven calls. This comparison tells apart the metre results that the
  // checks above cannot.
  EXPECT_EQ(sink.lines, expected);
}

TEST(DeliveryUnit, ListingYieldsCprEntriesOnly) {
  TestFolder folder;
  folder.write("x.cpr", "");
  folder.write("y.Cpr", "");
  folder.write("z.cpr.bak", "");
  folder.write(".cpr", "");
  // A directory is yielded too, because only the extension is looked at and not the kind of entry.
  folder.mkdir("w.cpr");
  std::filesystem::directory_iterator listing(folder.path());
  std::vector<std::string> names;
  while (auto next = find_cpr_files(listing)) names.push_back(next->filename().string());
  // Listing order is unspecified, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"w.cpr", "x.cpr", "y.Cpr"}));
}

}  // namespace
}  // namespace mesh_georef
