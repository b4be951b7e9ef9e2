// What `kestry verify` says when it is pointed at something other than a package, and when a
// package's photos or its export's names were changed by another program: each text names
// what was found and what to do, never a bare system error or a reader's message alone.

#include "base/shell_word.h"
#include "cli_test_support.h"
#include "project/generated_export.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

struct Made {
  fs::path export_dir;
  fs::path package;
};

// An export whose project name is not ASCII, and the package `kestry prep` wrote from it.
Made made(const std::string& name) {
  Made m;
  m.export_dir = process_scratch_folder("verify_words") / (name + "-export");
  m.package = process_scratch_folder("verify_words") / (name + "-package");
  // The capture's serial stands for the project name in the photos' EXIF, which is ASCII.
  const fs::path raw = process_scratch_folder("verify_words") / (name + "-raw");
  if (!kestry::testing::generate_export(m.export_dir,
                                        "--frames 5 --photo-size 32 --cloud-points 500 --prj "
                                        "'Caf\u00e9_0315' --raw " +
                                            shell_quote(raw.string()) + " > /dev/null")) {
    ADD_FAILURE() << "the export was not generated";
    return m;
  }
  const Ran prep =
      run_kestry("prep " + shell_quote(m.export_dir.string()) + " --out " +
                     shell_quote(m.package.string()) + " --raw " + shell_quote(raw.string()),
                 process_scratch_folder("verify_words"));
  EXPECT_EQ(prep.code, 0) << prep.out;
  return m;
}

