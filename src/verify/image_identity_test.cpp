/*
 * Exercises the photo checks on small JPEGs built in memory and written to a temporary export and
 * package. A `Package` holds the fixture's state: `add` writes a photo on both sides and records
 * its digests, `publish` writes the two digest lists, and a test then changes files or records
 * before running a check, so that what is recorded and what is on disk disagree in one known way.
 * The tables of cases compare the number, order and opening words of the failures. Later tests
 * cover the byte comparison with the export, the memory the workers hold at once, the parsing of
 * digest lists, and the two independent strippers of the leading APPn run.
 */
#include "verify/image_identity.h"

#include "base/byte_budget.h"
#include "base/large_blocks.h"
#include "base/pool.h"
#include "base/sha256.h"
#include "base/test_support.h"
#include "verify/package_images.h"
#include "verify/package_readback.h"
#include "verify/test_photos.h"

#include <fstream>
#include <functional>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

using namespace verify_testing;
namespace fs = std::filesystem;

// The APPn segment that both builders below put first, so a device photo and a tagged one differ
// by the segments added after it and not by this one.
const Bytes APP0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});

// The device's file and the tagged one share everything after the leading APPn run.
Bytes device_photo(std::uint8_t seed) { return jpeg({APP0}, seed); }
// The seed stands for the pixels: `tagged_photo(1)` and `device_photo(1)` strip to the same
// stream, while different seeds give photos whose pixels differ. Tests pair equal seeds for a
// faithful delivery and unequal ones, such as 7 against 2, for a re-encode.
Bytes tagged_photo(std::uint8_t seed) {
  return jpeg({APP0, exif_app1(33.5, -86.25, 120.5), xmp_app1({{"Kestry:Easting", "1"}})}, seed);
}

// `TestFolder::write` is given its content as a string, so photo bytes pass through here; the
// iterator constructor takes the length from the range, and zero bytes inside a photo do not end
// it.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The pixel stream as built: from the DQT marker on.
std::string pixel_sha(const Bytes& b) {
  // Starts after the two SOI bytes and takes the first FF DB pair as the end of the APPn run. It
  // searches instead of walking segment lengths, so it shares no logic with the strippers under
  // test; in return, the APPn payloads built here must hold no FF DB pair of their own. A photo
  // without a DQT marker gives an empty string.
  for (std::size_t i = 2; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xDB) return sha256_hex(ByteSpan(b).subspan(i));
  }
  return {};
}

// An export and the package made from it, side by side in one temporary folder. `section.images`
// and `delivered` run in parallel: index i of one belongs to index i of the other, and
// `against_manifest_after_delivery` relies on it, so records are to be added through `add` alone.
struct Package {
  testing::TestFolder folder{"image-identity"};
  ImagesSection section;
  std::vector<Bytes> delivered;  // per record: the bytes hashed into it

  fs::path images() const { return folder / "package" / "images"; }
  fs::path exp() const { return folder / "export"; }

  // A record of the photo of `camera`/`frame`, written into images/ (or linked to the export's
  // file) and published in both lists.
  void add(std::string camera,
           std::string frame,
           const Bytes& source,
           const Bytes& delivered,
           std::string delivery = "copy") {
    // Camera1 gives the prefix C1_ and any other camera name gives C2_: "Camera2" with frame
    // "0001" becomes C2_0001.jpg in the package and Camera2/0001.jpg in the export.
    const std::string name = (camera == "Camera1" ? "C1_" : "C2_") + frame + ".jpg";
    folder.write("export/" + camera + "/" + frame + ".jpg", text(source));
    if (delivery == "hardlink") {
      // A link needs its folder to exist already, and on this branch no write into images/ has
      // made it.
      fs::create_directories(images());
      // The package's path becomes a second name of the export's file, so `delivered` is not
      // written anywhere. A caller asking for a hard link must pass the same bytes as `source` and
      // `delivered`, or the digests below describe a photo that is not on disk.
      fs::create_hard_link(exp() / camera / (frame + ".jpg"), images() / name);
    } else {
      folder.write("package/images/" + name, text(delivered));
    }
    ImageRecord r;
    r.name = name;
    r.source = camera + "/" + frame + ".jpg";
    // Both digests are taken of the bytes passed in, not read back from disk, so a file changed
    // later by a test no longer agrees with its record.
    r.sha256 = sha256_hex(delivered);
    r.stripped_sha256 = pixel_sha(delivered);
    r.delivery = delivery;
    section.images.push_back(r);
    // The parameter hides the member of the same name, hence `this->`.
    this->delivered.push_back(delivered);
  }

  // To be called after the last `add`, since it lists the records present at that moment. A test
  // that edits a record or a photo afterwards leaves the lists as they were, which is how the
  // cases make them disagree.
  void publish() const {
    std::string sums, stripped;
    for (const ImageRecord& r : section.images) {
      // The two lists use the two line forms of sha256sum on purpose: two spaces before the name
      // here, a space and an asterisk in the stripped list below. A package without failures thus
      // shows that both forms are read.
      sums += r.sha256 + "  " + r.name + "\n";
      stripped += r.stripped_sha256 + " *" + r.name + "\n";
    }
    folder.write("package/images/SHA256SUMS.txt", sums);
    folder.write("package/images/SHA256SUMS.appn-stripped.txt", stripped);
  }

  Result<CarrierCheck> against_manifest() const {
    return check_images_against_manifest(images(), exp(), section);
  }

  // The same after each record's photo was checked as the images stage delivers it: with the
  // bytes it hashed, and the export's photo as it reads it now (a photo it cannot read is
  // never delivered, so never checked).
  Result<CarrierCheck> against_manifest_after_delivery() const {
    // Plays the images stage and then the final check: each photo is first checked with the bytes
    // held in memory, and the results, keyed by image name, are handed on. A record left out of
    // `checks` is one the final check has to look at by itself.
    DeliveredImageChecks checks;
    FileBytes scratch;
    for (std::size_t i = 0; i < section.images.size(); ++i) {
      const ImageRecord& r = section.images[i];
      // The file is opened by the record's current `source`, so a case that deleted the export or
      // pointed the record outside it finds nothing here, and the record goes on without a
      // delivery check.
      std::ifstream in(exp() / r.source, std::ios::binary);
      if (!in) continue;
      // The extra parentheses around the first iterator keep this a variable: without them the
      // line would declare a function. `source` has to live until the call below returns, since
      // `DeliveredBytes` holds only spans.
      const Bytes source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      checks.insert_or_assign(
          r.name, check_delivered_image(r, images(), exp(), {delivered[i], source}, scratch));
    }
    return check_images_against_manifest(images(), exp(), section, &checks);
  }
};

