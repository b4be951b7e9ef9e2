// `kestry prep --images in-place` and `kestry verify` around the edits other programs make to
// an export's photos: exiftool and exiv2 writing the fields people fill and the texts cameras
// write. An in-place run stops only for a field the tagged photo would lose; the re-check of an
// in-place package holds each photo to Kestry's own fields and its pixels, and says what
// changed and what works when a program saved a photo through the package's hard link.

#include "cli_test_support.h"
#include "project/generated_export.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using kestry::testing::camera1_photos;
using kestry::testing::process_scratch_folder;
using kestry::testing::Ran;
using kestry::testing::read_bytes;
using kestry::testing::run_command;
using kestry::testing::run_kestry;
using kestry::testing::shell_quote;

// A fresh export of five photos a camera under `name`.
fs::path make_export(const std::string& name) {
  const fs::path exp = process_scratch_folder("inplace_edits") / name;
  EXPECT_TRUE(kestry::testing::generate_export(
      exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  return exp;
}

fs::path package_image(const fs::path& package, const fs::path& source) {
  return package / "images" / ("C1_" + source.filename().string());
}

std::string prep(const fs::path& exp, const fs::path& out, const std::string& images) {
  return "prep " + shell_quote(exp.string()) + " --out " + shell_quote(out.string()) +
         " --images " + images + " --masks none --threads 2";
}

std::string verify(const fs::path& package) { return "verify " + shell_quote(package.string()); }

ino_t inode(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
  return info.st_ino;
}

// Programs that save an export photo anew (exiftool's default) and write a person's fields into
// its EXIF or XMP leave Kestry's own fields and the pixels as the run wrote them: the package
// passes. One that changes a Kestry field fails, naming it, until the package's image is copied
// back. One that saves through the hard link (exiv2) changed the package's image too: the
// failure names that, what the program added, and the step that works.
TEST(InPlaceEdits, AnotherProgramsEditIsJudgedByKestrysFieldsAndThePixels) {
  const fs::path root = process_scratch_folder("inplace_edits");
  const fs::path exp = make_export("edited");
  const fs::path pkg = root / "edited-package";
  const Ran made = run_kestry(prep(exp, pkg, "in-place"), root);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const std::vector<fs::path> photos = camera1_photos(exp);
  ASSERT_GE(photos.size(), 5u);

  const std::string exiftool = "exiftool -q -overwrite_original ";
  ASSERT_EQ(run_command(exiftool + "-Artist=Jane -Copyright='(c) Acme' -EXIF:Rating=3 " +
                            shell_quote(photos[0].string()),
                        root)
                .code,
            0);
  ASSERT_EQ(
      run_command(exiftool + "-XPTitle='North pier' -XPSubject=Bridge -XMP-dc:Title='North pier' " +
                      shell_quote(photos[1].string()),
                  root)
          .code,
      0);
  Ran checked = run_kestry(verify(pkg), root);
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  EXPECT_TRUE(checked.out.starts_with("PASS")) << checked.out;

  // The photo's own file name in its description is what a camera writes there: linking back
  // loses nothing of a person's.
  ASSERT_EQ(run_command(exiftool + "-Make=Other -ImageDescription=" +
                            shell_quote(photos[2].filename().string()) + " " +
                            shell_quote(photos[2].string()),
                        root)
                .code,
            0);
  checked = run_kestry(verify(pkg), root);
  EXPECT_EQ(checked.code, 1);
  const std::string link_back =
      "ln -f " + package_image(pkg, photos[2]).string() + " " + photos[2].string();
  EXPECT_NE(checked.err.find("Kestry's own fields in it are not the ones this run wrote: Make). "),
            std::string::npos)
      << checked.err;
  // A run on the export as it is now would tag in place the two photos that hold a person's
  // fields: the run refuses it, and the way says so in the run's words rather than offer it.
  EXPECT_NE(
      checked.err.find("; put back this package's image in the export photo's place (" + link_back +
                       "); no run on it as it is now is offered: kestry prep ends FAILED: "
                       "refused: --images in-place: 2 photos of the export hold fields that "
                       "Kestry does not write and the tagged photo would not carry: "),
      std::string::npos)
      << checked.err;
  // As that failure advises.
  ASSERT_EQ(run_command(link_back, root).code, 0);
  checked = run_kestry(verify(pkg), root);
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;

  // An edit that also added a person's field: linking back would drop it, which the failure
  // says, and it gives the step that keeps it.
  ASSERT_EQ(
      run_command(exiftool + "-Make=Other -XPTitle='North pier' " + shell_quote(photos[4].string()),
                  root)
          .code,
      0);
  checked = run_kestry(verify(pkg), root);
  EXPECT_EQ(checked.code, 1);
  EXPECT_NE(checked.err.find("Linking this package's image back in the export photo's place (ln "
                             "-f " +
                             package_image(pkg, photos[4]).string() + " " + photos[4].string() +
                             ") would undo the change but also drop XPTitle, which that program "
                             "added and this package's image does not hold; to keep it, run "
                             "kestry prep again with --images copy into a new --out"),
            std::string::npos)
      << checked.err;

  const ino_t before = inode(photos[3]);
  ASSERT_EQ(run_command("exiv2 -M'set Exif.Image.Artist Jane' " +
                            shell_quote(package_image(pkg, photos[3]).string()),
                        root)
                .code,
            0);
  ASSERT_EQ(inode(photos[3]), before) << "exiv2 saved a new file, not through the link";
  checked = run_kestry(verify(pkg), root);
  EXPECT_EQ(checked.code, 1);
  const std::string name = package_image(pkg, photos[3]).filename().string();
  EXPECT_NE(checked.err.find(name +
                             ": a program saved this photo through its hard link, so the "
                             "export's photo " +
                             photos[3].string() +
                             ", which is the same file, changed with it: its pixel stream is "
                             "still the one this package recorded"),
            std::string::npos)
      << checked.err;
  EXPECT_NE(checked.err.find("; it now holds Artist, which this run did not write. The "
                             "package's image and the export's photo are one file, so no copy of "
                             "the package restores it: run kestry prep again with --images copy "
                             "into a new --out"),
            std::string::npos)
      << checked.err;
  EXPECT_EQ(checked.err.find("Copy the package again"), std::string::npos) << checked.err;

  // The step it gives works; the one it warns against is refused, naming the field.
  const fs::path copied = root / "edited-copy";
  const Ran copy = run_kestry(prep(exp, copied, "copy"), root);
  EXPECT_EQ(copy.code, 0) << copy.out << copy.err;
  checked = run_kestry(verify(copied), root);
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  const Ran again = run_kestry(prep(exp, root / "edited-again", "in-place"), root);
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.out.find(photos[3].string() + " (Artist \"Jane\")"), std::string::npos)
      << again.out;
}

// A link-mode package's photos are the export's own files: a program that saves one through
// its link changes the export's photo, which no copy of the package restores.
TEST(InPlaceEdits, ALinkPackagesPhotoSavedThroughItsLinkSaysSo) {
  const fs::path root = process_scratch_folder("inplace_edits");
  const fs::path exp = make_export("linked");
  const fs::path pkg = root / "linked-package";
  const Ran made = run_kestry(prep(exp, pkg, "link"), root);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const fs::path photo = camera1_photos(exp).at(0);
  ASSERT_EQ(run_command("exiftool -q -overwrite_original_in_place -Rating=4 " +
                            shell_quote(package_image(pkg, photo).string()),
                        root)
                .code,
            0);
  const Ran checked = run_kestry(verify(pkg), root);
  EXPECT_EQ(checked.code, 1);
  EXPECT_NE(checked.err.find("a program saved this photo through its hard link, so the export's "
                             "photo " +
                             photo.string() + ", which is the same file, changed with it"),
            std::string::npos)
      << checked.err;
  EXPECT_NE(checked.err.find("so no copy of the package restores it; to keep the photo as it is "
                             "now, run kestry prep again on it as it is now, into a fresh folder"),
            std::string::npos)
      << checked.err;
}

// A photo of an in-place package turned through its hard link by its EXIF Orientation fails,
// naming Orientation as the field the run did not write; the step the failure gives, a new
// in-place run into the package, writes the photo's tags afresh and the package passes.
TEST(InPlaceEdits, APhotoTurnedThroughItsLinkNamesOrientation) {
  const fs::path root = process_scratch_folder("inplace_edits");
  const fs::path exp = make_export("turned");
  const fs::path pkg = root / "turned-package";
  const Ran made = run_kestry(prep(exp, pkg, "in-place"), root);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  const fs::path photo = camera1_photos(exp).at(0);
  const ino_t before = inode(photo);
  ASSERT_EQ(run_command("exiv2 -M'set Exif.Image.Orientation 6' " +
                            shell_quote(package_image(pkg, photo).string()),
                        root)
                .code,
            0);
  ASSERT_EQ(inode(photo), before) << "exiv2 saved a new file, not through the link";
  Ran checked = run_kestry(verify(pkg), root);
  EXPECT_EQ(checked.code, 1);
  EXPECT_NE(checked.err.find(package_image(pkg, photo).filename().string() +
                             ": a program saved this photo through its hard link, so the "
                             "export's photo " +
                             photo.string() +
                             ", which is the same file, changed with it: its pixel stream is "
                             "still the one this package recorded"),
            std::string::npos)
      << checked.err;
  EXPECT_NE(checked.err.find("; it now holds Orientation, which this run did not write. The "
                             "package's image and the export's photo are one file, so no copy of "
                             "the package restores it; to keep the photo as it is now, run kestry "
                             "prep again on it as it is now, into a fresh folder"),
            std::string::npos)
      << checked.err;
  EXPECT_EQ(checked.err.find("0x0112"), std::string::npos) << checked.err;

  // As the failure advises.
  const Ran again = run_kestry(prep(exp, pkg, "in-place"), root);
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  checked = run_kestry(verify(pkg), root);
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
}

// A site folder of an in-place package copied whole with cp -a keeps its links, and a program
// that saves a photo of the copy through one changes the copy's export photo and package image
// at once: the original site folder still holds the photo the run tagged, and copied from there
// over the copy's export photo it restores both. Every line on the photo says so, none that no
// copy restores it; done as printed, the copy passes.
TEST(InPlaceEdits, ACopiedSitesPhotoSavedThroughItsLinkIsCopiedFromTheOriginal) {
  const fs::path root = process_scratch_folder("inplace_edits");
  const fs::path site = root / "copied site";
  const fs::path copy = root / "the copy";
  ASSERT_TRUE(kestry::testing::generate_export(
      site / "export", "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  const Ran made = run_kestry(prep(site / "export", site / "package", "in-place"), root);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  ASSERT_EQ(
      run_command("cp -a " + shell_quote(site.string()) + " " + shell_quote(copy.string()), root)
          .code,
      0);
  const fs::path photo = camera1_photos(copy / "export").at(0);
  const ino_t before = inode(photo);
  ASSERT_EQ(run_command("exiv2 -M'set Exif.Image.Orientation 6' " +
                            shell_quote(package_image(copy / "package", photo).string()),
                        root)
                .code,
            0);
  ASSERT_EQ(inode(photo), before) << "exiv2 saved a new file, not through the link";
  Ran checked = run_kestry(verify(copy / "package"), root);
  EXPECT_EQ(checked.code, 1);
  EXPECT_EQ(checked.err.find("no copy"), std::string::npos) << checked.err;
  EXPECT_NE(
      checked.err.find("The package's image and the export's photo are one file, so the "
                       "photo as the run left it, copied from " +
                       (site / "export").string() + " over the export's photo, restores both"),
      std::string::npos)
      << checked.err;
  const std::string step = "copy Camera1/" + photo.filename().string() + " from " +
                           (site / "export").string() + " to " + (copy / "export").string();
  EXPECT_NE(checked.err.find(step), std::string::npos) << checked.err;

  // As printed: that photo copied from the original into the copy's export.
  ASSERT_EQ(
      run_command("cp " + shell_quote((site / "export" / "Camera1" / photo.filename()).string()) +
                      " " + shell_quote((copy / "export").string() + "/Camera1"),
                  root)
          .code,
      0);
  checked = run_kestry(verify(copy / "package"), root);
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
}

// The camera's own texts in the fields it fills (its whole Make or Model, a file path) are no
// reason to refuse; a field a person fills is, whichever program wrote it and however much its
// text looks like a camera's, and the refusal comes before anything is written.
TEST(InPlaceEdits, OnlyFieldsTheTaggedPhotoWouldLoseStopAnInPlaceRun) {
  const fs::path root = process_scratch_folder("inplace_edits");
  const fs::path camera = make_export("camera-texts");
  const std::vector<fs::path> photos = camera1_photos(camera);
  ASSERT_GE(photos.size(), 2u);
  ASSERT_EQ(run_command("exiftool -q -overwrite_original -Make=SONY -Model=ILCE-7 "
                        "-ImageDescription='SONY ILCE-7' -Copyright='   ' -Artist=ilce-7 "
                        "-UserComment='DCIM/100MSDCF/DSC00042.JPG' " +
                            shell_quote(photos[0].string()),
                        root)
                .code,
            0);
  ASSERT_EQ(run_command("exiv2 -M'set Exif.Image.Make OLYMPUS IMAGING CORP.' "
                        "-M'set Exif.Image.ImageDescription OLYMPUS IMAGING CORP.' "
                        "-M'set Exif.Photo.ExposureTime 1/250' " +
                            shell_quote(photos[1].string()),
                        root)
                .code,
            0);
  const fs::path tagged = root / "camera-texts-package";
  Ran ran = run_kestry(prep(camera, tagged, "in-place"), root);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  ran = run_kestry(verify(tagged), root);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;

  const fs::path person = make_export("person-fields");
  const std::vector<fs::path> filled = camera1_photos(person);
  ASSERT_EQ(run_command("exiftool -q -overwrite_original -XPTitle='CAMERA 2' -XPSubject=Bridge " +
                            shell_quote(filled[0].string()),
                        root)
                .code,
            0);
  ASSERT_EQ(run_command("exiv2 -M'set Xmp.xmp.Label Red' -M'set Xmp.photoshop.Headline Pier' " +
                            shell_quote(filled[1].string()),
                        root)
                .code,
            0);
  const std::string before = read_bytes(filled[0]) + read_bytes(filled[1]);
  const fs::path out = root / "person-fields-package";
  ran = run_kestry(prep(person, out, "in-place"), root);
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.out.find("2 photos of the export hold fields that Kestry does not write and the "
                         "tagged photo would not carry: " +
                         filled[0].string() + " (XPTitle \"CAMERA 2\", XPSubject \"Bridge\"), " +
                         filled[1].string() + " (xmp:Label \"Red\", photoshop:Headline \"Pier\")."),
            std::string::npos)
      << ran.out;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(read_bytes(filled[0]) + read_bytes(filled[1]), before);
}

// A note a person wrote into a field cameras fill too reads like a firmware's or a maker's text
// and names neither the photo's make nor its model: the in-place run cannot tell it from the
// camera's, so it stops before writing, naming the photo, the field and the text, and the notes
// stay in the only copy. --images copy, the way on it names, delivers the photos.
TEST(InPlaceEdits, APersonsNoteInAFieldCamerasFillStopsAnInPlaceRun) {
  const fs::path root = process_scratch_folder("inplace_edits");
  const fs::path exp = make_export("notes");
  const std::vector<fs::path> photos = camera1_photos(exp);
  ASSERT_GE(photos.size(), 3u);
  const std::string notes =
      "-UserComment='station=12, line=4' -ImageDescription='pier=3; joint=4' -Artist='crew=B' "
      "-Copyright='Copyright 2025'";
  ASSERT_EQ(
      run_command(
          "exiftool -q -overwrite_original " + notes + " " + shell_quote(photos[0].string()), root)
          .code,
      0);
  ASSERT_EQ(run_command("exiftool -q -overwrite_original -ImageDescription='RE-SHOOT CAMERA 2' " +
                            shell_quote(photos[2].string()),
                        root)
                .code,
            0);
  std::string before;
  for (const fs::path& photo : photos) before += read_bytes(photo);
  const fs::path out = root / "notes-package";
  Ran ran = run_kestry(prep(exp, out, "in-place"), root);
  EXPECT_EQ(ran.code, 1) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("2 photos of the export hold fields that Kestry does not write and the "
                         "tagged photo would not carry: " +
                         photos[0].string() +
                         " (ImageDescription \"pier=3; joint=4\", Artist "
                         "\"crew=B\", Copyright \"Copyright 2025\", UserComment \"station=12, "
                         "line=4\"), " +
                         photos[2].string() + " (ImageDescription \"RE-SHOOT CAMERA 2\")."),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("Use --images copy"), std::string::npos) << ran.out;
  EXPECT_FALSE(fs::exists(out));
  std::string after;
  for (const fs::path& photo : photos) after += read_bytes(photo);
  EXPECT_EQ(after, before);
  const Ran kept = run_command("exiftool -s3 -UserComment -ImageDescription -Artist -Copyright " +
                                   shell_quote(photos[0].string()),
                               root);
  EXPECT_EQ(kept.out, "station=12, line=4\npier=3; joint=4\ncrew=B\nCopyright 2025\n");

  ran = run_kestry(prep(exp, out, "copy"), root);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
}

