/*
 * Checks the settings file's exact text, the rules for reading it, and loading and saving on a
 * real disk. The text tests call serialize_settings and settings_from_text directly with a path
 * that is only quoted in messages. The disk tests point APPDATA at a temporary folder, load to
 * obtain a store, save through that store and then inspect the files left behind. Error texts are
 * mostly compared in full, so a changed wording in the code under test shows up here.
 */
#include "app/settings.h"

#include "base/test_support.h"
#include "runner/gui_test_support.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestry {
namespace {

using testing::env_of;
using testing::file_text;
using testing::TestFolder;

// The complete file for default settings in an environment without variables. The comparison is by
// byte, so a change to a default, to the member order or to the indentation has to be made here as
// well. There is no kept_out member because the defaults hold none.
constexpr std::string_view DEFAULT_FILE = R"({
  "first_run_seen": false,
  "last_mode": "",
  "theme": "system",
  "theme_seen": "system",
  "prep": {
    "export_dir": "",
    "out_dir": "",
    "raw_dir": "",
    "use_raw": false,
    "images": "in-place",
    "targets": [
      "3dsurvey"
    ],
    "surface": "package",
    "masks": "rim",
    "ground_margin": "",
    "crs": "auto",
    "alt": "orthometric",
    "theta_max": "auto",
    "turn_max": "39",
    "threads": "",
    "out_is_default": true
  },
  "ortho": {
    "in_dir": "",
    "out_dir": "",
    "out_is_default": true,
    "name": "ortho",
    "gsd_cm": "1",
    "zcut": "",
    "epsg": "",
    "coordinates": "AsScanned",
    "gnss": "",
    "bbox": [
      "",
      "",
      "",
      ""
    ],
    "nearest": false,
    "threads": "",
    "extra": ""
  },
  "combine": {
    "in_dir": "",
    "out_dir": "",
    "out_is_default": false,
    "extra": ""
  }
})";

// Builds the expected refusal message independently of the code under test; why is the reason in
// the parentheses. It uses the plain path text, which suits the simple path in the table.
std::string not_readable(const std::filesystem::path& path, std::string_view why) {
  return path.string() + " is not readable as settings (" + std::string(why) +
         "); the defaults are in use, and the file will be kept as " + path.string() +
         ".rejected when the settings are next saved.";
}

TEST(SettingsFile, WritesTheWholeLayoutWithoutAFinalLineEnd) {
  EXPECT_EQ(serialize_settings(default_settings(env_of({}))), DEFAULT_FILE);
}

TEST(SettingsFile, RoundTripsEveryField) {
  Settings s = default_settings(env_of({}));
  s.first_run_seen = true;
  s.last_mode = "ortho";
  s.theme = ThemeChoice::Light;
  s.theme_seen = ThemeChoice::Dark;
  // Holds a backslash, quotes and a line feed, the characters JSON has to escape; the search
  // further down looks for their escaped form.
  s.prep.export_dir = "C:\\Jobs\\\"A\"\n";
  // Differs from the default list, which has one entry, so a reader that took an empty list for a
  // missing one would fail the comparison at the end.
  s.prep.targets = {};
  s.prep.use_raw = true;
  s.ortho.in_dir = "/data/Błotna 7/Model";
  s.ortho.coordinates = CoordinateMode::GroundUsFeet;
  s.ortho.bbox = {"-1", "-2", "3", "4"};
  s.ortho.nearest = true;
  s.combine.out_is_default = true;
  s.combine.extra = "--apply-origin";
  s.kept_out = KeptFolderOut{"prep", "/data/A/AUTOSOLVE", "/data/A/Kestry-photos"};
  const std::string text = serialize_settings(s);
  // Checking the end of the text fixes kept_out as the last member and shows again that nothing
  // follows the closing brace.
  EXPECT_TRUE(text.ends_with(R"(  "kept_out": {
    "job": "prep",
    "folder_in": "/data/A/AUTOSOLVE",
    "folder_out": "/data/A/Kestry-photos"
  }
})")) << text;
  // Each backslash and quote gains one backslash and the line feed becomes \n, so the file holds
  // C:\\Jobs\\\"A\"\n between its quotes.
  EXPECT_NE(text.find("\"export_dir\": \"C:\\\\Jobs\\\\\\\"A\\\"\\n\""), std::string::npos);
  EXPECT_NE(text.find("\"targets\": [],"), std::string::npos);
  const LoadedSettings back = settings_from_text(text, "/s/gui-settings.json", env_of({}));
  // The message is dereferenced only when the check fails, which is just when there is one.
  EXPECT_FALSE(back.message.has_value()) << *back.message;
  EXPECT_EQ(back.settings, s);
}

