// Photos of a generated scanner export, tagged through the run records the way the images
// stage tags them, then read by exiftool, exiv2 and djpeg.
#include "base/test_support.h"
#include "base/version.h"
#include "georef/frame_values.h"
#include "georef/identify.h"
#include "project/calibration.h"
#include "project/posc.h"
#include "project/raw_capture.h"
#include "tag/oracle/oracle_support.h"
#include "tag/photo_tags.h"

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

using tag_oracle::shell_output;

// -n gives plain numbers instead of formatted text, -a keeps duplicate tags, and -G1 puts the
// specific group into each key, which is why the lookups below read "GPS:GPSDOP" or "IFD0:Make".
std::map<std::string, std::string> exif_fields(const fs::path& p) {
  return parse_exiftool_json(shell_output("exiftool -j -n -a -G1 " + quoted(p)));
}

// Generates an export with its raw capture, fills a Project from it by hand, identifies the
// georeference, then tags each frame and compares what outside tools read with what the export
// states. Setup steps use ASSERT because later ones dereference their results.
TEST(GeneratedExportOracle, TaggedPhotosSayWhatTheExportSays) {
  const testing::TestFolder folder("kestry-tag-export");
  const fs::path& dir = folder.path();
  const fs::path export_dir = dir / "export";
  const fs::path raw_dir = dir / "raw";
  // Starts as a failure value, so the assertion below holds only once the command's status has
  // been stored.
  int status = -1;
  const std::string made =
      shell_output(testing::gen_export_command(export_dir, "--frames 3 --prj site --raw " + quoted(raw_dir)),
          &status);
  ASSERT_EQ(status, 0) << made;

  Project project;
  project.export_dir = export_dir;
  project.project_name = "site";
  for (CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    const std::string name = id == CameraId::Camera1 ? "Camera1" : "Camera2";
    auto posc = read_posc(export_dir / name / ("site_" + name + ".PosC"), id);
    ASSERT_TRUE(posc) << format_tool_error(posc.error());
    project.unit = posc->unit;
    project.frames.insert(project.frames.end(), posc->frames.begin(), posc->frames.end());
    // The photo size has to come first, because read_calibration takes the width and height as
    // arguments.
    auto size = read_camera_photo_size(export_dir / name);
    ASSERT_TRUE(size);
    auto camera = read_calibration(
        export_dir / name / (name + "Param.txt"), id, size->size.width, size->size.height);
    ASSERT_TRUE(camera) << format_tool_error(camera.error());
    project.cameras.push_back(*camera);
  }
  project.capture_info = read_capture_info(raw_dir / "INFO/info.json").value();
  // Needs the frames of both cameras, so it must follow the loop above.
  project.rtk_fixes =
      fixes_at_photos(read_rtk_gga(raw_dir / "GPS/Rtk/rtk.gga").value().sentences, project.frames);
  auto identified = identify_georeference(project, CrsChoice::code(26929));
  ASSERT_TRUE(identified) << format_tool_error(identified.error());
  const Georeference& georeference = identified->georeference;
  ASSERT_EQ(georeference.georef_class, GeorefClass::A);

  // Holds pointers to project and georeference, and the latter refers into `identified`; all of
  // them must stay alive and in place while frames are tagged.
  const TagRun tag_run{
      &project, &georeference, std::string(KESTRY_VERSION), std::string(64, '0'), false, false};
  for (const Frame& frame : project.frames) {
    SCOPED_TRACE(frame.name());
    const fs::path source_path = frame_image_path(export_dir, frame);
    const Bytes source = read_bytes(source_path);
    // Digest of the source without its leading application segments, the part that tagging leaves
    // alone. It therefore also fits the tagged file further down.
    const std::string digest = sha256_hex_string(appn_stripped_bytes(source).value());
    auto tagged = build_tagged_jpeg(tag_run, frame, source, digest);
    ASSERT_TRUE(tagged) << format_tool_error(tagged.error());
    const fs::path out = dir / (frame.name() + "_tagged.jpg");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before exiftool opens it.
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(tagged->data()),
               static_cast<std::streamsize>(tagged->size()));

    auto fields = exif_fields(out);
    const std::string short_camera = frame.camera == CameraId::Camera1 ? "C1" : "C2";
    EXPECT_EQ(fields["File:ExifByteOrder"], "MM");
    EXPECT_EQ(fields["IFD0:Make"], "CHCNAV");
    EXPECT_EQ(fields["IFD0:Model"], "ZO7 SN-0042A " + short_camera);
    EXPECT_EQ(fields["IFD0:Software"], "kestry " + std::string(KESTRY_VERSION));
    // exiftool reports 0 for baseline and 2 for progressive Huffman coding, so the two cameras
    // cover both kinds, and tagging must not change either.
    EXPECT_EQ(fields["File:EncodingProcess"], frame.camera == CameraId::Camera1 ? "0" : "2");
    // The .PosC geodetic columns within the 10^-7 s quantum of the DMS seconds.
    EXPECT_NEAR(std::stod(fields["Composite:GPSLatitude"]), frame.latitude, 1.4e-11);
    // Rounding to the quantum is off by at most half of it: 0.5e-7 / 3600 is about 1.39e-11
    // degrees, just inside the tolerance.
    EXPECT_NEAR(std::stod(fields["Composite:GPSLongitude"]), frame.longitude, 1.4e-11);
    EXPECT_NEAR(std::stod(fields["Composite:GPSAltitude"]), frame.height.value, 5e-7);
    EXPECT_EQ(fields["GPS:GPSDOP"], "0.7");
    EXPECT_EQ(fields["GPS:GPSMeasureMode"], "3");
    EXPECT_EQ(fields["GPS:GPSDifferential"], "1");
    const UtcStamps stamps = format_utc_stamps(frame.gps_time).value();
    EXPECT_EQ(fields["GPS:GPSDateStamp"], stamps.date);
    // Position 11 skips the date and its separator; taking eight characters keeps HH:MM:SS and
    // leaves out whatever follows the whole seconds.
    EXPECT_EQ(fields["IFD0:ModifyDate"].substr(11), stamps.time.substr(11, 8));
    // The scanner stamped each photo with its own clock (IFD0 DateTime); the GPSTime of the
    // export, read on the POSIX scale, must name the same day and second.
    auto source_fields = exif_fields(source_path);
    EXPECT_EQ(fields["IFD0:ModifyDate"], source_fields["IFD0:ModifyDate"]);
    EXPECT_EQ(fields["GPS:GPSDateStamp"], source_fields["IFD0:ModifyDate"].substr(0, 10));
    // Camera 1's width is expected for frames of both cameras, so the generated export must give
    // them equal widths.
    EXPECT_EQ(fields["ExifIFD:ExifImageWidth"], std::to_string(project.cameras[0].width));
    EXPECT_EQ(fields["XMP-Kestry:SourceName"], frame.name());
    // Compared as text, so the column's digits must arrive exactly as the export wrote them,
    // without a round trip through a number.
    EXPECT_EQ(fields["XMP-Kestry:Latitude"], frame.columns[5]);
    EXPECT_EQ(fields["XMP-Kestry:Crs"], "EPSG:26929");
    EXPECT_EQ(fields["XMP-Kestry:GnssFixClass"], "rtk-fixed");
    // The camera's own EXIF block is gone: one Software, ours.
    EXPECT_EQ(shell_output("exiftool -a -s3 -IFD0:Software " + quoted(out)),
              "kestry " + std::string(KESTRY_VERSION) + "\n");

    const std::string structure = shell_output("exiv2 -pS " + quoted(out));
    const auto exif_at = structure.find("APP1  |");
    const auto xmp_at = structure.find("http://ns.adobe.com/xap/1.0/");
    EXPECT_NE(exif_at, std::string::npos) << structure;
    EXPECT_LT(exif_at, xmp_at) << structure;
    // No APP1 may follow the XMP one. This also catches absent XMP: xmp_at would be npos, adding 1
    // wraps to 0, and the search would then find the EXIF segment.
    EXPECT_EQ(structure.find("APP1", xmp_at + 1), std::string::npos) << structure;

    // Both files must decode to the same pixels. Comparing inside EXPECT_TRUE keeps whole images
    // out of the failure message.
    EXPECT_TRUE(shell_output("djpeg -ppm " + quoted(source_path)) == shell_output("djpeg -ppm " + quoted(out)));
    // A separate Python script recomputes the stripped digest from the file on disk, so the C++
    // stripper is not checked only against itself.
    EXPECT_EQ(shell_output(std::string(KESTRY_PYTHON) + " " +
                  quoted(fs::path(KESTRY_SOURCE_DIR) / "src/tag/oracle/appn_strip.py") + " " +
                  quoted(out)),
              digest + "\n");
    // Tagging the tagged photo again must reproduce it byte for byte: the old tags are replaced,
    // not stacked.
    auto again = build_tagged_jpeg(tag_run, frame, *tagged, digest);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == *tagged);
  }
}

}  // namespace
}  // namespace kestry
