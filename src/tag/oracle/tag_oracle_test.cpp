// Checks tagged photos and the readers against independent tools: exiftool, exiv2, xmllint,
// djpeg and a separate Python APPn stripper. The photos are made by Pillow and exiftool in a
// temporary folder.
#include "base/version.h"
#include "tag/exif_reader.h"
#include "tag/exif_writer.h"
#include "tag/field_owners.h"
#include "tag/jpeg_segments.h"
#include "tag/oracle/oracle_support.h"
#include "tag/tagged_jpeg.h"
#include "tag/xmp_reader.h"
#include "tag/xmp_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using tag_oracle::parse_exiftool_json;
using tag_oracle::quoted;
using tag_oracle::read_bytes;

struct Output {
  int status = -1;
  std::string text;
};

Output run(const std::string& command) {
  Output out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
  out.status = pclose(pipe);
  return out;
}

void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// "key": value lines of exiftool's JSON for one file, values as written (strings unquoted).
std::map<std::string, std::string> exiftool_json(const fs::path& p) {
  return parse_exiftool_json(run("exiftool -j -n -a -G1 " + quoted(p)).text);
}

double number(const std::map<std::string, std::string>& fields, const std::string& key) {
  const auto it = fields.find(key);
  if (it == fields.end()) return std::nan("");
  return std::strtod(it->second.c_str(), nullptr);
}

// The warnings of `exiftool -validate` for one file.
std::vector<std::string> validation_warnings(const fs::path& p) {
  const Output validate = run("exiftool -validate -warning -a -G1 " + quoted(p));
  EXPECT_EQ(validate.status, 0) << validate.text;
  std::vector<std::string> warnings;
  std::istringstream lines(validate.text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto at = line.find("Warning                         : ");
    if (at != std::string::npos) warnings.push_back(line.substr(at + 34));
  }
  return warnings;
}

class TagOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestry-tag-oracle-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const Output made = run(std::string(KESTRY_PYTHON) + " " +
                            quoted(fs::path(KESTRY_SOURCE_DIR) / "src/tag/oracle/make_photos.py") +
                            " " + quoted(dir_));
    ASSERT_EQ(made.status, 0) << made.text;
  }
  void TearDown() override {
    std::error_code ec;
    if (std::getenv("KESTRY_KEEP_ORACLE_FILES") == nullptr) fs::remove_all(dir_, ec);
  }

  fs::path dir_;
};

ExifFacts exif_facts() {
  ExifFacts f;
  f.position = ExifPosition{-33.86881234567, 151.20930987654, 58.125};
  f.nearest_fix = ExifFix{0.7, 4, 23};
  f.map_datum = "WGS-84";
  f.model = "ZO7 SN123 C2";
  f.software = exif_software_text();
  f.date_stamp = "2024:03:05";
  f.seconds_of_day = 7 * 3600 + 8 * 60 + 9.25;
  f.width = 64;
  f.height = 48;
  return f;
}

XmpFacts xmp_facts(const std::string& digest) {
  XmpFacts f;
  f.r = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  f.tool_version = std::string(KESTRY_VERSION);
  f.run_input_digest = std::string(64, 'a');
  f.camera = "C2";
  f.source_pixels_sha256 = digest;
  f.crs = "EPSG:6440";
  f.crs_name = "NAD83(2011) / Florida East (ftUS)";
  f.epsg = "6440";
  f.georeference_class = "A";
  f.linear_unit = "US survey foot";
  f.posc = {"IMG & <1>",
            "1700000000.25",
            "1000.5",
            "2000.25",
            "12.125",
            "-33.86881234567",
            "151.20930987654",
            "-20.5",
            "1.5",
            "-2.5",
            "270.0",
            "0",
            "180",
            "0"};
  f.posc_row = "IMG & <1>\t1700000000.25\t\"quoted\"";
  f.gnss_fix_class = "rtk-fixed";
  f.turn_rate_deg_per_s = 3.5;
  return f;
}

struct Tagged {
  Bytes bytes;
  Bytes xmp_payload;
  std::string digest;
};

Tagged tag_photo(const Bytes& source) {
  Tagged t;
  t.digest = sha256_hex_string(appn_stripped_bytes(source).value());
  const Bytes exif = build_exif_payload_from_facts(exif_facts()).value();
  t.xmp_payload = build_xmp_payload_from_facts(xmp_facts(t.digest)).value();
  t.bytes = assemble_tagged_jpeg(source, exif, t.xmp_payload).value();
  return t;
}

