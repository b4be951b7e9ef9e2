/*
 * Drives photo tagging against real files and checks the returned record, the bytes on disk and
 * inode numbers together. An ExportFixture supplies the photos and the run; tag_image_job then
 * works in copy, link or in-place mode and leaves its result in an images folder the test made
 * beforehand. Inodes tell a hard link from a copy and a rename from a rewrite, which equal bytes
 * could not show. The failure tests look for leftover dot files and an empty images folder. Digest
 * pairing and the recognition of earlier tags are tested directly on bytes in memory.
 */
#include "tag/tag_job.h"

#include "base/sha256.h"
#include "base/socket_test_support.h"
#include "tag/exif_reader.h"
#include "tag/images_test_fixture.h"
#include "tag/tiff_builder_test_util.h"
#include "tag/xmp_writer.h"

#include <ctime>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// The expected value for a record's stripped_sha256, taken by building the stripped copy and
// hashing it, whereas the job hashes the same range in place. value() throws on bytes that cannot
// be stripped, so pass it only a well-formed photo.
std::string stripped_of(const Bytes& jpeg) {
  return sha256_hex_string(appn_stripped_bytes(jpeg).value());
}

// The names of the dot files left beside the export's photos.
std::vector<std::string> temp_files(const fs::path& folder) {
  // Looks at one folder without descending, and in no fixed order, so callers should ask only
  // whether the list is empty.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().native().starts_with(".")) names.push_back(e.path().filename());
  }
  return names;
}

