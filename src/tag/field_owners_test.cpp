/*
 * Builds small JPEG photos in memory from EXIF entries and XMP text, then checks whose each field
 * is taken to be. The first two tests pass photos through names_lost, which reduces
 * fields_tagging_would_lose to names; the third adds unreadable_tag_segments, and the fourth
 * compares two photos with changed_kestry_fields. Expected results are whole vectors, so the order
 * of the names is checked along with the names themselves. The tests share only constant strings
 * and stateless helpers, so they can run in any order.
 */
#include "tag/field_owners.h"

#include "tag/photo_segments_test_util.h"
#include "tag/xmp_writer.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using test::ascii_entry;
using test::Bytes;
using test::exif_app1;
using test::photo_with;
using test::xmp_app1;
using test::xp_entry;

// These are namespace declarations, not values: each is pasted into an rdf:Description start tag
// so that the prefix used after it resolves. Ownership is decided by the namespace address and the
// local name, so a wrong address here would move a field to another rule even though its prefix
// looks right.
const std::string DC = "xmlns:dc='http://purl.org/dc/elements/1.1/'";
const std::string XMP = "xmlns:xmp='http://ns.adobe.com/xap/1.0/'";
const std::string KESTRY = "xmlns:Kestry='" + std::string(KESTRY_XMP_NAMESPACE) + "'";

// One chunk of an extended XMP packet, at `offset` of it.
Bytes extended_xmp_chunk(const std::string& text, std::uint32_t offset) {
  // The length is given because the identifier ends in a NUL that belongs to it: 34 characters and
  // the NUL make 35. Without the length the string would stop before the NUL, and the segment
  // would not be recognised as extended XMP.
  std::string payload("http://ns.adobe.com/xmp/extension/\0", 35);
  // Chunks are grouped by this 32-character id, so giving each chunk the same one makes them
  // pieces of a single packet.
  payload += std::string(32, 'A');
  // The extension's full length, four bytes reading 256. The braces make a string of exactly these
  // four characters, NULs included. The code under test steps over them to reach the offset.
  payload += std::string{'\0', '\0', '\x01', '\0'};
  // Writes the offset with its highest byte first, so 150 becomes 00 00 00 96 in hex. The pieces
  // are sorted by this number and joined end to end, which is how a tag cut in two between chunks
  // becomes readable again.
  for (int shift = 24; shift >= 0; shift -= 8) payload += static_cast<char>((offset >> shift) & 0xFF);
  payload += text;
  // The header written so far is 35 + 32 + 4 + 4 = 75 bytes, the least a chunk must have before
  // its text is looked at.
  return test::app1(Bytes(payload.begin(), payload.end()));
}

// A UserComment in ASCII, as cameras write one.
IfdEntry user_comment(const std::string& text) {
  // The eight-byte character code, padded with NULs. It is cut off before the value is judged, so
  // only the text after it is compared with the Make, Model or file name.
  Bytes bytes = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
  bytes.insert(bytes.end(), text.begin(), text.end());
  // The entry belongs in the Exif IFD, the second list given to exif_app1. In IFD0 the same tag
  // number is not in the table and would count as a person's field under the name "IFD0 tag
  // 0x9286".
  return {0x9286, IfdUndefined{bytes}};
}

// Returns the names in the order the fields are found: IFD0, Exif and GPS entries within an EXIF
// segment, and extended XMP after the other segments. Without a photo name, a text equal to the
// file's own name still counts as a person's.
std::vector<std::string> names_lost(const Bytes& photo, std::string_view photo_name = {}) {
  std::vector<std::string> names;
  for (const PhotoField& field : fields_tagging_would_lose(photo, photo_name)) {
    names.push_back(field.name);
  }
  return names;
}