TEST_F(TagOracle, TaggedPhotosPassTheOutsideCheckers) {
  for (const char* name : {"baseline.jpg", "progressive.jpg", "foreign_II.jpg"}) {
    SCOPED_TRACE(name);
    const fs::path source_path = dir_ / name;
    const Bytes source = read_bytes(source_path);
    const Tagged tagged = tag_photo(source);
    const fs::path out = dir_ / (std::string("tagged_") + name);
    write_bytes(out, tagged.bytes);

    // exiftool reads back what the block says, with the rationals as written.
    auto fields = exiftool_json(out);
    EXPECT_EQ(fields["File:ExifByteOrder"], "MM");
    EXPECT_EQ(fields["IFD0:Make"], "CHCNAV");
    EXPECT_EQ(fields["IFD0:Model"], "ZO7 SN123 C2");
    EXPECT_EQ(fields["IFD0:Software"], "kestry 0.1.4");
    EXPECT_EQ(fields["IFD0:ModifyDate"], "2024:03:05 07:08:09");
    EXPECT_EQ(fields["ExifIFD:DateTimeOriginal"], "2024:03:05 07:08:09");
    EXPECT_EQ(fields["ExifIFD:SubSecTimeOriginal"], "250000");
    EXPECT_EQ(fields["ExifIFD:ExifVersion"], "0231");
    EXPECT_EQ(fields["ExifIFD:ExifImageWidth"], "64");
    EXPECT_EQ(fields["GPS:GPSVersionID"], "2 3 0 0");
    EXPECT_EQ(fields["GPS:GPSLatitudeRef"], "S");
    EXPECT_EQ(fields["GPS:GPSLongitudeRef"], "E");
    // The seconds carry 10^-7 s, so the degrees lie within 1.4e-11 of the value.
    EXPECT_NEAR(number(fields, "GPS:GPSLatitude"), 33.86881234567, 1.5e-11);
    EXPECT_NEAR(number(fields, "GPS:GPSLongitude"), 151.20930987654, 1.5e-11);
    EXPECT_EQ(fields["GPS:GPSAltitudeRef"], "0");
    EXPECT_EQ(fields["GPS:GPSAltitude"], "58.125");
    EXPECT_EQ(fields["GPS:GPSTimeStamp"], "07:08:09.25");
    EXPECT_EQ(fields["GPS:GPSDateStamp"], "2024:03:05");
    EXPECT_EQ(fields["GPS:GPSSatellites"], "23");
    EXPECT_EQ(fields["GPS:GPSMeasureMode"], "3");
    EXPECT_EQ(fields["GPS:GPSDOP"], "0.7");
    EXPECT_EQ(fields["GPS:GPSMapDatum"], "WGS-84");
    EXPECT_EQ(fields["GPS:GPSDifferential"], "1");
    EXPECT_EQ(fields["GPS:GPSHPositioningError"], "0.02");
    EXPECT_EQ(fields["XMP-Kestry:SourcePixelsSha256"], tagged.digest);
    EXPECT_EQ(fields["XMP-Camera:Yaw"], "-0.0");
    EXPECT_EQ(fields.count("IFD1:ThumbnailOffset"), 0u);

    // Nothing wrong in our blocks. exiftool does list the tags that the EXIF 2.3
    // recommendation wants in every JPEG and that this block leaves out on purpose
    // (resolution, colour space, ...): exactly those, and nothing else.
    const std::vector<std::string> warnings = validation_warnings(out);
    const std::vector<std::string> left_out{
        "Missing required JPEG ExifIFD tag 0x9101 ComponentsConfiguration",
        "Missing required JPEG ExifIFD tag 0xa000 FlashpixVersion",
        "Missing required JPEG ExifIFD tag 0xa001 ColorSpace",
        "Missing required JPEG IFD0 tag 0x011a XResolution",
        "Missing required JPEG IFD0 tag 0x011b YResolution",
        "Missing required JPEG IFD0 tag 0x0128 ResolutionUnit",
        "Missing required JPEG IFD0 tag 0x0213 YCbCrPositioning"};
    EXPECT_EQ(warnings, left_out);

    // exiv2 sees SOI, our EXIF, our XMP, then the source's kept segments.
    const Output structure = run("exiv2 -pS " + quoted(out));
    std::vector<std::string> markers;
    std::istringstream rows(structure.text);
    std::string row;
    while (std::getline(rows, row)) {
      const auto bar = row.find("| 0xff");
      if (bar == std::string::npos) continue;
      const auto data_bar = row.rfind("| ");
      std::string marker = row.substr(bar + 9, 5);
      while (!marker.empty() && marker.back() == ' ') marker.pop_back();
      const std::string data = data_bar > bar + 2 ? row.substr(data_bar + 2, 6) : "";
      markers.push_back(marker + (marker.starts_with("APP") ? " " + data : ""));
    }
    ASSERT_GE(markers.size(), 5u) << structure.text;
    EXPECT_EQ(markers[0], "SOI");
    EXPECT_EQ(markers[1], "APP1 Exif..");
    EXPECT_EQ(markers[2], "APP1 http:/");
    EXPECT_EQ(markers[3], "APP0 JFIF..");
    EXPECT_EQ(markers[4], "DQT");

    // The packet is well-formed XML.
    const fs::path packet = dir_ / "packet.xml";
    write_bytes(packet, Bytes(tagged.xmp_payload.begin() + 29, tagged.xmp_payload.end()));
    const Output lint = run("xmllint --noout " + quoted(packet));
    EXPECT_EQ(lint.status, 0) << lint.text;
    EXPECT_EQ(lint.text, "");

    // The pixels decode identically, and the independent stripper agrees on the digest.
    const Output pixels_before = run("djpeg -ppm " + quoted(source_path));
    const Output pixels_after = run("djpeg -ppm " + quoted(out));
    EXPECT_EQ(pixels_before.status, 0);
    EXPECT_GT(pixels_before.text.size(), 64u * 48u * 3u);
    EXPECT_TRUE(pixels_before.text == pixels_after.text);
    const fs::path stripper = fs::path(KESTRY_SOURCE_DIR) / "src/tag/oracle/appn_strip.py";
    for (const fs::path& p : {source_path, out}) {
      const Output python =
          run(std::string(KESTRY_PYTHON) + " " + quoted(stripper) + " " + quoted(p));
      EXPECT_EQ(python.text, tagged.digest + "\n");
    }
    EXPECT_EQ(sha256_hex(appn_stripped_bytes(tagged.bytes).value()), tagged.digest);

    // Re-tagging the tagged photo gives the same bytes.
    EXPECT_TRUE(tag_photo(tagged.bytes).bytes == tagged.bytes);

    // Our own readers see what exiftool saw.
    const ExifTags tags = read_exif(tagged.bytes).value();
    EXPECT_EQ(tags.software, fields["IFD0:Software"]);
    ASSERT_TRUE(tags.gps_position);
    EXPECT_NEAR(tags.gps_position->latitude_deg, number(fields, "Composite:GPSLatitude"), 1e-12);
    EXPECT_NEAR(tags.gps_position->longitude_deg, number(fields, "Composite:GPSLongitude"), 1e-12);
    EXPECT_EQ(tags.gps_position->altitude_m, 58.125);
    const XmpProperties properties = read_xmp(tagged.bytes).value();
    const XmpProperties written = build_xmp_properties(xmp_facts(tagged.digest)).value();
    ASSERT_EQ(properties.size(), written.size() + 1);
    for (std::size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(properties[i + 1].name, written[i].name);
      EXPECT_EQ(properties[i + 1].value, written[i].value);
    }
  }
}