// After a first in-place run the export's photos carry Kestry's Make "CHCNAV" and Model
// "ZO7 <project> C1". A crew's notes written then with exiftool and exiv2 share words with them
// ("C1", "ZO7", a word of the project); a camera's default names neither. A second in-place run
// stops before writing, naming each such note and --images copy as the way on, and exiftool and
// exiv2 read every note back as written. A text that is the whole Model is the camera's.
TEST(InPlaceEdits, NotesSharingAWordWithTheCameraStopASecondInPlaceRun) {
  const fs::path root = process_scratch_folder("inplace_edits");
  const fs::path exp = make_export("second-run");
  const Ran first = run_kestry(prep(exp, root / "second-run-first", "in-place"), root);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const std::vector<fs::path> photos = camera1_photos(exp);
  ASSERT_GE(photos.size(), 5u);
  const auto exiftool_read = [&](const std::string& tags, const fs::path& photo) {
    return run_command("exiftool -s3 " + tags + " " + shell_quote(photo.string()), root).out;
  };
  std::string model = exiftool_read("-Model", photos[0]);
  ASSERT_TRUE(model.starts_with("ZO7 ") && model.ends_with(" C1\n")) << model;
  model.pop_back();
  const std::string project_word = model.substr(4, model.find(' ', 4) - 4);
  ASSERT_FALSE(project_word.empty()) << model;

  const auto write = [&](const std::string& command, const fs::path& photo) {
    const Ran ran = run_command(command + " " + shell_quote(photo.string()), root);
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  };
  const std::string exiftool = "exiftool -q -overwrite_original ";
  write(exiftool + "-ImageDescription='C1 lens fogged, re-shoot bay 4'", photos[0]);
  write("exiv2 -M'set Exif.Image.Artist ZO7' -M'set Exif.Image.Copyright " + project_word +
            " survey'",
        photos[1]);
  write(exiftool + "-ImageDescription=" + shell_quote(model), photos[2]);
  write(exiftool + "-ImageDescription='DIGITAL CAMERA'", photos[3]);
  std::string before;
  for (const fs::path& photo : photos) before += read_bytes(photo);

  const fs::path out = root / "second-run-again";
  Ran ran = run_kestry(prep(exp, out, "in-place"), root);
  EXPECT_EQ(ran.code, 1) << ran.out << ran.err;
  EXPECT_NE(
      ran.out.find("3 photos of the export hold fields that Kestry does not write and the "
                   "tagged photo would not carry: " +
                   photos[0].string() + " (ImageDescription \"C1 lens fogged, re-shoot bay 4\"), " +
                   photos[1].string() + " (Artist \"ZO7\", Copyright \"" + project_word +
                   " survey\"), " + photos[3].string() + " (ImageDescription \"DIGITAL CAMERA\")."),
      std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("Kestry cannot tell a camera's default text"), std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("Use --images copy, which writes tagged copies into --out and leaves "
                         "the export's photos as they are"),
            std::string::npos)
      << ran.out;
  EXPECT_FALSE(fs::exists(out));
  std::string after;
  for (const fs::path& photo : photos) after += read_bytes(photo);
  EXPECT_EQ(after, before);
  EXPECT_EQ(exiftool_read("-ImageDescription", photos[0]), "C1 lens fogged, re-shoot bay 4\n");
  EXPECT_EQ(run_command("exiv2 -q -Pv -K Exif.Image.Artist -K Exif.Image.Copyright " +
                            shell_quote(photos[1].string()),
                        root)
                .out,
            "ZO7\n" + project_word + " survey\n");
  EXPECT_EQ(exiftool_read("-ImageDescription", photos[3]), "DIGITAL CAMERA\n");

  ran = run_kestry(prep(exp, root / "second-run-copy", "copy"), root);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
}