TEST(TagJob, APairingFinishesEveryHeldCopyWithItsOwnDigest) {
  // Each copy is finished once, with the digest of its own bytes, whether its digest is taken
  // beside the next photo's, alone at the end, or alone because another copy replaced it.
  const std::string a(100000, 'a');
  // The three lengths differ and none is a multiple of SHA-256's 64-byte block (100000 leaves 32,
  // 70001 leaves 49), so the paired hash has to go on with the longer input after the shorter one
  // ends.
  const std::string b(70001, 'b');
  const std::string c(3, 'c');
  // A view, not a copy: the pairing keeps it until the digest is taken, so the strings must
  // outlive that moment.
  const auto bytes = [](const std::string& text) {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  std::vector<std::pair<std::string, std::string>> finished;
  const auto finish_as = [&](std::string name) {
    // The name is captured by value because the callback runs after finish_as has returned; the
    // list is captured by reference so that every callback adds to the same one.
    return [&finished, name](std::string digest) { finished.emplace_back(name, digest); };
  };
  DigestPairing pairing;
  EXPECT_EQ(pairing.digest_beside_held(bytes(c)), sha256_hex(c));  // nothing held
  pairing.hold(bytes(a), finish_as("a"));
  // The callback for a runs inside this call, before b's digest is returned. Handing out the two
  // digests the wrong way round would break both this line and the first entry of the expected
  // list.
  EXPECT_EQ(pairing.digest_beside_held(bytes(b)), sha256_hex(b));
  pairing.hold(bytes(b), finish_as("b"));
  pairing.hold(bytes(c), finish_as("c"));  // b finished alone first
  pairing.finish_held();
  pairing.finish_held();  // nothing held any more
  // The order counts as well as the digests, and exactly three entries show that neither the call
  // with nothing held nor the second finish_held ran a callback.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", sha256_hex(a)}, {"b", sha256_hex(b)}, {"c", sha256_hex(c)}};
  EXPECT_EQ(finished, expected);
}

TEST(TagJob, NamesFromTheFrame) {
  test::ExportFixture f;
  EXPECT_EQ(image_output_name(f.project.frames[0]), "C1_000001.jpg");
  EXPECT_EQ(image_source_text(f.project.frames[2]), "Camera2/000010.jpg");
}

TEST(TagJob, CopyWritesATaggedCopyAndLeavesTheExport) {
  test::ExportFixture f;
  const fs::path images = f.dir.path / "images";
  fs::create_directories(images);
  // Taken before the job so that the comparison afterwards covers the export's files and not only
  // the photo being tagged.
  const auto before = f.export_files();
  // A hard link into the export at the destination is replaced, not written through.
  fs::create_hard_link(f.source(0), images / "C1_000001.jpg");
  // No aids are lent, so the job fills in sha256 itself; with a pairing a copy would come back
  // with that field empty.
  auto outcome = tag_image_job(f.run(), ImagesMode::Copy, images, f.project.frames[0]).value();
  EXPECT_EQ(f.export_files(), before);
  EXPECT_EQ(outcome.destination, images / "C1_000001.jpg");
  const Bytes written = test::read_all(outcome.destination);
  // The rename gives the name a new inode. Writing through the link would have kept the shared one
  // and changed the export's photo too.
  EXPECT_NE(test::inode_of(outcome.destination), test::inode_of(f.source(0)));
  EXPECT_EQ(outcome.record.name, "C1_000001.jpg");
  EXPECT_EQ(outcome.record.source, "Camera1/000001.jpg");
  EXPECT_EQ(outcome.record.delivery, "copy");
  // The job hashes the bytes it holds in memory and this hashes the file, so equality also shows
  // that the file was written whole.
  EXPECT_EQ(outcome.record.sha256, sha256_hex(written));
  EXPECT_EQ(outcome.record.stripped_sha256, stripped_of(test::read_all(f.source(0))));
  EXPECT_FALSE(outcome.record.already_tagged);
  EXPECT_FALSE(outcome.record.rewritten_in_place);
  EXPECT_TRUE(carries_kestry_tags(written));
  EXPECT_EQ(read_exif(written)->software, "kestry 0.1.4");
}

TEST(TagJob, LinkPlacesTheUntaggedSource) {
  test::ExportFixture f;
  const fs::path images = f.dir.path / "images";
  fs::create_directories(images);
  // On the second pass link_or_copy finds source and destination to be the same file and returns
  // false without touching either, which the job again records as a hardlink.
  for (int pass = 0; pass < 2; ++pass) {  // the second finds its link already in place
    auto outcome = tag_image_job(f.run(), ImagesMode::Link, images, f.project.frames[2]).value();
    // This needs a temporary folder whose file system allows hard links; where none can be made
    // the job falls back to a copy and records that.
    EXPECT_EQ(outcome.record.delivery, "hardlink");
    EXPECT_EQ(test::inode_of(outcome.destination), test::inode_of(f.source(2)));
    EXPECT_EQ(outcome.record.sha256, sha256_hex(test::read_all(f.source(2))));
  }
  EXPECT_TRUE(fs::exists(f.source(2)));
  EXPECT_TRUE(temp_files(images).empty());
}

TEST(TagJob, InPlaceRewritesThroughACheckedRename) {
  test::ExportFixture f;
  const fs::path images = f.dir.path / "images";
  fs::create_directories(images);
  const Bytes original = test::read_all(f.source(1));
  // The old photo and its replacement exist side by side until the rename, so their inode numbers
  // cannot coincide and a differing number proves that a new file was put in place.
  const ino_t old_inode = test::inode_of(f.source(1));
  bool rewrote = false;
  auto first =
      tag_image_job(f.run(), ImagesMode::InPlace, images, f.project.frames[1], &rewrote).value();
  EXPECT_TRUE(rewrote);
  EXPECT_TRUE(first.record.rewritten_in_place);
  EXPECT_FALSE(first.record.already_tagged);
  EXPECT_EQ(first.record.delivery, "hardlink");
  const Bytes tagged = test::read_all(f.source(1));
  EXPECT_NE(tagged, original);
  EXPECT_TRUE(carries_kestry_tags(tagged));
  EXPECT_NE(test::inode_of(f.source(1)), old_inode);
  // The link is made after the rename, so it points at the tagged file and not at the one it
  // replaced.
  EXPECT_EQ(test::inode_of(first.destination), test::inode_of(f.source(1)));
  EXPECT_EQ(first.record.stripped_sha256, stripped_of(original));
  EXPECT_TRUE(temp_files(f.source(1).parent_path()).empty());

  // The same tags again: nothing is written to the export.
  rewrote = false;
  // already_tagged is read from the source before tagging, so it is true now. Rebuilding yields
  // the same bytes, which skips the temporary file, the rename and the rewrote flag.
  auto again =
      tag_image_job(f.run(), ImagesMode::InPlace, images, f.project.frames[1], &rewrote).value();
  EXPECT_FALSE(rewrote);
  EXPECT_FALSE(again.record.rewritten_in_place);
  EXPECT_TRUE(again.record.already_tagged);
  EXPECT_EQ(test::read_all(f.source(1)), tagged);
  EXPECT_EQ(again.record.sha256, first.record.sha256);

  // Different tags: a new file replaces the tagged one; the old link keeps the old version.
  f.tool_version = "0.2.0";
  // Delivers into another folder on purpose: with images the job would replace the first link, and
  // the last check could no longer read the old version through it.
  auto third = tag_image_job(f.run(), ImagesMode::InPlace, f.dir.path, f.project.frames[1]);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->record.already_tagged);
  EXPECT_TRUE(third->record.rewritten_in_place);
  EXPECT_EQ(test::read_all(first.destination), tagged);
}