TEST(ImagesAgainstManifest, ACopyModePackageHoldsWhatItPublished) {
  Package p;
  p.add("Camera1", "0001", device_photo(1), tagged_photo(1));
  p.add("Camera2", "0001", device_photo(2), tagged_photo(2));
  p.publish();
  auto check = p.against_manifest();
  ASSERT_TRUE(check) << format_tool_error(check.error());
  EXPECT_EQ(check->carrier, "images/*.jpg (against the manifest)");
  EXPECT_EQ(check->files, (std::vector<fs::path>{p.images()}));
  // `front()` on an empty list would be undefined, but the message operands after an EXPECT are
  // evaluated only when the expectation fails, and then the list has an element.
  EXPECT_TRUE(check->failures.empty()) << check->failures.front();
  EXPECT_EQ(check->records_checked, 2u);
}

// Each case starts from a fresh package of one good photo, makes one change, and states the full
// number of failures, so an extra finding fails the test as surely as a missing one.
TEST(ImagesAgainstManifest, FindingsOfOneRecord) {
  // `change` is a plain function pointer, so the lambdas in the table cannot capture and get at
  // everything through the package. `records` is the number of photos the check could read: 0 when
  // the photo is gone or its recorded name is refused, 1 when it was read and found wrong.
  struct Case {
    const char* what;
    void (*change)(Package&);
    std::vector<std::string> failures_start;
    std::uint64_t records;
    std::string says = {};  // what one of the failures goes on to say, when given
  };
  const Case cases[] = {
      {"the stripped list was deleted",
       [](Package& p) { fs::remove(p.images() / "SHA256SUMS.appn-stripped.txt"); },
       {"C1_0001.jpg: SHA256SUMS.appn-stripped.txt does not publish this image"},
       1},
      {"the photo was removed",
       [](Package& p) { fs::remove(p.images() / "C1_0001.jpg"); },
       {"C1_0001.jpg: the manifest records this image and the package does not hold it: it was "
        "removed while the run wrote the package; run the same kestry prep again"},
       0},
      // A link left in the photo's place is named with where it points, not called missing.
      {"a link in the photo's place to a card that is not mounted",
       [](Package& p) {
         // The photo has to go first, because a link cannot be created over an existing path. The
         // link's target is relative to images/, so it points to a card folder beside the package
         // and the export, which nothing here creates.
         fs::remove(p.images() / "C1_0001.jpg");
         fs::create_symlink("../../card/C1_0001.jpg", p.images() / "C1_0001.jpg");
       },
       {"C1_0001.jpg: the manifest records this image, and in its place the package holds a link "
        "to \"../../card/C1_0001.jpg\", which is not there (a disk not mounted, or a file moved "
        "away); mount the disk the link points to, or put the photo itself in its place: copy the "
        "package again from where the run wrote it, or run the same kestry prep again"},
       0},
      {"one pixel byte changed",
       [](Package& p) {
         Bytes b = tagged_photo(1);
         // Flips the lowest bit of the tenth byte from the end, ahead of the closing FF D9. Size
         // and end marker stay as they were, but the byte counts in the whole-file digest and in
         // the stripped one, hence two failures for one change.
         b[b.size() - 10] ^= 1;
         p.folder.write("package/images/C1_0001.jpg", text(b));
       },
       {"C1_0001.jpg: the manifest publishes ", "C1_0001.jpg: the package image strips to "},
       1,
       ": the photo has been changed since the run wrote it (its tags edited, the file saved "
       "again, or damaged in a copy), so it is not the photo this package vouches for. Copy the "
       "package again from where the run wrote it"},
      {"SHA256SUMS.txt disagrees",
       [](Package& p) {
         // 64 letters a form a well-shaped digest, so the line is read and found to disagree; a
         // digest of another length would be dropped by the parser and the image would count as
         // not published.
         p.folder.write("package/images/SHA256SUMS.txt", std::string(64, 'a') + "  C1_0001.jpg\n");
       },
       {"C1_0001.jpg: SHA256SUMS.txt publishes aaaa"},
       1},
      {"the export is gone", [](Package& p) { fs::remove_all(p.exp()); }, {"the export "}, 1},
      {"a stray photo and a stray text",
       [](Package& p) {
         // Of the two strays only the photo is expected among the failures: a file without a
         // photo's extension is no concern of this check.
         p.folder.write("package/images/C1_0002.jpg", text(tagged_photo(3)));
         p.folder.write("package/images/notes.txt", "x");
       },
       {"C1_0002.jpg: images/ holds this file and the manifest records no image by that name"},
       1,
       // A run replaces images/ whole and refuses one holding what it cannot account for: a
       // photo it did not record came after it, and no rebuild is needed to be rid of it.
       ". The run that wrote this package left no photo it did not record, so it was put there "
       "after the run; move it out of images/, and a tool given images/ takes only this "
       "package's photos"},
      {"links named like photos: to nowhere, into a loop and to a photo",
       [](Package& p) {
         // Three kinds of link under photo names: the first has no target, the second points to
         // itself and so never resolves, the third leads to a real photo and is refused all the
         // same. The extensions .JPG and .jpeg show that photo names are recognised beyond plain
         // .jpg, and the findings are expected in name order.
         fs::create_symlink("no-such.jpg", p.images() / "C1_0002.jpg");
         fs::create_symlink("C1_0003.JPG", p.images() / "C1_0003.JPG");
         fs::create_symlink("C1_0001.jpg", p.images() / "C1_0004.jpeg");
       },
       {"C1_0002.jpg: images/ holds this link, which leads nowhere (its target does not exist), "
        "and the manifest records no image by that name",
        "C1_0003.JPG: images/ holds this link, which leads into a loop of links",
        "C1_0004.jpeg: images/ holds this link, and the manifest records no image by that name, "
        "so it is no photo of this package"},
       1},
      {"the export photo's pixels differ",
       [](Package& p) { p.folder.write("export/Camera1/0001.jpg", text(device_photo(9))); },
       {"C1_0001.jpg: the export image strips to "},
       1},
      {"a record naming a path",
       [](Package& p) { p.section.images[0].name = "../C1_0001.jpg"; },
       {"\"../C1_0001.jpg\": the manifest records an image name that is not a plain file name",
        "C1_0001.jpg: images/ holds this file and the manifest records no image"},
       0},
      {"a source leaving the export",
       [](Package& p) { p.section.images[0].source = "Camera1/../../secret.jpg"; },
       {"C1_0001.jpg: the manifest records the export image as \"Camera1/../../secret.jpg\", "
        "which is not a path inside the export, so it was not read"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Package p;
    p.add("Camera1", "0001", device_photo(1), tagged_photo(1));
    p.publish();
    // Applied after `publish`, so the records and lists describe the photo as it was before the
    // change.
    c.change(p);
    auto check = p.against_manifest();
    ASSERT_TRUE(check) << format_tool_error(check.error());
    // An ASSERT, since the loop below indexes `failures` by the expected count and would run past
    // the end of a shorter list.
    ASSERT_EQ(check->failures.size(), c.failures_start.size())
        << ::testing::PrintToString(check->failures);
    for (std::size_t i = 0; i < c.failures_start.size(); ++i) {
      EXPECT_TRUE(check->failures[i].starts_with(c.failures_start[i])) << check->failures[i];
    }
    EXPECT_EQ(check->records_checked, c.records);
    if (!c.says.empty()) {
      // Here `says` has to be the end of some failure, whichever one; in the in-place table
      // further down it may stand anywhere in the text.
      EXPECT_TRUE(std::any_of(check->failures.begin(),
                              check->failures.end(),
                              [&](const std::string& f) { return f.ends_with(c.says); }))
          << ::testing::PrintToString(check->failures);
    }
    // Checked at delivery, the photo is not read again, and the findings are the same.
    auto after_delivery = p.against_manifest_after_delivery();
    ASSERT_TRUE(after_delivery) << format_tool_error(after_delivery.error());
    // Whole texts are compared, in order, not just their openings. A finding made at delivery must
    // therefore be worded and placed exactly as one made by reading the photo again, including in
    // the cases where the delivery check was skipped because the export photo could not be opened.
    EXPECT_EQ(after_delivery->failures, check->failures);
    EXPECT_EQ(after_delivery->records_checked, check->records_checked);
  }
}

// A copy package whose export lost a photo since: the photo is named missing from the export,
// with the way on that works (a new run refuses the export until the photo is back), and, when
// the package's own image still matches its record, that the package itself is whole.
TEST(ImagesAgainstManifest, AnExportPhotoGoneSinceThePackageWasMadeIsNamedMissing) {
  for (const bool image_changed : {false, true}) {
    SCOPED_TRACE(image_changed ? "the package's image changed too" : "the package's image holds");
    Package p;
    p.add("Camera1", "0001", device_photo(1), tagged_photo(1));
    p.publish();
    // Only the photo goes and the export folder stays, so the failure must name this photo; a
    // whole export that is gone is a different finding, covered in the table above.
    fs::remove(p.exp() / "Camera1/0001.jpg");
    if (image_changed) {
      Bytes b = tagged_photo(1);
      b[b.size() - 10] ^= 1;
      p.folder.write("package/images/C1_0001.jpg", text(b));
    }
    auto check = p.against_manifest();
    ASSERT_TRUE(check) << format_tool_error(check.error());
    ASSERT_FALSE(check->failures.empty());
    const std::string source = (p.exp() / "Camera1/0001.jpg").string();
    // The sentence expected only while the package's own image still matches its record. With a
    // changed image it has to be absent, since the package would then be called whole beside two
    // failures saying otherwise.
    const std::string holds = " This package's image " + (p.images() / "C1_0001.jpg").string() +
                              " still holds the pixel stream and the digests the manifest "
                              "records, so the package itself is whole; only its proof against "
                              "the device's file is missing.";
    EXPECT_EQ(check->failures.back(),
              "C1_0001.jpg: the export image " + source +
                  " is missing from the export: it was deleted or moved away since this package "
                  "was made, so the pixel stream of this image could not be checked against the "
                  "device's own file." +
                  (image_changed ? std::string() : holds) + " Put the photo back at " + source +
                  " (from the camera's card or another copy of the export) and check the package "
                  "again; until it is back, kestry prep refuses this export, since its tables "
                  "list the photo");
    // The missing export photo gives one failure. The flipped byte adds two ahead of it, for the
    // whole-file digest and the stripped one, which makes 3 and leaves the missing photo at
    // `back()`.
    EXPECT_EQ(check->failures.size(), image_changed ? 3u : 1u)
        << ::testing::PrintToString(check->failures);
  }
}

TEST(DeliveredImage, TheHeldBytesStandForTheExportPhotoAndTheDigests) {
  // The stage has read the export's photo and hashed what it delivered: neither is read or
  // hashed again, so a check made with them needs no export photo on disk, and a package photo
  // that is not the bytes the stage hashed is still found.
  struct Case {
    const char* what;
    Bytes held;  // what the stage says it delivered
    std::vector<std::string> failures_start;
  };
  const Case cases[] = {
      {"the bytes it delivered", tagged_photo(1), {}},
      {"other bytes than the photo on disk",
       tagged_photo(2),
       {"C1_0001.jpg: the manifest publishes ",
        "C1_0001.jpg: the package image strips to ",
        "C1_0001.jpg: the export image strips to "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Package p;
    p.add("Camera1", "0001", device_photo(1), tagged_photo(1));
    ImageRecord& record = p.section.images[0];
    // `DeliveredBytes` requires that `delivered` hashes to the record's digests, so when the held
    // bytes are those of seed 2 the record is rewritten to match them. The photo on disk is still
    // seed 1: read back, it disagrees with both digests, and the source, also seed 1, strips to
    // other pixels than the record's. That makes the three failures expected.
    if (!c.failures_start.empty()) {
      record.sha256 = sha256_hex(c.held);
      record.stripped_sha256 = pixel_sha(c.held);
    }
    // With the whole export gone, any attempt to read the source from disk would add a failure;
    // the first case expects none.
    fs::remove_all(p.exp());
    FileBytes scratch;
    // `device_photo(1)` is a temporary viewed through a span. It lives until the end of this full
    // statement, which covers the call.
    const ImageRecordCheck check =
        check_delivered_image(record, p.images(), p.exp(), {c.held, device_photo(1)}, scratch);
    EXPECT_TRUE(check.counted);
    ASSERT_EQ(check.check.failures.size(), c.failures_start.size())
        << ::testing::PrintToString(check.check.failures);
    for (std::size_t i = 0; i < c.failures_start.size(); ++i) {
      EXPECT_TRUE(check.check.failures[i].starts_with(c.failures_start[i]))
          << check.check.failures[i];
    }
  }
}

// An XMP packet as exiftool writes one back: each namespace in a Description of its own, the
// properties as elements (given here in the order they are to be written).
Bytes rewritten_xmp_app1(const std::vector<std::pair<std::string, std::string>>& properties) {
  // A map, so the Descriptions come out in the order of their prefixes, Kestry before xmp. Each
  // one is written even when no property belongs to it, and a property whose prefix is not listed
  // here is left out without notice.
  const std::map<std::string, std::string> namespaces = {{"Kestry", "https://kestry.app/ns/1.0/"},
                                                         {"xmp", "http://ns.adobe.com/xap/1.0/"}};
  std::string text(XMP_APP1_ID);
  text +=
      "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>\n<rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n";
  for (const auto& [prefix, uri] : namespaces) {
    text += " <rdf:Description rdf:about=''\n  xmlns:" + prefix + "='" + uri + "'>\n";
    for (const auto& [name, value] : properties) {
      // The colon is part of the comparison, so a prefix matches only as a whole. Values go in
      // unescaped, so they must not hold characters with a meaning in XML, such as < or &.
      if (name.starts_with(prefix + ":")) text += "  <" + name + ">" + value + "</" + name + ">\n";
    }
    text += " </rdf:Description>\n";
  }
  text += "</rdf:RDF>\n</x:xmpmeta>";
  return verify_testing::segment(0xE1, Bytes(text.begin(), text.end()));
}

TEST(ImagesAgainstManifest, InPlaceClaims) {
  // In place, the export's own file carries the tags, and the package holds it or a copy.
  const Bytes tagged = tagged_photo(1);
  // Same seed as `tagged`, so the same pixels, but another Easting and no EXIF: enough to change
  // the file's digest while the stripped digest stays.
  const Bytes other_tags = jpeg({APP0, xmp_app1({{"Kestry:Easting", "3"}})}, 1);
  struct Case {
    const char* what;
    std::string delivery;
    void (*change)(Package&, const Bytes& other_tags);
    std::vector<std::string> failures_start;
    std::string says = {};  // what the one failure goes on to say, when given
  };
  // How the export photo is replaced decides what a case means. Removing it first and then writing
  // creates a new file, so a hard-linked package photo keeps its old bytes; writing without
  // removing changes the one file both paths name. Cases with delivery "copy" have two files from
  // the start and need no removal.
  const Case cases[] = {
      {"a hard link that is one file", "hardlink", [](Package&, const Bytes&) {}, {}},
      {"a copy taken after tagging", "copy", [](Package&, const Bytes&) {}, {}},
      {"a hard link that was copied",
       "copy",
       [](Package& p, const Bytes&) { p.section.images[0].delivery = "hardlink"; },
       {"1 photo of this package (C1_0001.jpg) is no longer the export's own file: the manifest "
        "records it as a hard link to its photo in "},
       "export, tagged in place, and the two paths now name different files, as a copy leaves "
       "them: a copy of the package or of its export on its own (by any means), or of a site "
       "folder whole by zip or rsync without -H, makes each photo a separate file (cp -a, tar "
       "and rsync -H keep the links of a site folder copied whole). Its bytes still agree with "
       "the export's photo, but a later edit "
       "to one would leave the other stale. Re-check the package where the run wrote it, beside "
       "the export it tagged; to deliver a package whose photos are files of its own, which "
       "any copy of it keeps, run kestry prep with --images copy (its re-check still needs the "
       "export, where the run read it or beside the package)"},
      {"a copy that no longer matches",
       "copy",
       [](Package& p, const Bytes& other) {
         // Only the tags of the package's copy change. Its whole-file digest and its likeness to
         // the export photo fail, while the stripped digest still holds and so adds no third line.
         p.folder.write("package/images/C1_0001.jpg", text(other));
       },
       {"C1_0001.jpg: the manifest publishes ",
        "C1_0001.jpg: the manifest says this image is a copy of "}},
      {"re-tagged by a later run",
       "hardlink",
       [](Package& p, const Bytes& other) {
         // Breaks the link, so the package keeps the photo this run tagged and only the export's
         // file carries the other tags.
         fs::remove(p.exp() / "Camera1" / "0001.jpg");
         p.folder.write("export/Camera1/0001.jpg", text(other));
       },
       {"C1_0001.jpg: the export image "},
       "0001.jpg has been re-tagged by a later Kestry run."},
      {"its EXIF edited by another program, Kestry's XMP kept",
       "hardlink",
       [](Package& p, const Bytes&) {
         fs::remove(p.exp() / "Camera1" / "0001.jpg");
         // The altitude goes from 120.5 to 99.0 while the Easting stays at 1, so the message must
         // name GPSAltitude and no other field. The foreign property Other:Rating stands for the
         // other program's mark.
         p.folder.write("export/Camera1/0001.jpg",
                        text(jpeg({APP0,
                                   exif_app1(33.5, -86.25, 99.0),
                                   xmp_app1({{"Kestry:Easting", "1"}, {"Other:Rating", "5"}})},
                                  1)));
       },
       {"C1_0001.jpg: the export image "},
       "0001.jpg has had its tags changed since this package was written, by a program other "
       "than Kestry (Kestry's own fields in it are not the ones this run wrote: GPSAltitude). Its "
       "pixel stream is still the one this package recorded"},
      {"saved by another program through the hard link",
       "hardlink",
       [](Package& p, const Bytes&) {
         // No removal here: the write goes through the link and changes the package's photo too.
         // Kestry's own values are the ones the run wrote, yet the added property alters the
         // file's digest, and one failure has to cover both paths.
         p.folder.write("export/Camera1/0001.jpg",
                        text(jpeg({APP0,
                                   exif_app1(33.5, -86.25, 120.5),
                                   xmp_app1({{"Kestry:Easting", "1"}, {"Other:Rating", "5"}})},
                                  1)));
       },
       {"C1_0001.jpg: a program saved this photo through its hard link, so the export's photo "},
       "which is the same file, changed with it: its pixel stream is still the one this package "
       "recorded - the APPn-stripped digest matches - but the file now hashes to "},
      // One photo, one line: pixels that are not the recorded ones say so, with the way on
      // that puts the package's image back, and no line then says the pixels still match.
      {"saved as a new file by another program, its pixels and its tags changed",
       "hardlink",
       [](Package& p, const Bytes&) {
         fs::remove(p.exp() / "Camera1" / "0001.jpg");
         // Seed 2 changes the pixels and 99.0 the altitude. The finding on the pixels is expected
         // alone, without a second line on the tags.
         p.folder.write("export/Camera1/0001.jpg",
                        text(jpeg({APP0, exif_app1(33.5, -86.25, 99.0)}, 2)));
       },
       {"C1_0001.jpg: the export image strips to "},
       "put back this package's image in the export photo's place (ln -f "},
      {"its tags stripped by another program",
       "copy",
       [](Package& p, const Bytes&) {
         // The device's untagged file has the same pixels and none of Kestry's tags, so only the
         // tags are found changed.
         p.folder.write("export/Camera1/0001.jpg", text(device_photo(1)));
       },
       {"C1_0001.jpg: the export image "},
       "0001.jpg has had its tags changed since this package was written, by a program other "
       "than Kestry (it no longer carries Kestry's tags)."},
      // As exiftool rewrites a packet: a Description per namespace, properties as elements in
      // name order, its own toolkit named.
      {"a rating added by another program, which rewrote the XMP packet",
       "hardlink",
       [](Package& p, const Bytes&) {
         fs::remove(p.exp() / "Camera1" / "0001.jpg");
         // The packet is laid out differently and holds a rating, but the altitude and the Easting
         // have the values the run wrote. No failure is expected, neither for the added field nor
         // for the hard link that the new file broke.
         p.folder.write(
             "export/Camera1/0001.jpg",
             text(jpeg({APP0,
                        exif_app1(33.5, -86.25, 120.5),
                        rewritten_xmp_app1({{"Kestry:Easting", "1"}, {"xmp:Rating", "3"}})},
                       1)));
       },
       {}},
      {"a Kestry property changed and a person's field added, by a program that saved anew",
       "hardlink",
       [](Package& p, const Bytes&) {
         fs::remove(p.exp() / "Camera1" / "0001.jpg");
         // Two changes that pull apart: the Easting went from 1 to 2, which linking the package's
         // image back would undo, and xmp:Label was added, which the same step would lose. The
         // message has to offer the step and warn of the loss.
         p.folder.write(
             "export/Camera1/0001.jpg",
             text(jpeg({APP0,
                        exif_app1(33.5, -86.25, 120.5),
                        rewritten_xmp_app1({{"Kestry:Easting", "2"}, {"xmp:Label", "CAMERA 2"}})},
                       1)));
       },
       {"C1_0001.jpg: the export image "},
       "which this package's image still holds. Linking this package's image back in the export "
       "photo's place (ln -f "},
      {"the same, then the step that keeps the person's field",
       "hardlink",
       [](Package& p, const Bytes&) {
         // The same change as in the case before. `says` is one fixed piece of text, and the
         // message has the temporary folder's paths in its middle, so the part before them and the
         // part after them are looked for in two cases.
         fs::remove(p.exp() / "Camera1" / "0001.jpg");
         p.folder.write(
             "export/Camera1/0001.jpg",
             text(jpeg({APP0,
                        exif_app1(33.5, -86.25, 120.5),
                        rewritten_xmp_app1({{"Kestry:Easting", "2"}, {"xmp:Label", "CAMERA 2"}})},
                       1)));
       },
       {"C1_0001.jpg: the export image "},
       "0001.jpg) would undo the change but also drop xmp:Label, which that program added and "
       "this package's image does not hold; to keep it, run kestry prep again with --images copy "
       "into a new --out, which writes tagged copies and leaves the export's photos as they are "
       "(an in-place run refuses the photo, since tagging it would lose it)."},
      {"a Kestry property changed by another program",
       "copy",
       [](Package& p, const Bytes&) {
         // Only the Easting differs and no foreign property is added, so the message names that
         // field and has nothing to say about one to keep.
         p.folder.write("export/Camera1/0001.jpg",
                        text(jpeg({APP0,
                                   exif_app1(33.5, -86.25, 120.5),
                                   rewritten_xmp_app1({{"Kestry:Easting", "2"}})},
                                  1)));
       },
       {"C1_0001.jpg: the export image "},
       "0001.jpg has had its tags changed since this package was written, by a program other "
       "than Kestry (Kestry's own fields in it are not the ones this run wrote: Kestry:Easting)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Package p;
    // Without this flag the same files would be judged as a copy package, by the other set of
    // claims.
    p.section.in_place = true;
    // The tagged bytes serve as source and as delivered photo, since in place the export's own
    // file is the tagged one. The check is run without delivery results, which
    // `check_delivered_image` does not offer for in-place runs.
    p.add("Camera1", "0001", tagged, tagged, c.delivery);
    p.publish();
    c.change(p, other_tags);
    auto check = p.against_manifest();
    ASSERT_TRUE(check) << format_tool_error(check.error());
    ASSERT_EQ(check->failures.size(), c.failures_start.size())
        << ::testing::PrintToString(check->failures);
    for (std::size_t i = 0; i < c.failures_start.size(); ++i) {
      EXPECT_TRUE(check->failures[i].starts_with(c.failures_start[i])) << check->failures[i];
    }
    if (!c.says.empty()) {
      // `says` may be given only for a case that expects exactly one failure; this stops a table
      // row that breaks the rule.
      ASSERT_EQ(check->failures.size(), 1u);
      EXPECT_NE(check->failures[0].find(c.says), std::string::npos) << check->failures[0];
    }
  }
}

// A copy of an in-place package or of its export (cp -a, tar, zip) turns every hard link into
// two files: the check says so once, with the count, whether the bytes still agree, and what to
// do, beside what it finds of each photo.
TEST(ImagesAgainstManifest, AnInPlacePackageCopiedWithoutItsLinksIsSaidOnce) {
  Package p;
  p.section.in_place = true;
  // Seven photos, two more than the five names the summary spells out, so its "and 2 more" is
  // exercised. Each has its own seed, and so pixels of its own.
  for (int i = 1; i <= 7; ++i) {
    const auto seed = static_cast<std::uint8_t>(i);
    p.add("Camera1", fmt::format("{:04}", i), tagged_photo(seed), tagged_photo(seed), "hardlink");
  }
  p.publish();
  auto linked = p.against_manifest();
  ASSERT_TRUE(linked) << format_tool_error(linked.error());
  EXPECT_EQ(linked->failures, std::vector<std::string>{});
  // What cp -a does to each photo, and a change to one of the package's copies afterwards.
  for (int i = 1; i <= 7; ++i) {
    const std::string name = fmt::format("C1_{:04}.jpg", i);
    // Removing before writing gives the package a file of its own with the same bytes; writing
    // straight over it would go through the link and leave the two paths as one file.
    fs::remove(p.images() / name);
    p.folder.write("package/images/" + name, text(tagged_photo(static_cast<std::uint8_t>(i))));
  }
  fs::remove(p.images() / "C1_0003.jpg");
  // The third photo keeps the pixels of seed 3 under other tags. It still counts among the 7 that
  // lost their link, but not among the 6 whose bytes agree, and it gets one line of its own
  // because only its whole-file digest changed.
  p.folder.write("package/images/C1_0003.jpg",
                 text(jpeg({APP0, xmp_app1({{"Kestry:Easting", "3"}})}, 3)));
  auto copied = p.against_manifest();
  ASSERT_TRUE(copied) << format_tool_error(copied.error());
  ASSERT_EQ(copied->failures.size(), 2u) << ::testing::PrintToString(copied->failures);
  EXPECT_EQ(copied->failures[0],
            "7 photos of this package (C1_0001.jpg, C1_0002.jpg, C1_0003.jpg, C1_0004.jpg, "
            "C1_0005.jpg and 2 more) are no longer the export's own files: the manifest records "
            "each as a hard link to its photo in " +
                p.exp().string() +
                ", tagged in place, and the two paths now name different files, as a copy "
                "leaves them: a copy of the package or of its export on its own (by any means), "
                "or of a site folder whole by zip or rsync without -H, makes each photo a "
                "separate file (cp -a, tar and rsync -H keep the links of a site folder copied "
                "whole). The bytes of 6 of them still agree with the "
                "export's photos; the package's files of the others changed since the run, as "
                "the lines on them say. Re-check the package where the run wrote it, beside the "
                "export it tagged; to deliver a package whose photos are files of its own, which "
                "any copy of it keeps, run kestry prep with --images copy (its re-check still "
                "needs the export, where the run read it or beside the package)");
  EXPECT_TRUE(copied->failures[1].starts_with("C1_0003.jpg: the manifest publishes "))
      << copied->failures[1];
  // The changed one is no copied package's photo to copy again: the export's photo is the one
  // the run tagged, and linked back it is the package's again.
  const fs::path export_photo = p.exp() / "Camera1" / "0003.jpg";
  const fs::path package_photo = p.images() / "C1_0003.jpg";
  EXPECT_TRUE(copied->failures[1].ends_with(
      ": the photo has been changed since the run tagged it in place (its tags edited or the "
      "file saved again), so it is not the photo this package vouches for. This package's "
      "photos are the export's own files, so no copy of the package holds that one; put back "
      "the export's photo " +
      export_photo.string() +
      " in place of this one, when it is still the one the run tagged (ln -f " +
      export_photo.string() + " " + package_photo.string() + ")"))
      << copied->failures[1];
  EXPECT_EQ(copied->failures[1].find("Copy the package again"), std::string::npos);
  // Carries out what the message advises with ln -f. A hard link cannot be made over an existing
  // file, so it is made under a spare name and then renamed onto the photo, which replaces it.
  fs::create_hard_link(export_photo, p.images() / "C1_0003.relinked");
  fs::rename(p.images() / "C1_0003.relinked", package_photo);
  auto relinked = p.against_manifest();
  ASSERT_TRUE(relinked) << format_tool_error(relinked.error());
  // The third photo is the export's file again and its line is gone. The other six are still
  // separate files, so the summary alone remains.
  EXPECT_EQ(relinked->failures.size(), 1u) << ::testing::PrintToString(relinked->failures);
  EXPECT_EQ(copied->records_checked, 7u);
}

// A photo delivered cut short hashes to the digests taken of its cut bytes; only its missing
// end-of-image marker tells, and each check that reads the package's photos says so.
TEST(ImageChecks, APhotoCutShortFails) {
  Package p;
  auto cut = [](Bytes b) {
    // Takes off the two bytes of the end marker FF D9 and nothing else.
    b.resize(b.size() - 2);
    return b;
  };
  // Cut on both sides before being recorded, so every digest and the comparison with the export
  // agree. The second photo is whole and must stay out of the failures.
  p.add("Camera1", "0001", cut(device_photo(1)), cut(tagged_photo(1)));
  p.add("Camera1", "0002", device_photo(2), tagged_photo(2));
  p.publish();
  // One text for three checks: each of them has to find the cut by itself and word it alike,
  // without adding another finding.
  const std::string failure =
      "C1_0001.jpg: no end-of-image marker (FF D9) closes this photo, so it was cut short and a "
      "photogrammetry tool cannot read it whole. Run kestry prep again from an export that "
      "holds the whole photo";
  auto against_manifest = p.against_manifest();
  ASSERT_TRUE(against_manifest) << format_tool_error(against_manifest.error());
  EXPECT_EQ(against_manifest->failures, std::vector<std::string>{failure});
  EXPECT_EQ(against_manifest->records_checked, 2u);
  auto identity = check_jpeg_byte_identity(p.images(), p.exp());
  ASSERT_TRUE(identity) << format_tool_error(identity.error());
  EXPECT_EQ(identity->failures, std::vector<std::string>{failure});
  auto sums = check_sha256sums(p.images());
  ASSERT_TRUE(sums) << format_tool_error(sums.error());
  EXPECT_EQ(sums->failures, std::vector<std::string>{failure});
}

TEST(JpegByteIdentity, PhotosAgainstTheExport) {
  testing::TestFolder folder("byte-identity");
  auto put = [&](const std::string& relative, const Bytes& b) { folder.write(relative, text(b)); };
  put("export/Camera1/0001.jpg", device_photo(1));
  put("images/C1_0001.jpg", tagged_photo(1));  // same scan, other tags: passes
  put("export/Camera1/0002.jpg", device_photo(2));
  put("images/C1_0002.jpg", tagged_photo(7));  // a re-encode
  put("images/0003.jpg", tagged_photo(3));     // no camera prefix
  put("images/C2_0004.jpg", tagged_photo(4));  // no source
  folder.write("export/Camera2/0005.jpg", "not a jpeg");
  folder.write("images/C2_0005.jpg", "not a jpeg");  // no SOI: compared whole
  put("export/Camera2/0006.jpg", device_photo(6));
  put("images/C2_0006.jpg", tagged_photo(6));
  // The first digest is right and the second is a well-shaped wrong one. The other photos are in
  // no line of the list, and this check is expected to pass over that, unlike the one against the
  // manifest.
  folder.write(
      "images/SHA256SUMS.txt",
      sha256_hex(tagged_photo(1)) + "  C1_0001.jpg\n" + std::string(64, 'b') + "  C2_0006.jpg\n");
  auto check = check_jpeg_byte_identity(folder / "images", folder / "export");
  ASSERT_TRUE(check) << format_tool_error(check.error());
  EXPECT_EQ(check->carrier, "images/*.jpg (byte identity)");
  EXPECT_TRUE(check->files.empty());
  // Counted are the photos whose source was there to compare: 0001, 0002, 0005 and 0006. The file
  // without a camera prefix and the one without a source give failures but are not counted.
  EXPECT_EQ(check->records_checked, 4u);
  // In name order. C1_0001 passes with other tags, and C2_0005 passes because the two files,
  // neither of them a JPEG, are the same byte for byte.
  EXPECT_EQ(
      check->failures,
      (std::vector<std::string>{
          "0003.jpg: is not a C<n>_<epoch>.jpg name (3.2, G9)",
          "C1_0002.jpg: the bitstream after the leading APPn run is not the source's. The "
          "product ships the device's own pixels; a re-encode is a different image",
          "C2_0004.jpg: the source bitstream " + (folder / "export/Camera2/0004.jpg").string() +
              " is not where the manifest says it was read from, so byte identity cannot "
              "be proved",
          "C2_0006.jpg: SHA256SUMS.txt publishes " + std::string(64, 'b') +
              " where the file hashes to " + sha256_hex(tagged_photo(6)) +
              ": the photo has been changed since the run wrote it (its tags edited, the file "
              "saved again, or damaged in a copy), so it is not the photo this package vouches "
              "for. Copy the package again from where the run wrote it",
      }));
}

// Photos far past a photo's size (files of zeros in their place) are read whole by both checks;
// on eight threads the workers hold no more of them at once than the photo budget allows,
// counted by the allocator the photos' buffers come from. The findings are those of one thread.
TEST(ImageChecks, HoldNoMorePhotoBytesAtOnceThanTheBudget) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
  constexpr std::uint64_t PHOTO_BYTES = 16 * MIB;   // a whole number of the allocator's pages
  // A photo and its export file take 32 MiB; a second pair would make 64 and has to wait.
  // Unbounded, eight workers with a pair each would hold 256 MiB.
  constexpr std::uint64_t BUDGET_BYTES = 48 * MIB;  // one photo and its export file at a time
  Package p;
  for (int i = 0; i < 12; ++i) {
    const std::string frame = fmt::format("{:04}", i);
    p.add(i % 2 == 0 ? "Camera1" : "Camera2", frame, device_photo(1), tagged_photo(1));
    const ImageRecord& r = p.section.images.back();
    // The files grow after their digests were recorded, so the photos no longer match what is
    // published. The failures are therefore not empty, and comparing them between one thread and
    // eight tests their order as well.
    fs::resize_file(p.images() / r.name, PHOTO_BYTES);
    fs::resize_file(p.exp() / r.source, PHOTO_BYTES);
  }
  p.publish();
  struct Case {
    const char* what;
    std::function<Result<CarrierCheck>()> check;
  };
  const Case cases[] = {
      {"against the manifest", [&] { return p.against_manifest(); }},
      {"byte identity", [&] { return check_jpeg_byte_identity(p.images(), p.exp()); }},
  };
  ByteBudget& budget = photo_byte_budget();
  // Kept so that the shared budget can be given its former size once the cases are done.
  const std::uint64_t bound = budget.total();
  budget.set_total(BUDGET_BYTES);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The run on one thread sets the findings that the run on eight must reproduce.
    auto alone = Pool(1).run(c.check);
    ASSERT_TRUE(alone) << format_tool_error(alone.error());
    // Blocks that are already in use are subtracted from the peak, and the peak is reset after the
    // run on one thread, so that `most` measures the run on eight threads alone.
    const std::size_t before = large_block_use().now;
    reset_most_large_block_use();
    auto together = Pool(8).run(c.check);
    const std::size_t most = large_block_use().most - before;
    ASSERT_TRUE(together) << format_tool_error(together.error());
    // The lower bound of 32 MiB guards the upper one: if the photos' buffers came from elsewhere,
    // or were read in pieces, the peak would be small and the budget would seem kept without
    // having been tested.
    EXPECT_GE(most, 2 * PHOTO_BYTES);  // the photos were read whole, so counted
    EXPECT_LE(most, BUDGET_BYTES);
    EXPECT_EQ(together->failures, alone->failures);
    EXPECT_EQ(together->records_checked, 12u);
  }
  budget.set_total(bound);
}

TEST(PackageImages, Sha256SumsLines) {
  testing::TestFolder folder("sha256sums");
  const std::string upper(64, 'A');
  // One entry must come out of six lines. Digests of 63 and 65 digits, a digest without a name,
  // and the note are dropped. The byte order mark, asterisk and carriage return of the first line
  // must not produce a second key. Of the two lines for C1_a.jpg the later one decides, and the
  // word after its name is ignored.
  folder.write("SHA256SUMS.txt",
               "\xEF\xBB\xBF" + upper + "  *C1_a.jpg\r\n" + std::string(63, 'b') + "  short.jpg\n" +
                   std::string(65, 'c') + "  long.jpg\n" + std::string(64, 'd') + "\n" +
                   std::string(64, 'e') + " C1_a.jpg extra\n# note");
  auto sums = read_sha256sums(folder.path(), "SHA256SUMS.txt");
  ASSERT_TRUE(sums);
  EXPECT_EQ(*sums, (Sha256Sums{{"C1_a.jpg", std::string(64, 'e')}}));
  // A list that does not exist is an empty list, not an error.
  auto none = read_sha256sums(folder.path(), "missing.txt");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(PackageImages, TheSecondStripperKeepsTheSoi) {
  const Bytes photo = tagged_photo(1);
  auto walked = appn_stripped_bytes(photo);
  ASSERT_TRUE(walked);
  const std::vector<std::uint8_t> second = strip_leading_appn_run(photo);
  // The walker's result starts after the SOI and the second stripper's includes it, hence the two
  // bytes more. The size is asserted first because the comparison below reads from the third byte
  // on.
  ASSERT_EQ(second.size(), walked->size() + 2);
  EXPECT_EQ(second[0], 0xFF);
  EXPECT_EQ(second[1], 0xD8);
  EXPECT_TRUE(std::equal(walked->begin(), walked->end(), second.begin() + 2));
  // An APP1 whose length runs past the end stops the walk before it.
  Bytes cut = {0xFF, 0xD8, 0xFF, 0xE1, 0x01, 0x00, 'x'};
  // The length field 01 00 says 256 bytes, its own two included, and one byte of payload follows.
  // The segment cannot be skipped, so the photo comes back unchanged.
  EXPECT_EQ(strip_leading_appn_run(cut), cut);
  // Input that does not begin with an SOI is handed back as it is, and empty input gives an empty
  // result.
  EXPECT_EQ(strip_leading_appn_run(Bytes{'n', 'o'}), (Bytes{'n', 'o'}));
  EXPECT_TRUE(strip_leading_appn_run(Bytes{}).empty());
}

// Any number of 0xFF fill bytes may stand before a marker: both strippers end the leading run
// at the same byte wherever they stand, and the run's fill goes with it.
TEST(PackageImages, BothStrippersReadFillBytesBeforeAMarker) {
  const Bytes soi = {0xFF, 0xD8};
  // The length 4 counts its own two bytes and the two letters. The segments are just long enough
  // for a stripper to step over them by marker and length; they hold no usable tables.
  const Bytes app0 = {0xFF, 0xE0, 0x00, 0x04, 'J', 'F'};
  const Bytes app1 = {0xFF, 0xE1, 0x00, 0x04, 'E', 'x'};
  const Bytes dqt = {0xFF, 0xDB, 0x00, 0x03, 0x01};
  const Bytes eoi = {0xFF, 0xD9};
  // Two bytes of fill, so before a DQT the stream reads FF FF FF DB: a stripper that takes the
  // second FF for the marker's code goes wrong here.
  const Bytes fill = {0xFF, 0xFF};
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  struct Row {
    std::string name;
    Bytes photo;
    Bytes stripped;  // what the segment walker's stripper gives
  };
  // Fill belongs to the marker it stands before. Ahead of an APPn marker it goes with the run, as
  // in the first two rows; ahead of the DQT it stays, as in the third, where the stripped stream
  // begins with the fill. Fill further on, before the end marker, is kept too.
  const Row rows[] = {
      {"before the first segment", join({soi, fill, app0, app1, dqt, eoi}), join({dqt, eoi})},
      {"between two application segments",
       join({soi, app0, fill, app1, dqt, eoi}),
       join({dqt, eoi})},
      {"before the first other segment", join({soi, app0, fill, dqt, eoi}), join({fill, dqt, eoi})},
      {"with no application segment", join({soi, fill, dqt, eoi}), join({fill, dqt, eoi})},
      {"before every marker",
       join({soi, fill, app0, fill, app1, fill, dqt, fill, eoi}),
       join({fill, dqt, fill, eoi})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto walked = appn_stripped_bytes(row.photo);
    ASSERT_TRUE(walked) << format_tool_error(walked.error());
    EXPECT_EQ(*walked, row.stripped);
    // The second stripper must give the walker's bytes with the SOI in front, so the two agree on
    // the exact byte where the run ends.
    EXPECT_EQ(strip_leading_appn_run(row.photo), join({soi, row.stripped}));
    // The size includes the SOI although `stripped` does not: for the first row that is 5 bytes of
    // DQT, 2 of end marker and 2 of SOI, 9 in all.
    EXPECT_EQ(stripped_run_size(row.photo), row.stripped.size() + 2);
  }
}

}  // namespace
}  // namespace kestry