// Notes that name a photo or look like a file's name ("reshoot_use_IMG_0043.JPG") are a crew's,
// written with exiftool and exiv2 after a first in-place run, an owner's name in XMP's aux: as
// much as in EXIF. A second in-place run stops before writing, naming each such note and
// --images copy as the way on, and the notes stay in the photos as written. A camera's path
// under DCIM and the photo's own name are the camera's; another photo's name is a note.
TEST(InPlaceEdits, NotesThatLookLikeFileNamesStopASecondInPlaceRun) {
  const fs::path root = process_scratch_folder("inplace_edits");
  const fs::path exp = make_export("file-names");
  const Ran first = run_kestry(prep(exp, root / "file-names-first", "in-place"), root);
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const std::vector<fs::path> photos = camera1_photos(exp);
  ASSERT_GE(photos.size(), 4u);
  const auto write = [&](const std::string& command, const fs::path& photo) {
    const Ran ran = run_command(command + " " + shell_quote(photo.string()), root);
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  };
  const std::string exiftool = "exiftool -q -overwrite_original ";
  const std::string own_name = photos[2].filename().string();
  write(exiftool +
            "-ImageDescription='blurred,see:IMG_0043.JPG' -UserComment=reshoot_use_IMG_0043.JPG",
        photos[0]);
  write(
      "exiv2 -M'set Exif.Image.Artist ortho_tile_E12_N4.tif' "
      "-M'set Xmp.aux.OwnerName C2/20250315_121551.300000.jpg'",
      photos[1]);
  write(exiftool + "-ImageDescription='DCIM/100CANON/IMG_0043.JPG' -XMP-aux:OwnerName=" +
            shell_quote(own_name),
        photos[2]);
  write(exiftool + "-OwnerName=" + shell_quote(own_name), photos[3]);
  std::string before;
  for (const fs::path& photo : photos) before += read_bytes(photo);

  const fs::path out = root / "file-names-again";
  Ran ran = run_kestry(prep(exp, out, "in-place"), root);
  EXPECT_EQ(ran.code, 1) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("3 photos of the export hold fields that Kestry does not write and the "
                         "tagged photo would not carry: " +
                         photos[0].string() +
                         " (ImageDescription \"blurred,see:IMG_0043.JPG\", UserComment "
                         "\"reshoot_use_IMG_0043.JPG\"), " +
                         photos[1].string() +
                         " (Artist \"ortho_tile_E12_N4.tif\", aux:OwnerName "
                         "\"C2/20250315_121551.300000.jpg\"), " +
                         photos[3].string() + " (OwnerName \"" + own_name + "\")."),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("a camera's path of a photo under DCIM or the photo's own file name"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("Use --images copy, which writes tagged copies into --out and leaves "
                         "the export's photos as they are"),
            std::string::npos)
      << ran.out;
  EXPECT_FALSE(fs::exists(out));
  std::string after;
  for (const fs::path& photo : photos) after += read_bytes(photo);
  EXPECT_EQ(after, before);
  EXPECT_EQ(
      run_command("exiftool -s3 -ImageDescription -UserComment " + shell_quote(photos[0].string()),
                  root)
          .out,
      "blurred,see:IMG_0043.JPG\nreshoot_use_IMG_0043.JPG\n");
  EXPECT_EQ(run_command("exiv2 -q -Pv -K Exif.Image.Artist -K Xmp.aux.OwnerName " +
                            shell_quote(photos[1].string()),
                        root)
                .out,
            "ortho_tile_E12_N4.tif\nC2/20250315_121551.300000.jpg\n");

  ran = run_kestry(prep(exp, root / "file-names-copy", "copy"), root);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
}

