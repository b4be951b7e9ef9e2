// Saving the settings stopped at arbitrary points and on a full disk: the file is always one
// whole save, and a full disk is reported naming the file and keeps the old settings.
#include "app/settings.h"
#include "base/fault_test_support.h"
#include "base/test_support.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::Micros;

// Two settings whose texts differ in length, so a torn mix of them shows.
Settings first_settings() {
  Settings s;
  s.prep.export_dir = "/data/export";
  s.theme = ThemeChoice::Dark;
  return s;
}

Settings second_settings() {
  Settings s;
  s.prep.export_dir = std::string(20000, 'e');
  s.ortho.in_dir = "/data/mesh";
  s.first_run_seen = true;
  return s;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SettingsFaults, KilledAnywhereTheFileIsOneWholeSave) {
  testing::TestFolder dir;
  const fs::path path = dir / "Kestry" / "gui-settings.json";
  const std::string texts[] = {serialize_settings(first_settings()),
                               serialize_settings(second_settings())};
  int killed = 0;
  for (const Micros delay : testing::kill_points(Micros(20000), 40, 36)) {
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " us");
    SettingsStore store{path, false};
    ASSERT_TRUE(save_settings(first_settings(), store));
    // The child saves the two settings in turn until it is killed.
    const auto end = testing::run_killed_after(
        [&] {
          SettingsStore own{path, false};
          for (int i = 1;; ++i) {
            (void)save_settings(i % 2 == 1 ? second_settings() : first_settings(), own);
          }
        },
        delay);
    killed += end.killed ? 1 : 0;
    const std::string now = read_text(path);
    EXPECT_TRUE(now == texts[0] || now == texts[1]) << now.size() << " bytes";
  }
  EXPECT_EQ(killed, 40);
}

// The temporary file does not fit; writing straight into the settings file would cut it to
// nothing before running out of room again, so the old settings are kept and the error names
// the file.
TEST(SettingsFaults, FullDiskNamesTheFileAndKeepsTheOldSettings) {
  testing::TestFolder dir;
  const fs::path seed = dir / "seed";
  SettingsStore seed_store{seed / "gui-settings.json", false};
  ASSERT_TRUE(save_settings(first_settings(), seed_store));
  const fs::path disk = dir / "disk";
  const fs::path path = disk / "gui-settings.json";
  const auto run = testing::run_on_small_disk(
      [&]() -> int {
        SettingsStore store{path, false};
        const auto saved = save_settings(second_settings(), store);
        if (saved) return 0;
        std::fputs(saved.error().c_str(), stdout);
        return 1;
      },
      disk,
      8192,
      seed,
      dir.path());
  if (!run.mounted) GTEST_SKIP() << "no mount namespace for a small tmpfs (needs root)";
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out,
            path.string() + " could not be written: No space left on device (os error 28)");
  EXPECT_EQ(run.after.size(), 1u) << "only the settings file, no temporary one";
  ASSERT_TRUE(run.after.contains("gui-settings.json"));
  const std::string& kept = run.after.at("gui-settings.json");
  EXPECT_TRUE(kept == serialize_settings(first_settings())) << kept.size() << " bytes";
}

}  // namespace
}  // namespace kestry