// One table for all reading rules: each row gives a file text, the settings expected from it and
// the message. Rows with a message expect the plain defaults, even where valid members stand
// before the faulty one, as first_run_seen does in the row with the number for a text.
TEST(SettingsFile, ReadingRules) {
  const EnvLookup env = env_of({});
  const std::filesystem::path path = "/home/u/.config/Kestry/gui-settings.json";
  const Settings defaults = default_settings(env);
  // Returns the defaults with one change applied, so a row names only what its text should alter
  // and the comparison still covers every other member.
  auto with = [&](auto change) {
    Settings s = defaults;
    change(s);
    return s;
  };
  struct Case {
    std::string name;
    std::string text;
    Settings expected;
    std::string message;  // empty: none
  };
  const Case cases[] = {
      {"byte-order mark",
       "\xEF\xBB\xBF{\"prep\": {\"export_dir\": \"/e\"}}",
       with([](Settings& s) { s.prep.export_dir = "/e"; }),
       ""},
      {"several byte-order marks",
       "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF{\"prep\": {\"export_dir\": \"/e\"}}\n",
       with([](Settings& s) { s.prep.export_dir = "/e"; }),
       ""},
      {"older layout: the Prep form alone",
       R"({"export_dir": "/old", "images": "copy"})",
       with([](Settings& s) {
         s.prep.export_dir = "/old";
         s.prep.images = "copy";
       }),
       ""},
      {"older layout: an object without prep ignores the other forms",
       R"({"ortho": {"in_dir": "/m"}, "theme": "dark", "first_run_seen": true})",
       defaults,
       ""},
      {"older layout as an array",
       R"(["/e", "/o"])",
       with([](Settings& s) {
         // In an array the Prep form's members go by position: the first element is export_dir,
         // the second out_dir, and the members after them keep their defaults.
         s.prep.export_dir = "/e";
         s.prep.out_dir = "/o";
       }),
       ""},
      {"convert is the Combine form's earlier name",
       R"({"prep": {}, "convert": {"in_dir": "/tiles", "out_is_default": true}})",
       with([](Settings& s) {
         // The values arrive in the combine member although the file says convert; the next save
         // writes them under combine.
         s.combine.in_dir = "/tiles";
         s.combine.out_is_default = true;
       }),
       ""},
      {"combine and convert together",
       R"({"prep": {}, "combine": {"in_dir": "/a"}, "convert": {"in_dir": "/b"}})",
       defaults,
       not_readable(path, "duplicate field `combine`")},
      {"convert before combine",
       R"({"convert": {}, "prep": {"export_dir": "/e"}, "combine": {}})",
       defaults,
       not_readable(path, "duplicate field `combine`")},
      {"themes as written",
       R"({"prep": {}, "theme": "light", "theme_seen": "dark"})",
       with([](Settings& s) {
         s.theme = ThemeChoice::Light;
         s.theme_seen = ThemeChoice::Dark;
       }),
       ""},
      {"a theme in other letter case follows the system",
       R"({"prep": {}, "theme": "Dark", "theme_seen": "LIGHT"})",
       defaults,
       ""},
      {"a theme written twice takes its later value",
       R"({"prep": {}, "theme": "dark", "theme": "light"})",
       with([](Settings& s) { s.theme = ThemeChoice::Light; }),
       ""},
      {"unknown members are skipped",
       R"({"prep": {}, "zoom": 1.5, "window": {"w": 3}})",
       defaults,
       ""},
      {"a number for a text anywhere sets the whole file aside",
       R"({"ortho": {"in_dir": "/kept?"}, "first_run_seen": true, "prep": {"export_dir": 5}})",
       defaults,
       not_readable(path, "invalid type: integer `5`, expected a string")},
      {"a text for a flag",
       R"({"prep": {}, "first_run_seen": "yes"})",
       defaults,
       not_readable(path, R"(invalid type: string "yes", expected a boolean)")},
      {"a theme that is no text",
       R"({"prep": {}, "theme": 2})",
       defaults,
       not_readable(path, "invalid type: integer `2`, expected a string")},
      {"a fault inside the Ortho form",
       R"({"prep": {}, "ortho": {"bbox": ["1"]}})",
       defaults,
       not_readable(path, "invalid length 1, expected an array of length 4")},
      {"a folder a stopped run kept",
       R"({"prep": {}, "kept_out": {"job": "ortho", "folder_in": "/m", "folder_out": "/o"}})",
       with([](Settings& s) {
         s.kept_out = KeptFolderOut{"ortho", "/m", "/o"};
       }),
       ""},
      {"a kept folder that is no record",
       R"({"prep": {}, "kept_out": "/o"})",
       defaults,
       not_readable(path, R"(invalid type: string "/o", expected struct KeptFolderOut)")},
      {"a file that stops early",
       "{\"prep\": ",
       defaults,
       not_readable(path, "EOF while parsing a value at line 1 column 9")},
      {"not JSON at all",
       "<settings/>",
       defaults,
       not_readable(path, "expected value at line 1 column 1")},
      {"not UTF-8",
       "{\"prep\": {\"export_dir\": \"\xff\"}}",
       defaults,
       path.string() + " could not be read: stream did not contain valid UTF-8"},
  };
  // Positions in the parser's messages count from 1. The text that stops early is nine characters
  // long with its final space, hence column 9 in that row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadedSettings loaded = settings_from_text(c.text, path, env);
    EXPECT_EQ(loaded.message.value_or(""), c.message);
    EXPECT_EQ(loaded.settings, c.expected);
    // A text that was refused, for whatever reason, must ask for a kept copy, and one that was
    // accepted must not.
    EXPECT_EQ(loaded.store.keep_rejected, !c.message.empty());
    EXPECT_EQ(loaded.store.path, path);
  }
}