TEST_F(TagOracle, BlockWithoutPositionOrTimeValidates) {
  // A class C photo: IFD0 with Make, Model, Software and the Exif pointer; no GPS IFD.
  ExifFacts facts;
  facts.model = "ZO7  C1";
  facts.software = exif_software_text();
  facts.width = 64;
  facts.height = 48;
  const Bytes source = read_bytes(dir_ / "baseline.jpg");
  const Bytes exif = build_exif_payload_from_facts(facts).value();
  const Bytes xmp = build_xmp_payload_from_facts(xmp_facts(std::string(64, 'f'))).value();
  const fs::path out = dir_ / "class_c.jpg";
  write_bytes(out, assemble_tagged_jpeg(source, exif, xmp).value());
  for (const std::string& warning : validation_warnings(out)) {
    EXPECT_TRUE(warning.starts_with("Missing required JPEG ")) << warning;
    EXPECT_EQ(warning.find("GPS"), std::string::npos) << warning;
  }
  auto fields = exiftool_json(out);
  EXPECT_EQ(fields["IFD0:Model"], "ZO7  C1");
  EXPECT_EQ(fields.count("GPS:GPSVersionID"), 0u);
  EXPECT_EQ(fields.count("IFD0:ModifyDate"), 0u);
  EXPECT_FALSE(read_exif(read_bytes(out)).value().gps_position);
}

