/*
 * Tests the in-place checks on real files in a temporary export and compares whole refusal
 * messages, so a change of wording has to be made here as well. The first test is table driven:
 * each row alters a fresh export that passes the check, then states the message the check must
 * give. The second runs the tagging job itself on a photo given to another owner, which takes
 * root.
 */
#include "tag/inplace_export.h"

#include "tag/images_test_fixture.h"
#include "tag/photo_segments_test_util.h"
#include "tag/tag_job.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry::inplace_export_tests {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Each row is run on its own fixture with photos a.jpg and b.jpg under Camera1 and c.jpg under
// Camera2. The rows together cover links, read-only photos, lost fields and unreadable segments;
// another owner's photo has no row here.
TEST(InPlaceExport, PhotosThatTaggingInPlaceWouldChangeMoreThanTagsAreRefused) {
  using Fixture = test::ExportFixture;
  struct Row {
    std::string name;
    // Change and expected text are functions because the temporary folder, which appears in the
    // messages, is not known until the fixture exists.
    std::function<void(Fixture&)> change;
    std::function<std::string(const Fixture&)> expected;
  };
  const std::vector<Row> rows = {
      {"a link",
       [](Fixture& f) {
         // The photo moves out of the export but stays inside the temporary folder, so the link
         // resolves and the file is still cleaned up.
         fs::rename(f.source(1), f.dir.path / "elsewhere.jpg");
         fs::create_symlink(f.dir.path / "elsewhere.jpg", f.source(1));
       },
       [](const Fixture& f) {
         return "refused: --images in-place: 1 photo of the export is a link, not the photo "
                "itself: " +
                f.source(1).string() + " (a link to " + (f.dir.path / "elsewhere.jpg").string() +
                "). Tagging in place would put a plain file where the link stands and leave the "
                "file it leads to untagged. Use --images copy, which reads the photos through "
                "their links and never writes into the export, or put the photos themselves in "
                "the export";
       }},
      {"read-only photos",
       [](Fixture& f) {
         // 0444 clears the write bits, which the check tests before it looks at the user, so the
         // row holds for root too. Two photos bring out the plural wording.
         fs::permissions(f.source(0), fs::perms(0444));
         fs::permissions(f.source(1), fs::perms(0444));
       },
       [](const Fixture& f) {
         return "refused: --images in-place: 2 photos of the export are marked read-only, or "
                "this user may not write them: " +
                f.source(0).string() + ", " + f.source(1).string() +
                ". Tagging in place would replace them all the same. Use --images copy, which "
                "never writes into the export, or make the photos writable if they are to be "
                "tagged";
       }},
      {"a person's fields",
       [](Fixture& f) {
         test::write_all(f.source(1),
                         test::photo_with({test::exif_app1({test::ascii_entry(0x013B, "Jane"),
                                                            test::ascii_entry(0x8298, "Acme"),
                                                            test::xp_entry(0x9C9B, "Pier")})}));
       },
       [](const Fixture& f) {
         return "refused: --images in-place: 1 photo of the export holds fields that Kestry does "
                "not write and the tagged photo would not carry: " +
                f.source(1).string() +
                " (Artist \"Jane\", Copyright \"Acme\", XPTitle \"Pier\"). Artist and Copyright "
                "are fields cameras fill too, but Kestry takes a text there for the camera's only "
                "when it is the photo's own Make or Model (or both), a camera's path of a photo "
                "under "
                "DCIM or the photo's own file name: any other may be a person's note, and Kestry "
                "cannot tell a camera's default text (\"DIGITAL CAMERA\") from one. Tagging in "
                "place replaces a photo's EXIF and XMP with Kestry's own, so those fields would "
                "be lost for good. Use --images copy, which writes tagged copies into --out and "
                "leaves the export's photos as they are";
       }},
      // A camera's path of a photo under DCIM and the photo's own name are the camera's; a note
      // that names a photo, or another photo's name, is a person's.
      {"notes that look like file names",
       [](Fixture& f) {
         // None of a.jpg's texts may be reported. " A.JPG" matches the photo's own name despite
         // the space and the capitals, and the two DCIM paths match with either kind of slash,
         // with or without a drive. The "1 photo" in the expected message proves it.
         test::write_all(f.source(0),
                         test::photo_with({test::exif_app1(
                             {test::ascii_entry(0x010E, " A.JPG"),
                              test::ascii_entry(0x013B, "E:\\DCIM\\100MEDIA\\DJI_0042.JPG")},
                             {test::ascii_entry(0xA430, "DCIM/100CANON/IMG_0043.JPG")})}));
         // These must count as a person's: they contain or resemble file names, but none is a path
         // under DCIM or the name of b.jpg.
         const Bytes exif =
             test::exif_app1({test::ascii_entry(0x010E, "reshoot_use_IMG_0043.JPG"),
                              test::ascii_entry(0x013B, "blurred,see:IMG_0043.JPG"),
                              test::ascii_entry(0x8298, "ortho_tile_E12_N4.tif")},
                             {test::ascii_entry(0xA430, "C2/20250315_121551.300000.jpg")});
         // This text is the name of a photo in the export, but it sits in b.jpg, so it is not that
         // photo's own name.
         const Bytes packet = test::xmp_app1(
             "<rdf:Description rdf:about='' xmlns:aux='http://ns.adobe.com/exif/1.0/aux/' "
             "aux:OwnerName='a.jpg'/>");
         test::write_all(f.source(1), test::photo_with({exif, packet}));
       },
       [](const Fixture& f) {
         // All five fields are spelled out, since the limit of five in the message applies to
         // photos, not to the fields of one. The EXIF fields come before the XMP one.
         return "refused: --images in-place: 1 photo of the export holds fields that Kestry does "
                "not write and the tagged photo would not carry: " +
                f.source(1).string() +
                " (ImageDescription \"reshoot_use_IMG_0043.JPG\", Artist "
                "\"blurred,see:IMG_0043.JPG\", Copyright \"ortho_tile_E12_N4.tif\", OwnerName "
                "\"C2/20250315_121551.300000.jpg\", aux:OwnerName \"a.jpg\"). ImageDescription, "
                "Artist, Copyright, OwnerName and aux:OwnerName are fields cameras fill too, but "
                "Kestry takes a text there for the camera's only when it is the photo's own Make "
                "or Model (or both), a camera's path of a photo under DCIM or the photo's own file "
                "name: any other may be a person's note, and Kestry cannot tell a camera's default "
                "text (\"DIGITAL CAMERA\") from one. Tagging in place replaces a photo's EXIF and "
                "XMP with Kestry's own, so those fields would be lost for good. Use --images copy, "
                "which writes tagged copies into --out and leaves the export's photos as they are";
       }},
      {"a segment Kestry cannot read, beside a person's field",
       [](Fixture& f) {
         // The packet's root is x:xapmeta where the reader looks for x:xmpmeta, which is the
         // reason quoted in the message. It is well-formed otherwise and holds a title that
         // therefore goes unreported.
         const std::string packet = std::string(XMP_APP1_ID) +
                                    "<x:xapmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                                    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                                    "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/"
                                    "elements/1.1/' dc:title='CAMERA 2'/></rdf:RDF></x:xapmeta>";
         test::write_all(f.source(0),
                         test::photo_with({test::app1(Bytes(packet.begin(), packet.end()))}));
         // b.jpg's title would be refused by itself. The expected message names a.jpg alone, which
         // pins down that unreadable segments are reported before fields.
         test::write_all(f.source(1),
                         test::photo_with({test::exif_app1({test::xp_entry(0x9C9B, "CAMERA 2")})}));
       },
       [](const Fixture& f) {
         return "refused: --images in-place: 1 photo of the export holds an EXIF or XMP segment "
                "that Kestry cannot read: " +
                f.source(0).string() +
                " (XMP: no <x:xmpmeta> element). Tagging in place replaces a "
                "photo's EXIF and XMP with Kestry's own, so whatever such a segment holds would "
                "be lost for good, and what it holds cannot be known (an author, a title or "
                "keywords of a person's among it). Use --images copy, which writes tagged copies "
                "into --out and leaves the export's photos as they are";
       }},
      {"a camera's text in a field no camera fills",
       [](Fixture& f) {
         // The same DCIM path goes into two fields. In ImageDescription it passes as the camera's;
         // in XPKeywords it is reported, because cameras do not fill that field.
         test::write_all(f.source(1),
                         test::photo_with({test::exif_app1(
                             {test::ascii_entry(0x010E, "DCIM\\100MEDIA\\DJI_0042.JPG"),
                              test::xp_entry(0x9C9E, "DCIM\\100MEDIA\\DJI_0042.JPG")})}));
       },
       [](const Fixture& f) {
         // The stored path has single backslashes and the message shows them doubled, as values
         // are escaped inside their quotes. The sentence on fields cameras fill is absent, as no
         // such field is reported.
         return "refused: --images in-place: 1 photo of the export holds fields that Kestry does "
                "not write and the tagged photo would not carry: " +
                f.source(1).string() +
                " (XPKeywords \"DCIM\\\\100MEDIA\\\\DJI_0042.JPG\"). Tagging in place "
                "replaces a photo's EXIF and XMP with Kestry's own, so those fields would be lost "
                "for good. Use --images copy, which "
                "writes tagged copies into --out and leaves the export's photos as they are";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f({"a", "b", "c"}, 2);
    // The unchanged export has to pass, so the refusal further down can be put down to the row's
    // change alone.
    EXPECT_TRUE(check_photos_for_in_place(f.project));
    row.change(f);
    auto refused = check_photos_for_in_place(f.project);
    // Must be an ASSERT: reading error() from a result that succeeded is undefined. A failure here
    // ends the whole test, so later rows do not run.
    ASSERT_FALSE(refused);
    EXPECT_EQ(format_tool_error(refused.error()), row.expected(f));
  }
}

// Run as root, a photo of another owner stays its owner's when it is tagged in place, and keeps
// its mode.
TEST(InPlaceExport, ARewriteKeepsTheOwnerAndTheMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a photo to another owner";
  test::ExportFixture f({"a", "b", "c"}, 2);
  ASSERT_EQ(::chown(f.source(0).c_str(), 4321, 8765), 0);
  // Under the common umask 022 a new file would get 0644, so finding 0640 afterwards shows that
  // the mode was carried over. For the same reason the owner is set to one that is not root.
  fs::permissions(f.source(0), fs::perms(0640));
  fs::create_directories(f.dir.path / "images");
  auto outcome =
      tag_image_job(f.run(), ImagesMode::InPlace, f.dir.path / "images", f.project.frames[0]);
  ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
  // Without this the checks below would also pass on a photo that was left untouched.
  ASSERT_TRUE(outcome->record.rewritten_in_place);
  struct stat info {};
  ASSERT_EQ(::stat(f.source(0).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 8765u);
  // The mask drops the file type: a regular file's 0100640 becomes 0640.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace kestry::inplace_export_tests
