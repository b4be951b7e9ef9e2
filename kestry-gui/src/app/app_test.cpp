/*
 * Drives the App without a window, through make_app, frame_tick, set_status, may_close and
 * on_exit. The tests build services from a map of environment variables whose APPDATA points at a
 * temporary folder, so the settings are read and written there and not in the user's own. Most
 * then change a field of the App by hand, as a screen would, and call the function under test to
 * see what follows. A run is stood in for by FakeRun, which only counts the stops asked of it.
 */
#include "app/app.h"

#include "base/test_support.h"
#include "runner/gui_test_support.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::env_of;
using testing::file_text;
using testing::TestFolder;

// Leaves the texture loader empty and the later services at their defaults, so no marks are
// loaded, no title is sent and the time comes from the steady clock.
AppServices services_with(std::map<std::string, std::string> env,
                          std::optional<Theme> system_theme = std::nullopt) {
  return AppServices{env_of(std::move(env)), [system_theme] { return system_theme; }, {}};
}

// A run that yields no events, so it never ends by itself. The counter belongs to the test, which
// can read it after the App has taken ownership of the handle; it must still exist whenever a stop
// is requested or queried.
class FakeRun : public RunHandle {
 public:
  explicit FakeRun(int* stops) : stops_(stops) {}
  [[nodiscard]] std::vector<RunEvent> poll() override { return {}; }
  void request_stop() override { ++*stops_; }
  [[nodiscard]] bool stop_requested() const override { return *stops_ > 0; }
  [[nodiscard]] const std::filesystem::path& out_dir() const override { return out_dir_; }

 private:
  int* stops_;
  std::filesystem::path out_dir_;
};

TEST(App, FirstStartOpensOnTheHomeScreenWithDefaults) {
  TestFolder folder("kestry-app");
  const App app = make_app(services_with({{"APPDATA", folder.path().string()}}));
  EXPECT_EQ(app.job, Job::None);
  EXPECT_FALSE(app.home_status.has_value());
  EXPECT_FALSE(app.status.has_value());
  EXPECT_FALSE(app.run.has_value());
  // The expected defaults come from an empty environment, so this also shows that APPDATA does not
  // change them.
  EXPECT_EQ(app.settings, default_settings(env_of({})));
  // The desktop has told no theme and nothing was seen before: the fallback.
  EXPECT_EQ(app.effective_theme, DEFAULT_FALLBACK_THEME);
  EXPECT_FALSE(app.in_place_refusal.has_value());
  // Empty text and not none: the guard has already run once, on an export folder that is not
  // filled in.
  EXPECT_EQ(app.in_place_checked_export, "");
}

TEST(App, SettingsMessagesReachTheHomeScreen) {
  const App unset = make_app(services_with({{"APPDATA", ""}}));
  EXPECT_EQ(unset.home_status,
            "APPDATA is not set, so this session's settings cannot be remembered.");

  TestFolder folder("kestry-app");
  // A number where a boolean belongs: one field of the wrong type is enough to reject the whole
  // file and fall back to the defaults.
  const auto file = folder.write("Kestry/gui-settings.json", R"({"prep": {"use_raw": 1}})");
  const App rejected = make_app(services_with({{"APPDATA", folder.path().string()}}));
  EXPECT_EQ(rejected.home_status,
            file.string() +
                " is not readable as settings (invalid type: integer `1`, expected a boolean); the "
                "defaults are in use, and the file will be kept as " +
                file.string() + ".rejected when the settings are next saved.");
  EXPECT_TRUE(rejected.settings_store.keep_rejected);
}