// The value exiftool holds for one tag: the raw bytes (-b), or the number (-n).
std::string exiftool_value(const fs::path& p, const std::string& tag, bool numeric) {
  std::string text =
      run(std::string("exiftool ") + (numeric ? "-s3 -n " : "-b ") + "-" + tag + " " + quoted(p))
          .text;
  if (numeric && !text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST_F(TagOracle, ReadersReturnWhatExiftoolWrote) {
  for (const char* name : {"foreign_II.jpg", "foreign_MM.jpg"}) {
    SCOPED_TRACE(name);
    const fs::path p = dir_ / name;
    EXPECT_EQ(exiftool_value(p, "File:ExifByteOrder", true), std::string(name).substr(8, 2));
    const ExifTags tags = read_exif(read_bytes(p)).value();
    EXPECT_EQ(tags.software, exiftool_value(p, "IFD0:Software", false));
    ASSERT_TRUE(tags.gps_position);
    EXPECT_NEAR(tags.gps_position->latitude_deg,
                std::stod(exiftool_value(p, "Composite:GPSLatitude", true)),
                1e-12);
    EXPECT_NEAR(tags.gps_position->longitude_deg,
                std::stod(exiftool_value(p, "Composite:GPSLongitude", true)),
                1e-12);
    EXPECT_NEAR(tags.gps_position->altitude_m,
                std::stod(exiftool_value(p, "Composite:GPSAltitude", true)),
                1e-12);
    EXPECT_LT(tags.gps_position->altitude_m, 0.0);

    const XmpProperties properties = read_xmp(read_bytes(p)).value();
    ASSERT_FALSE(properties.empty());
    EXPECT_EQ(properties[0].name, "rdf:about");
    std::map<std::string, std::string> by_name;
    for (const auto& x : properties) by_name[x.name] = x.value;
    EXPECT_EQ(by_name["dc:format"], exiftool_value(p, "XMP-dc:Format", false));
  }
  const fs::path sidecar = dir_ / "sidecar.xmp";
  const XmpProperties properties = read_xmp(read_bytes(sidecar)).value();
  std::map<std::string, std::string> by_name;
  for (const auto& x : properties) by_name[x.name] = x.value;
  EXPECT_EQ(by_name["xmp:CreatorTool"], exiftool_value(sidecar, "XMP-xmp:CreatorTool", false));
  EXPECT_EQ(by_name["xmp:CreatorTool"], "tab\there & \"quotes\"");
  EXPECT_EQ(by_name["xmp:Rating"], exiftool_value(sidecar, "XMP-xmp:Rating", true));
}

// Two small photos made by cjpeg, baseline and progressive, from a generated picture: for the
// checks that need no exiftool-made photo.
class CjpegPhotos : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kestry-cjpeg-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::string ppm = "P6\n64 48\n255\n";
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        ppm.push_back(static_cast<char>((x * 4) % 256));
        ppm.push_back(static_cast<char>((y * 5) % 256));
        ppm.push_back(static_cast<char>(((x + y) * 3) % 256));
      }
    }
    write_bytes(dir_ / "picture.ppm", Bytes(ppm.begin(), ppm.end()));
    const Output made = run("cd " + quoted(dir_) +
                            " && cjpeg -quality 90 -outfile baseline.jpg picture.ppm && cjpeg "
                            "-quality 90 -progressive -outfile progressive.jpg picture.ppm");
    ASSERT_EQ(made.status, 0) << made.text;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
};

