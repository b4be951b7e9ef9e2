// `kestry verify` on the paths a user types: a package named through a link to its folder
// passes as the folder itself does, and a folder of the package that may not be searched is
// reported as such, not as a file deleted.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::held_to_permission_bits;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::run_command;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

// A package written by `kestry prep`, once for the tests here.
const fs::path& package() {
  static const fs::path pkg = [] {
    const fs::path root = process_scratch_folder("verify_paths");
    const fs::path exp = root / "export";
    const fs::path out = root / "package";
    if (!kestry::testing::generate_export(
            exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null")) {
      return fs::path();
    }
    const Ran prep = run_kestry(
        "prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()), root);
    EXPECT_EQ(prep.code, 0) << prep.out;
    return prep.code == 0 ? out : fs::path();
  }();
  return pkg;
}

TEST(KestryVerifyPaths, APackageNamedThroughALinkToItsFolderPasses) {
  const fs::path& pkg = package();
  ASSERT_FALSE(pkg.empty());
  const fs::path current = process_scratch_folder("verify_paths") / "current";
  fs::create_directory_symlink(pkg, current);
  for (const std::string& given : {pkg.string(), current.string(), current.string() + "/"}) {
    SCOPED_TRACE(given);
    const Ran r =
        run_kestry("verify " + shell_quote(given), process_scratch_folder("verify_paths"));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with("PASS: verify: PASS - ")) << r.out;
  }
}

TEST(KestryVerifyPaths, AFolderThatMayNotBeSearchedIsSaidSo) {
  const fs::path& pkg = package();
  ASSERT_FALSE(pkg.empty());
  const std::optional<std::string> held = held_to_permission_bits();
  if (!held) GTEST_SKIP() << "running as root without setpriv, so permission bits cannot be held";
  const std::string& prefix = *held;
  const fs::path copy = process_scratch_folder("verify_paths") / "unsearchable";
  fs::copy(pkg, copy, fs::copy_options::recursive);
  fs::permissions(copy / "verify", fs::perms::none);
  const Ran r = run_kestry("verify " + shell_quote(copy.string()),
                           process_scratch_folder("verify_paths"),
                           {.prefix = prefix});
  fs::permissions(copy / "verify", fs::perms::owner_all);
  // The wrapper really held the bits: otherwise this test would prove nothing.
  ASSERT_FALSE(r.out.starts_with("PASS")) << r.out;
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(r.out.starts_with("FAILED: verification failed: ")) << r.out;
  EXPECT_NE(r.out.find("verify/verify.json: the run wrote this file and it cannot be looked at: "
                       "Permission denied (os error 13); a folder on its way may not be searched"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("deleted, moved, or a link to nothing"), std::string::npos) << r.out;
}

// An export behind a folder that may not be searched is still there: the package is said to be
// uncheckable against it for that reason, never that the export is gone.
TEST(KestryVerifyPaths, AnExportBehindAFolderThatMayNotBeSearchedIsNotCalledUnreachable) {
  const std::optional<std::string> held = held_to_permission_bits();
  if (!held) GTEST_SKIP() << "running as root without setpriv, so permission bits cannot be held";
  const fs::path root = process_scratch_folder("verify_paths") / "locked-export";
  const fs::path behind = root / "behind";
  const fs::path exp = behind / "export";
  const fs::path out = root / "package";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  const Ran prep =
      run_kestry("prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()), root);
  ASSERT_EQ(prep.code, 0) << prep.out;
  fs::permissions(behind, fs::perms::none);
  const Ran r = run_kestry("verify " + shell_quote(out.string()), root, {.prefix = *held});
  fs::permissions(behind, fs::perms::owner_all);
  ASSERT_FALSE(r.out.starts_with("PASS")) << r.out;
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find(exp.string() + ": the export cannot be looked at: Permission denied"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("  FAIL images/*.jpg (against the manifest): the export " + exp.string() +
                       " cannot be looked at: Permission denied"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("not reachable"), std::string::npos) << r.out;
}

// An export typed through a link and then ".." ("jobs/today/../export", `today` a link to another
// disk's folder) is read by the system from the link's target. The run records that folder,
// where the photos it read are: the carriers of an --images none package name them there, and
// the re-checks of that package and of a copy package, run from elsewhere, find the export.
TEST(KestryVerifyPaths, AnExportTypedThroughALinkAndDotDotIsRecordedAsTheFolderRead) {
  const fs::path root = process_scratch_folder("verify_paths") / "link-dot-dot";
  const fs::path disk = root / "disk";
  const fs::path exp = disk / "export";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  fs::create_directories(disk / "day");
  fs::create_directories(root / "jobs");
  fs::create_directory_symlink("../disk/day", root / "jobs" / "today");
  const std::string typed = "jobs/today/../export";
  ASSERT_TRUE(fs::is_directory(root / typed));
  ASSERT_FALSE(fs::exists(root / "jobs" / "export"));

  for (const std::string images : {"none", "copy"}) {
    SCOPED_TRACE(images);
    const fs::path out = root / ("package-" + images);
    const Ran prep = run_kestry("prep " + typed + " --out " + shell_quote(out.string()) +
                                    " --images " + images + " --masks none",
                                root,
                                {.folder = root});
    ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
    const std::string manifest = read_bytes(out / "kestry-manifest.json");
    EXPECT_NE(manifest.find("\"absolute_path\": \"" + exp.string() + "\""), std::string::npos)
        << manifest.substr(0, 2000);
    EXPECT_EQ(manifest.find((root / "jobs" / "export").string()), std::string::npos);
    if (images == "none") {
      // ContextCapture's block names each photo by its full path in the export.
      const std::string block = read_bytes(out / "packages" / "contextcapture" / "blocks.xml");
      EXPECT_NE(block.find("<ImagePath>" + (exp / "Camera1").string() + "/"), std::string::npos)
          << block.substr(0, 2000);
    }
    const Ran checked = run_kestry("verify " + shell_quote(out.string()), root, {.folder = disk});
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out.find("not checked"), std::string::npos) << checked.out;
  }
}

// The APPn-stripped digest of the photo, from the stripper written apart from Kestry's.
std::string stripped_digest(const fs::path& photo) {
  const Ran ran = kestry::testing::run_command(
      std::string(KESTRY_PYTHON) + " " +
          shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/tag/oracle/appn_strip.py") + " " +
          shell_quote(photo.string()),
      photo.parent_path());
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  return ran.out.substr(0, 64);
}

// Pillow, run on the photos of a test: `script` sees `sys.argv[1:]`.
void pillow(const std::string& script, const std::vector<fs::path>& photos) {
  std::string command = std::string(KESTRY_PYTHON) + " -c " + shell_quote(script);
  for (const fs::path& photo : photos) command += " " + shell_quote(photo.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The photos of an --images none package stay in the export, and its scene files describe their
// pixels as the run read them. A photo the export has lost since (culled, left out of a copy,
// a link left in its place that leads nowhere), or holds changed (re-saved, halved, swapped with
// another, one byte of its scan), fails the re-check, named with what changed; so does one turned
// by its EXIF Orientation or whose JFIF APP0 gave way to an Adobe APP14, which decodes every
// pixel to other colours. One whose tags alone changed (a rating, an ICC profile, a thumbnail,
// a comment, an in-place run's tags) passes, and a line names it. A manifest that
// no longer records a photo the carriers name fails. An export whose disk is away is said to be
// unchecked, and fails nothing by itself. A package of an earlier version, whose manifest
// records no photo as read, is held to the export's photos being there, as then; one whose
// manifest records the photos without their pixel-stream digests is held to their files.
TEST(KestryVerifyPaths, ANonePackageIsHeldToThePhotosItsExportHeldWhenItWasMade) {
  const fs::path root = process_scratch_folder("verify_paths") / "none-photos";
  // On a disk of its own, which may be away as a whole.
  const fs::path exp = root / "disk" / "export";
  const fs::path out = root / "package";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  const Ran prep = run_kestry("prep " + shell_quote(exp.string()) + " --out " +
                                  shell_quote(out.string()) + " --images none --masks none",
                              root);
  ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
  Ran r = run_kestry("verify " + shell_quote(out.string()), root);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("not checked"), std::string::npos) << r.out;

  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(exp / "Camera2")) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  ASSERT_GE(photos.size(), 2u);
  const fs::path a = photos.back();
  const fs::path b = photos.front();
  const std::string a_source = "Camera2/" + a.filename().string();
  const std::string b_source = "Camera2/" + b.filename().string();
  const std::string sent =
      ": the package was made with --images none, so its carriers send the "
      "photogrammetry tool to this photo of the export, and ";
  const std::string a_bytes = std::to_string(fs::file_size(a));
  const fs::path kept = root / "kept";
  fs::create_directories(kept);
  fs::copy_file(a, kept / "a.jpg");
  fs::copy_file(b, kept / "b.jpg");
  const fs::path manifest = out / "kestry-manifest.json";
  const std::string recorded = read_bytes(manifest);
  // The manifest as an earlier version wrote it: no photo recorded as read.
  std::string older = recorded;
  const std::size_t key = older.find(",\n  \"export_photos\": [");
  ASSERT_NE(key, std::string::npos);
  older.replace(key, older.rfind("\n}") - key, "");
  // As the version before the pixel-stream digests wrote it: each photo's five members.
  const std::string without_pixels = std::regex_replace(
      recorded,
      std::regex(",\n      \"[0-9a-f]{64}\",\n      [0-9]+,\n      \"[A-Za-z]*\"\n    \\]"),
      "\n    ]");
  ASSERT_NE(without_pixels, recorded);
  // As the version before the record of how readers show each photo wrote it: six members.
  const std::string without_shown = std::regex_replace(
      recorded, std::regex(",\n      [0-9]+,\n      \"[A-Za-z]*\"\n    \\]"), "\n    ]");
  ASSERT_NE(without_shown, recorded);
  // With the record of photo `a` taken out of the list.
  std::string unrecorded = recorded;
  {
    const std::size_t at = unrecorded.find("\n      \"" + a_source + "\",");
    ASSERT_NE(at, std::string::npos);
    std::size_t begin = unrecorded.rfind("\n    [", at);
    std::size_t end = unrecorded.find("\n    ]", at) + 6;
    if (unrecorded[end] == ',') {
      ++end;
    } else {
      --begin;  // the comma after the record before it
    }
    unrecorded.erase(begin, end - begin);
    ASSERT_EQ(unrecorded.find(a_source), std::string::npos);
  }

  enum class Record { Recorded, Older, WithoutPixels, WithoutShown, Unrecorded };
  struct Case {
    std::string what;
    std::function<void()> change;
    Record manifest = Record::Recorded;
    std::vector<std::string> failures;  // the lines that must be there; none: PASS
    std::string not_checked;            // the line that must be there, or empty
    std::string noted;                  // the line a PASS must carry, or empty
  };
  const std::string a_path = a.string();
  const std::string b_path = b.string();
  const std::string away = "not checked: the export " + exp.string() +
                           " is not reachable, so this re-check could not look for the 10 photos "
                           "that the carriers of this --images none package name there";
  const std::string exiftool = "exiftool -q -overwrite_original ";
  const auto rated_text = [&](const std::string& matches) {
    return "tags changed: 1 photo of the export " + exp.string() +
           " that the carriers of this --images none package name has had its "
           "tags changed since the run read it: " +
           a_source +
           " (it carries no Kestry tags: another program changed them). Its pixel stream is still "
           "the one the run read - the APPn-stripped " +
           matches +
           " - so the scene files still describe it, and this takes nothing from the verdict";
  };
  const std::string rated = rated_text("digest matches");
  const fs::path card = root / "card" / a.filename();
  const std::string shown_otherwise =
      "its pixel stream is still the one the run read - the APPn-stripped digest matches - but "
      "readers no longer show it as the run read it: ";
  const std::string turned =
      "its EXIF Orientation is now 6, by which readers show it turned 90 "
      "degrees clockwise";
  const std::string put_back =
      ". The scene files of this package describe the photo as the run read it, so a "
      "photogrammetry tool would match them to another picture; put the photo back as the run "
      "read it (from a copy of the export, or by undoing that change), then re-check\n";
  // The JFIF APP0 that opens the photo, replaced by an Adobe APP14 whose colour transform 0
  // makes a decoder read the three components as RGB.
  const std::string to_adobe =
      "import sys\np = sys.argv[1]\nd = open(p, 'rb').read()\n"
      "assert d[2:4] == b'\\xff\\xe0' and d[6:11] == b'JFIF\\x00'\n"
      "end = 4 + int.from_bytes(d[4:6], 'big')\n"
      "adobe = b'\\xff\\xee\\x00\\x0eAdobe\\x00\\x64\\x00\\x00\\x00\\x00\\x00'\n"
      "open(p, 'wb').write(d[:2] + adobe + d[end:])";
  const Case cases[] = {
      {"lost",
       [&] { fs::remove(a); },
       Record::Recorded,
       {a_path + sent + "it is not there; put the photo back\n"}},
      {"a link in its place to a card that is not mounted",
       [&] {
         fs::remove(a);
         fs::create_symlink(card, a);
       },
       Record::Recorded,
       {a_path + sent + "it is a link to \"" + card.string() +
        "\", which is not there (a disk not mounted, or a file moved away); mount the disk the "
        "link points to, or put the photo itself in its place\n"}},
      {"a rating added",
       [&] {
         ASSERT_EQ(
             run_command(exiftool + "-XMP-xmp:Rating=4 -EXIF:Rating=4 " + shell_quote(a.string()),
                         root)
                 .code,
             0);
       },
       Record::Recorded,
       {},
       "",
       rated},
      {"turned by its EXIF Orientation",
       [&] {
         ASSERT_EQ(
             run_command(exiftool + "-n -Orientation=6 " + shell_quote(a.string()), root).code, 0);
       },
       Record::Recorded,
       {a_path + sent + shown_otherwise + turned +
        ", where the run read it with none, shown as "
        "stored" +
        put_back}},
      {"turned, from a manifest that does not record how readers showed it",
       [&] {
         ASSERT_EQ(
             run_command(exiftool + "-n -Orientation=6 " + shell_quote(a.string()), root).code, 0);
       },
       Record::WithoutShown,
       {a_path + sent + shown_otherwise + turned +
        " (this package's manifest, written by an earlier version of Kestry, does not record how "
        "readers showed the photo; a camera writes it upright and without an Adobe APP14, so it "
        "is held to that)" +
        put_back}},
      {"its JFIF APP0 replaced by an Adobe APP14",
       [&] { pillow(to_adobe, {a}); },
       Record::Recorded,
       {a_path + sent + shown_otherwise +
        "its segments before the frame header (an Adobe APP14 with colour transform 0 and no "
        "JFIF APP0) now make a decoder read its colour components as RGB where the run read them "
        "as YCbCr, so every pixel decodes to other colours" +
        put_back}},
      {"an ICC profile, a thumbnail and comments added",
       [&] {
         pillow(
             "import sys\nfrom PIL import Image, ImageCms\n"
             "open(sys.argv[1], 'wb').write(ImageCms.ImageCmsProfile("
             "ImageCms.createProfile('sRGB')).tobytes())\n"
             "Image.new('RGB', (8, 8), (10, 20, 30)).save(sys.argv[2])",
             {root / "srgb.icc", root / "thumb.jpg"});
         ASSERT_EQ(run_command(
                       exiftool + shell_quote("-ICC_Profile<=" + (root / "srgb.icc").string()) +
                           " " + shell_quote("-ThumbnailImage<=" + (root / "thumb.jpg").string()) +
                           " -Comment=north -EXIF:UserComment=north " + shell_quote(a.string()),
                       root)
                       .code,
                   0);
       },
       Record::Recorded,
       {},
       "",
       rated_text("digest matches, comments aside")},
      {"one byte of its scan changed",
       [&] {
         std::string bytes = read_bytes(a);
         bytes[bytes.size() - 3] = static_cast<char>(bytes[bytes.size() - 3] ^ 0x01);
         kestry::testing::write_bytes(a, bytes);
       },
       Record::Recorded,
       {a_path + sent +
        "it is not the photo the run read: its pixel stream differs from the one the run read, "
        "at the same length and pixel dimensions (its SHA-256 is now "}},
      {"its record taken out of the manifest",
       [] {},
       Record::Unrecorded,
       {a_path + sent +
        "the manifest's export_photos records no reading of it, where the run that wrote this "
        "package records every photo it read, so the manifest was changed since and nothing in "
        "it says that this is the photo the scene files describe; run kestry prep again with the "
        "first run's options, into a fresh folder, " +
        (root / "package-again").string() + ": kestry prep "}},
      {"its record taken out, the export not reachable",
       [&] { fs::rename(root / "disk", root / "disk-away"); },
       Record::Unrecorded,
       {a_path + sent + "the manifest's export_photos records no reading of it"},
       away},
      {"a rating added, from a manifest without pixel-stream digests",
       [&] {
         ASSERT_EQ(
             run_command(exiftool + "-XMP-xmp:Rating=4 " + shell_quote(a.string()), root).code, 0);
       },
       Record::WithoutPixels,
       {a_path + sent + "it is not the photo the run read: it is "}},
      {"re-saved at quality 80",
       [&] {
         pillow(
             "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\n"
             "im.save(sys.argv[1], quality=80)",
             {a});
       },
       Record::Recorded,
       {a_path + sent + "it is not the photo the run read: it is " /* length */}},
      {"halved",
       [&] {
         pillow(
             "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
             "im.resize((im.width // 2, im.height // 2)).save(sys.argv[1], quality=95)",
             {a});
       },
       Record::Recorded,
       {a_path + sent +
        "it is not the photo the run read: it has 16 x 16 pixels where the run read 32 x 32 "
        "pixels, and it is "}},
      {"swapped with another",
       [&] {
         fs::rename(a, root / "swap.jpg");
         fs::rename(b, a);
         fs::rename(root / "swap.jpg", b);
       },
       Record::Recorded,
       {a_path + sent +
            "it is not the photo the run read: it now holds the photo the run read "
            "as " +
            b_source + ": the two were swapped or one was copied over the other",
        b_path + sent +
            "it is not the photo the run read: it now holds the photo the run read "
            "as " +
            a_source + ": the two were swapped or one was copied over the other"}},
      {"not reachable",
       [&] { fs::rename(root / "disk", root / "disk-away"); },
       Record::Recorded,
       {},
       away},
      {"lost, from an earlier version's package",
       [&] { fs::remove(a); },
       Record::Older,
       {a_path + sent + "it is not there; put the photo back\n"}},
      {"not reachable, from an earlier version's package",
       [&] { fs::rename(root / "disk", root / "disk-away"); },
       Record::Older,
       {},
       away},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kestry::testing::write_bytes(manifest,
                                 c.manifest == Record::Older           ? older
                                 : c.manifest == Record::WithoutPixels ? without_pixels
                                 : c.manifest == Record::WithoutShown  ? without_shown
                                 : c.manifest == Record::Unrecorded    ? unrecorded
                                                                       : recorded);
    c.change();
    r = run_kestry("verify " + shell_quote(out.string()), root);
    // The pixel digest the check names is the one an APPn stripper of its own gives.
    std::string pixels_now;
    if (c.what.starts_with("one byte")) pixels_now = stripped_digest(a);
    if (fs::exists(root / "disk-away")) fs::rename(root / "disk-away", root / "disk");
    if (fs::is_symlink(fs::symlink_status(a))) fs::remove(a);
    fs::copy_file(kept / "a.jpg", a, fs::copy_options::overwrite_existing);
    fs::copy_file(kept / "b.jpg", b, fs::copy_options::overwrite_existing);
    // Each photo is named once, by the one failure that says what became of it.
    for (const std::string& failure : c.failures) {
      const std::string line = "  FAIL " + failure;
      const std::size_t at = r.err.find(line);
      EXPECT_NE(at, std::string::npos) << r.err;
      const std::string photo = line.substr(0, line.find(": the package was made"));
      if (at != std::string::npos) {
        EXPECT_EQ(r.err.find(photo + ": ", at + line.size()), std::string::npos) << r.err;
      }
    }
    EXPECT_EQ(r.code, c.failures.empty() ? 0 : 1) << r.out;
    if (c.not_checked.empty()) {
      EXPECT_EQ(r.out.find("not checked"), std::string::npos) << r.out;
    } else {
      // On a PASS in the final message; with a failure among the lines before it.
      EXPECT_NE((r.out + r.err).find(c.not_checked), std::string::npos) << r.out + r.err;
    }
    if (c.noted.empty()) {
      EXPECT_EQ(r.out.find("tags changed"), std::string::npos) << r.out;
    } else {
      // Said once, under the verdict: a terminal shows both streams.
      EXPECT_NE(r.out.find("\n  " + c.noted + "\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find("\n  " + c.noted + "\n"), std::string::npos) << r.err;
    }
    if (!pixels_now.empty()) {
      EXPECT_NE(r.err.find("and the APPn-stripped SHA-256 of its pixel stream is now " +
                           pixels_now + " where the manifest records "),
                std::string::npos)
          << r.err;
    }
    if (c.manifest == Record::WithoutPixels) {
      EXPECT_NE(r.err.find("this package's manifest, written by an earlier version of Kestry, "
                           "records no digest of the photo's pixel stream, so a change of its "
                           "tags alone cannot be told from a change of its pixels"),
                std::string::npos)
          << r.err;
    }
    if (c.what.starts_with("re-saved")) {
      // The length the test finds, not one the check reports.
      EXPECT_NE(r.out.find("where the run read " + a_bytes + " (its SHA-256 is now "),
                std::string::npos)
          << r.out;
    }
  }
  kestry::testing::write_bytes(manifest, recorded);
  r = run_kestry("verify " + shell_quote(out.string()), root);
  EXPECT_EQ(r.code, 0) << r.out;

  // Kestry's own in-place run on the same export tags every photo; their pixels stay the ones
  // this package's scene files describe.
  const Ran in_place =
      run_kestry("prep " + shell_quote(exp.string()) + " --out " +
                     shell_quote((root / "in-place").string()) + " --images in-place --masks none",
                 root);
  ASSERT_EQ(in_place.code, 0) << in_place.out << in_place.err;
  r = run_kestry("verify " + shell_quote(out.string()), root);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n  tags changed: 10 photos of the export " + exp.string() +
                       " that the carriers of this --images none package name have had their "
                       "tags changed since the run read them: Camera1/"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(a_source + " (it carries Kestry's tags, as an in-place run writes "
                                  "them). Their pixel streams are still the ones the run read - "
                                  "the APPn-stripped digests match - so the scene files still "
                                  "describe them, and this takes nothing from the verdict\n"),
            std::string::npos)
      << r.out;
}

// What a reader shows of the photo: Pillow's decode, turned as its EXIF Orientation says, and
// djpeg's decode.
std::string shown_by_readers(const fs::path& photo) {
  const Ran pillow_shown =
      run_command(std::string(KESTRY_PYTHON) + " -c " +
                      shell_quote("import hashlib, sys, warnings\nfrom PIL import Image, ImageOps\n"
                                  "warnings.simplefilter('ignore')\n"
                                  "with Image.open(sys.argv[1]) as im:\n"
                                  "    t = ImageOps.exif_transpose(im)\n"
                                  "    print(t.size, hashlib.sha256(t.tobytes()).hexdigest())") +
                      " " + shell_quote(photo.string()),
                  photo.parent_path().parent_path());
  EXPECT_EQ(pillow_shown.code, 0) << pillow_shown.err;
  const Ran djpeg = run_command("(djpeg -ppm " + shell_quote(photo.string()) + " | sha256sum)",
                                photo.parent_path().parent_path());
  EXPECT_EQ(djpeg.code, 0) << djpeg.err;
  return pillow_shown.out + djpeg.out;
}

// A photo that carried a comment when the --images none run read it keeps the picture the scene
// files describe when another program edits or removes the comment, after its application
// segments or after its quantisation table, and the re-check lets it pass, naming it among the
// photos whose tags changed; a change of its scan or a turn beside the edit still fails. A turn
// by an EXIF Orientation beside an Exif IFD that does not parse fails as any turn does. Pillow
// and djpeg say in each case whether readers show the picture the run read.
TEST(KestryVerifyPaths, ANonePackageIsHeldToThePictureReadersShowOfItsPhotos) {
  const fs::path root = process_scratch_folder("verify_paths") / "none-look";
  const fs::path exp = root / "export";
  const fs::path out = root / "package";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(exp / "Camera1")) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  ASSERT_GE(photos.size(), 3u);
  const fs::path a = photos[0];  // a comment after its application segments
  const fs::path b = photos[1];  // a comment after its first quantisation table
  const fs::path c = photos[2];  // no comment
  const std::string exiftool = "exiftool -q -overwrite_original ";
  ASSERT_EQ(
      run_command(exiftool + "'-Comment=camera 2 of the rig' " + shell_quote(a.string()), root)
          .code,
      0);
  pillow(
      "import sys\np = sys.argv[1]\nd = open(p, 'rb').read()\n"
      "i = 2\n"
      "while d[i + 1] != 0xDB:\n"
      "    i += 2 + int.from_bytes(d[i + 2:i + 4], 'big')\n"
      "j = i + 2 + int.from_bytes(d[i + 2:i + 4], 'big')\n"
      "com = b'\\xff\\xfe' + (2 + 9).to_bytes(2, 'big') + b'lens note'\n"
      "open(p, 'wb').write(d[:j] + com + d[j:])",
      {b});
  const Ran prep = run_kestry("prep " + shell_quote(exp.string()) + " --out " +
                                  shell_quote(out.string()) + " --images none --masks none",
                              root);
  ASSERT_EQ(prep.code, 0) << prep.out << prep.err;
  // The manifest records the digest without comments of each photo that carries one, as a
  // walker written apart from Kestry's takes it, and of no other.
  const std::string manifest = read_bytes(out / "kestry-manifest.json");
  for (const fs::path& photo : {a, b, c}) {
    SCOPED_TRACE(photo.filename().string());
    const Ran free =
        run_command(std::string(KESTRY_PYTHON) + " -c " +
                        shell_quote("import sys\nsys.path.insert(0, sys.argv[1])\n"
                                    "import prep_manifest_check as m\n"
                                    "digest, comments = m.comment_free_sha256(sys.argv[2])\n"
                                    "print(digest if comments else '')") +
                        " " + shell_quote(std::string(KESTRY_SOURCE_DIR) + "/src/run") + " " +
                        shell_quote(photo.string()),
                    root);
    ASSERT_EQ(free.code, 0) << free.err;
    const std::string digest = free.out.substr(0, free.out.find('\n'));
    EXPECT_EQ(digest.empty(), photo == c);
    if (!digest.empty()) {
      EXPECT_NE(manifest.find("\"YCbCr\",\n      \"" + digest + "\"\n    ]"), std::string::npos)
          << manifest;
    }
  }
  Ran r = run_kestry("verify " + shell_quote(out.string()), root);
  ASSERT_EQ(r.code, 0) << r.out << r.err;

  const fs::path kept = root / "kept";
  fs::create_directories(kept);
  for (const fs::path& photo : {a, b, c}) fs::copy_file(photo, kept / photo.filename());
  std::map<fs::path, std::string> shown_then;
  for (const fs::path& photo : {a, b, c}) shown_then[photo] = shown_by_readers(photo);

  const auto tool = [&](const std::string& args, const fs::path& photo) {
    ASSERT_EQ(run_command(exiftool + args + " " + shell_quote(photo.string()), root).code, 0);
  };
  const auto flip_scan_byte = [](const fs::path& photo) {
    std::string bytes = read_bytes(photo);
    bytes[bytes.size() - 3] = static_cast<char>(bytes[bytes.size() - 3] ^ 0x01);
    kestry::testing::write_bytes(photo, bytes);
  };
  // The Exif IFD the pointer in IFD0 names, given more entries than the stream holds.
  const std::string break_exif_ifd =
      "import sys\np = sys.argv[1]\nd = bytearray(open(p, 'rb').read())\n"
      "t = d.index(b'Exif\\x00\\x00') + 6\n"
      "o = 'big' if d[t:t + 2] == b'MM' else 'little'\n"
      "u = lambda at, n: int.from_bytes(d[t + at:t + at + n], o)\n"
      "ifd0 = u(4, 4)\n"
      "for k in range(u(ifd0, 2)):\n"
      "    e = ifd0 + 2 + 12 * k\n"
      "    if u(e, 2) == 0x8769:\n"
      "        d[t + u(e + 8, 4):t + u(e + 8, 4) + 2] = (0xFFFF).to_bytes(2, o)\n"
      "open(p, 'wb').write(bytes(d))";
  const std::string sent =
      ": the package was made with --images none, so its carriers send the photogrammetry tool "
      "to this photo of the export, and ";
  const std::string turned =
      "but readers no longer show it as the run read it: its EXIF Orientation is now 6, by which "
      "readers show it turned 90 degrees clockwise, where the run read it with none, shown as "
      "stored. ";
  const auto tags_changed = [&](const fs::path& photo) {
    return "tags changed: 1 photo of the export " + exp.string() +
           " that the carriers of this --images none package name has had its tags changed "
           "since the run read it: Camera1/" +
           photo.filename().string() +
           " (it carries no Kestry tags: another program changed them). Its pixel stream is still "
           "the one the run read - the APPn-stripped digest matches, comments aside - so the "
           "scene files still describe it, and this takes nothing from the verdict";
  };
  const struct {
    std::string what;
    fs::path photo;
    std::function<void()> change;
    std::string line;  // the failure, or on a PASS the line that names the photo
  } cases[] = {
      {"a comment after the application segments edited",
       a,
       [&] { tool("'-Comment=north wall, camera 2'", a); },
       tags_changed(a)},
      {"that comment removed", a, [&] { tool("-Comment=", a); }, tags_changed(a)},
      {"a comment after the quantisation table edited",
       b,
       [&] { tool("'-Comment=lens fogged'", b); },
       tags_changed(b)},
      {"the comment edited and one byte of the scan changed",
       a,
       [&] {
         // A comment of the same length, so the photo keeps its length.
         tool("'-Comment=camera 2 of the RIG'", a);
         flip_scan_byte(a);
       },
       a.string() + sent +
           "it is not the photo the run read: its pixel stream differs from the one the run "
           "read, at the same length and pixel dimensions"},
      {"the comment edited and the photo turned",
       a,
       [&] { tool("'-Comment=north wall' -n -Orientation=6", a); },
       a.string() + sent +
           "its pixel stream is still the one the run read - the APPn-stripped "
           "digest matches, comments aside - " +
           turned},
      {"turned beside an Exif IFD that does not parse",
       c,
       [&] {
         tool("-n -Orientation=6 '-DateTimeOriginal=2024:05:01 10:00:00'", c);
         pillow(break_exif_ifd, {c});
       },
       c.string() + sent +
           "its pixel stream is still the one the run read - the APPn-stripped "
           "digest matches - " +
           turned},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.change();
    const bool readers_show_it = shown_by_readers(k.photo) == shown_then[k.photo];
    r = run_kestry("verify " + shell_quote(out.string()), root);
    for (const fs::path& photo : {a, b, c}) {
      fs::copy_file(kept / photo.filename(), photo, fs::copy_options::overwrite_existing);
    }
    EXPECT_EQ(r.code, readers_show_it ? 0 : 1) << r.out << r.err;
    if (readers_show_it) {
      EXPECT_NE(r.out.find("\n  " + k.line + "\n"), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.err.find("  FAIL " + k.line), std::string::npos) << r.err;
    }
  }
}

}  // namespace
