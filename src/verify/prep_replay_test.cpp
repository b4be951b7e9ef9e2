#include "verify/prep_replay.h"

#include "base/shell_word.h"
#include "base/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A none package with ground masks, made from a site folder's export with its raw capture.
Manifest site_manifest(const fs::path& site) {
  Manifest m;
  RunOptionsSection& r = m.run_options;
  r.images = "none";
  r.masks = "ground";
  r.surface = "package";
  r.targets = {"metashape", "gis", "pix4d"};
  r.crs = "auto";
  r.theta_max = "auto";
  r.turn_max_deg_per_s = 39.0;
  r.derive_pinhole = "none";
  r.datum = "as-written";
  r.altitude = "ellipsoidal";
  r.raw_dir = site / "raw";
  m.masks.emplace();
  m.masks->ground.emplace();
  m.masks->ground->margin_deg = 15.0;
  m.export_.absolute_path = site / "export";
  m.export_.path_from_package = "../export";
  m.export_.raw_path_from_package = "../raw";
  m.export_.project_name = "SITE_0315";
  m.height.geoid_applied.emplace();
  m.height.geoid_applied->separation_m = -32.5;
  m.carriers.push_back(
      CarrierRecord{.carrier = "pix4d cameras", .files = {"packages/pix4d/ZO7_SN123_C1.cam"}});
  m.export_.sha256_of_every_file_read = {{site / "export" / "Camera1" / "a.PosC", "00"},
                                         {site / "raw" / "GPS" / "Rtk" / "rtk.gga", "11"},
                                         {site / "raw" / "INFO" / "info.json", "22"}};
  return m;
}

