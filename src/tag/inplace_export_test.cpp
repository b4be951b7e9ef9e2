#include "tag/inplace_export.h"

#include "tag/exif_ifd.h"
#include "tag/images_test_fixture.h"
#include "tag/tag_job.h"
#include "tag/xmp_reader.h"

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

Bytes app1(const Bytes& payload) {
  Bytes out = {0xFF,
               0xE1,
               static_cast<std::uint8_t>((payload.size() + 2) >> 8),
               static_cast<std::uint8_t>((payload.size() + 2) & 0xFF)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// An EXIF APP1 with IFD0 `ifd0` and, when not empty, an EXIF IFD `exif` behind its pointer.
Bytes exif_app1(std::vector<IfdEntry> ifd0, const std::vector<IfdEntry>& exif = {}) {
  Bytes stream = {'M', 'M', 0, 42, 0, 0, 0, 8};
  if (!exif.empty()) {
    ifd0.push_back({0x8769, IfdLong{{0}}});
    sort_ifd_entries(ifd0);
    for (IfdEntry& e : ifd0) {
      if (e.tag == 0x8769) {
        e.value = IfdLong{{static_cast<std::uint32_t>(8 + ifd_byte_size(ifd0))}};
      }
    }
  }
  sort_ifd_entries(ifd0);
  EXPECT_TRUE(serialize_ifd(stream, ifd0));
  if (!exif.empty()) {
    EXPECT_TRUE(serialize_ifd(stream, exif));
  }
  Bytes payload(EXIF_APP1_ID.begin(), EXIF_APP1_ID.end());
  payload.insert(payload.end(), stream.begin(), stream.end());
  return app1(payload);
}

Bytes xmp_app1(const std::string& description) {
  std::string text(XMP_APP1_ID);
  text +=
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
      description + "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  return app1(Bytes(text.begin(), text.end()));
}

// The small photo of the fixture with `segments` after its SOI.
Bytes photo_with(const std::vector<Bytes>& segments) {
  const Bytes plain = test::small_jpeg(3);
  Bytes out(plain.begin(), plain.begin() + 2);
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  out.insert(out.end(), plain.begin() + 2, plain.end());
  return out;
}

IfdEntry ascii(std::uint16_t tag, std::string text) { return {tag, IfdAscii{std::move(text)}}; }

// The camera's own tags, and person's tags left empty as cameras leave them.
std::vector<IfdEntry> camera_ifd0() {
  return {ascii(0x010F, "CHCNAV"),
          ascii(0x0110, "ZO7"),
          ascii(0x0131, "ZO7 1.4.4"),
          ascii(0x0132, "2025:03:15 12:00:01"),
          ascii(0x010E, "          "),
          {0x4746, IfdShort{{0}}}};
}

TEST(InPlaceExport, PersonFieldsAreTheOnesAPersonFilledIn) {
  const IfdEntry blank_comment{0x9286, IfdUndefined{{'A', 'S', 'C', 'I', 'I', 0, 0, 0, ' ', ' '}}};
  const IfdEntry comment{0x9286, IfdUndefined{{'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'}}};
  std::vector<IfdEntry> person = camera_ifd0();
  person.push_back(ascii(0x013B, "Jane Surveyor"));
  person.push_back(ascii(0x8298, "(c) 2025 Acme Survey"));
  person.push_back({0x9C9E, IfdByte{{'r', 0, 'o', 0, 'a', 0, 'd', 0, 0, 0}}});
  person.push_back({0x4749, IfdShort{{50}}});
  const std::string dc = "xmlns:dc='http://purl.org/dc/elements/1.1/'";
  const std::string xmp = "xmlns:xmp='http://ns.adobe.com/xap/1.0/'";
  struct Row {
    std::string name;
    std::vector<Bytes> segments;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"no tags", {}, {}},
      {"the camera's own, blanks included", {exif_app1(camera_ifd0(), {blank_comment})}, {}},
      {"a person's EXIF",
       {exif_app1(person, {comment})},
       {"Artist", "Copyright", "XPKeywords", "RatingPercent", "UserComment"}},
      {"XMP in element form",
       {xmp_app1("<rdf:Description rdf:about='' " + dc +
                 "><dc:description><rdf:Alt><rdf:li xml:lang='x-default'>north wall</rdf:li>"
                 "</rdf:Alt></dc:description><dc:subject><rdf:Bag/></dc:subject>"
                 "</rdf:Description>")},
       {"dc:description"}},
      {"XMP attributes under other prefixes",
       {xmp_app1("<rdf:Description rdf:about='' xmlns:d='http://purl.org/dc/elements/1.1/' " + xmp +
                 " xmp:Rating='4' d:rights='Acme'/>")},
       {"xmp:Rating", "dc:rights"}},
      {"a rating of 0 and a blank creator",
       {xmp_app1("<rdf:Description rdf:about='' " + dc + " " + xmp +
                 " xmp:Rating='0'><dc:creator><rdf:Seq><rdf:li> </rdf:li></rdf:Seq>"
                 "</dc:creator></rdf:Description>")},
       {}},
      {"a name that is a person's field in another namespace",
       {xmp_app1("<rdf:Description rdf:about='' xmlns:dc='https://example.org/' "
                 "dc:creator='a tool'/>")},
       {}},
      {"both segments",
       {exif_app1({ascii(0x013B, "Jane")}),
        xmp_app1("<rdf:Description rdf:about='' " + dc + " dc:creator='Jane'/>")},
       {"Artist", "dc:creator"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(person_fields(photo_with(row.segments)), row.expected);
  }
}

TEST(InPlaceExport, PhotosThatTaggingInPlaceWouldChangeMoreThanTagsAreRefused) {
  using Fixture = test::ExportFixture;
  struct Row {
    std::string name;
    std::function<void(Fixture&)> change;
    std::function<std::string(const Fixture&)> expected;
  };
  const std::vector<Row> rows = {
      {"a link",
       [](Fixture& f) {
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
                         photo_with({exif_app1({ascii(0x013B, "Jane"), ascii(0x8298, "Acme")})}));
       },
       [](const Fixture& f) {
         return "refused: --images in-place: 1 photo of the export holds fields that a person "
                "adds and the tagged photo does not carry: " +
                f.source(1).string() +
                " (Artist, Copyright). Tagging in place replaces a photo's EXIF and XMP with "
                "Kestry's own, so those fields would be lost for good. Use --images copy, which "
                "writes tagged copies into --out and leaves the export's photos as they are";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f({"a", "b", "c"}, 2);
    EXPECT_TRUE(check_photos_for_in_place(f.project));
    row.change(f);
    auto refused = check_photos_for_in_place(f.project);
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
  fs::permissions(f.source(0), fs::perms(0640));
  fs::create_directories(f.dir.path / "images");
  auto outcome =
      tag_image_job(f.run(), ImagesMode::InPlace, f.dir.path / "images", f.project.frames[0]);
  ASSERT_TRUE(outcome) << format_tool_error(outcome.error());
  ASSERT_TRUE(outcome->record.rewritten_in_place);
  struct stat info {};
  ASSERT_EQ(::stat(f.source(0).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 8765u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace kestry::inplace_export_tests