// A legal photo whose EXIF follows a comment segment cannot be tagged without changing the bytes
// after its leading segments. A run that tags refuses it before writing anything, naming it and
// the modes that deliver it as it is; --images link then makes a package that verifies.
TEST(InPlaceEdits, APhotoWithItsExifAfterACommentIsRefusedBeforeWriting) {
  const fs::path root = process_scratch_folder("inplace_edits");
  const fs::path exp = make_export("comment-first");
  const std::vector<fs::path> photos = camera1_photos(exp);
  ASSERT_GE(photos.size(), 2u);
  // The last photo the run would tag: every other one would be rewritten before it.
  const fs::path odd = photos.back();
  ASSERT_EQ(
      run_command("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                  "im = Image.open(sys.argv[1]); exif = Image.Exif(); exif[0x010F] = 'CHCNAV'; "
                  "data = open(sys.argv[1], 'rb').read(); "
                  "im.save(sys.argv[1] + '.tmp.jpg', exif=exif.tobytes(), quality=90)\" " +
                      shell_quote(odd.string()),
                  root)
          .code,
      0);
  // SOI, a comment, then the EXIF APP1 and the rest: legal, and a decoder reads it.
  std::string bytes = read_bytes(fs::path(odd.string() + ".tmp.jpg"));
  fs::remove(fs::path(odd.string() + ".tmp.jpg"));
  ASSERT_EQ(bytes.substr(0, 2), std::string("\xFF\xD8", 2));
  bytes.insert(2,
               std::string("\xFF\xFE\x00\x0B"
                           "crew note",
                           13));
  kestry::testing::write_bytes(odd, bytes);
  ASSERT_EQ(run_command("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                        "Image.open(sys.argv[1]).load()\" " +
                            shell_quote(odd.string()),
                        root)
                .code,
            0);
  const Ran exif = run_command("exiftool -s3 -Make -Comment " + shell_quote(odd.string()), root);
  EXPECT_EQ(exif.out, "CHCNAV\ncrew note\n");

  std::string before;
  for (const fs::path& photo : photos) before += read_bytes(photo);
  for (const std::string mode : {"in-place", "copy"}) {
    SCOPED_TRACE(mode);
    const fs::path out = root / ("comment-first-" + mode);
    const Ran ran = run_kestry(prep(exp, out, mode), root);
    EXPECT_EQ(ran.code, 1) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("--images " + mode +
                           ": 1 photo of the export holds its EXIF or XMP "
                           "after a segment that does not open the photo (a comment, a table): " +
                           odd.string() + ". "),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("this run has written nothing. Use --images link, which delivers the "
                           "photos untagged as they are, or --images none"),
              std::string::npos)
        << ran.out;
    EXPECT_FALSE(fs::exists(out));
  }
  std::string after;
  for (const fs::path& photo : photos) after += read_bytes(photo);
  EXPECT_EQ(after, before);
  // No photo of the export carries Kestry's tags.
  const Ran tags = run_command("exiftool -q -q -XMP-Kestry:all -s3 -r " +
                                   shell_quote((exp / "Camera1").string()) + " " +
                                   shell_quote((exp / "Camera2").string()),
                               root);
  EXPECT_EQ(tags.out, "");

  const fs::path linked = root / "comment-first-link";
  Ran ran = run_kestry(prep(exp, linked, "link"), root);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  ran = run_kestry(verify(linked), root);
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
}