TEST(KestryVerifyWords, WhatWasGivenAndWhatToGive) {
  const Made m = made("given");
  const std::string pkg = m.package.string();
  const std::string inside = "It lies inside the package " + pkg +
                             ": give kestry verify that folder, or its kestry-manifest.json\n";
  struct Case {
    std::string given;
    std::string start;  // of the line after "FAILED: verification failed: "
    std::string end;
  };
  const Case cases[] = {
      {m.export_dir.string(),
       m.export_dir.string() +
           " is an export, the folder kestry prep reads, not a package: it holds no "
           "kestry-manifest.json. Give kestry verify the folder that kestry prep --out wrote "
           "from it, or that folder's kestry-manifest.json\n",
       ""},
      {pkg + "/images",
       pkg + "/images holds no kestry-manifest.json, so it is not a package. " + inside,
       ""},
      {pkg + "/images/",
       pkg + "/images/ holds no kestry-manifest.json, so it is not a package. " + inside,
       ""},
      {pkg + "/README.txt",
       pkg + "/README.txt is not a package's manifest: it does not read as one (",
       "). " + inside},
      {pkg + "/verify/verify.json",
       pkg + "/verify/verify.json is not a package's manifest: it does not read as one (",
       "). " + inside},
      {process_scratch_folder("verify_words").string() + "/nowhere",
       process_scratch_folder("verify_words").string() +
           "/nowhere: there is no file or folder at that path. Give kestry verify the folder "
           "that kestry prep --out wrote, or its kestry-manifest.json\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const Ran r =
        run_kestry("verify " + shell_quote(c.given), process_scratch_folder("verify_words"));
    EXPECT_EQ(r.code, 1) << r.out;
    const std::string start = "FAILED: verification failed: " + c.start;
    EXPECT_TRUE(r.out.starts_with(start)) << r.out;
    EXPECT_TRUE(r.out.ends_with(c.end)) << r.out;
    EXPECT_EQ(r.out.find("os error"), std::string::npos) << r.out;
  }
  // The package and its manifest are what to give, and pass.
  for (const std::string& given : {pkg, pkg + "/kestry-manifest.json"}) {
    SCOPED_TRACE(given);
    const Ran r =
        run_kestry("verify " + shell_quote(given), process_scratch_folder("verify_words"));
    EXPECT_EQ(r.code, 0) << r.out;
  }
}

// The run_options member of the package's manifest, as the manifest writer lays it out.
std::string manifest_run_options(const fs::path& package) {
  const std::string manifest = read_bytes(package / "kestry-manifest.json");
  const std::size_t at = manifest.find("\n  \"run_options\": ");
  if (at == std::string::npos) return "(no run_options)";
  return manifest.substr(at, manifest.find("\n  \"", at + 1) - at);
}

// Photos whose tags another program removed, and then an export whose names a Mac wrote in
// another Unicode normal form, in this order: each re-check sees one change.
TEST(KestryVerifyWords, ChangesMadeByOtherProgramsAreNamed) {
  const Made m = made("changed");
  struct Case {
    std::string what;
    std::function<fs::path()> change;  // gives the package to re-check
    std::string failure;               // a line of the output holds it
  };
  const Case cases[] = {
      {"a copy of the package whose photos had their tags stripped",
       [&] {
         const fs::path stripped = process_scratch_folder("verify_words") / "stripped";
         fs::copy(m.package, stripped, fs::copy_options::recursive);
         EXPECT_EQ(std::system(("exiftool -q -all= -overwrite_original " +
                                shell_quote((stripped / "images").string()) + " > /dev/null")
                                   .c_str()),
                   0);
         return stripped;
       },
       "no EXIF APP1 segment, though the manifest records the photos as tagged: Kestry writes "
       "one into every photo it tags (without a position when the export has none), so this "
       "photo's tags were removed after the run, as a tool that strips tags or a photo "
       "manager's export without location does, so the photo is not the one the run wrote: the "
       "line on its digest gives the way on"},
      {"the export's names as a Mac spells them on a disk it copies to",
       [&] {
         for (const fs::path& folder : {m.export_dir / "Camera1", m.export_dir / "Camera2"}) {
           for (const auto& entry : fs::directory_iterator(folder)) {
             std::string name = entry.path().filename().string();
             const std::size_t at = name.find("\u00e9");
             if (at == std::string::npos) continue;
             name.replace(at, std::string("\u00e9").size(), "e\u0301");
             fs::rename(entry.path(), folder / name);
           }
         }
         return m.package;
       },
       (m.export_dir / "Camera1/Caf\u00e9_0315_Camera1.PosC").string() +
           ": the run read 5 frames from this .PosC and it is missing; the folder holds "
           "\"Cafe\u0301_0315_Camera1.PosC\", whose name looks the same but is written in "
           "another Unicode normal form (as a Mac writes the names of the files it copies), and "
           "the re-check reads the file by the exact name the run read. Rename it to that name; "
           "if " +
           m.export_dir.string() +
           " is that export changed on purpose, run kestry prep again on it as it is now, into "
           "this package's folder: kestry prep " +
           kestry::quote_shell_word(m.export_dir.string()) + " --out " +
           kestry::quote_shell_word(m.package.string()) + " --images copy --raw " +
           kestry::quote_shell_word(
               (process_scratch_folder("verify_words") / "changed-raw").string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path package = c.change();
    const Ran r = run_kestry("verify " + shell_quote(package.string()),
                             process_scratch_folder("verify_words"));
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE((r.out + r.err).find(c.failure), std::string::npos) << r.out << r.err;
    // The run offered on the export as it is now, followed as given, makes a package that
    // passes, with the first run's choices.
    const std::size_t offered = r.out.find("into this package's folder: kestry prep ");
    if (offered == std::string::npos) continue;
    const std::string command = kestry::testing::offered_command(
        r.out, offered + std::string("into this package's folder: ").size());
    const std::string asked = manifest_run_options(package);
    const Ran again =
        kestry::testing::follow_command(command, process_scratch_folder("verify_words"));
    EXPECT_EQ(again.code, 0) << command << "\n" << again.out << again.err;
    const Ran after = run_kestry("verify " + shell_quote(package.string()),
                                 process_scratch_folder("verify_words"));
    EXPECT_EQ(after.code, 0) << after.out << after.err;
    EXPECT_EQ(manifest_run_options(package), asked);
  }
}

}  // namespace