// The camera's fields and what cameras write into text fields by default are no reason to keep
// a photo from being tagged; every other field with a value is, in whichever namespace or IFD.
TEST(FieldOwners, WhatTaggingWouldLose) {
  // This tag has no entry in the Exif table and is the camera's by range alone, being the first of
  // 0x829A to 0xA500.
  const IfdEntry exposure{0x829A, IfdRational{{{1, 250}}}};
  const IfdEntry orientation{0x0112, IfdShort{{1}}};
  // After the eight-byte code only two spaces remain, which trim to nothing. The field is still a
  // person's by owner and drops out because it is blank; the entry below differs only in holding
  // "hi" and must be reported.
  const IfdEntry blank_comment{0x9286, IfdUndefined{{'A', 'S', 'C', 'I', 'I', 0, 0, 0, ' ', ' '}}};
  const IfdEntry comment{0x9286, IfdUndefined{{'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'}}};
  struct Row {
    std::string name;
    std::vector<Bytes> segments;
    // The names expected from fields_tagging_would_lose, in the order found; empty when tagging
    // loses nothing.
    std::vector<std::string> lost;
  };
  const std::vector<Row> rows = {
      {"no tags", {}, {}},
      {"a camera's record, blanks and a rating of 0",
       {exif_app1(
           {ascii_entry(0x010F, "SONY"),
            ascii_entry(0x0110, "ILCE-7"),
            orientation,
            ascii_entry(0x010E, "          "),
            {0x4746, IfdShort{{0}}}},
           {exposure, blank_comment, {0x927C, IfdUndefined{{1, 2, 3}}}},
           {{0x0002, IfdRational{{{1, 1}, {2, 1}, {3, 1}}}}, {0x000D, IfdRational{{{5, 1}}}}})},
       {}},
      {"whole texts that are the photo's Make, Model or both, and a file path",
       {exif_app1({ascii_entry(0x010F, "OLYMPUS IMAGING CORP."),
                   ascii_entry(0x0110, "E-M10"),
                   ascii_entry(0x010E, "OLYMPUS IMAGING CORP."),
                   ascii_entry(0x8298, "  olympus imaging corp.   e-m10 "),
                   ascii_entry(0x013B, "e-m10")},
                  {user_comment("DCIM\\100OLYMP\\P1010001.JPG")})},
       {}},
      // A camera's default text, a maker's notice and a person's note may all share words with
      // the Make or Model: none is the camera's whole text, so each counts as a person's.
      {"texts that share words with the photo's Make or Model",
       {exif_app1({ascii_entry(0x010F, "OLYMPUS IMAGING CORP."),
                   ascii_entry(0x0110, "E-M10"),
                   ascii_entry(0x010E, "OLYMPUS DIGITAL CAMERA"),
                   ascii_entry(0x8298, "Copyright 2015 Olympus"),
                   ascii_entry(0x013B, "e-m10 owner")},
                  {user_comment("E-M10 lens fogged")})},
       {"ImageDescription", "Artist", "Copyright", "UserComment"}},
      {"a note with a word of a Canon's Model",
       {exif_app1({ascii_entry(0x010F, "Canon"),
                   ascii_entry(0x0110, "Canon EOS 5D Mark IV"),
                   ascii_entry(0x010E, "Mark the crack at bay 4")})},
       {"ImageDescription"}},
      {"a note naming a Sony",
       {exif_app1({ascii_entry(0x010F, "SONY"),
                   ascii_entry(0x0110, "ILCE-7"),
                   ascii_entry(0x010E, "Sony lens fogged"),
                   ascii_entry(0x8298, "SONY DSC")})},
       {"ImageDescription", "Copyright"}},
      // What an earlier in-place run wrote: Make CHCNAV, Model "ZO7 <project> C1".
      {"notes with words of a ZO7's Model as Kestry writes it",
       {exif_app1({ascii_entry(0x010F, "CHCNAV"),
                   ascii_entry(0x0110, "ZO7 Bridge North C1"),
                   ascii_entry(0x010E, "C1 lens fogged, re-shoot bay 4"),
                   ascii_entry(0x013B, "ZO7"),
                   ascii_entry(0x8298, "C2")},
                  {user_comment("Bridge"), ascii_entry(0xA430, "North")})},
       {"ImageDescription", "Artist", "Copyright", "UserComment", "OwnerName"}},
      // A person's note in a field cameras fill too looks like a firmware's text or a notice,
      // and names no maker: the run cannot tell it from the camera's, so it counts as a person's.
      {"notes in the fields cameras fill too",
       {exif_app1({ascii_entry(0x010F, "CHCNAV"),
                   ascii_entry(0x0110, "ZO7 Camera1"),
                   ascii_entry(0x010E, "pier=3; joint=4"),
                   ascii_entry(0x013B, "crew=B"),
                   ascii_entry(0x8298, "Copyright 2025")},
                  {user_comment("station=12, line=4")})},
       {"ImageDescription", "Artist", "Copyright", "UserComment"}},
      {"what other cameras write, under a camera that names no such maker",
       {exif_app1({ascii_entry(0x010F, "CHCNAV"),
                   ascii_entry(0x010E, "SONY DSC   "),
                   ascii_entry(0x013B, "v01.07.1736;1.1.10;v1.0.0")},
                  {user_comment("Type=N, Mode=P, DE=None")})},
       {"ImageDescription", "Artist", "UserComment"}},
      {"a word any maker's name holds names no maker",
       {exif_app1({ascii_entry(0x010F, "OLYMPUS IMAGING CORP."),
                   ascii_entry(0x010E, "IMAGING CORP SITE 4")})},
       {"ImageDescription"}},
      {"SONY DSC without a Make",
       {exif_app1({ascii_entry(0x010E, "SONY DSC   ")})},
       {"ImageDescription"}},
      {"a person's EXIF",
       {exif_app1({ascii_entry(0x013B, "Jane Surveyor"),
                   ascii_entry(0x8298, "(c) 2025 Acme Survey"),
                   ascii_entry(0x010E, "NORTH PIER"),
                   xp_entry(0x9C9B, "North pier"),
                   xp_entry(0x9C9F, "Bridge"),
                   {0x4746, IfdShort{{3}}}},
                  {comment})},
       {"ImageDescription",
        "Artist",
        "Rating",
        "Copyright",
        "XPTitle",
        "XPSubject",
        "UserComment"}},
      {"an EXIF tag no camera writes",
       {exif_app1({ascii_entry(0x9999, "x")})},
       {"IFD0 tag 0x9999"}},
      {"XMP fields people fill, in element and attribute form",
       {xmp_app1("<rdf:Description rdf:about='' " + DC + " " + XMP +
                 " xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/'"
                 " xmlns:Iptc4xmpCore='http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/'"
                 " xmlns:lr='http://ns.adobe.com/lightroom/1.0/'"
                 " xmp:Label='Red' photoshop:Headline='Pier'>"
                 "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>North pier</rdf:li></rdf:Alt>"
                 "</dc:title><Iptc4xmpCore:Location>Quay 4</Iptc4xmpCore:Location>"
                 "<lr:hierarchicalSubject><rdf:Bag><rdf:li>site|pier</rdf:li></rdf:Bag>"
                 "</lr:hierarchicalSubject><dc:subject><rdf:Bag/></dc:subject>"
                 "</rdf:Description>")},
       {"xmp:Label",
        "photoshop:Headline",
        "dc:title",
        "Iptc4xmpCore:Location",
        "lr:hierarchicalSubject"}},
      {"under other prefixes, and a name of a known prefix in another namespace",
       {xmp_app1("<rdf:Description rdf:about='' xmlns:d='http://purl.org/dc/elements/1.1/' " + XMP +
                 " xmp:Rating='4' d:rights='Acme'/>"),
        xmp_app1("<rdf:Description rdf:about='' xmlns:dc='https://example.org/' "
                 "dc:creator='a tool'/>")},
       {"xmp:Rating", "d:rights", "dc:creator"}},
      {"a writer's record of the file and a camera's XMP",
       {xmp_app1("<rdf:Description rdf:about='' " + DC + " " + XMP +
                 " xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/'"
                 " xmlns:tiff='http://ns.adobe.com/tiff/1.0/'"
                 " xmp:CreatorTool='Other Tool' xmp:Rating='0' dc:format='image/jpeg'"
                 " xmpMM:DocumentID='xmp.did:1' tiff:Make='DJI'>"
                 "<dc:creator><rdf:Seq><rdf:li> </rdf:li></rdf:Seq></dc:creator>"
                 "</rdf:Description>")},
       {}},
      {"an extended XMP packet in two chunks",
       {extended_xmp_chunk("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='"
                           "http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                           "rdf:about='' " +
                               DC + " dc:title='",
                           0),
        extended_xmp_chunk("North pier'/></rdf:RDF></x:xmpmeta>", 150)},
       {"dc:title"}},
      {"Kestry's own",
       {exif_app1({ascii_entry(0x010F, "CHCNAV"), ascii_entry(0x0131, "kestry 0.1.4")}),
        xmp_app1("<rdf:Description rdf:about='' " + KESTRY +
                 " xmlns:Camera='http://pix4d.com/camera/1.0/' Kestry:Kappa='1.5'"
                 " Camera:Yaw='3.0'/>")},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No photo name is passed, so these rows depend on the Make, the Model and camera paths alone.
    EXPECT_EQ(names_lost(photo_with(row.segments)), row.lost);
  }
}

// A text is the camera's only in a field cameras fill, and there only when its whole text is
// the photo's own Make, Model or both, a photo's path on a camera's card (a folder of DCIM) or
// the photo's own file name; in a field no camera fills it is a person's, whatever it names. A
// text that shares some words with them, or that only looks like a file's name or path, is a
// person's everywhere.
TEST(FieldOwners, OnlyTheCamerasWholeTextIsTheCamerasAndOnlyInAFieldCamerasFill) {
  // The photo is IMG_0043.jpg; its own name is the camera's only when the name is known.
  const std::string own_name = " img_0043.JPG ";
  // These vary in case, outer spaces and runs of spaces, which must not matter, and in the form of
  // the path: either slash, a drive letter or a longer folder path before DCIM. Make and Model
  // together count in that order only; the reverse is among the notes below.
  const std::vector<std::string> camera_texts = {
      "CHCNAV",
      "zo7 camera1",
      "  ZO7   Camera1 ",
      "CHCNAV ZO7 Camera1",
      "DCIM/100CANON/IMG_0043.JPG",
      "DCIM\\100MEDIA\\DJI_0042.JPG",
      "E:\\DCIM\\100MEDIA\\DJI_0042.JPG",
      " /storage/emulated/0/DCIM/Camera/PXL_20250315_121551.MP.jpg",
      own_name};
  // Many of these miss the camera's form by one detail: Model before Make, the next photo's
  // number, a file name without its extension, text before or after a path, no folder below DCIM,
  // one folder too many, mixed slashes, or a space in the folder's name. A looser match would take
  // a person's note for the camera's and let tagging drop it.
  const std::vector<std::string> notes = {"station=12, line=4",
                                          "pier=3; joint=4",
                                          "crew=B",
                                          "RE-SHOOT CAMERA 2",
                                          "CAMERA 2",
                                          "ZO7 PIER 3",
                                          "Camera1 lens fogged",
                                          "ZO7 Camera1 CHCNAV",
                                          "Copyright 2025",
                                          "v2.1",
                                          "blurred,see:IMG_0043.JPG",
                                          "reshoot_use_IMG_0043.JPG",
                                          "ortho_tile_E12_N4.tif",
                                          "C2/20250315_121551.300000.jpg",
                                          "IMG_0044.JPG",
                                          "IMG_0043",
                                          "see:DCIM/100CANON/IMG_0043.JPG",
                                          "DCIM/100CANON/IMG_0043.JPG,blurred",
                                          "DCIM/IMG_0043.JPG",
                                          "DCIM/100CANON/old/IMG_0043.JPG",
                                          "DCIM/100CANON\\IMG_0043.JPG",
                                          "DCIM/100 CANON/IMG_0043.JPG"};
  // Both lists are run through the same loop; what is expected of a text is decided later by
  // looking it up in camera_texts, so a text added to either list needs no other change.
  std::vector<std::string> texts = camera_texts;
  texts.insert(texts.end(), notes.begin(), notes.end());
  // Declares the prefixes of the XMP fields below in one place, so one packet template serves them
  // all. A new XMP field under another prefix needs its declaration added here.
  const std::string NAMESPACES = DC + " " +
                                 "xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' "
                                 "xmlns:lr='http://ns.adobe.com/lightroom/1.0/' "
                                 "xmlns:Iptc4xmpCore='http://iptc.org/std/Iptc4xmpCore/1.0/"
                                 "xmlns/' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
                                 "xmlns:aux='http://ns.adobe.com/exif/1.0/aux/'";
  // Each photo carries a ZO7's Make and Model, whose words a camera's text may name.
  const Bytes make_model =
      exif_app1({ascii_entry(0x010F, "CHCNAV"), ascii_entry(0x0110, "ZO7 Camera1")});
  // Returns two segments, EXIF then XMP, joined in one Bytes value. The XMP packet holds no Make
  // or Model, so without the EXIF in front a text such as "CHCNAV" would have nothing to match and
  // would count as a person's.
  const auto xmp = [&](const std::string& element) {
    Bytes segments = make_model;
    const Bytes packet = xmp_app1("<rdf:Description rdf:about='' " + NAMESPACES + ">" + element +
                                  "</rdf:Description>");
    segments.insert(segments.end(), packet.begin(), packet.end());
    return segments;
  };
  // Wraps the text as a language alternative. The value read back is the text of the leaf alone,
  // so the xml:lang attribute does not get in the way of a whole-text match.
  const auto alt = [](const std::string& name, const std::string& text) {
    return "<" + name + "><rdf:Alt><rdf:li xml:lang='x-default'>" + text + "</rdf:li></rdf:Alt></" +
           name + ">";
  };
  const auto bag = [](const std::string& name, const std::string& text) {
    return "<" + name + "><rdf:Bag><rdf:li>" + text + "</rdf:li></rdf:Bag></" + name + ">";
  };
  const auto simple = [](const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
  };
  // The tested entry sits in IFD0 beside the Make and Model. Those two are Kestry's own fields by
  // rule, so they supply names to match without showing up among the lost fields.
  const auto exif = [](IfdEntry entry) {
    return exif_app1({ascii_entry(0x010F, "CHCNAV"), ascii_entry(0x0110, "ZO7 Camera1"), entry});
  };
  const auto comment = [](const std::string& text) {
    return exif_app1({ascii_entry(0x010F, "CHCNAV"), ascii_entry(0x0110, "ZO7 Camera1")},
                     {user_comment(text)});
  };
  // One way to store a text in a photo, with what is expected of the field that holds it.
  struct Field {
    // Must equal the name the reader gives the field, prefix included, since it is compared with
    // the lost name.
    std::string name;
    std::function<Bytes(const std::string&)> segment;
    // Stated by hand and not read from the code under test, so a field moved between the Text and
    // CameraText rules makes the test fail.
    bool cameras_fill;
  };
  // Nine fields that no camera fills come first, then seven that cameras fill too. The first group
  // must keep even "CHCNAV" as a person's text; the second gives it to the camera. EXIF and XMP
  // forms are both present because their rules come from separate tables and conditions.
  const std::vector<Field> fields = {
      {"XPTitle", [&](const std::string& t) { return exif(xp_entry(0x9C9B, t)); }, false},
      {"XPComment", [&](const std::string& t) { return exif(xp_entry(0x9C9C, t)); }, false},
      {"XPKeywords", [&](const std::string& t) { return exif(xp_entry(0x9C9E, t)); }, false},
      {"dc:title", [&](const std::string& t) { return xmp(alt("dc:title", t)); }, false},
      {"dc:subject", [&](const std::string& t) { return xmp(bag("dc:subject", t)); }, false},
      {"dc:description",
       [&](const std::string& t) { return xmp(alt("dc:description", t)); },
       false},
      {"photoshop:Headline",
       [&](const std::string& t) { return xmp(simple("photoshop:Headline", t)); },
       false},
      {"lr:hierarchicalSubject",
       [&](const std::string& t) { return xmp(bag("lr:hierarchicalSubject", t)); },
       false},
      {"Iptc4xmpCore:Location",
       [&](const std::string& t) { return xmp(simple("Iptc4xmpCore:Location", t)); },
       false},
      {"ImageDescription",
       [&](const std::string& t) { return exif(ascii_entry(0x010E, t)); },
       true},
      {"Copyright", [&](const std::string& t) { return exif(ascii_entry(0x8298, t)); }, true},
      {"Artist", [&](const std::string& t) { return exif(ascii_entry(0x013B, t)); }, true},
      {"UserComment", comment, true},
      {"tiff:ImageDescription",
       [&](const std::string& t) { return xmp(alt("tiff:ImageDescription", t)); },
       true},
      {"OwnerName",
       [&](const std::string& t) {
         // OwnerName goes in the Exif IFD list, where its tag has the rule for fields cameras
         // fill. Through the exif helper it would land in IFD0, fall outside the table and be
         // reported under another name.
         return exif_app1({ascii_entry(0x010F, "CHCNAV"), ascii_entry(0x0110, "ZO7 Camera1")},
                          {ascii_entry(0xA430, t)});
       },
       true},
      {"aux:OwnerName",
       [&](const std::string& t) { return xmp(simple("aux:OwnerName", t)); },
       true},
  };
  // Runs 31 texts through 16 fields under two photo names, 992 photos in all. The empty name
  // stands for a caller that does not know the file's name.
  for (const std::string photo_name : {"IMG_0043.jpg", ""}) {
    for (const std::string& text : texts) {
      for (const Field& field : fields) {
        SCOPED_TRACE(field.name + " " + text + " in " + photo_name);
        const std::vector<std::string> lost =
            names_lost(photo_with({field.segment(text)}), photo_name);
        // The camera's only if all three conditions hold. " img_0043.JPG " in Artist is the
        // camera's under IMG_0043.jpg but a person's under the empty name, and in XPTitle it is a
        // person's under both. A path under DCIM does not depend on the photo name.
        const bool cameras =
            field.cameras_fill &&
            std::find(camera_texts.begin(), camera_texts.end(), text) != camera_texts.end() &&
            (text != own_name || !photo_name.empty());
        // Expects exactly one name or none, so the check also fails if a Make, a Model or a
        // helper's markup is reported as a lost field.
        EXPECT_EQ(lost,
                  cameras ? std::vector<std::string>{} : std::vector<std::string>{field.name});
      }
    }
  }
}

// A segment whose reader refuses it hides whatever fields it holds: it is named, with the
// reader's reason, so that no run takes it for a segment without a person's fields.
TEST(FieldOwners, SegmentsTheReadersRefuseAreNamed) {
  // Puts the text into an APP1 segment as it stands, so a row can choose its own wrapper element
  // or leave it out.
  const auto raw_app1 = [](const std::string& text) {
    return test::app1(Bytes(text.begin(), text.end()));
  };
  // The RDF is well formed and holds a title, a person's field. What the last two rows change is
  // only the wrapper around it, so the refusal can come from nothing else.
  const std::string RDF =
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' " +
      DC + " dc:title='North pier'/></rdf:RDF>";
  // Artist's text lies behind an offset: point it past the end of the TIFF stream (the APP1
  // head, "Exif\0\0", the TIFF header, the entry count, then tag, type and count).
  Bytes bad_offset = exif_app1({ascii_entry(0x013B, "Jane Surveyor")});
  // Comes to 28, the offset field of the first directory entry, so Artist must stay first in the
  // IFD. The text must also stay longer than four bytes, as a shorter value is stored in this
  // field itself and there would be no offset to change.
  const std::size_t offset_at = 4 + 6 + 8 + 2 + 8;
  // The four bytes are 0x00001388, highest byte first, which is 5000: the number the expected
  // message quotes. Changing them means changing that message too.
  bad_offset[offset_at] = 0;
  bad_offset[offset_at + 1] = 0;
  bad_offset[offset_at + 2] = 0x13;
  bad_offset[offset_at + 3] = 0x88;
  struct Row {
    std::string name;
    std::vector<Bytes> segments;
    // The readers' reasons, compared word for word, so rewording a message in a reader fails this
    // test.
    std::vector<std::string> unreadable;
  };
  // The first row holds a person's Artist and still expects an empty list: this function reports
  // what cannot be read, not what would be lost.
  const std::vector<Row> rows = {
      {"readable segments",
       {exif_app1({ascii_entry(0x013B, "Jane")}), xmp_app1("<rdf:Description rdf:about=''/>")},
       {}},
      {"an EXIF entry whose offset lies past the stream",
       {bad_offset},
       {"EXIF: offset 5000 is past the TIFF stream"}},
      {"XMP in an x:xapmeta wrapper",
       {raw_app1(std::string(XMP_APP1_ID) + "<x:xapmeta xmlns:x='adobe:ns:meta/'>" + RDF +
                 "</x:xapmeta>")},
       {"XMP: no <x:xmpmeta> element"}},
      {"XMP with no wrapper",
       {raw_app1(std::string(XMP_APP1_ID) + RDF)},
       {"XMP: no <x:xmpmeta> element"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes photo = photo_with(row.segments);
    EXPECT_EQ(unreadable_tag_segments(photo), row.unreadable);
    // A refused segment contributes no fields, so the list of losses is empty although the photo
    // holds a name or a title. A caller therefore has to ask for unreadable segments as well
    // before taking an empty list to mean that nothing is lost. The readable row is left out
    // because its Artist is rightly listed.
    if (!row.unreadable.empty()) {
      EXPECT_EQ(names_lost(photo), std::vector<std::string>{});
    }
  }
}

// The re-check holds a photo to Kestry's own fields as the run wrote them, in whatever form
// another writer put them back, and lets every other field be.
TEST(FieldOwners, ChangedKestryFields) {
  // Make comes first because other_make below replaces the entry at index 0.
  const std::vector<IfdEntry> ifd0 = {ascii_entry(0x010F, "CHCNAV"),
                                      ascii_entry(0x0131, "kestry 0.1.4")};
  const std::vector<IfdEntry> exif = {{0x9000, IfdUndefined{{'0', '2', '3', '1'}}}};
  const std::vector<IfdEntry> gps = {{0x0002, IfdRational{{{1, 1}, {2, 1}, {3, 1}}}}};
  const std::string ns = KESTRY + " xmlns:Camera='http://pix4d.com/camera/1.0/'";
  // The photo as the run wrote it, the first argument of each comparison below. Its four EXIF and
  // two XMP fields are Kestry's by rule.
  const Bytes written = photo_with(
      {exif_app1(ifd0, exif, gps),
       xmp_app1("<rdf:Description rdf:about='' " + ns + " Camera:Yaw='3.0' Kestry:Kappa='1.5'/>")});
  // Adds an Artist, an XPTitle and a Rating of 3, each a person's by rule. The comparison looks at
  // Kestry's fields alone, so these must not be reported.
  std::vector<IfdEntry> with_artist = ifd0;
  with_artist.push_back(ascii_entry(0x013B, "Jane"));
  with_artist.push_back(xp_entry(0x9C9B, "Pier"));
  with_artist.push_back({0x4746, IfdShort{{3}}});
  std::vector<IfdEntry> other_make = ifd0;
  other_make[0] = ascii_entry(0x010F, "Other");
  // Only the third number differs, so the value reads "1/1 2/1 4/1" where the written photo has
  // "1/1 2/1 3/1". Values are compared as text, and this one difference is enough to name
  // GPSLatitude.
  const std::vector<IfdEntry> other_gps = {{0x0002, IfdRational{{{1, 1}, {2, 1}, {4, 1}}}}};
  struct Row {
    std::string name;
    Bytes now;
    std::vector<std::string> changed;
  };
  // Fields are matched by namespace and local name, so K:Kappa in element form equals the
  // Kestry:Kappa attribute. Names come in the order of the written photo, then those only the
  // other photo holds: Kestry:Extra is therefore last, while Yaw, unchanged at 3.0, is not named.
  // With the EXIF gone, each of its four fields is reported although the XMP still matches.
  const std::vector<Row> rows = {
      {"as written", written, {}},
      {"another program's EXIF fields and XMP in element form, under other prefixes",
       photo_with({exif_app1(with_artist, exif, gps),
                   xmp_app1("<rdf:Description rdf:about='' xmlns:C='http://pix4d.com/camera/1.0/'>"
                            "<C:Yaw>3.0</C:Yaw></rdf:Description><rdf:Description rdf:about='' "
                            "xmlns:K='" +
                            std::string(KESTRY_XMP_NAMESPACE) + "' " + XMP +
                            "><K:Kappa>1.5</K:Kappa><xmp:Rating>3</xmp:Rating>"
                            "</rdf:Description>")}),
       {}},
      {"Kestry's fields changed",
       photo_with({exif_app1(other_make, exif, other_gps),
                   xmp_app1("<rdf:Description rdf:about='' " + ns +
                            " Camera:Yaw='3.0' Kestry:Kappa='1.6' Kestry:Extra='x'/>")}),
       {"Make", "GPSLatitude", "Kestry:Kappa", "Kestry:Extra"}},
      {"the EXIF gone",
       photo_with({xmp_app1("<rdf:Description rdf:about='' " + ns +
                            " Camera:Yaw='3.0' Kestry:Kappa='1.5'/>")}),
       {"Make", "Software", "ExifVersion", "GPSLatitude"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The written photo must be the first argument: it sets the order of the names, and its
    // spelling of a name is used when both photos hold the field.
    EXPECT_EQ(changed_kestry_fields(written, row.now), row.changed);
  }
}

}  // namespace
}  // namespace kestry