// The commands that stand one to a line below the line of `text` that ends with `line_end`
// (its line break included), as printed there, each followed by a line break.
std::string commands_below(const std::string& text, const std::string& line_end) {
  std::string commands;
  const std::size_t found = text.find(line_end);
  if (found == std::string::npos) return commands;
  for (std::size_t at = found + line_end.size(); text.compare(at, 4, "    ") == 0;) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    commands += text.substr(at + 4, end - at - 4) + "\n";
    at = end + 1;
  }
  return commands;
}

// A site folder holding an in-place package and its export, copied whole: cp -a and tar keep
// the package's photos hard links to the export's, and the copy passes, checked against the
// export that came with it. zip (as rsync without -H) makes each photo a file of its own: the
// re-check of that copy fails, saying so once with the count and the way on there, and passes
// once that way is taken. The package copied on its own fails the same way and, as it reaches
// the export it tagged where the run read it, is given the steps that link its photos back,
// while the package where the run wrote it still passes. An export put back from a copy fails
// as well.
// A tagged photo's bytes with the 64 hexadecimal digits of its XMP Kestry:RunInputDigest
// blanked: the one tag a run on the same export at another place writes otherwise.
std::string without_run_digest(std::string bytes) {
  const std::string key = "Kestry:RunInputDigest=\"";
  const std::size_t at = bytes.find(key);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes.replace(at + key.size(), 64, std::string(64, '-'));
  return bytes;
}