// The file names no images value, so "copy" can only come from the environment:
// settings_from_value passes env on to the form's reader, which fills what the file leaves out.
TEST(SettingsFile, DevelopmentMachineDefaultsApplyToFormsReadFromTheFile) {
  const LoadedSettings loaded = settings_from_text(
      R"({"prep": {"export_dir": "/e"}})", "/s/gui-settings.json", env_of({{"KESTRY_DEV", ""}}));
  EXPECT_EQ(loaded.settings.prep.images, "copy");
}

TEST(SettingsFile, WhereTheFileLives) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::filesystem::path> path;
  };
  // The first row shows APPDATA winning over HOME, the third XDG_CONFIG_HOME doing so. HOME gets
  // .config added, while the other two are used as they are.
  const Case cases[] = {
      {{{"APPDATA", "/roam"}, {"HOME", "/home/u"}}, "/roam/Kestry/gui-settings.json"},
      {{{"APPDATA", ""}, {"HOME", "/home/u"}}, "/home/u/.config/Kestry/gui-settings.json"},
      {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, "/cfg/Kestry/gui-settings.json"},
      {{{"APPDATA", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.value_or("none").string());
    EXPECT_EQ(settings_path(env_of(c.env)), c.path);
  }
}

TEST(SettingsFile, LoadingFromDisk) {
  TestFolder folder("kestry-settings");
  const auto appdata = folder.path().string();
  const EnvLookup env = env_of({{"APPDATA", appdata}});
  const auto file = folder / "Kestry" / "gui-settings.json";

  // Nothing has been written yet: a missing file gives defaults and no message, but the store
  // already has the path for a first save.
  LoadedSettings first = load_settings(env);
  EXPECT_FALSE(first.message.has_value());
  EXPECT_EQ(first.settings, default_settings(env));
  EXPECT_EQ(first.store.path, file);

  folder.write("Kestry/gui-settings.json", R"({"prep": {"export_dir": "/e"}})");
  EXPECT_EQ(load_settings(env).settings.prep.export_dir, "/e");

  // A folder under the file's own name makes the read fail with something other than a missing
  // file, and that must be reported.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  const LoadedSettings folder_there = load_settings(env);
  ASSERT_TRUE(folder_there.message.has_value());
  EXPECT_TRUE(folder_there.message->starts_with(
      file.string() + " could not be read: is a folder, not a regular file"))
      << *folder_there.message;
  // The flag is for files whose bytes were read and then refused; here nothing could be read, so
  // there are no bytes to keep.
  EXPECT_FALSE(folder_there.store.keep_rejected);

  const LoadedSettings unset = load_settings(env_of({{"APPDATA", ""}}));
  EXPECT_EQ(unset.message, "APPDATA is not set, so this session's settings cannot be remembered.");
  // A copy is needed because save_settings takes the store by non-const reference and unset is
  // const.
  SettingsStore store = unset.store;
  EXPECT_EQ(testing::fault_of(save_settings(unset.settings, store)), "APPDATA is not set");
}

// Neither roaming nor Kestry exists at the start, so the save has to create two folder levels. The
// last check loads the file again to show that the written text gives back the same settings.
TEST(SettingsFile, SavingCreatesTheFolderAndLeavesNoTemporaryFile) {
  TestFolder folder("kestry-settings");
  const EnvLookup env = env_of({{"APPDATA", (folder / "roaming").string()}});
  LoadedSettings loaded = load_settings(env);
  loaded.settings.last_mode = "prep";
  ASSERT_EQ(testing::fault_of(save_settings(loaded.settings, loaded.store)), "");
  const auto file = folder / "roaming" / "Kestry" / "gui-settings.json";
  const std::string text = file_text(file);
  EXPECT_EQ(text, serialize_settings(loaded.settings));
  EXPECT_EQ(text.back(), '}');
  EXPECT_FALSE(std::filesystem::exists(folder / "roaming" / "Kestry" / "gui-settings.json.tmp"));
  EXPECT_EQ(load_settings(env).settings, loaded.settings);
}

// Bytes that are not UTF-8 have to be replaced when writing. Written as they are, they would make
// the whole file invalid, and the next start would set it aside together with last_mode and
// everything else.
TEST(SettingsFile, AFolderNameThatIsNotUtf8DoesNotCostTheOtherSettings) {
  TestFolder folder("kestry-settings");
  const EnvLookup env = env_of({{"APPDATA", (folder / "roaming").string()}});
  LoadedSettings loaded = load_settings(env);
  loaded.settings.last_mode = "prep";
  loaded.settings.prep.export_dir = "/jobs/caf\xE9/AUTOSOLVE";
  loaded.settings.prep.targets = {"gis", "odm\xFF"};
  ASSERT_EQ(testing::fault_of(save_settings(loaded.settings, loaded.store)), "");
  const LoadedSettings again = load_settings(env);
  EXPECT_FALSE(again.message.has_value()) << *again.message;
  EXPECT_EQ(again.settings.last_mode, "prep");
  // The lone byte E9 became one replacement character and the text around it is unchanged; in the
  // list below the same happens to FF, and the entry beside it stays as it was.
  EXPECT_EQ(again.settings.prep.export_dir, "/jobs/caf\uFFFD/AUTOSOLVE");
  EXPECT_EQ(again.settings.prep.targets, (std::vector<std::string>{"gis", "odm\uFFFD"}));
}

TEST(SettingsFile, SavingReplacesTheFileByRenameNotByWritingThroughIt) {
  TestFolder folder("kestry-settings");
  const EnvLookup env = env_of({{"APPDATA", folder.path().string()}});
  const auto file = folder.write("Kestry/gui-settings.json", R"({"prep": {}})");
  // A second name for the old file: a write through the file would change it too.
  std::filesystem::create_hard_link(file, folder / "old-name");
  LoadedSettings loaded = load_settings(env);
  loaded.settings.first_run_seen = true;
  ASSERT_EQ(testing::fault_of(save_settings(loaded.settings, loaded.store)), "");
  // The rename puts a new file under the settings name, so the second name still leads to the old
  // content. A direct write would have changed both.
  EXPECT_EQ(file_text(folder / "old-name"), R"({"prep": {}})");
  EXPECT_EQ(file_text(file), serialize_settings(loaded.settings));
}

TEST(SettingsFile, SavingFallsBackToWritingTheFileStraight) {
  TestFolder folder("kestry-settings");
  const EnvLookup env = env_of({{"APPDATA", folder.path().string()}});
  // A folder where the temporary file should go: it cannot be written.
  folder.mkdir("Kestry/gui-settings.json.tmp");
  LoadedSettings loaded = load_settings(env);
  loaded.settings.last_mode = "combine";
  // Opening the temporary name for writing fails on a folder, which is not a full disk, so
  // save_settings goes on to the direct write and reports success.
  ASSERT_EQ(testing::fault_of(save_settings(loaded.settings, loaded.store)), "");
  EXPECT_EQ(file_text(folder / "Kestry" / "gui-settings.json"),
            serialize_settings(loaded.settings));
  // The folder is empty, so the clean-up after the failed attempt can remove it. The next save
  // therefore finds the temporary name free.
  EXPECT_FALSE(std::filesystem::exists(folder / "Kestry" / "gui-settings.json.tmp"));

  // When neither way works, the error names the file.
  const auto file = folder / "Kestry" / "gui-settings.json";
  std::filesystem::remove(file);
  // Now a folder with content has the settings file's own name: the temporary file can be written,
  // but it cannot be renamed over the folder, and the direct write fails as well. The error
  // checked below is the one from that last write.
  folder.mkdir("Kestry/gui-settings.json/inside");
  EXPECT_EQ(testing::fault_of(save_settings(loaded.settings, loaded.store)),
            file.string() + " could not be written: Is a directory (os error 21)");
}

// A regular file stands where the parent folder should be. The error names the Kestry folder that
// was to be created, not the file in its way, and the save ends before it writes anything.
TEST(SettingsFile, FolderThatCannotBeCreated) {
  TestFolder folder("kestry-settings");
  folder.write("roaming", "a file where the folder should be");
  const EnvLookup env = env_of({{"APPDATA", (folder / "roaming").string()}});
  LoadedSettings loaded = load_settings(env);
  EXPECT_EQ(testing::fault_of(save_settings(loaded.settings, loaded.store)),
            (folder / "roaming" / "Kestry").string() +
                " could not be created: Not a directory (os error 20)");
}

TEST(SettingsFile, ARejectedFileIsKeptBesideTheNewOne) {
  TestFolder folder("kestry-settings");
  const EnvLookup env = env_of({{"APPDATA", folder.path().string()}});
  // The threads member is a text in the Prep form, so the number 8 is enough to have the file
  // refused, although it is valid JSON and export_dir is fine.
  const std::string hand_edited = R"({"prep": {"export_dir": "/jobs/a", "threads": 8}})";
  folder.write("Kestry/gui-settings.json", hand_edited);
  LoadedSettings loaded = load_settings(env);
  ASSERT_TRUE(loaded.message.has_value());
  // export_dir from the refused file must not show up in the settings.
  EXPECT_EQ(loaded.settings, default_settings(env));

  ASSERT_EQ(testing::fault_of(save_settings(loaded.settings, loaded.store)), "");
  const auto rejected = folder / "Kestry" / "gui-settings.json.rejected";
  EXPECT_EQ(file_text(rejected), hand_edited);
  EXPECT_EQ(file_text(folder / "Kestry" / "gui-settings.json"),
            serialize_settings(loaded.settings));

  // Later saves of the same session leave the kept copy alone.
  loaded.settings.first_run_seen = true;
  // Uses the same store as the first save, which cleared its flag. Were it still set, this save
  // would copy the program's own JSON over the hand-edited text.
  ASSERT_EQ(testing::fault_of(save_settings(loaded.settings, loaded.store)), "");
  EXPECT_EQ(file_text(rejected), hand_edited);

  // A file that was read normally is replaced without a copy.
  std::filesystem::remove(rejected);
  // A fresh load is needed for a fresh store: the file on disk is now the one saved above, so it
  // reads without a message and the flag starts out false.
  LoadedSettings good = load_settings(env);
  ASSERT_FALSE(good.message.has_value());
  ASSERT_EQ(testing::fault_of(save_settings(good.settings, good.store)), "");
  EXPECT_FALSE(std::filesystem::exists(rejected));
}

}  // namespace
}  // namespace kestry