TEST(PrepReplay, TheRawCaptureIsReadWhereItLiesNow) {
  struct Case {
    std::string what;
    bool at_recorded;  // the recorded raw capture still holds rtk.gga
    bool beside;       // the moved site's raw capture holds rtk.gga
    bool beside_empty_folder;
    std::string raw;  // "beside", "recorded" or "" for none
  };
  const std::vector<Case> cases = {
      {"copied whole, the original kept", true, true, false, "beside"},
      {"moved whole", false, true, false, "beside"},
      {"the package copied alone", true, false, false, "recorded"},
      {"an empty folder beside, the original kept", true, false, true, "recorded"},
      {"at neither place", false, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestFolder folder("prep-replay");
    const fs::path site = folder / "site";
    const fs::path moved = folder / "moved site";
    const Manifest manifest = site_manifest(site);
    fs::create_directories(moved / "package");
    if (c.at_recorded) folder.write("site/raw/GPS/Rtk/rtk.gga", "$GPGGA\n");
    if (c.beside) folder.write("moved site/raw/GPS/Rtk/rtk.gga", "$GPGGA\n");
    if (c.beside_empty_folder) fs::create_directories(moved / "raw");
    const OfferedRun replay = replay_prep(manifest, moved / "export", moved / "package");
    const std::string raw = c.raw == "beside"     ? (moved / "raw").string()
                            : c.raw == "recorded" ? (site / "raw").string()
                                                  : std::string();
    std::vector<std::string> words = {"kestry",
                                      "prep",
                                      (moved / "export").string(),
                                      "--out",
                                      (moved / "package").string(),
                                      "--for",
                                      "metashape,gis,pix4d",
                                      "--images",
                                      "none",
                                      "--masks",
                                      "ground",
                                      "--ground-margin",
                                      "15.0",
                                      "--alt",
                                      "ellipsoidal"};
    // At neither place the command asks for it as RAW, which a run refuses until it is named:
    // left out, the run would make another package.
    words.push_back("--raw");
    words.push_back(raw.empty() ? "RAW" : raw);
    EXPECT_EQ(replay.words, words);
    EXPECT_TRUE(replay.not_replayed.empty());
    if (raw.empty()) {
      ASSERT_EQ(replay.placeholders.size(), 1u);
      EXPECT_EQ(replay.placeholders[0].word, "RAW");
      EXPECT_EQ(replay.placeholders[0].stands_for,
                std::string() +
                    "RAW stands for the folder of the raw capture the first run read with --raw "
                    "at " +
                    (site / "raw").string() + ", which is not there nor beside the package at " +
                    (moved / "raw").string() +
                    ": name the folder that holds it now in its place; a run without --raw would "
                    "make another package: its heights would be ellipsoidal where this package's "
                    "are orthometric, 32.500 m lower than this package's: the first run took off "
                    "them the -32.500 m geoid separation of the raw capture's rtk.gga; and the "
                    "Pix4D camera files, named after the device's serial in the raw capture's "
                    "info.json, would take the export's project name instead: "
                    "packages/pix4d/ZO7_SN123_C1.cam would be ZO7_SITE_0315_C1.cam");
      EXPECT_EQ(replay.options.raw_dir, fs::path("RAW"));
    } else {
      EXPECT_TRUE(replay.placeholders.empty());
      EXPECT_EQ(replay.options.raw_dir, fs::path(raw));
    }
    EXPECT_EQ(replay.options.export_dir, moved / "export");
    EXPECT_EQ(replay.options.out_dir, moved / "package");
    EXPECT_FALSE(replay.fresh_out);
  }
}

// A package that lies where its run wrote it reaches its raw capture beside it by the recorded
// path: RAW names that folder once, reached either way.
TEST(PrepReplay, RawNamesThePlaceBesideOnlyWhereItIsAnother) {
  testing::TestFolder folder("prep-replay-raw-once");
  const fs::path site = folder / "site";
  fs::create_directories(site / "package");
  fs::create_directories(folder / "moved site" / "package");
  fs::create_symlink(site, folder / "link to site");
  const Manifest manifest = site_manifest(site);
  struct Case {
    std::string what;
    fs::path package;
    std::string says;
  };
  const Case cases[] = {
      {"where it was written", site / "package", "which is not there: name the folder"},
      {"through a link to its site folder",
       folder / "link to site" / "package",
       "which is not there: name the folder"},
      {"moved alone",
       folder / "moved site" / "package",
       "which is not there nor beside the package at " + (folder / "moved site" / "raw").string() +
           ": name the folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OfferedRun replay = replay_prep(manifest, site / "export", c.package);
    ASSERT_EQ(replay.placeholders.size(), 1u);
    EXPECT_TRUE(replay.placeholders[0].stands_for.starts_with(
        "RAW stands for the folder of the raw capture the first run read with --raw at " +
        (site / "raw").string() + ", " + c.says))
        << replay.placeholders[0].stands_for;
  }
}

// The words a POSIX shell reads from `command`, each as its bytes: the shell prints each
// argument it is given followed by a NUL.
std::vector<std::string> words_through_sh(const std::string& command, const fs::path& scratch) {
  const fs::path script = scratch / "words.sh";
  const fs::path out = scratch / "words.out";
  {
    std::string text = "kestry() { printf '%s\\0' kestry \"$@\"; }\n" + command + "\n";
    FILE* f = std::fopen(script.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const std::string run = "/bin/sh '" + script.string() + "' > '" + out.string() + "'";
  EXPECT_EQ(std::system(run.c_str()), 0);
  std::vector<std::string> words;
  std::string bytes;
  if (FILE* f = std::fopen(out.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\0', at);
    words.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// Folder names a shown path spells otherwise than the folder is named: the command names the
// folders by their own bytes, and a shell reads the very words back.
TEST(PrepReplay, TheCommandNamesEachFolderByItsOwnBytes) {
  for (const std::string& name : {std::string("tab\there"),
                                  std::string("line\nbreak"),
                                  std::string("latin1 \xe9t\xe9"),
                                  std::string("it's $HOME \"quoted\" `x`")}) {
    SCOPED_TRACE(name);
    testing::TestFolder folder("prep-replay-bytes");
    const fs::path site = folder / name;
    Manifest manifest = site_manifest(folder / "first site");
    manifest.run_options.raw_dir.reset();
    fs::create_directories(site / "package");
    const OfferedRun replay = replay_prep(manifest, site / "export", site / "package");
    ASSERT_GE(replay.words.size(), 5u);
    EXPECT_EQ(replay.words[2], (site / "export").native());
    EXPECT_EQ(replay.words[4], (site / "package").native());
    EXPECT_EQ(words_through_sh(replay.command(), folder.path()), replay.words);
    // The line that offers the command stays one line.
    EXPECT_EQ(replay.command().find_first_of("\n\t"), std::string::npos) << replay.command();
  }
  // Bytes printf's format would read otherwise, in a word written through it.
  testing::TestFolder folder("prep-replay-format");
  OfferedRun odd;
  odd.words = {
      "kestry", "prep", "-lead\ttab", "a%d\\c'q\x7f\nx", "tail\n", "q\"`$(x)`;)\tz \xc3\xa9"};
  EXPECT_EQ(words_through_sh(odd.command(), folder.path()), odd.words);
}

// Ground masks whose margin the manifest does not record are asked for as DEGREES, which the
// run refuses until it is replaced; ground masks the first run laid out none of take the
// default, which changes nothing, and say nothing.
TEST(PrepReplay, AGroundMarginNotRecordedIsAskedFor) {
  testing::TestFolder folder("prep-replay-margin");
  const fs::path site = folder / "site";
  Manifest unknown = site_manifest(site);
  unknown.run_options.raw_dir.reset();
  unknown.masks.reset();
  const OfferedRun asked = replay_prep(unknown, site / "export", site / "package");
  const auto margin = std::find(asked.words.begin(), asked.words.end(), "--ground-margin");
  ASSERT_NE(margin, asked.words.end());
  ASSERT_NE(std::next(margin), asked.words.end());
  EXPECT_EQ(*std::next(margin), "DEGREES");
  EXPECT_TRUE(asked.not_replayed.empty());
  const std::vector<Placeholder> degrees = {Placeholder{
      "DEGREES",
      "DEGREES stands for the margin of the first run's ground masks, in degrees, which its "
      "manifest does not record: put that margin in its place"}};
  EXPECT_EQ(asked.placeholders, degrees);

  Manifest none_laid_out = unknown;
  none_laid_out.masks.emplace();
  none_laid_out.masks->policy = "ground";
  const OfferedRun taken = replay_prep(none_laid_out, site / "export", site / "package");
  const auto default_margin = std::find(taken.words.begin(), taken.words.end(), "--ground-margin");
  ASSERT_NE(default_margin, taken.words.end());
  EXPECT_EQ(*std::next(default_margin), "15.0");
  EXPECT_TRUE(taken.placeholders.empty());
}

// An export the user has to name is asked for as EXPORT, said as what it stands for, as every
// other placeholder is; and a package whose folder holds a file changed since its run is made
// into a fresh folder beside it, named in the command.
TEST(PrepReplay, EveryPlaceholderIsSaidAndAFreshFolderIsNamed) {
  testing::TestFolder folder("prep-replay-export");
  const fs::path site = folder / "site";
  Manifest manifest = site_manifest(site);
  manifest.run_options.raw_dir.reset();
  fs::create_directories(folder / "moved" / "package");
  fs::create_directories(folder / "moved" / "package-again");
  const OfferedRun asked = replay_prep(manifest, "EXPORT", folder / "moved" / "package");
  ASSERT_GE(asked.words.size(), 5u);
  EXPECT_EQ(asked.words[2], "EXPORT");
  ASSERT_EQ(asked.placeholders.size(), 1u);
  EXPECT_EQ(asked.placeholders[0].word, "EXPORT");
  EXPECT_EQ(asked.placeholders[0].stands_for,
            "EXPORT stands for the folder of the export this package was made from, as the "
            "first run read it at " +
                (site / "export").string() + ", which is not there nor beside the package at " +
                (folder / "moved" / "export").string() +
                ": name the folder that holds it now in its place");

  const OfferedRun fresh = into_fresh_folder(asked, folder / "moved" / "package");
  EXPECT_TRUE(fresh.fresh_out);
  // "package-again" is there already: the next free name is taken.
  EXPECT_EQ(fresh.options.out_dir, folder / "moved" / "package-again-2");
  EXPECT_EQ(fresh.words[4], (folder / "moved" / "package-again-2").native());
  EXPECT_EQ(std::vector<std::string>(fresh.words.begin() + 5, fresh.words.end()),
            std::vector<std::string>(asked.words.begin() + 5, asked.words.end()));
}

// The order a way on is said in is the order it is followed in: the first run's command only
// after what it reads is put back, and the export taken as it is now only as the other choice
// to putting it back; a copy names each file, its source and where it goes.
TEST(WayOnText, StepsAreSaidInTheOrderTheyAreFollowed) {
  OfferedRun run;
  run.words = {"kestry", "prep", "/s/export", "--out", "/s/package", "--images", "none"};
  run.options.out_dir = "/s/package";
  OfferedRun fresh = run;
  fresh.words[4] = "/s/package-again";
  fresh.options.out_dir = "/s/package-again";
  fresh.fresh_out = true;
  OfferedRun now = run;
  now.as_it_is_now = true;
  now.placeholders = {Placeholder{"RAW", "RAW stands for the raw capture"}};
  const std::string cmd = "kestry prep /s/export --out /s/package --images none";
  struct Case {
    std::string what;
    WayOn way;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"a copy from the original, no run",
       WayOn{{CopyStep{"/s/raw", "/c/raw", {"GPS/Rtk/rtk.gga", "INFO/info.json"}}}, {}, {}, ""},
       "copy GPS/Rtk/rtk.gga and INFO/info.json from /s/raw to /c/raw"},
      {"a whole folder copied",
       WayOn{{CopyStep{"/s/export/Camera1", "/c/export/Camera1", {}}}, {}, {}, ""},
       "copy /s/export/Camera1 again to /c/export/Camera1"},
      {"the first run's command after a put back",
       WayOn{{}, {"GPS/Rtk/rtk.gga in /s/raw as the run read it"}, run, ""},
       "first put back GPS/Rtk/rtk.gga in /s/raw as the run read it, then run kestry prep again "
       "with the first run's options, into this package's folder: " +
           cmd},
      {"the first run's command for a case",
       WayOn{{}, {}, fresh, "where that copy is gone"},
       "where that copy is gone, run kestry prep again with the first run's options, into a "
       "fresh folder, /s/package-again: kestry prep /s/export --out /s/package-again --images "
       "none"},
      {"the export as it is now, the other choice",
       WayOn{{},
             {"the export as the run read it"},
             now,
             "if /s/export is that export changed on purpose"},
       "put back the export as the run read it, or, if /s/export is that export changed on "
       "purpose, run kestry prep again on it as it is now, into this package's folder: " +
           cmd + "; RAW stands for the raw capture"},
      {"a package file put back, or the run instead",
       WayOn{{}, {}, fresh, "where that file is lost", {"the file the run wrote"}},
       "put back the file the run wrote, or, where that file is lost, run kestry prep again "
       "with the first run's options, into a fresh folder, /s/package-again: kestry prep "
       "/s/export --out /s/package-again --images none"},
      {"the run instead comes after what it needs first",
       WayOn{{CopyStep{"/s/raw", "/c/raw", {"GPS/Rtk/rtk.gga"}}},
             {},
             run,
             "where that file is lost",
             {"the file the run wrote"}},
       "put back the file the run wrote, or, where that file is lost, first copy GPS/Rtk/rtk.gga "
       "from /s/raw to /c/raw, then run kestry prep again with the first run's options, into "
       "this package's folder: " +
           cmd},
      {"a package file put back where no run can be offered",
       WayOn{{}, {}, std::nullopt, "", {"the file the run wrote"}},
       "put back the file the run wrote"},
      {"a put-back command, each path one word of it as the shell reads it",
       WayOn{{},
             {},
             std::nullopt,
             "",
             {},
             {PutBackCommand{
                 "the image",
                 {"ln", "-f", "/s/Field Day 3/images/C1_1.jpg", "/s/$x;y/Camera1/1.jpg"}}}},
       "put back the image (ln -f '/s/Field Day 3/images/C1_1.jpg' '/s/$x;y/Camera1/1.jpg')"},
      {"a put-back command before the first run's command",
       WayOn{{},
             {"Camera1/2.jpg in /s/export as the run read it"},
             run,
             "",
             {},
             {PutBackCommand{"the image", {"cp", "/s/a", "/s/b"}}}},
       "first put back Camera1/2.jpg in /s/export as the run read it, and put back the image "
       "(cp /s/a /s/b), then run kestry prep again with the first run's options, into this "
       "package's folder: " +
           cmd},
      {"put-back commands said together, one to a line below",
       WayOn{{},
             {},
             std::nullopt,
             "",
             {},
             {PutBackCommand{"C1_1.jpg", {"ln", "-f", "/s/export/Camera1/1.jpg", "/s/p/C1_1.jpg"}},
              PutBackCommand{"C1_2.jpg", {"ln", "-f", "/s/e x/Camera1/2.jpg", "/s/p/C1_2.jpg"}}},
             "each photo as its hard link"},
       "put back each photo as its hard link, by the 2 commands below, one to a line\n"
       "    ln -f /s/export/Camera1/1.jpg /s/p/C1_1.jpg\n"
       "    ln -f '/s/e x/Camera1/2.jpg' /s/p/C1_2.jpg"},
      {"a run on it as it is now that would fail, not offered",
       WayOn{.put_back = {"the export as the run read it"},
             .no_run = "kestry prep refuses the export as it is now"},
       "put back the export as the run read it; no run on it as it is now is offered: kestry "
       "prep refuses the export as it is now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(way_on_text(c.way), c.said);
    EXPECT_EQ(finding_text("x: found", c.way), "x: found; " + c.said);
  }
  EXPECT_EQ(finding_text("x: found", WayOn{}), "x: found");
}

// The one list of what the first run read that is not as it read it: each file is listed once
// for its folder, beside the others of that folder and place, and a folder listed whole takes
// no file of it; the way on copies what a place still holds and puts back the rest.
TEST(PrepReplay, EachFileNotAsReadIsListedOnceAndMendedFromWhereItIsIntact) {
  std::vector<CopyDiffers> list;
  add_not_as_read(list, "/c/export", "Camera1/1.jpg", fs::path("/s/export"));
  add_not_as_read(list, "/c/export", "Camera1/2.jpg", std::nullopt);
  add_not_as_read(list, "/c/export", "Camera1/3.jpg", fs::path("/s/export"));
  add_not_as_read(list, "/c/export", "Camera1/1.jpg", std::nullopt);
  list.push_back(CopyDiffers{"/c/raw", std::nullopt, {}});
  add_not_as_read(list, "/c/raw", "GPS/Rtk/rtk.gga", std::nullopt);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].files, (std::vector<fs::path>{"Camera1/1.jpg", "Camera1/3.jpg"}));
  EXPECT_EQ(list[1].files, (std::vector<fs::path>{"Camera1/2.jpg"}));
  EXPECT_TRUE(list[2].files.empty());
  WayOn way;
  mend_copies_first(way, list);
  EXPECT_EQ(way_on_text(way),
            "copy Camera1/1.jpg and Camera1/3.jpg from /s/export to /c/export, and put back "
            "Camera1/2.jpg in /c/export as the run read it, and put back the files of /c/raw as "
            "the run read them");
}

// A put-back step's command reads back in a POSIX shell as its words: a path with a blank, a '$'
// or a ';' stays one word of it, and nothing in it runs.
TEST(PrepReplay, APutBackCommandReadsBackAsItsWords) {
  const PutBackCommand step{"the image",
                            {"ln", "-f", "/p/Field Day/images/C1_1.jpg", "/e/$x;y/1.jpg"}};
  EXPECT_EQ(step.command(), "ln -f '/p/Field Day/images/C1_1.jpg' '/e/$x;y/1.jpg'");
  EXPECT_EQ(split_shell_words(step.command()), step.words);
}

}  // namespace
}  // namespace kestry