TEST(InPlaceEdits, ACopiedInPlacePackageFailsOnceSayingWhatHappenedAndWhatToDo) {
  const fs::path root = process_scratch_folder("inplace_edits");
  const fs::path site = root / "site";
  fs::create_directories(site);
  const fs::path exp = site / "export";
  ASSERT_TRUE(kestry::testing::generate_export(
      exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
  const fs::path pkg = site / "package";
  // Ellipsoidal heights and three targets: a run made again must tag in the same height system
  // and write the same targets.
  const std::string choices = " --alt ellipsoidal --for metashape,odm,gis";
  const Ran made = run_kestry(prep(exp, pkg, "in-place") + choices, root);
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  std::size_t photos = 0;
  for (const auto& entry : fs::directory_iterator(pkg / "images")) {
    if (entry.path().extension() == ".jpg") ++photos;
  }
  ASSERT_GE(photos, 2u);
  const std::string said = std::to_string(photos) + " photos of this package (C1_";
  const auto what = [](const fs::path& export_dir) {
    return "are no longer the export's own files: the manifest records each as a hard link to its "
           "photo in " +
           export_dir.string() +
           ", tagged in place, and the two paths now name different files, as a copy leaves "
           "them: a copy of the package or of its export on its own (by any means), or of a site "
           "folder whole by zip or rsync without -H, makes each photo a separate file (cp -a, tar "
           "and rsync -H keep the links of a site folder copied whole). Their bytes still agree "
           "with the export's photos, but a later edit to one would leave the other stale. ";
  };
  const std::string where_written =
      "Re-check the package where the run wrote it, beside the export it tagged; to deliver a "
      "package whose photos are files of its own, which any copy of it keeps, run kestry prep "
      "with --images copy (its re-check still needs the export, where the run read it or beside "
      "the package)";
  const auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++n;
    }
    return n;
  };

  const std::string python = "/usr/bin/python3 -m zipfile ";
  const struct {
    std::string how;
    fs::path to;
    std::string command;
    bool keeps_links;
    // A file of the copied export changed as well: the run offered on the copy comes after
    // copying it from the original, which the way on says first.
    std::string changed = "";
  } copies[] = {
      {"cp -a",
       root / "site-cp",
       "cp -a " + shell_quote(site.string()) + " " + shell_quote((root / "site-cp").string()),
       true},
      {"tar",
       root / "site-tar",
       "mkdir " + shell_quote((root / "site-tar").string()) + " && tar -C " +
           shell_quote(site.string()) + " -cf - . | tar -C " +
           shell_quote((root / "site-tar").string()) + " -xf -",
       true},
      {"zip",
       root / "site-zip",
       "cd " + shell_quote(root.string()) + " && " + python + "-c site.zip site && " + python +
           "-e site.zip unzipped && mv unzipped/site site-zip",
       false},
      {"cp -r, a file of the copied export changed",
       root / "site-cpr",
       "(cp -r " + shell_quote(site.string()) + " " + shell_quote((root / "site-cpr").string()) +
           " && echo '<!-- edited -->' >> " +
           shell_quote((root / "site-cpr/export/Camera1/SITE_0315_Camera1.kml").string()) + ")",
       false,
       "Camera1/SITE_0315_Camera1.kml"},
  };
  for (const auto& c : copies) {
    SCOPED_TRACE(c.how);
    ASSERT_EQ(run_command(c.command, root).code, 0);
    const fs::path copied = c.to / "package";
    Ran checked = run_kestry(verify(copied), root);
    if (c.keeps_links) {
      EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
      EXPECT_NE(checked.out.find("\n  export: this re-check read the export at " +
                                 (c.to / "export").string() + ", "),
                std::string::npos)
          << checked.out;
      continue;
    }
    EXPECT_EQ(checked.code, 1) << checked.out << checked.err;
    EXPECT_TRUE(checked.out.starts_with("FAIL")) << checked.out;
    EXPECT_EQ(count(checked.err, said), 1u) << checked.err;
    EXPECT_EQ(count(checked.err, "name different files"), 1u) << checked.err;
    // The first run's choices but --threads, which changes no file.
    const std::string again = "kestry prep " + (c.to / "export").string() + " --out " +
                              copied.string() +
                              " --for metashape,odm,gis --images in-place --masks none --alt "
                              "ellipsoidal";
    // The command comes last, after a colon, where a paste of it ends.
    const std::string way_on =
        "Copy the site folder again from where the run wrote it with cp -a, tar or rsync -aH; to "
        "deliver a package whose photos are files of its own, which any copy of it keeps, run "
        "kestry prep with --images copy (its re-check still needs the export, where the run read "
        "it or beside the package); or, here, where the export lies beside the package, " +
        (c.changed.empty() ? std::string()
                           : "first copy " + c.changed + " from " + exp.string() + " to " +
                                 (c.to / "export").string() + ", then ") +
        "run kestry prep again with the first run's options, into this package's folder: " + again +
        "\n";
    EXPECT_EQ(count(checked.err, what(c.to / "export") + way_on), 1u) << checked.err;
    // As it says, run by a shell as given: the export's photos keep the tags they carry, in
    // the height system they were tagged in, but for the digest of the run's input, which
    // names the export's place; and the package is the one the first run made.
    const std::string offer = "into this package's folder: ";
    const std::size_t offered_at = checked.err.find(offer + "kestry prep ");
    ASSERT_NE(offered_at, std::string::npos) << checked.err;
    const std::string command =
        kestry::testing::offered_command(checked.err, offered_at + offer.size());
    std::vector<std::string> tagged;
    for (const fs::path& photo : camera1_photos(c.to / "export")) {
      tagged.push_back(without_run_digest(read_bytes(photo)));
    }
    const std::string frames = read_bytes(copied / "frames.csv");
    if (!c.changed.empty()) {
      ASSERT_EQ(run_command("cp -a " + shell_quote((exp / c.changed).string()) + " " +
                                shell_quote((c.to / "export" / c.changed).string()),
                            root)
                    .code,
                0);
    }
    const Ran again_made = kestry::testing::follow_command(command, root);
    EXPECT_EQ(again_made.code, 0) << command << "\n" << again_made.out << again_made.err;
    checked = run_kestry(verify(copied), root);
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    const std::vector<fs::path> photos_after = camera1_photos(c.to / "export");
    ASSERT_EQ(photos_after.size(), tagged.size());
    for (std::size_t i = 0; i < tagged.size(); ++i) {
      EXPECT_EQ(without_run_digest(read_bytes(photos_after[i])), tagged[i]) << photos_after[i];
    }
    EXPECT_EQ(read_bytes(copied / "frames.csv"), frames);
    for (const char* target : {"metashape", "odm", "gis", "contextcapture", "pix4d"}) {
      EXPECT_EQ(fs::exists(copied / "packages" / target),
                std::string_view("metashape odm gis").find(target) != std::string_view::npos)
          << target;
    }
  }

  const fs::path alone = root / "package-alone";
  ASSERT_EQ(
      run_command("cp -a " + shell_quote(pkg.string()) + " " + shell_quote(alone.string()), root)
          .code,
      0);
  Ran checked = run_kestry(verify(alone), root);
  EXPECT_EQ(checked.code, 1) << checked.out << checked.err;
  EXPECT_EQ(count(checked.err, said), 1u) << checked.err;
  EXPECT_EQ(count(checked.err, what(exp) + "Linked back, each is the export's own file again"), 1u)
      << checked.err;
  // The steps stand one to a line under the line, which says how many there are.
  const std::string steps_below =
      "put back each photo as the hard link to the export's photo "
      "the run made, by the " +
      std::to_string(photos) + " commands below, one to a line\n";
  EXPECT_EQ(count(checked.err, steps_below), 1u) << checked.err;
  EXPECT_EQ(count(checked.err, "\n    ln -f "), photos) << checked.err;
  EXPECT_EQ(count(checked.err, " (ln -f "), 0u) << checked.err;
  EXPECT_EQ(count(checked.err, where_written), 0u) << checked.err;
  EXPECT_EQ(count(checked.err, "name different files"), 1u) << checked.err;
  checked = run_kestry(verify(pkg), root);
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  {
    // The steps, as printed, run by /bin/sh: the package copied alone passes.
    const Ran alone_checked = run_kestry(verify(alone), root);
    const std::string steps = commands_below(alone_checked.err, steps_below);
    EXPECT_EQ(count(steps, "ln -f "), photos) << alone_checked.err;
    kestry::testing::write_bytes(root / "alone-steps.sh", steps);
    const Ran followed =
        run_command("/bin/sh " + shell_quote((root / "alone-steps.sh").string()), root);
    EXPECT_EQ(followed.code, 0) << steps << followed.err;
    const Ran linked = run_kestry(verify(alone), root);
    EXPECT_EQ(linked.code, 0) << linked.out << linked.err;
    EXPECT_TRUE(linked.out.starts_with("PASS")) << linked.out;
  }

  // The export gone from where the run read it, the re-check says to move the export itself
  // back; one put back from the copy fails as the copied package does.
  fs::rename(exp, site / "export-away");
  checked = run_kestry(verify(pkg), root);
  EXPECT_EQ(checked.code, 1) << checked.out << checked.err;
  EXPECT_NE(checked.err.find("move the export itself back to " + exp.string() +
                             " (or mount the disk that holds it there) and check the package "
                             "again: this package's photos are the export's own files, tagged in "
                             "place, so a copy of the export put there holds separate files and "
                             "fails the check"),
            std::string::npos)
      << checked.err;
  ASSERT_EQ(run_command("cp -a " + shell_quote((root / "site-cp/export").string()) + " " +
                            shell_quote(exp.string()),
                        root)
                .code,
            0);
  // The package lies where the run wrote it: its way on links its photos back to the export's
  // there, and sends it nowhere.
  checked = run_kestry(verify(pkg), root);
  EXPECT_EQ(checked.code, 1) << checked.out << checked.err;
  EXPECT_EQ(
      count(checked.err,
            what(exp) + "Linked back, each is the export's own file again, as the run left it; to "
                        "deliver a package whose photos are files of its own"),
      1u)
      << checked.err;
  EXPECT_EQ(count(checked.err, steps_below), 1u) << checked.err;
  EXPECT_EQ(count(checked.err, "\n    ln -f "), photos) << checked.err;
  EXPECT_EQ(count(checked.err, where_written), 0u) << checked.err;
  EXPECT_EQ(count(checked.err, "name different files"), 1u) << checked.err;
  fs::remove_all(exp);
  fs::rename(site / "export-away", exp);
  checked = run_kestry(verify(pkg), root);
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
}

