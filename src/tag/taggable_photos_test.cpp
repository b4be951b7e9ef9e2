/*
 * Holds the check made before a run against the tagging itself. The table test writes one photo
 * per row into an export, asks build_tagged_jpeg_into for its verdict, and then expects the check
 * to agree in the modes that tag and to pass in the others. The second test covers a photo whose
 * opening segments are longer than the first prefix the check reads.
 */
#include "tag/taggable_photos.h"

#include "tag/images_test_fixture.h"
#include "tag/photo_segments_test_util.h"
#include "tag/photo_tags.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using test::Bytes;

Bytes comment(const std::string& text) {
  // The big-endian length counts its own two bytes: "crew note" has 9, so the segment says 00 0B.
  // The text must stay within 65533 bytes for the length to fit.
  const std::size_t length = text.size() + 2;
  Bytes out = {
      0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Photo by photo, what a mode that tags refuses before writing is what the tagging itself
// refuses; a photo it tags passes. The modes that do not tag never look.
TEST(TaggablePhotos, APhotoTheTaggingWouldRefuseIsRefusedBeforeWriting) {
  const Bytes exif = test::exif_app1({test::ascii_entry(0x010F, "CHCNAV")});
  const Bytes xmp = test::xmp_app1("<rdf:Description rdf:about=''/>");
  // Length 7: the two length bytes and the five of "JFIF" with its NUL.
  const Bytes app0 = {0xFF, 0xE0, 0x00, 0x07, 'J', 'F', 'I', 'F', 0x00};
  struct Row {
    std::string name;
    Bytes photo;
    bool refused;
  };
  const std::vector<Row> rows = {
      {"EXIF among the leading segments", test::photo_with({app0, exif, xmp}), false},
      {"a comment after the EXIF", test::photo_with({exif, comment("crew note")}), false},
      {"a comment before the EXIF", test::photo_with({comment("crew note"), exif}), true},
      {"a comment before the XMP", test::photo_with({exif, comment("x"), xmp}), true},
      {"no EXIF or XMP after a comment", test::photo_with({comment("x"), app0}), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::ExportFixture f({"a", "b", "c"}, 2);
    // Only the third photo is replaced, so a refusal must count one photo and name this path.
    test::write_all(f.source(2), row.photo);
    // The tagging's own verdict on the photo, which the check must give before it.
    TaggedPhotoBytes tagged;
    const bool tags = static_cast<bool>(build_tagged_jpeg_into(
        f.run(), f.project.frames[2], row.photo, std::string(64, 'a'), tagged));
    EXPECT_EQ(tags, !row.refused);
    for (const ImagesMode mode :
         {ImagesMode::InPlace, ImagesMode::Copy, ImagesMode::Link, ImagesMode::None}) {
      SCOPED_TRACE(std::string(images_mode_name(mode)));
      const auto checked = check_photos_taggable(f.project, mode);
      const bool tagging = mode == ImagesMode::InPlace || mode == ImagesMode::Copy;
      ASSERT_EQ(checked.has_value(), !(tagging && row.refused));
      if (checked) continue;
      EXPECT_EQ(format_tool_error(checked.error()),
                "refused: --images " + std::string(images_mode_name(mode)) +
                    ": 1 photo of the export holds its EXIF or XMP after a segment that does not "
                    "open the photo (a comment, a table): " +
                    f.source(2).string() +
                    ". Kestry replaces a photo's EXIF and XMP only among the segments that open "
                    "it and keeps every byte after them, so it cannot be tagged, in place or in a "
                    "copy, and this run has written nothing. Use --images link, which delivers "
                    "the photos untagged as they are, or --images none, which points the "
                    "carriers at the export's photos");
    }
  }
}

// A photo whose segments run past what the check reads first is read further, not passed.
TEST(TaggablePhotos, ALongHeadIsReadToItsScan) {
  test::ExportFixture f({"a", "b", "c"}, 2);
  // Length FF FF is the largest a segment can state: 2 length bytes and 0xFFFD of payload, 65537
  // bytes with the marker. One such segment already overruns the first 64 KiB read; three take
  // 196611 bytes, so the comment and the EXIF come into view only with the 1 MiB read.
  Bytes padding = {0xFF, 0xE2, 0xFF, 0xFF};
  padding.resize(4 + 0xFFFD, 0x20);
  std::vector<Bytes> segments(3, padding);
  segments.push_back(comment("x"));
  segments.push_back(test::exif_app1({test::ascii_entry(0x010F, "CHCNAV")}));
  test::write_all(f.source(0), test::photo_with(segments));
  // A check that took the cut first prefix as final would pass this photo.
  EXPECT_FALSE(check_photos_taggable(f.project, ImagesMode::InPlace));
}

}  // namespace
}  // namespace kestry