// Whether a photo is whole, as the end-of-image walk finds it, is what djpeg finds: a photo cut
// anywhere before its end marker (inside a scan, between the scans of a progressive photo, or
// in a header) makes djpeg warn "Premature end of JPEG file", and bytes after the marker go
// unremarked by both.
TEST_F(CjpegPhotos, EndOfImageAgreesWithDjpeg) {
  for (const char* name : {"baseline.jpg", "progressive.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes whole = read_bytes(dir_ / name);
    // Cuts at an even spread, and just before and inside every marker after the first scan.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 40; n < whole.size(); n += 151) lengths.push_back(n);
    const std::size_t first_scan = leading_appn_run_end(whole).value();
    for (std::size_t i = first_scan; i + 1 < whole.size(); ++i) {
      const std::uint8_t m = whole[i + 1];
      if (whole[i] == 0xFF && m != 0x00 && m != 0xFF && !(m >= 0xD0 && m <= 0xD7)) {
        for (std::size_t n : {i, i + 3}) lengths.push_back(n);
      }
    }
    std::vector<std::pair<std::string, Bytes>> cases;
    for (std::size_t n : lengths) {
      if (n < whole.size())
        cases.emplace_back("cut to " + std::to_string(n), Bytes(whole.begin(), whole.begin() + n));
    }
    cases.emplace_back("whole", whole);
    Bytes zeros = whole;
    zeros.insert(zeros.end(), 300, 0);
    cases.emplace_back("zero padding", zeros);
    Bytes again = whole;
    again.insert(again.end(), whole.begin(), whole.begin() + whole.size() / 2);
    cases.emplace_back("half a photo after the end", again);
    // One shell runs djpeg on every case: "<index> <exit status> <length of what it said>".
    for (std::size_t k = 0; k < cases.size(); ++k) {
      write_bytes(dir_ / ("cut_" + std::to_string(k) + ".jpg"), cases[k].second);
    }
    const Output djpeg =
        run("cd " + quoted(dir_) + " && for k in $(seq 0 " + std::to_string(cases.size() - 1) +
            "); do said=$(djpeg -outfile /dev/null cut_$k.jpg 2>&1); "
            "echo \"$k $? ${#said}\"; done");
    std::istringstream lines(djpeg.text);
    std::size_t k = 0;
    int status = 0;
    std::size_t said = 0;
    std::size_t seen = 0;
    bool some_cut_in_a_later_scan = false;
    while (lines >> k >> status >> said) {
      ASSERT_LT(k, cases.size());
      ++seen;
      const auto& [what, bytes] = cases[k];
      SCOPED_TRACE(what);
      const bool djpeg_clean = status == 0 && said == 0;
      const auto run_end = leading_appn_run_end(bytes);
      const bool ours = run_end && end_of_image_offset(bytes, *run_end).has_value();
      EXPECT_EQ(ours, djpeg_clean);
      if (!djpeg_clean && bytes.size() > whole.size() / 2) some_cut_in_a_later_scan = true;
    }
    EXPECT_EQ(seen, cases.size()) << djpeg.text;
    EXPECT_TRUE(some_cut_in_a_later_scan);
  }
}

// The fields a person adds, planted with exiftool as a user would, are found in EXIF and XMP;
// what a camera or another program writes that is no person's field, and a comment segment,
// which the tagged photo keeps, are not.
// The fields tagging would lose, as exiftool and exiv2 write them into a real photo: those a
// person fills, whatever tool or namespace; not the camera's, not a text field cameras fill
// holding the camera's whole Make or Model or a file path, not Kestry's own, not what the tagged
// photo keeps (a comment, IPTC).
TEST_F(CjpegPhotos, FieldsTaggingWouldLoseAsExiftoolAndExiv2WriteThem) {
  struct Row {
    std::string name;
    std::string command;  // run on a copy of baseline.jpg named by {}
    std::vector<std::string> fields;
  };
  const std::string exiftool = "exiftool -q -overwrite_original ";
  const std::vector<Row> rows = {
      {"EXIF by exiftool",
       exiftool +
           "-Artist='Jane Surveyor' -Copyright='Acme' -ImageDescription='north wall' "
           "-UserComment='checked' -XPComment='seen' -XPKeywords='road;bridge' -XPAuthor=Jane "
           "-XPTitle='North pier' -XPSubject=Bridge -EXIF:Rating=3 -EXIF:RatingPercent=50",
       {"Artist",
        "Copyright",
        "ImageDescription",
        "Rating",
        "RatingPercent",
        "UserComment",
        "XPAuthor",
        "XPComment",
        "XPKeywords",
        "XPSubject",
        "XPTitle"}},
      {"XMP by exiftool",
       exiftool + "-XMP-dc:Creator=Jane -XMP-dc:Rights=Acme -XMP-dc:Description='north wall' "
                  "-XMP-dc:Subject=bridge -XMP-xmp:Rating=4 -XMP-dc:Title='North pier' "
                  "-XMP-xmp:Label=Red -XMP-photoshop:Headline=Pier -XMP-iptcCore:Location='Quay 4' "
                  "-XMP-lr:HierarchicalSubject='site|pier'",
       {"Iptc4xmpCore:Location",
        "dc:creator",
        "dc:description",
        "dc:rights",
        "dc:subject",
        "dc:title",
        "lr:hierarchicalSubject",
        "photoshop:Headline",
        "xmp:Label",
        "xmp:Rating"}},
      {"EXIF and XMP by exiv2",
       "exiv2 -M'set Exif.Photo.UserComment charset=Ascii checked' -M'set Exif.Image.Artist "
       "Jane' -M'set Exif.Image.Rating 2' -M'set Xmp.dc.title North pier' "
       "-M'set Xmp.xmp.Label Red' -M'set Xmp.photoshop.Headline Pier'",
       {"Artist", "Rating", "UserComment", "dc:title", "photoshop:Headline", "xmp:Label"}},
      {"what the tagged photo keeps", exiftool + "-Comment='kept' -IPTC:Headline=kept", {}},
      {"a camera's and another program's tags",
       exiftool + "-Make=CHCNAV -Model=ZO7 -Software='ZO7 1.4.4' -ModifyDate='2025:03:15 12:00:01' "
                  "-ExposureTime=1/250 -FNumber=2.8 -GPSLatitude=12.5 -XMP-dc:Format=image/jpeg "
                  "-XMP-xmp:CreatorTool='Other Tool' -EXIF:Rating=0",
       {}},
      {"the camera's own names in the text fields cameras fill",
       exiftool + "-Make='OLYMPUS IMAGING CORP.' -Model=E-M10 "
                  "-ImageDescription='OLYMPUS IMAGING CORP.' -Copyright='olympus imaging corp. "
                  "E-M10' -UserComment=E-M10 -Artist='           '",
       {}},
      // A camera's default text that is not its whole Make or Model may be a person's.
      {"camera defaults that are not the camera's name",
       exiftool + "-Make='OLYMPUS IMAGING CORP.' -ImageDescription='OLYMPUS DIGITAL CAMERA' "
                  "-Copyright='COPYRIGHT, 2011 OLYMPUS' -Artist='           '",
       {"Copyright", "ImageDescription"}},
      // Texts of a firmware's or a notice's form that name no maker of the photo may be notes.
      {"texts that name no maker",
       exiftool + "-Make='OLYMPUS IMAGING CORP.' -Copyright='COPYRIGHT, 2011' "
                  "-UserComment='Type=N, Mode=P, DE=None' -OwnerName='v01.07.1736;1.1.10;v1.0.0'",
       {"Copyright", "OwnerName", "UserComment"}},
      {"a camera's path and a default",
       exiftool + "-ImageDescription='DCIM\\100MEDIA\\DJI_0042.JPG'",
       {}},
      {"SONY DSC by exiv2",
       "exiv2 -M'set Exif.Image.Make SONY' -M'set Exif.Image.ImageDescription SONY DSC'",
       {"ImageDescription"}},
      {"a Sony's Make and Model by exiv2",
       "exiv2 -M'set Exif.Image.Make SONY' -M'set Exif.Image.Model ILCE-7' "
       "-M'set Exif.Image.ImageDescription SONY ILCE-7' -M'set Exif.Image.Artist Sony' "
       "-M'set Xmp.tiff.ImageDescription ilce-7'",
       {}},
      {"SONY DSC without a Make",
       "exiv2 -M'set Exif.Image.ImageDescription SONY DSC'",
       {"ImageDescription"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path photo = dir_ / "person.jpg";
    fs::copy_file(dir_ / "baseline.jpg", photo, fs::copy_options::overwrite_existing);
    const Output planted = run(row.command + " " + quoted(photo));
    ASSERT_EQ(planted.status, 0) << planted.text;
    std::vector<std::string> found;
    for (const PhotoField& field : fields_tagging_would_lose(read_bytes(photo))) {
      found.push_back(field.name);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, row.fields);
  }
}

// Texts as exiftool and exiv2 write them: a person's in each field no camera fills, and in the
// fields cameras fill too unless the whole text is the photo's Make, Model or both (here a ZO7's
// as an earlier in-place run wrote them), a camera's path of a photo under DCIM or the photo's
// own name (texts.jpg). A text that shares words with them, or only looks like a file's name or
// path, is a person's.
TEST_F(CjpegPhotos, CameraLikeTextsAreAPersonsUnlessTheyAreTheCamerasWholeName) {
  const std::vector<std::string> camera_texts = {"CHCNAV",
                                                 "zo7 bridge c1",
                                                 "CHCNAV  ZO7 Bridge C1",
                                                 "DCIM/100CANON/IMG_0043.JPG",
                                                 "E:\\DCIM\\100MEDIA\\DJI_0042.JPG",
                                                 "TEXTS.JPG"};
  const std::vector<std::string> notes = {"station=12, line=4",
                                          "pier=3; joint=4",
                                          "crew=B",
                                          "RE-SHOOT CAMERA 2",
                                          "ZO7 PIER 3",
                                          "C1 lens fogged, re-shoot bay 4",
                                          "C2",
                                          "ZO7",
                                          "Bridge",
                                          "Copyright 2025",
                                          "v2.1",
                                          "blurred,see:IMG_0043.JPG",
                                          "reshoot_use_IMG_0043.JPG",
                                          "ortho_tile_E12_N4.tif",
                                          "C2/20250315_121551.300000.jpg"};
  std::vector<std::string> texts = camera_texts;
  texts.insert(texts.end(), notes.begin(), notes.end());
  const std::vector<std::string> no_camera_fills = {"-XPTitle",
                                                    "-XPComment",
                                                    "-XPKeywords",
                                                    "-XMP-dc:Title",
                                                    "-XMP-dc:Subject",
                                                    "-XMP-dc:Description",
                                                    "-XMP-photoshop:Headline",
                                                    "-XMP-lr:HierarchicalSubject",
                                                    "-XMP-iptcCore:Location"};
  const std::vector<std::string> cameras_fill = {"-ImageDescription",
                                                 "-Copyright",
                                                 "-UserComment",
                                                 "-Artist",
                                                 "-OwnerName",
                                                 "-XMP-aux:OwnerName"};
  const std::vector<std::string> lost = {"Iptc4xmpCore:Location",
                                         "XPComment",
                                         "XPKeywords",
                                         "XPTitle",
                                         "dc:description",
                                         "dc:subject",
                                         "dc:title",
                                         "lr:hierarchicalSubject",
                                         "photoshop:Headline"};
  struct Row {
    std::string name;
    std::string command;  // run on a copy of baseline.jpg
    std::vector<std::string> fields;
    std::string read_back;  // reads the fields cameras fill back, one line each
    std::string text;       // what each of them holds
  };
  std::vector<Row> rows;
  for (const std::string& text : texts) {
    std::string command = "exiftool -q -overwrite_original -Make=CHCNAV -Model='ZO7 Bridge C1'";
    for (const std::string& tag : no_camera_fills) command += " " + tag + "='" + text + "'";
    for (const std::string& tag : cameras_fill) command += " " + tag + "='" + text + "'";
    std::vector<std::string> fields = lost;
    if (std::find(camera_texts.begin(), camera_texts.end(), text) == camera_texts.end()) {
      fields.insert(
          fields.end(),
          {"Artist", "Copyright", "ImageDescription", "OwnerName", "UserComment", "aux:OwnerName"});
    }
    std::sort(fields.begin(), fields.end());
    std::string read_back = "exiftool -s3";
    for (const std::string& tag : cameras_fill) read_back += " " + tag;
    rows.push_back({"exiftool, " + text, command, fields, read_back, text});
  }
  for (const std::string& text : {std::string("zo7 bridge c1"),
                                  std::string("C1 lens fogged"),
                                  std::string("DCIM/100CANON/IMG_0043.JPG"),
                                  std::string("texts.jpg"),
                                  std::string("reshoot_use_IMG_0043.JPG"),
                                  std::string("C2/20250315_121551.300000.jpg")}) {
    const bool camera = text == "zo7 bridge c1" || text.starts_with("DCIM/") || text == "texts.jpg";
    std::vector<std::string> fields = {"dc:title", "photoshop:Headline"};
    if (!camera) {
      fields.insert(
          fields.end(),
          {"Artist", "Copyright", "ImageDescription", "tiff:ImageDescription", "aux:OwnerName"});
    }
    std::sort(fields.begin(), fields.end());
    rows.push_back({"exiv2, " + text,
                    "exiv2 -M'set Exif.Image.Make CHCNAV' -M'set Exif.Image.Model ZO7 Bridge C1' "
                    "-M'set Exif.Image.ImageDescription " +
                        text + "' -M'set Exif.Image.Artist " + text +
                        "' -M'set Exif.Image.Copyright " + text + "' -M'set Xmp.dc.title " + text +
                        "' -M'set Xmp.photoshop.Headline " + text +
                        "' -M'set Xmp.tiff.ImageDescription " + text +
                        "' -M'set Xmp.aux.OwnerName " + text + "'",
                    fields,
                    "exiv2 -q -Pv -K Exif.Image.ImageDescription -K Exif.Image.Artist -K "
                    "Exif.Image.Copyright -K Xmp.tiff.ImageDescription -K Xmp.aux.OwnerName",
                    text});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path photo = dir_ / "texts.jpg";
    fs::copy_file(dir_ / "baseline.jpg", photo, fs::copy_options::overwrite_existing);
    const Output planted = run(row.command + " " + quoted(photo));
    ASSERT_EQ(planted.status, 0) << planted.text;
    const Bytes bytes = read_bytes(photo);
    std::vector<std::string> found;
    for (const PhotoField& field : fields_tagging_would_lose(bytes, "texts.jpg")) {
      found.push_back(field.name);
      if (field.cameras_fill) {
        EXPECT_EQ(field.value, row.text) << field.name;
      }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, row.fields);
    EXPECT_EQ(unreadable_tag_segments(bytes), std::vector<std::string>{});
    // The other tool reads each text back as written: the note is in the photo, whole.
    const Output read = run(row.read_back + " " + quoted(photo));
    ASSERT_EQ(read.status, 0) << read.text;
    std::istringstream lines(read.text);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
      // exiv2 gives the XMP language alternative with its language.
      if (line.starts_with("lang=\"x-default\" ")) line = line.substr(17);
      EXPECT_EQ(line, row.text);
      ++count;
    }
    EXPECT_GE(count, 4u) << read.text;
  }
}

// The notes of a crew on the photos of other cameras and of a ZO7 tagged in place before, as
// exiftool and exiv2 write them: each shares a word with the Make or Model, and each is found
// with the text exiftool and exiv2 read back, so the refusal names the note as it stands.
TEST_F(CjpegPhotos, NotesSharingAWordWithTheCameraAreFoundAsTheToolsReadThem) {
  struct Row {
    std::string name;
    std::string command;  // run on a copy of baseline.jpg
    std::vector<std::string> found;
    std::string read_back;
    std::string read;  // what the other tool reads back
  };
  const std::string exiftool = "exiftool -q -overwrite_original ";
  const std::vector<Row> rows = {
      {"a Canon's Model word, by exiftool",
       exiftool + "-Make=Canon -Model='Canon EOS 5D Mark IV' "
                  "-ImageDescription='Mark the crack at bay 4'",
       {"ImageDescription \"Mark the crack at bay 4\""},
       "exiftool -s3 -ImageDescription",
       "Mark the crack at bay 4\n"},
      {"a Sony's Make, by exiv2",
       "exiv2 -M'set Exif.Image.Make SONY' -M'set Exif.Image.Model ILCE-7' "
       "-M'set Exif.Photo.UserComment charset=Ascii Sony lens fogged'",
       {"UserComment \"Sony lens fogged\""},
       "exiv2 -q -Pv -K Exif.Photo.UserComment",
       "charset=Ascii Sony lens fogged\n"},
      {"a ZO7 tagged in place before, by exiftool",
       exiftool + "-Make=CHCNAV -Model='ZO7 Bridge C1' "
                  "-ImageDescription='C1 lens fogged, re-shoot bay 4' -Artist=C2 "
                  "-Copyright=ZO7 -UserComment='Bridge'",
       {"ImageDescription \"C1 lens fogged, re-shoot bay 4\"",
        "Artist \"C2\"",
        "Copyright \"ZO7\"",
        "UserComment \"Bridge\""},
       "exiftool -s3 -ImageDescription -Artist -Copyright -UserComment",
       "C1 lens fogged, re-shoot bay 4\nC2\nZO7\nBridge\n"},
      {"a ZO7 tagged in place before, by exiv2 in EXIF and XMP",
       "exiv2 -M'set Exif.Image.Make CHCNAV' -M'set Exif.Image.Model ZO7 Bridge C1' "
       "-M'set Xmp.tiff.Make CHCNAV' -M'set Xmp.tiff.Model ZO7 Bridge C1' "
       "-M'set Exif.Image.Artist C1 crew' -M'set Xmp.tiff.ImageDescription Bridge C1 re-shoot'",
       {"Artist \"C1 crew\"", "tiff:ImageDescription \"Bridge C1 re-shoot\""},
       "exiv2 -q -Pv -K Exif.Image.Artist -K Xmp.tiff.ImageDescription",
       "C1 crew\nlang=\"x-default\" Bridge C1 re-shoot\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path photo = dir_ / "notes.jpg";
    fs::copy_file(dir_ / "baseline.jpg", photo, fs::copy_options::overwrite_existing);
    const Output planted = run(row.command + " " + quoted(photo));
    ASSERT_EQ(planted.status, 0) << planted.text;
    std::vector<std::string> found;
    for (const PhotoField& field : fields_tagging_would_lose(read_bytes(photo))) {
      found.push_back(field_text(field));
    }
    EXPECT_EQ(found, row.found);
    const Output read = run(row.read_back + " " + quoted(photo));
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.text, row.read);
  }
}

}  // namespace
}  // namespace kestry