TEST(App, ThemeInForce) {
  struct Case {
    std::string name;
    std::string file;
    std::optional<Theme> system;
    Theme at_start;
  };
  // The cases set out the precedence: a theme the user chose beats the desktop's, the desktop's
  // beats the one seen last, and the one seen last counts only while the desktop is silent.
  const Case cases[] = {
      {"dark chosen, light desktop", R"({"prep": {}, "theme": "dark"})", Theme::Light, Theme::Dark},
      {"light chosen, dark desktop",
       R"({"prep": {}, "theme": "light"})",
       Theme::Dark,
       Theme::Light},
      {"system, dark seen, desktop silent",
       R"({"prep": {}, "theme": "system", "theme_seen": "dark"})",
       std::nullopt,
       Theme::Dark},
      {"system, light seen, desktop silent",
       R"({"prep": {}, "theme": "system", "theme_seen": "light"})",
       std::nullopt,
       Theme::Light},
      {"system, light seen, dark desktop",
       R"({"prep": {}, "theme": "system", "theme_seen": "light"})",
       Theme::Dark,
       Theme::Dark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder("kestry-app");
    folder.write("Kestry/gui-settings.json", c.file);
    App app = make_app(services_with({{"APPDATA", folder.path().string()}}, c.system));
    EXPECT_EQ(app.effective_theme, c.at_start);
    // A tick resolves the theme afresh and must agree with make_app. It also writes theme_seen,
    // which in the first case turns to dark although the desktop is light.
    frame_tick(app);
    EXPECT_EQ(app.effective_theme, c.at_start);
    EXPECT_EQ(app.settings.theme_seen, theme_choice_of(c.at_start));
  }
}

TEST(App, FollowsTheDesktopOnceItTellsItsTheme) {
  TestFolder folder("kestry-app");
  folder.write("Kestry/gui-settings.json", R"({"prep": {}, "theme_seen": "dark"})");
  // Shared with the lambda, so the test can change the desktop's answer after the services have
  // been moved into the App.
  auto system = std::make_shared<std::optional<Theme>>();
  AppServices services{
      env_of({{"APPDATA", folder.path().string()}}), [system] { return *system; }, {}};
  App app = make_app(std::move(services));
  EXPECT_EQ(app.effective_theme, Theme::Dark);
  *system = Theme::Light;
  // The desktop's first answer replaces the remembered dark at the next tick, without a restart.
  frame_tick(app);
  EXPECT_EQ(app.effective_theme, Theme::Light);
  EXPECT_EQ(app.settings.theme_seen, ThemeChoice::Light);
  // A choice made by the user wins even though the desktop still says light.
  app.settings.theme = ThemeChoice::Dark;
  frame_tick(app);
  EXPECT_EQ(app.effective_theme, Theme::Dark);
}

TEST(App, LoadsBothMarksThroughTheWindow) {
  TestFolder folder("kestry-app");
  std::vector<std::string> names;
  AppServices services = services_with({{"APPDATA", folder.path().string()}});
  services.load_texture = [&](std::string_view name,
                              const RgbaImage& image) -> std::optional<TextureHandle> {
    // The name is added before the handle is made, so the ids follow the order of loading: 1 for
    // mark-light and 2 for mark-dark.
    names.emplace_back(name);
    // Four bytes for each pixel of a 64 by 64 mark, 16384 in all.
    EXPECT_EQ(image.pixels.size(), std::size_t{64} * 64 * 4);
    return TextureHandle{names.size(), image.width, image.height};
  };
  const App app = make_app(std::move(services));
  EXPECT_EQ(names, (std::vector<std::string>{"mark-light", "mark-dark"}));
  ASSERT_TRUE(app.logo_light && app.logo_dark);
  EXPECT_EQ(app.logo_light->id, 1U);
  EXPECT_EQ(app.logo_dark->width, 64U);

  // The two ways to get no texture: a good PNG that the window refuses, and bytes that fail to
  // decode before any loader is called.
  const auto refuse = [](std::string_view, const RgbaImage&) -> std::optional<TextureHandle> {
    return std::nullopt;
  };
  EXPECT_FALSE(load_logo_texture(refuse, "mark-light", mark_light_png()).has_value());
  const std::uint8_t not_png[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(load_logo_texture(services.load_texture, "x", not_png).has_value());
}

TEST(App, InPlaceGuardAtStartAndOnChange) {
  TestFolder folder("kestry-app");
  const auto exports = folder.mkdir("exports");
  folder.mkdir("exports/site-7/AUTOSOLVE");
  folder.mkdir("elsewhere");
  const std::string protected_export = (exports / "site-7" / "AUTOSOLVE").string();
  // The spaces around the path check that the guard works on trimmed text; the raw string is
  // closed and reopened to insert the path.
  folder.write(
      "Kestry/gui-settings.json",
      R"({"prep": {"export_dir": "  )" + protected_export + R"(  ", "images": "in-place"}})");
  // The protected folder is given with a space on each side and a trailing semicolon, and the
  // export lies two levels below it. The refusal must still come.
  App app = make_app(services_with({{"APPDATA", folder.path().string()},
                                    {"KESTRY_PROTECTED_EXPORTS", " " + exports.string() + " ;"}}));
  ASSERT_TRUE(app.in_place_refusal.has_value());
  EXPECT_TRUE(
      app.in_place_refusal->starts_with("refused: --images in-place is refused: the export "))
      << *app.in_place_refusal;
  EXPECT_EQ(app.in_place_checked_export, protected_export);
  EXPECT_EQ(app.settings.prep.images, "copy");

  // Chosen again by hand, in-place stays until the export text changes.
  app.settings.prep.images = "in-place";
  frame_tick(app);
  EXPECT_EQ(app.settings.prep.images, "in-place");
  // Another folder lifts the refusal, and the mode chosen by hand stays as it was.
  app.settings.prep.export_dir = (folder / "elsewhere").string();
  frame_tick(app);
  EXPECT_FALSE(app.in_place_refusal.has_value());
  EXPECT_EQ(app.settings.prep.images, "in-place");
  // The guard remembers only the text it last ran on, so going back to the protected folder runs
  // it again and switches the mode to copy once more.
  app.settings.prep.export_dir = protected_export;
  frame_tick(app);
  EXPECT_TRUE(app.in_place_refusal.has_value());
  EXPECT_EQ(app.settings.prep.images, "copy");
}

TEST(App, DevelopmentMachineNeverTagsInPlace) {
  TestFolder folder("kestry-app");
  // No export folder is saved here, so the refusal rests on KESTRY_DEV alone and comes even for an
  // empty path.
  folder.write("Kestry/gui-settings.json", R"({"prep": {"images": "in-place"}})");
  const App app =
      make_app(services_with({{"APPDATA", folder.path().string()}, {"KESTRY_DEV", "1"}}));
  ASSERT_TRUE(app.in_place_refusal.has_value());
  EXPECT_TRUE(app.in_place_refusal->starts_with("refused: --images in-place is refused because "))
      << *app.in_place_refusal;
  EXPECT_EQ(app.settings.prep.images, "copy");
}

TEST(App, StatusGoesToTheScreenOnShow) {
  TestFolder folder("kestry-app");
  App app = make_app(services_with({{"APPDATA", folder.path().string()}}));
  app.status = "job line";
  // A new App has no job, so the text goes to the home screen and the job's line is left alone.
  set_status(app, "for home");
  EXPECT_EQ(app.home_status, "for home");
  EXPECT_EQ(app.status, "job line");
  app.job = Job::Ortho;
  set_status(app, "for the job");
  EXPECT_EQ(app.status, "for the job");
  EXPECT_EQ(app.home_status, "for home");
}

TEST(App, CloseIsRefusedDuringARun) {
  TestFolder folder("kestry-app");
  App app = make_app(services_with({{"APPDATA", folder.path().string()}}));
  EXPECT_TRUE(may_close(app));
  int stops = 0;
  app.job = Job::Prep;
  app.run = ActiveRun{{}, std::make_unique<FakeRun>(&stops)};
  EXPECT_FALSE(may_close(app));
  EXPECT_EQ(app.status, "Stop or finish the current job before closing Kestry.");
  // Refusing to close must not stop the run; that is left to on_exit or to the user.
  EXPECT_EQ(stops, 0);
  // The run goes on while the home screen is on show, so the same refusal has to appear there
  // instead.
  app.job = Job::None;
  EXPECT_FALSE(may_close(app));
  EXPECT_EQ(app.home_status, "Stop or finish the current job before closing Kestry.");
}

TEST(App, ExitAsksARunToStopAndWritesTheSettings) {
  TestFolder folder("kestry-app");
  App app = make_app(services_with({{"APPDATA", folder.path().string()}}));
  app.settings.prep.export_dir = "/typed/but/not/saved";
  int stops = 0;
  app.run = ActiveRun{{}, std::make_unique<FakeRun>(&stops)};
  // The stop is only requested: the handle stays in the App, and the result says that a run was
  // still active.
  EXPECT_TRUE(on_exit(app));
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(file_text(folder / "Kestry" / "gui-settings.json"), serialize_settings(app.settings));

  // A second App on the same folder proves that the typed path survives a restart. Nothing runs or
  // is being judged, so its exit returns false.
  App idle = make_app(services_with({{"APPDATA", folder.path().string()}}));
  EXPECT_EQ(idle.settings.prep.export_dir, "/typed/but/not/saved");
  EXPECT_FALSE(on_exit(idle));

  // A judgement still being made off the window's thread, forgotten or not, holds the process's
  // end as a run's worker does: it uses what the end tears down.
  std::vector<std::function<void()>> judging;
  // This runner keeps the tasks instead of running them, so the judgement stays in progress for as
  // long as the test wants.
  idle.code_judgement = KeyedJudgement<CodeJudgement>(
      [&judging](std::function<void()> task) { judging.push_back(std::move(task)); });
  idle.code_judgement.start("code", [] { return CodeJudgement{}; }, [] {});
  // on_exit has forgotten the judgement by the time it counts, yet the task has not run and is
  // still in flight. Only after the loop below runs it does the next exit return false.
  EXPECT_TRUE(on_exit(idle));
  for (auto& task : judging) task();
  EXPECT_FALSE(on_exit(idle));

  // A write that fails does not hold the exit up.
  App unset = make_app(services_with({{"APPDATA", ""}}));
  // With APPDATA empty there is nowhere to write the settings, and the result depends only on work
  // in progress.
  EXPECT_FALSE(on_exit(unset));
}

}  // namespace
}  // namespace kestry