// An in-place package renamed with a date or moved one level down within its site, and zipped
// and unzipped or copied back with cp -r there: its photos are separate files now, and it still
// reaches the export it tagged by the path the run recorded. Its re-check gives the ln -f step of
// each photo, whatever the package's folder is called; those steps, run by /bin/sh as printed,
// make each photo the export's own file again, and the package passes.
TEST(InPlaceEdits, ARenamedOrMovedInPlacePackageCopiedBackIsLinkedBackByItsPrintedSteps) {
  const fs::path root = process_scratch_folder("inplace_edits");
  const std::string python = "/usr/bin/python3 -m zipfile ";
  const struct {
    std::string how;
    std::string site;
    fs::path now;         // the package's folder afterwards, below the site
    std::string command;  // run in the site folder
  } cases[] = {
      {"renamed with a date, zipped and unzipped in its site",
       "renamed-zip",
       "package 2026-12-17",
       "mv package 'package 2026-12-17' && " + python + "-c package.zip 'package 2026-12-17' && " +
           "rm -r 'package 2026-12-17' && " + python + "-e package.zip . && rm package.zip"},
      {"moved one level down, copied back with cp -r",
       "moved-cpr",
       fs::path("delivered") / "package",
       "mkdir delivered && mv package delivered/ && cp -r delivered/package copy && "
       "rm -r delivered/package && cp -r copy delivered/package && rm -r copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const fs::path site = root / c.site;
    const fs::path exp = site / "export";
    ASSERT_TRUE(kestry::testing::generate_export(
        exp, "--frames 5 --photo-size 32 --cloud-points 500 > /dev/null"));
    const Ran made = run_kestry(prep(exp, site / "package", "in-place"), root);
    ASSERT_EQ(made.code, 0) << made.out << made.err;
    ASSERT_EQ(run_command("cd " + shell_quote(site.string()) + " && " + c.command, root).code, 0);
    const fs::path package = site / c.now;
    const std::vector<fs::path> photos = camera1_photos(exp);
    ASSERT_FALSE(photos.empty());
    ASSERT_NE(inode(package_image(package, photos.front())), inode(photos.front()));

    const Ran checked = run_kestry(verify(package), root);
    EXPECT_EQ(checked.code, 1) << checked.out << checked.err;
    EXPECT_EQ(checked.out.find("Re-check the package where the run wrote it"), std::string::npos)
        << checked.out;
    // Each step as printed, in the order given, run by /bin/sh.
    const std::string steps = commands_below(checked.out, " commands below, one to a line\n");
    std::size_t n = 0;
    for (std::size_t at = steps.find("ln -f "); at != std::string::npos;
         at = steps.find("ln -f ", at + 1)) {
      ++n;
    }
    std::size_t images = 0;
    for (const auto& entry : fs::directory_iterator(package / "images")) {
      if (entry.path().extension() == ".jpg") ++images;
    }
    EXPECT_EQ(n, images) << checked.out;
    kestry::testing::write_bytes(root / (c.site + "-steps.sh"), steps);
    const Ran followed =
        run_command("/bin/sh " + shell_quote((root / (c.site + "-steps.sh")).string()), root);
    EXPECT_EQ(followed.code, 0) << steps << followed.err;
    const Ran again = run_kestry(verify(package), root);
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_TRUE(again.out.starts_with("PASS")) << again.out;
    for (const fs::path& photo : photos) {
      EXPECT_EQ(inode(package_image(package, photo)), inode(photo)) << photo;
    }
  }
}

}  // namespace
