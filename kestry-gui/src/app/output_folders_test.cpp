#include "app/output_folders.h"

#include "app/app_test_support.h"
#include "app/start_checks.h"
#include "base/fault_test_support.h"
#include "base/test_support.h"
#include "base/write_journal.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"

#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// A journal entry naming the LiDAR check points.
constexpr char CHECK_POINTS_LINE[] = "verify/las_check_points.csv\n";

// What `look` says in a child process held to permission bits as any user is: root's two
// capabilities that pass them by are dropped there. None when they could not be dropped.
std::optional<std::string> held_to_permission_bits(const std::function<std::string()>& look) {
  int said[2];
  if (::pipe(said) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(said[0]);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    bool dropped = ::syscall(SYS_capget, &header, caps) == 0;
    for (const unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      // access() checks as the real user, with the permitted set: both lose them.
      caps[0].effective &= ~(1U << cap);
      caps[0].permitted &= ~(1U << cap);
    }
    dropped = dropped && ::syscall(SYS_capset, &header, caps) == 0;
    const std::string text = dropped ? "1" + look() : "0";
    (void)!::write(said[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(said[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(said[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (text.empty() || text[0] != '1') return std::nullopt;
  return text.substr(1);
}

// A folder out this user may not write into, or not make, is said so under it and keeps Start
// grey in the window's words, before a run would refuse it in the command line's.
TEST(OutputFolders, AFolderOutThatMayNotBeWritten) {
  TestFolder root("kestry-out-denied");
  const fs::path in = root.mkdir("A/AUTOSOLVE");
  const fs::path locked = root.mkdir("locked");
  root.mkdir("free");
  fs::permissions(locked,
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                      fs::perms::group_exec);
  const std::string cannot_make =
      "Kestry cannot make this folder: the system would not let it "
      "write into " +
      locked.string() + ". Pick a folder out in a place you may write to.";
  struct Case {
    const char* what;
    fs::path out;
    int number;
    std::string text;  // under the folder out, and what every starter refuses; "" for none
  };
  const Case cases[] = {
      {"a folder that may not be written", locked, 15, std::string(OUT_NOT_WRITABLE_TEXT)},
      {"one to be made in it", locked / "package", 16, cannot_make},
      {"one to be made two deep in it", locked / "day" / "package", 16, cannot_make},
      {"an empty folder that may be written", root / "free", 6, ""},
      {"one to be made in it", root / "free" / "package", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto seen = held_to_permission_bits([&] {
      std::string text =
          fmt::format("{}\n{}",
                      screen_out_verdict(Job::Prep, in.string(), c.out.string()).number,
                      screen_out_verdict(Job::Prep, in.string(), c.out.string()).text);
      for (const Job job : {Job::Prep, Job::Ortho, Job::Combine}) {
        text += "\n" + start_out_refusal(job, in.string(), c.out.string()).value_or("");
      }
      text += "\n" + output_folder_verdict(Job::Ortho, in.string(), c.out.string()).value_or("");
      return text;
    });
    if (!seen) GTEST_SKIP() << "root cannot be held to permission bits here";
    const std::string verdict =
        c.text.empty() ? (c.number == 6 ? "Exists and is empty. Fine." : "Will be created.")
                       : c.text;
    const std::string expected =
        fmt::format("{}\n{}\n{}\n{}\n{}\n{}", c.number, verdict, c.text, c.text, c.text, c.text);
    EXPECT_EQ(*seen, expected);
  }
  fs::permissions(locked, fs::perms::owner_all);
}

// A folder out a Kestry run holds: one at work is writing into it right now; one stopped part-way
// (Ctrl-Z) writes nothing, and the line says it is stopped and how to end it, never both.
TEST(OutputFolders, AFolderHeldByAStoppedRunSaysItIsStoppedNotWriting) {
  TestFolder root;
  const fs::path held = root.mkdir("held");
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "at work");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Named as a Kestry program is, holding the folder as a run does.
      ::prctl(PR_SET_NAME, "kestry", 0, 0, 0);
      auto lock = lock_folder(held);
      const char said = lock ? 'y' : 'n';
      (void)::write(ready[1], &said, 1);
      if (stopped) ::raise(SIGSTOP);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    int status = 0;
    if (stopped) {
      ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    }
    const std::optional<std::string> text = folder_held_by_run(held);
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ASSERT_EQ(said, 'y');
    ASSERT_TRUE(text);
    const std::string who = fmt::format("A Kestry run (process {}) ", child);
    EXPECT_TRUE(text->starts_with(who)) << *text;
    EXPECT_EQ(text->find("right now") != std::string::npos, !stopped) << *text;
    EXPECT_EQ(text->find("stopped") != std::string::npos, stopped) << *text;
    if (stopped) {
      EXPECT_TRUE(text->starts_with(who + "holds this folder, stopped part-way.")) << *text;
      EXPECT_NE(text->find(fmt::format("kill -CONT {}", child)), std::string::npos) << *text;
    }
  }
}

TEST(OutputFolders, DefaultNames) {
  TestFolder root("kestry-out");
  const std::string in = (root / "A/AUTOSOLVE").string();
  root.mkdir("A/AUTOSOLVE/Camera1");
  const auto prep = [&] { return default_output_folder(Job::Prep, "  " + in + "\t"); };

  EXPECT_EQ(prep(), (root / "A/Kestry-photos").string());
  root.mkdir("A/Kestry-photos");  // present and empty: still free
  EXPECT_EQ(prep(), (root / "A/Kestry-photos").string());
  root.write("A/Kestry-photos/README.txt", "x");
  EXPECT_EQ(prep(), (root / "A/Kestry-photos-2").string());
  root.write("A/Kestry-photos-2", "a file counts as taken");
  EXPECT_EQ(prep(), (root / "A/Kestry-photos-3").string());
  for (int n = 3; n <= 98; ++n) root.write("A/Kestry-photos-" + std::to_string(n) + "/x", "x");
  EXPECT_EQ(prep(), (root / "A/Kestry-photos-99").string());
  root.write("A/Kestry-photos-99/x", "x");
  // Every name taken: the plain name, whose verdict then says it holds files.
  EXPECT_EQ(prep(), (root / "A/Kestry-photos").string());
  EXPECT_EQ(screen_out_verdict(Job::Prep, in, *prep()).number, 8);
  EXPECT_EQ(screen_out_verdict(Job::Ortho, in, *prep()).number, 7);

  EXPECT_EQ(default_output_folder(Job::Prep, " \t"), std::nullopt);
  EXPECT_EQ(default_output_folder(Job::Ortho, (root / "B/Model(1)").string()),
            (root / "B/Kestry-ortho").string());
  // Combine proposes its folder beside the Model folder, not inside it.
  EXPECT_EQ(default_output_folder(Job::Combine, (root / "B/Model(1)/OBJ/Data").string()),
            (root / "B/Kestry-mesh").string());
  EXPECT_EQ(default_output_folder(Job::Combine, "Model(1)"), "Kestry-mesh");
}

TEST(OutputFolders, ModelFolderOf) {
  struct Case {
    Job job;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {Job::Combine, "/j/Model(1)/OBJ/Data", "/j/Model(1)"},
      {Job::Combine, "/j/Model(1)/obj/DATA/", "/j/Model(1)"},
      {Job::Combine, "/j/Model(1)/OBJ", "/j/Model(1)"},
      {Job::Combine, "/j/Model(1)/Data", "/j/Model(1)/Data"},
      {Job::Combine, "/j/Model(1)", "/j/Model(1)"},
      {Job::Combine, "/OBJ", "/"},
      {Job::Combine, "/j/OBJ\xff/Data", "/j/OBJ\xff/Data"},  // not valid text: no match
      {Job::Ortho, "/j/Model(1)/OBJ/Data", "/j/Model(1)/OBJ/Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(model_folder_of(c.job, c.path).native(), c.expected);
  }
}

TEST(OutputFolders, PathTexts) {
  EXPECT_EQ(short_path_text("/jobs/A/AUTOSOLVE/"), "A/AUTOSOLVE");
  EXPECT_EQ(short_path_text("/data"), "/data");
  EXPECT_EQ(short_path_text("AUTOSOLVE"), "AUTOSOLVE");
  EXPECT_EQ(short_path_text("/jobs/A\xff/x"), "A\xEF\xBF\xBD/x");
  EXPECT_EQ(short_path_text("../x"), "../x");
  EXPECT_EQ(last_component_text("/jobs/Model(2)/"), "Model(2)");
  EXPECT_EQ(last_component_text("/jobs/.."), "/jobs/..");
  EXPECT_EQ(last_component_text("/"), "/");
}

TEST(OutputFolders, ScreenVerdictsInOrder) {
  TestFolder root("kestry-out");
  root.mkdir("job/export/Camera1");
  root.mkdir("job/empty");
  root.write("job/full/a.txt", "x");
  root.write("job/file", "x");
  root.mkdir("job/my mesh");
  // Folders made ahead, with nothing in them yet: no file that a run could write over.
  root.mkdir("job/folders/a/b");
  root.mkdir("job/folders/c");
  root.write("job/deep/a/b/c.txt", "x");
  root.write("job/stopped/kestry-gui.log", "a run stopped before it wrote\n");
  root.write("job/stopped-deep/masks/kestry-gui.log", "x");
  root.mkdir("job/linked");
  fs::create_directory_symlink(root / "job/empty", root / "job/linked/to");
  const std::string in = (root / "job/export").string();
  struct Case {
    Job job;
    std::string in;
    std::string out;
    int expected;
  };
  const Case cases[] = {
      {Job::Prep, in, "  ", 1},
      {Job::Prep, in, in, 2},
      {Job::Prep, in, in + "/out", 2},
      {Job::Prep, in, (root / "job/export/../export/out").string(), 2},
      {Job::Combine, in, (root / "job/my mesh").string(), 3},
      {Job::Combine, in, (root / "job/new\u00a0mesh").string(), 3},
      {Job::Ortho, in, (root / "job/my mesh").string(), 6},
      {Job::Prep, in, (root / "job/new").string(), 4},
      {Job::Prep, in, (root / "job/file").string(), 5},
      {Job::Prep, in, (root / "job/empty").string(), 6},
      {Job::Ortho, in, (root / "job/full").string(), 7},
      {Job::Combine, in, (root / "job/full").string(), 7},
      {Job::Prep, in, (root / "job/full").string(), 8},
      {Job::Prep, "", (root / "job/full").string(), 8},
      {Job::Prep, in, (root / "job/folders").string(), 13},
      {Job::Ortho, in, (root / "job/folders").string(), 13},
      {Job::Prep, in, (root / "job/deep").string(), 8},
      {Job::Ortho, in, (root / "job/deep").string(), 7},
      {Job::Prep, in, (root / "job/linked").string(), 8},
      {Job::Prep, in, (root / "job/stopped").string(), 14},
      {Job::Ortho, in, (root / "job/stopped").string(), 14},
      {Job::Prep, in, (root / "job/stopped-deep").string(), 8},
      // Another folder whose name starts the same is beside the export, not in it.
      {Job::Prep, in, in + "2", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(screen_out_verdict(c.job, c.in, c.out).number, c.expected);
  }
  const OutVerdict inside = screen_out_verdict(Job::Prep, in, in);
  EXPECT_EQ(inside.text, "The folder out is inside the folder in. Pick one beside it instead.");
  EXPECT_EQ(inside.slot, 2);
  EXPECT_EQ(screen_out_verdict(Job::Ortho, in, (root / "job/full").string()).slot, 4);
  EXPECT_EQ(screen_out_verdict(Job::Prep, in, (root / "job/new").string()).text,
            "Will be created.");
  EXPECT_EQ(screen_out_verdict(Job::Prep, in, (root / "job/folders").string()),
            (OutVerdict{13, "Holds only empty folders, no files. Fine.", 7}));
}

TEST(OutputFolders, StarterVerdicts) {
  TestFolder root("kestry-out");
  root.mkdir("job/export/Camera1");
  root.mkdir("job/empty");
  root.write("job/full/a.txt", "x");
  root.write("job/file", "x");
  root.mkdir("job/folders/a/b");
  root.write("job/deep/a/b/c.txt", "x");
  root.write("job/stopped/kestry-gui.log", "a run stopped before it wrote\n");
  fs::create_directory_symlink(root / "job/export", root / "job/alias");
  const std::string in = (root / "job/export").string();
  const std::string inside = "The folder out is inside the folder in. Pick one beside it instead.";
  const std::string files =
      "This folder already has files in it. Pick an empty or new folder, or Kestry will refuse to "
      "write over them.";
  struct Case {
    Job job;
    std::string out;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {Job::Prep, "", std::nullopt},
      {Job::Prep, in + "/out", inside},
      {Job::Ortho, in + "/out", inside},
      // The export itself: Prep refuses it for its files; the others for writing into it.
      {Job::Prep, in, files},
      {Job::Ortho, in + "/", inside},
      {Job::Combine, in, inside},
      // Spellings that lead into the export all the same.
      {Job::Prep, (root / "job/alias/out").string(), inside},
      {Job::Ortho, (root / "job/empty/../export/out").string(), inside},
      {Job::Prep, (root / "job/full").string(), files},
      {Job::Ortho, (root / "job/full").string(), std::nullopt},
      {Job::Prep, (root / "job/empty").string(), std::nullopt},
      {Job::Prep, (root / "job/folders").string(), std::nullopt},
      {Job::Prep, (root / "job/deep").string(), files},
      {Job::Prep, (root / "job/stopped").string(), std::nullopt},
      {Job::Prep, (root / "job/new").string(), std::nullopt},
      {Job::Prep, (root / "job/file").string(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(output_folder_verdict(c.job, "  " + in, c.out + " "), c.expected);
  }
}

// A run killed while it wrote its first files leaves a record that lists none of them, and a
// journal that names them: the run into that folder replaces them, and the form says so; a file
// nobody named there keeps the folder one the run refuses.
TEST(OutputFolders, AKilledRunsFolderIsOneARunReplaces) {
  TestFolder root("kestry-out");
  Manifest record = sample_manifest();
  record.run_finished = false;
  record.run_options.dry_run = false;
  record.images.reset();
  record.sha256_of_every_file_written.clear();
  record.journal_id = "run-1";
  auto json = write_manifest_json(record);
  ASSERT_TRUE(json);
  root.write("out/kestry-manifest.json", *json);
  root.write("out/masks/C1_rim.png", "png");
  root.write("out/surface/trajectory.txt", "0 0 0\n");
  root.write("out/.kestry-journal",
             write_journal_head("run-1", "") + "masks/C1_rim.png\nsurface/trajectory.txt\n");
  const fs::path out = root / "out";
  EXPECT_TRUE(holds_replaceable_package(out));
  EXPECT_EQ(output_folder_verdict(Job::Prep, "", out.string()), std::nullopt);

  // What Check only wrote beside a folder made ahead and still empty: the package may go there.
  Manifest checked = sample_manifest();
  checked.run_options.dry_run = true;
  auto checked_json = write_manifest_json(checked);
  ASSERT_TRUE(checked_json);
  root.write("checked/kestry-manifest.json", *checked_json);
  root.write("checked/kestry-report.html", "<html></html>");
  root.mkdir("checked/notes/later");
  EXPECT_TRUE(holds_only_check_only_run(root / "checked"));
  root.write("checked/notes/later/a.txt", "the user's\n");
  EXPECT_FALSE(holds_only_check_only_run(root / "checked"));

  // What a Check only killed before its manifest left: its check points, which its journal
  // names; a journal that is no check's speaks for none.
  root.write("killed/verify/las_check_points.csv", "point,x,y,z\n");
  root.write("killed/.kestry-journal", write_journal_head("run-1", "") + CHECK_POINTS_LINE);
  EXPECT_FALSE(holds_only_check_only_run(root / "killed"));
  root.write("killed/.kestry-journal", write_journal_head("c-1", "", true) + CHECK_POINTS_LINE);
  EXPECT_TRUE(holds_only_check_only_run(root / "killed"));
  root.write("killed/verify/notes.txt", "the user's\n");
  EXPECT_FALSE(holds_only_check_only_run(root / "killed"));
  root.write("out/masks/notes.txt", "the user's\n");
  EXPECT_FALSE(holds_replaceable_package(out));
}

// A folder out that holds the package of another export than the folder in says so, naming the
// export the package was made from as its manifest records it, and asks before Make the package
// replaces it; the package of the folder in's own export (at the recorded place, reached by
// another spelling, or copied whole with its site folder) is replaced as before. Another scan's
// export at the very place the manifest records is another export all the same. What a run of
// another export left unfinished is said to be that, not a package.
TEST(OutputFolders, APackageOfAnotherExportIsNamedUnderTheFolderOut) {
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "a finished package" : "an unfinished run");
    TestFolder root("kestry-out");
    write_exports_to_tell_apart(root, "A", "copy", "B", "C");
    fs::create_directory_symlink(root / "A", root / "A-link");
    const fs::path a = root / "A" / "export";
    write_package_of_export(root, "A/package", a, finished);
    const std::string package = (root / "A" / "package").string();
    const std::string named =
        finished ? "Holds the package Kestry made from another export, " + a.string() +
                       ". Make the package would replace it with this export's package and "
                       "remove the files of that package it does not write again: tick the box "
                       "below to let it, or pick another folder out."
                 : "Holds the files of a run that did not finish, which read another export, " +
                       a.string() +
                       ". Make the package would replace them with this export's package: tick "
                       "the box below to let it, or pick another folder out.";
    EXPECT_EQ(other_export_package_text(a, !finished, (root / "B" / "export").string()), named);
    struct Case {
      std::string folder_in;
      std::optional<fs::path> other;
    };
    const Case cases[] = {
        {a.string(), std::nullopt},
        {" " + a.string() + "/ ", std::nullopt},
        {(root / "A-link" / "export").string(), std::nullopt},
        {(root / "copy" / "export").string(), std::nullopt},
        // With no folder in there is no other export to tell; the starter asks for one first.
        {"", std::nullopt},
        {(root / "B" / "export").string(), a},
        {(root / "B" / "gone").string(), a},
        // A .PosC of the same name, with other bytes, is another capture's.
        {(root / "C" / "export").string(), a},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.folder_in);
      const OutVerdict verdict = screen_out_verdict(Job::Prep, c.folder_in, package);
      EXPECT_EQ(other_export_of_package(c.folder_in, package), c.other);
      EXPECT_EQ(verdict.other_export, c.other);
      if (c.other) {
        EXPECT_EQ(verdict, (OutVerdict{17, named, 2, a}));
      } else {
        EXPECT_EQ(verdict.number, 11);
      }
      // The starter's own check of the folder out has nothing against it: the user's word is.
      EXPECT_EQ(start_out_refusal(Job::Prep, c.folder_in, package), std::nullopt);
    }
    // The next day's scan copied over the first at its very place is another export there, and
    // the line says so: the path alone would read as this one.
    fs::remove_all(a);
    fs::copy(root / "C" / "export", a, fs::copy_options::recursive);
    std::string here = named;
    const std::string path = a.string();
    here.replace(here.find(path), path.size(), path + ", another scan than the one there now");
    EXPECT_EQ(other_export_package_text(a, !finished, a.string() + "/"), here);
    EXPECT_EQ(screen_out_verdict(Job::Prep, a.string(), package), (OutVerdict{17, here, 2, a}));
    // Nothing a run would replace there, nothing to ask.
    root.write("B/full/a.txt", "x");
    EXPECT_EQ(
        other_export_of_package((root / "B" / "export").string(), (root / "B" / "full").string()),
        std::nullopt);
    EXPECT_EQ(
        other_export_of_package((root / "B" / "export").string(), (root / "B" / "new").string()),
        std::nullopt);
  }
}

// Two captures whose photos the device named alike (two sites at the same moments): a folder in
// whose station table names the package's photo but is not the table the run read is the
// package's export only where that photo holds the pixels the run read, tagged or not since.
// Another site's is another export, asked about before Make the package replaces its package.
TEST(OutputFolders, PhotosNamedAlikeAreThisExportOnlyByTheirPixels) {
  using namespace std::string_literals;
  TestFolder root("kestry-out");
  const fs::path a = root / "A" / "export";
  root.write("A/export/Camera1/" + SITE_TABLE_NAME, station_table("0001"));
  write_package_of_export(root, "A/package", a, true);
  // A photo: SOI, one APP1 segment, then what the run hashes as its pixels.
  const auto photo = [](const std::string& tag, const std::string& pixels) {
    return "\xFF\xD8\xFF\xE1\x00\x04"s + tag + "\xFF\xDB\x00\x04"s + pixels + "\xFF\xD9"s;
  };
  const std::string read = photo("ab", "cd");
  auto origin = package_origin(root / "A" / "package");
  ASSERT_TRUE(origin);
  ExportPhoto recorded;
  recorded.source = "Camera1/0001.jpg";
  recorded.sha256 = sha256_hex(read);
  recorded.bytes = read.size();
  recorded.stripped_sha256 = sha256_hex(read.substr(6 + 2));
  origin->record.export_photos = std::vector<ExportPhoto>{recorded};
  auto json = write_manifest_json(origin->record);
  ASSERT_TRUE(json);
  root.write("A/package/kestry-manifest.json", *json);
  // Solved again: another easting in the row of the same photo.
  std::string solved = station_table("0001");
  solved.replace(solved.find(".3 1 2"), 6, ".3 9 2");
  const std::string package = (root / "A" / "package").string();
  struct Case {
    std::string folder;
    std::string photo;
    std::optional<fs::path> other;
  };
  const Case cases[] = {
      {"this capture, its photo tagged again", photo("zz", "cd"), std::nullopt},
      {"another site's, named alike", photo("ab", "ef"), a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    root.write(c.folder + "/Camera1/" + SITE_TABLE_NAME, solved);
    root.write(c.folder + "/Camera1/0001.jpg", c.photo);
    const std::string folder_in = (root / c.folder).string();
    EXPECT_EQ(other_export_of_package(folder_in, package), c.other);
    EXPECT_EQ(screen_out_verdict(Job::Prep, folder_in, package).number, c.other ? 17 : 11);
  }
}

// A folder out on a disk mounted read-only is said to be on one, whether it is there or still to
// be made, and the way on is to mount the disk read-write or pick another: no permission mends
// it, as the command line's refusal says too.
TEST(OutputFolders, AFolderOutOnAReadOnlyDiskIsSaidToBeOnOne) {
  TestFolder dir;
  const fs::path disk = dir / "disk";
  fs::create_directories(disk / "there");
  struct Case {
    std::string name;
    fs::path out;
    std::string text;
  };
  const Case cases[] = {
      {"a folder that is there", disk / "there", std::string(OUT_ON_READ_ONLY_DISK_TEXT)},
      {"a folder still to be made",
       disk / "new" / "package",
       "Kestry cannot make this folder: " + disk.string() +
           " is on a disk mounted read-only. Mount the disk read-write, or pick a folder out on a "
           "disk that may be written."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto said = testing::on_a_read_only_mount(
        disk, [&] { return folder_out_not_writable(c.out).value_or("writable"); });
    if (!said) GTEST_SKIP() << "no read-only mount can be made here";
    EXPECT_EQ(*said, c.text);
    EXPECT_EQ(said->find("Permissions"), std::string::npos) << *said;
  }
}

}  // namespace
}  // namespace kestry
