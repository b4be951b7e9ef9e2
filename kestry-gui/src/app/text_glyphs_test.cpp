#include "app/text_glyphs.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

using Set = std::set<char32_t>;

TEST(TextGlyphs, KeepsTheCjkCharactersOfATextOnce) {
  const struct {
    std::string text;
    Set found;
  } cases[] = {
      {"/jobs/Проект Ελλάδα/AUTOSOLVE", {}},
      {"/jobs/测量项目", {U'测', U'量', U'项', U'目'}},
      {"現場 データ", {U'現', U'場', U'デ', U'ー', U'タ'}},
      {"측량", {U'측', U'량'}},
      {"（全角）", {U'（', U'全', U'角', U'）'}},
      // A broken sequence before an ideograph hides nothing.
      {"\xE6\xB5/\xE9\x87\x8F", {U'量'}},
      {"\xF0\x9F\x98\x80 emoji", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CjkCharacters seen;
    EXPECT_EQ(seen.note(c.text), !c.found.empty());
    EXPECT_EQ(seen.characters(), c.found);
    EXPECT_FALSE(seen.note(c.text));
  }
}

TEST(TextGlyphs, ReadsTheAppsTextsAndEveryRunLine) {
  App app;
  CjkCharacters seen;
  EXPECT_FALSE(seen.note_app(app));
  app.settings.ortho.in_dir = "/jobs/测量";
  EXPECT_TRUE(seen.note_app(app));
  EXPECT_FALSE(seen.note_app(app));
  app.out_verdict = "目 will be created.";
  app.recent_folders.push_back({"/jobs/現場", Job::Prep, true});
  EXPECT_TRUE(seen.note_app(app));
  EXPECT_EQ(seen.characters(), (Set{U'测', U'量', U'目', U'現', U'場'}));

  push_run_line(app.run_view, {"wrote /out/项", false});
  EXPECT_TRUE(seen.note_app(app));
  EXPECT_FALSE(seen.note_app(app));
  // Past the lines the window keeps, the oldest go and each new one is still read.
  for (std::size_t i = 0; i < RUN_LINES_KEPT; ++i) push_run_line(app.run_view, {"plain", false});
  EXPECT_FALSE(seen.note_app(app));
  push_run_line(app.run_view, {"区", false});
  EXPECT_TRUE(seen.note_app(app));
  // A new run whose first lines outnumber the last run's: every one of them is read.
  app.run_view = RunView{};
  push_run_line(app.run_view, {"one", false});
  EXPECT_FALSE(seen.note_app(app));
  app.run_view = RunView{};
  for (const char* line : {"first", "second", "第三"}) push_run_line(app.run_view, {line, false});
  EXPECT_TRUE(seen.note_app(app));
  EXPECT_TRUE(seen.characters().contains(U'第'));
}

}  // namespace
}  // namespace kestry