TEST(TagJob, InPlaceLeavesAPhotoThatChangedWhileItWasTagged) {
  // Between the read and the rename someone replaces, edits, touches or removes the photo: the
  // job fails naming it, removes its tagged copy and leaves the photo as that someone left it.
  const Bytes theirs = test::small_jpeg(200);
  // Sets access and modification time alike, leaving content, size and inode as they were. The
  // ASSERT returns from this lambda only, not from the test.
  const auto set_modified = [](const fs::path& p, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> change;
    const char* detail;
  };
  // The job compares device, inode, size and modification time, and one difference is enough. The
  // rename brings in another inode, the third row alters nothing but the time, and the last leaves
  // no file to compare.
  const Row rows[] = {
      {"replaced by another file",
       [&](const fs::path& p) {
         test::write_all(p.string() + ".new", theirs);
         fs::rename(p.string() + ".new", p);
       },
       "another file, or the same file written again, now stands under its name"},
      {"written again in place",
       [&](const fs::path& p) {
         Bytes longer = theirs;
         longer.push_back(0);
         test::write_all(p, longer);
       },
       "another file, or the same file written again, now stands under its name"},
      {"only its modification time",
       [&](const fs::path& p) { set_modified(p, 1'000'000'000); },
       "another file, or the same file written again, now stands under its name"},
      {"removed", [](const fs::path& p) { fs::remove(p); }, "it is no longer there"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh export for each row, since each change spoils the photo for the next.
    test::ExportFixture f;
    const fs::path images = f.dir.path / "images";
    fs::create_directories(images);
    const fs::path photo = f.source(1);
    // Stays empty when the change removed the photo, so has_value() doubles as the expected answer
    // to whether a file is there.
    std::optional<Bytes> left;  // the photo as the change left it
    // Kept as a named std::function because the aids hold only its address, which must stay valid
    // through the job.
    const std::function<void(const fs::path&)> change = [&](const fs::path& p) {
      EXPECT_EQ(p, photo);
      row.change(p);
      if (fs::exists(p)) left = test::read_all(p);
    };
    ImageJobAids aids;
    // Runs when the tagged copy is already written and checked but the photo's stamp has not been
    // compared yet, the one moment at which a change must be noticed.
    aids.before_replacing = &change;
    bool rewrote = false;
    auto outcome =
        tag_image_job(f.run(), ImagesMode::InPlace, images, f.project.frames[1], &rewrote, aids);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(format_tool_error(outcome.error()),
              "verification failed: " + photo.string() +
                  ": the photo changed while Kestry was tagging it in place (" + row.detail +
                  "), so its tagged copy was not put in its place and the photo there now is "
                  "left as it is. Make sure nothing else writes into the export during an "
                  "in-place run (a sync client, an editor, another program), then run kestry "
                  "prep again; --images copy never writes into the export.");
    // The flag is set only after a successful rename, so the caller does not list this photo as
    // changed by the run.
    EXPECT_FALSE(rewrote);
    EXPECT_EQ(fs::exists(photo), left.has_value());
    if (left) {
      EXPECT_EQ(test::read_all(photo), *left);
    }
    EXPECT_TRUE(temp_files(photo.parent_path()).empty());
    // Linking into images/ comes after the replacement, so a job that stops here has delivered
    // nothing.
    EXPECT_TRUE(fs::is_empty(images));
  }
}

TEST(TagJob, FailuresLeaveTheSourceAlone) {
  test::ExportFixture f;
  const fs::path images = f.dir.path / "images";
  fs::create_directories(images);
  // The leading application segments run to the end of the file.
  const Bytes truncated = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00};
  // After the two SOI bytes comes an APP0 segment whose length of 4 counts its own two bytes,
  // leaving two of payload. It ends at offset 8, which is also the end of the file, so the walk
  // finds no next marker.
  test::write_all(f.source(0), truncated);
  // Every refusal of the JPEG code names the photo it is about.
  for (ImagesMode mode : {ImagesMode::Copy, ImagesMode::Link, ImagesMode::InPlace}) {
    // The refusal comes from the stripped digest, taken before the job branches on the mode, so
    // all three modes give the same text.
    auto outcome = tag_image_job(f.run(), mode, images, f.project.frames[0]);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(format_tool_error(outcome.error()),
              "refused: " + f.source(0).string() + ": JPEG: truncated: expected a marker");
  }
  EXPECT_EQ(test::read_all(f.source(0)), truncated);
  EXPECT_TRUE(fs::is_empty(images));
  const Bytes not_a_jpeg = {'G', 'I', 'F', '8', '9', 'a'};
  test::write_all(f.source(0), not_a_jpeg);
  for (ImagesMode mode : {ImagesMode::Copy, ImagesMode::Link, ImagesMode::InPlace}) {
    auto outcome = tag_image_job(f.run(), mode, images, f.project.frames[0]);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(format_tool_error(outcome.error()),
              "refused: " + f.source(0).string() +
                  ": JPEG: the stream does not begin with an SOI marker");
  }
  EXPECT_TRUE(fs::is_empty(images));

  fs::remove(f.source(1));
  // A file that cannot be opened is an Io error, so the text starts with the path and has no
  // "refused:" before it.
  auto missing = tag_image_job(f.run(), ImagesMode::InPlace, images, f.project.frames[1]);
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_tool_error(missing.error()),
            f.source(1).string() + ": No such file or directory (os error 2)");

  // The photo is read and checked before the mode is looked at, so this needs a frame whose photo
  // is still whole.
  EXPECT_EQ(format_tool_error(
                tag_image_job(f.run(), ImagesMode::None, images, f.project.frames[2]).error()),
            "refused: images/: --images none writes nothing");

  // A tagging failure comes before anything is written.
  f.project.frames[2].columns[11] = "north";
  EXPECT_FALSE(tag_image_job(f.run(), ImagesMode::InPlace, images, f.project.frames[2]));
  // An in-place job puts its temporary file beside the export's photo, so that is the folder to
  // search here.
  EXPECT_TRUE(temp_files(f.source(2).parent_path()).empty());
  EXPECT_TRUE(fs::is_empty(images));
}

TEST(TagJob, OnlyRegularFilesAreReadAsPhotos) {
  // A photo that held the job on a FIFO would end the test here instead of hanging it.
  ::alarm(60);
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> plant;
    const char* text;
  };
  const Row rows[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is a FIFO"},
      {"a link to a device",
       [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "is a character device"},
      {"a socket", testing::make_socket_file, "is a socket"},
  };
  for (const Row& row : rows) {
    for (ImagesMode mode : {ImagesMode::Copy, ImagesMode::Link, ImagesMode::InPlace}) {
      SCOPED_TRACE(std::string(row.what) + ", " + std::string(images_mode_name(mode)));
      test::ExportFixture f;
      const fs::path images = f.dir.path / "images";
      fs::create_directories(images);
      // The name has to be free first: mkfifo and symlink both fail on one that exists.
      fs::remove(f.source(0));
      row.plant(f.source(0));
      auto outcome = tag_image_job(f.run(), mode, images, f.project.frames[0]);
      ASSERT_FALSE(outcome);
      // rfind with position 0 matches only at the very start, so this fixes the path and the kind
      // of file and leaves the rest of the message open.
      EXPECT_EQ(format_tool_error(outcome.error())
                    .rfind(f.source(0).string() + ": " + row.text + ", not a regular file", 0),
                0)
          << format_tool_error(outcome.error());
      EXPECT_TRUE(fs::is_empty(images));
      EXPECT_TRUE(temp_files(f.source(0).parent_path()).empty());
    }
  }
  ::alarm(0);
}

// Builds a photo with one extra APP1 segment. The big-endian length counts its own two bytes: a
// payload of 300 gives 302, stored as 0x01 0x2E. A payload above 65533 bytes would not fit the
// field.
Bytes with_app1(const std::string& payload, bool after_dqt = false) {
  Bytes jpeg = test::small_jpeg(3);
  Bytes segment = {0xFF,
                   0xE1,
                   static_cast<std::uint8_t>((payload.size() + 2) >> 8),
                   static_cast<std::uint8_t>((payload.size() + 2) & 0xFF)};
  segment.insert(segment.end(), payload.begin(), payload.end());
  // At offset 2 the segment joins the leading run. After the DQT it lies beyond the first marker
  // that is not an APPn, where carries_kestry_tags stops walking.
  const std::ptrdiff_t at = after_dqt ? 27 : 2;  // after the DQT, or right after SOI
  jpeg.insert(jpeg.begin() + at, segment.begin(), segment.end());
  return jpeg;
}

TEST(TagJob, RecognisesEarlierTags) {
  // The length is given because the text holds NULs; without it the string would end after "Exif".
  const std::string exif_id("Exif\0\0", 6);
  auto software = [&](const std::string& text) {
    return exif_id + test::build_tiff(true, {{test::ascii(0x0131, text)}});
  };
  const std::string xmp_id(XMP_APP1_ID);
  const std::string xmp =
      xmp_id + "<x:xmpmeta xmlns:Kestry=\"" + std::string(KESTRY_XMP_NAMESPACE) + "\"/>";
  struct Row {
    const char* what;
    Bytes jpeg;
    bool tagged;
  };
  // The prefix looked for is "kestry " with its space, so the bare name and "kestrel 1" both miss
  // it. EXIF that cannot be read counts as untagged and is no error. The namespace counts only in
  // a payload that begins with the XMP identifier, so the same text in another APP1 is passed
  // over.
  const Row rows[] = {
      {"plain", test::small_jpeg(1), false},
      {"Software kestry and a space", with_app1(software("kestry 0.0.9")), true},
      {"Software exactly kestry", with_app1(software("kestry")), false},
      {"Software of another program", with_app1(software("kestrel 1")), false},
      {"unreadable EXIF", with_app1(exif_id + "II*"), false},
      {"XMP naming the namespace", with_app1(xmp), true},
      {"XMP without it", with_app1(xmp_id + "<x:xmpmeta/>"), false},
      {"another APP1", with_app1("http://example/" + std::string(KESTRY_XMP_NAMESPACE)), false},
      {"XMP after the leading run", with_app1(xmp, true), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(carries_kestry_tags(row.jpeg), row.tagged);
  }
}

}  // namespace
}  // namespace kestry
