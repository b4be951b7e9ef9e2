/*
 * Pins the text of blocks.xml, the cases in which it is refused, and what the re-read reports once
 * the file has been altered. The tests start from a small generated project of five frames, three
 * of Camera1 and then two of Camera2, and change one thing at a time. Layout and refusal tests
 * work on the text in memory, while the re-read tests write files into a temporary folder. Many
 * expectations rest on fixed line numbers and on literal snippets of the output, so a change to
 * the writer's layout has to be carried through the helpers and the tables together.
 */
#include "emit/contextcapture.h"

#include "base/number_text.h"
#include "base/test_support.h"
#include "base/utf8.h"
#include "emit/metashape_test_project.h"
#include "emit/registry.h"
#include "project/generated_export.h"

#include <filesystem>
#include <regex>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::line_of;
using testing::read_file;
using testing::replace_once;
using testing::small_run;
using testing::TestFolder;
using testing::TestRun;

// The search resumes one character after each hit, so overlapping occurrences count too. The
// element tags searched for here cannot overlap.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The five-space indent and the line end are part of the pattern: they keep the <Id> inside <SRS>,
// which shares its line with other elements, out of the count.
std::string photo_id(std::size_t id) { return fmt::format("     <Id>{}</Id>\n", id); }

// The text without the first element of that name.
std::string without_element(std::string text, const std::string& name) {
  // The opening tag is matched without attributes. Both tags go along with the content, and the 3
  // stands for the characters "</" and ">" around the name.
  const auto start = text.find("<" + name + ">");
  const auto end = text.find("</" + name + ">", start);
  EXPECT_NE(end, std::string::npos) << name;
  if (end != std::string::npos) text.erase(start, end + name.size() + 3 - start);
  return text;
}

// The root is only used to work out paths, so it need not exist. On a refusal the helper records
// the failure and returns an empty text, which lets the caller's comparisons fail without reading
// an absent value.
std::string blocks(const TestRun& t, const std::filesystem::path& root = "/packages-root") {
  auto text = blocks_exchange_text(t.context(), root);
  EXPECT_TRUE(text) << format_tool_error(text.error());
  return text ? *text : std::string();
}

// The mirror of blocks(): an unexpected success is recorded as a failure and gives an empty
// message, which matches none of the expected refusals.
std::string refusal(const TestRun& t) {
  auto text = blocks_exchange_text(t.context(), "/packages-root");
  EXPECT_FALSE(text);
  return text ? std::string() : format_tool_error(text.error());
}

// The path is also the label the re-read puts in its check, so the two have to stay the same.
TEST(ContextCaptureRegistry, OneCarrier) {
  const CarrierList carriers = carriers_for(Target::ContextCapture);
  ASSERT_EQ(carriers.size(), 1u);
  EXPECT_EQ(carriers[0]->path(), "contextcapture/blocks.xml");
}

TEST(ThetaPolynomialFit, ReproducesAPolynomialCurveExactly) {
  // rho(theta) = theta when k1..k4 are 0, and theta + k1 theta^3 with k1 alone: both lie in the
  // fitted family, so the fit must give them back.
  const struct {
    double k1;
    std::array<double, 5> p;
  } cases[] = {{0.0, {0, 1, 0, 0, 0}}, {-0.05, {0, 1, 0, -0.05, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k1);
    const ThetaPolynomialFit fit =
        fit_theta_polynomial(Kb4{816.8, 816.8, 1500, 1500, {c.k1, 0, 0, 0}});
    // P1 is the coefficient of theta and P3 that of theta cubed, so k1 = -0.05 must come back as P
    // = {0, 1, 0, -0.05, 0}. The least-squares solution is rounded, hence the 1e-9.
    for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(fit.p[j], c.p[j], 1e-9) << j;
    EXPECT_EQ(format_fixed(fit.max_residual_px, 4), "0.0000");
  }
  // The generated lens is not a polynomial of degree 4, so some residual must remain. A zero here
  // would mean that the residual is not being measured.
  const ThetaPolynomialFit lens = fit_theta_polynomial(testing::zo7_lens());
  EXPECT_GT(lens.max_residual_px, 0.0);
}

// Checks the document by line number, so one line added or removed near the top shifts the
// expectations below it. Lines left out here are not checked by this test.
TEST(BlocksExchange, DocumentLayout) {
  const TestRun t = small_run();
  const std::string text = blocks(t);
  EXPECT_EQ(line_of(text, 1), "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  EXPECT_EQ(line_of(text, 2), "<BlocksExchange version=\"2.1\">");
  EXPECT_THAT(line_of(text, 4),
              ::testing::StartsWith("  <SRS><Id>1</Id><Name>NAD83 / Alabama East</Name>"
                                    "<Definition>PROJCS[&quot;NAD83 / Alabama East&quot;"));
  EXPECT_EQ(line_of(text, 7), "  <Name>site</Name>");
  EXPECT_THAT(line_of(text, 8),
              ::testing::StartsWith("  <Description>CHCNAV ZO7, poses from a CoPre2 .PosC, "
                                    "written by kestry 0.1.3. "));
  EXPECT_EQ(line_of(text, 9), "  <SRSId>1</SRSId>");
  EXPECT_EQ(line_of(text, 11), "   <Photogroup>");
  EXPECT_EQ(line_of(text, 12), "    <Name>ZO7 Camera1</Name>");
  EXPECT_EQ(line_of(text, 13),
            "    <ImageDimensions><Width>3000</Width><Height>3000</Height></ImageDimensions>");
  // The diagonal holds the two focal lengths, 816.803 and 816.9. They differ on purpose, so
  // swapping them would show.
  EXPECT_EQ(line_of(text, 16),
            "    <FisheyeFocalMatrix><M_00>816.803</M_00><M_01>0</M_01><M_10>0</M_10>"
            "<M_11>816.9</M_11></FisheyeFocalMatrix>");
  EXPECT_EQ(line_of(text, 17), "    <PrincipalPoint><x>1500.25</x><y>1499.75</y></PrincipalPoint>");
  // MatchesRegex has to match the whole line, so the ".*" parts stand for wording left free, while
  // the coefficients, the fitted range and the four-decimal residual are fixed.
  EXPECT_THAT(
      line_of(text, 18),
      ::testing::MatchesRegex("    <!-- The lens, losslessly\\. CoPre Camera1Param\\.txt "
                              ".* k1=-0\\.0123 k2=0\\.00211 k3=-0\\.00034 k4=0\\.0000187\\. "
                              ".* over 0\\.\\.95\\.0 deg, max residual [0-9]+\\.[0-9]{4} "
                              "px\\. .* against 816\\.803\\. .* -->"));
  EXPECT_EQ(line_of(text, 20), "    <Photo>");
  EXPECT_EQ(line_of(text, 21), "     <Id>0</Id>");
  EXPECT_EQ(line_of(text, 22), "     <ImagePath>../../images/C1_0001.jpg</ImagePath>");
  EXPECT_EQ(line_of(text, 23), "     <Component>1</Component>");
  // The centre keeps the digits of the source, trailing zeros included: 200100.500 and 12.50, not
  // 200100.5 and 12.5.
  EXPECT_THAT(line_of(text, 24),
              ::testing::EndsWith("</Rotation><Center><x>200100.500</x><y>1000200.250</y>"
                                  "<z>12.50</z></Center></Pose>"));
  // Latitude and longitude appear only in the Exif data. The pose's centre above is in grid
  // coordinates, and the two must not be exchanged.
  EXPECT_EQ(line_of(text, 25),
            "     <ExifData><ImageDimensions><Width>3000</Width><Height>3000</Height>"
            "</ImageDimensions><GPS><Latitude>39.5012345</Latitude><Longitude>-85.6512345"
            "</Longitude><Altitude>12.5</Altitude></GPS><Make>CHCNAV</Make><Model>ZO7 Camera1"
            "</Model><DateTimeOriginal>2023-11-14T22:13:20Z</DateTimeOriginal></ExifData>");
  EXPECT_THAT(text,
              ::testing::EndsWith("   </Photogroup>\n  </Photogroups>\n </Block>\n"
                                  "</BlocksExchange>\n"));
  EXPECT_EQ(count(text, "<Photo>"), 5u);
  for (int id = 0; id < 5; ++id) EXPECT_EQ(count(text, photo_id(id)), 1u) << id;
  // Ids run on across photogroups: Camera1 takes 0 to 2, so the first Camera2 photo is 3, not 0.
  // The re-read relies on this when it falls back to the Id.
  EXPECT_NE(text.find("<Id>3</Id>\n     <ImagePath>../../images/C2_0001.jpg</ImagePath>"),
            std::string::npos);
}

// Photogroups depend on the calibrations and photos on both: a calibrated camera without frames
// still gets a group, while frames without a calibration are left out.
TEST(BlocksExchange, PhotogroupsFollowTheCalibrations) {
  const struct {
    const char* what;
    bool camera1_calibrated;
    bool camera2_calibrated;
    bool camera1_frames;
    bool camera2_frames;
    std::size_t photogroups;
    std::size_t photos;
  } cases[] = {
      {"both", true, true, true, true, 2, 5},
      {"Camera2 frames without its calibration", true, false, true, true, 1, 3},
      {"a calibrated camera without frames", true, true, true, false, 2, 3},
      {"only Camera2 calibrated", false, true, true, true, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestRun t = small_run();
    // The project always starts complete, and each row's flags then remove what they deny.
    // Calibrations and frames are removed separately, so the two can disagree.
    std::erase_if(t.project.cameras, [&](const Camera& camera) {
      return camera.index == CameraId::Camera1 ? !c.camera1_calibrated : !c.camera2_calibrated;
    });
    std::erase_if(t.project.frames, [&](const Frame& f) {
      return f.camera == CameraId::Camera1 ? !c.camera1_frames : !c.camera2_frames;
    });
    const std::string text = blocks(t);
    EXPECT_EQ(count(text, "<Photogroup>"), c.photogroups);
    EXPECT_EQ(count(text, "<Photo>"), c.photos);
    // Ids count the photos written, from 0.
    EXPECT_EQ(count(text, photo_id(c.photos - 1)), 1u);
    EXPECT_EQ(count(text, photo_id(c.photos)), 0u);
  }

  // Camera2's frames remain but the only calibration kept is the first one, so no frame can be
  // written. The refusal therefore depends on the photos that would be written, not on the
  // project's frame list being empty.
  TestRun camera2_only = small_run();
  camera2_only.project.cameras.resize(1);
  std::erase_if(camera2_only.project.frames,
                [](const Frame& f) { return f.camera == CameraId::Camera1; });
  EXPECT_EQ(refusal(camera2_only),
            "refused: blocks.xml: the project holds no frames, and a block with no photo places "
            "nothing");
}

TEST(BlocksExchange, ImagePathsClassesAndTimes) {
  TestRun t = small_run();
  // Without packaged images the paths lead into the export itself, using the camera folder and the
  // original file name. With them, the paths are relative and carry the C2_ prefix.
  t.options.images = ImagesMode::None;
  EXPECT_NE(blocks(t).find("<ImagePath>/exports/site/Camera2/0002.jpg</ImagePath>"),
            std::string::npos);
  // An export typed as a relative path is named absolutely, ".." folded: the file is read from
  // elsewhere, also once the folder kestry was started in is gone.
  t.project.export_dir = "../exports/site";
  // The expected path climbs from the current folder as the typed ".." does, so the test does not
  // depend on where it is run.
  const std::string absolute =
      (std::filesystem::current_path().parent_path() / "exports/site/Camera2/0002.jpg").string();
  EXPECT_NE(blocks(t).find("<ImagePath>" + absolute + "</ImagePath>"), std::string::npos)
      << blocks(t);
  // With linked images neither the export folder nor the trailing slash of the root shows in the
  // path: it climbs two levels from packages/contextcapture to the images beside packages.
  t.options.images = ImagesMode::Link;
  EXPECT_NE(blocks(t, "/out/").find("<ImagePath>../../images/C2_0002.jpg</ImagePath>"),
            std::string::npos);

  TestRun c = small_run();
  // In this class the geodetic position is withheld from all the photos, while the photos
  // themselves and their count stay unchanged.
  c.georeference.georef_class = GeorefClass::C;
  const std::string class_c = blocks(c);
  EXPECT_EQ(count(class_c, "<GPS>"), 0u);
  EXPECT_EQ(count(class_c, "<Photo>"), 5u);

  TestRun late = small_run();
  // A time this large gets no date, so one of the five photos goes without the element and the
  // other four keep theirs. The document is still written.
  late.project.frames[0].gps_time = 3.3e12;
  const std::string text = blocks(late);
  EXPECT_EQ(count(text, "<DateTimeOriginal>"), 4u);
}

// Each case spoils one input and expects a message that names it, with unprintable characters
// shown in escaped form. Values that XML can express by escaping must pass instead, as the last
// two cases show.
TEST(BlocksExchange, RefusesWhatTheFileCannotCarry) {
  const std::string control =
      "control character U+0001, which an XML file cannot carry, so the file is not written";
  TestRun name = small_run();
  // A hex escape takes in as many hex digits as follow it. Here it ends at the "t"; a letter from
  // a to f in that place would become part of the escape.
  name.project.project_name = std::string("si\x01te");
  EXPECT_EQ(
      refusal(name),
      "refused: contextcapture/blocks.xml: the project name \"si\\u{1}te\" holds the " + control);

  TestRun export_path = small_run();
  // The export folder enters the image paths only when no images are packaged, so the mode has to
  // be set for the bad character to reach the file.
  export_path.options.images = ImagesMode::None;
  export_path.project.export_dir = std::string("/exports/\x1f/site");
  EXPECT_EQ(refusal(export_path),
            "refused: contextcapture/blocks.xml: the image path "
            "\"/exports/\\u{1f}/site/Camera1/0001.jpg\" holds the control character U+001F, "
            "which an XML file cannot carry, so the file is not written");

  TestRun not_utf8 = small_run();
  // The byte 0xFF occurs in no valid UTF-8 sequence, wherever it stands in the name.
  not_utf8.project.project_name = std::string("site\xff");
  EXPECT_THAT(refusal(not_utf8),
              ::testing::HasSubstr("is not valid UTF-8, which this XML file cannot carry"));

  TestRun line_feed = small_run();
  // XML itself allows a line feed, yet one in a frame name is refused. Frame 3 is the first of
  // Camera2, and its first column is the name that the message quotes.
  line_feed.project.frames[3].columns[0] = "00\n01";
  EXPECT_THAT(refusal(line_feed),
              ::testing::StartsWith("refused: contextcapture/blocks.xml: the C2 frame named "
                                    "\"00\\n01\" holds a line feed"));

  TestRun focal = small_run();
  // Only fy of the second camera is zero, so the message has to name the right file, camera and
  // focal length.
  focal.project.cameras[1].calib.fy = 0.0;
  EXPECT_THAT(refusal(focal),
              ::testing::StartsWith("refused: contextcapture/blocks.xml: Camera2Param.txt gives "
                                    "Camera2 the focal length fy = 0.0"));

  // An ampersand is escaped, not refused.
  TestRun ampersand = small_run();
  ampersand.project.project_name = "R&D <site>";
  EXPECT_EQ(line_of(blocks(ampersand), 7), "  <Name>R&amp;D &lt;site&gt;</Name>");

  // So is a double quote in a frame name.
  TestRun quote = small_run();
  quote.project.frames[3].columns[0] = "00\"01";
  EXPECT_NE(blocks(quote).find("<ImagePath>../../images/C2_00&quot;01.jpg</ImagePath>"),
            std::string::npos);
}

std::string six_decimal_rotation(const std::string& text) {
  const std::string pose = line_of(text, 24);
  std::string rounded;
  // The groups split an entry into opening tag, value and start of the closing tag. Only the
  // value, group 2, is replaced.
  const std::regex value("(<M_[0-2][0-2]>)([^<]*)(</M_)");
  std::sregex_iterator it(pose.begin(), pose.end(), value), end;
  std::size_t last = 0;
  for (; it != end; ++it) {
    const auto& m = *it;
    // Copies the text from the end of the last value to the start of this one, tags included, so
    // everything but the numbers is preserved.
    rounded += pose.substr(last, static_cast<std::size_t>(m.position(2)) - last);
    rounded += format_fixed(testing::number(m[2].str()), 6);
    last = static_cast<std::size_t>(m.position(2) + m.length(2));
  }
  // What follows the last value, from its closing tag to the end of the line, is still to be
  // added.
  rounded += pose.substr(last);
  return replace_once(text, pose, rounded);
}

// Each row alters a correct file in one respect and lists the complete outcome: the failures in
// order, the photos matched and the fields that are not exact. The untouched row shows that the
// others fail because of their change.
TEST(BlocksExchange, RereadTamperTable) {
  const TestRun t = small_run();
  TestFolder root;
  auto written = write_blocks_exchange(t.context(), root.path());
  ASSERT_TRUE(written) << format_tool_error(written.error());
  ASSERT_EQ(*written,
            std::vector<std::filesystem::path>{root / "packages/contextcapture/blocks.xml"});
  const std::string original = read_file((*written)[0]);
  const ExpectedFrames expected = build_expected_frames(t.project, t.options, &t.georeference);
  const std::string c1_0002 = "<ImagePath>../../images/C1_0002.jpg</ImagePath>";
  // The Id and the path are replaced together, so the rows can change both ways of finding this
  // photo's frame. With only the path changed, the Id still leads to the frame.
  const std::string c2_0001 = "<Id>3</Id>\n     <ImagePath>../../images/C2_0001.jpg</ImagePath>";
  // The altered copies are written straight into the temporary folder, so the message names that
  // path and not the one under packages.
  const std::string c2_0001_missing =
      display_path(root / "blocks.xml") +
      " holds no <Photo> for \"C2_0001.jpg\", a frame its writer puts in this file; write the "
      "package again";
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> failures;  // a trailing '*' matches the rest of the text
    // Photos matched to a frame, not photos present: an unmatched one lowers the number to 4,
    // whereas a photo lacking its centre or rotation still counts.
    std::uint64_t records;
    std::uint64_t non_bit_exact;
  } cases[] = {
      {"untouched", original, {}, 5, 0},
      {"rotation to six decimals",
       six_decimal_rotation(original),
       {"photo \"../../images/C1_0001.jpg\": |M^T M - I| is *"},
       5,
       1},
      {"unknown path, found by its Id",
       replace_once(original, c1_0002, "<ImagePath>x.jpg</ImagePath>"),
       {},
       5,
       0},
      {"an Id of the other camera",
       replace_once(original, c2_0001, "<Id>0</Id>\n     <ImagePath>y.jpg</ImagePath>"),
       {"photo \"y.jpg\" names no frame", c2_0001_missing},
       4,
       0},
      {"an Id of its own camera with a plus",
       replace_once(original, c2_0001, "<Id>+3</Id>\n     <ImagePath>y.jpg</ImagePath>"),
       {},
       5,
       0},
      {"an Id of -1",
       replace_once(original, c2_0001, "<Id>-1</Id>\n     <ImagePath>y.jpg</ImagePath>"),
       {"photo \"y.jpg\" names no frame", c2_0001_missing},
       4,
       0},
      {"a lone plus",
       replace_once(original, c2_0001, "<Id>+</Id>\n     <ImagePath>y.jpg</ImagePath>"),
       {"photo \"y.jpg\" names no frame", c2_0001_missing},
       4,
       0},
      {"no centre",
       replace_once(
           original, "<Center><x>200100.500</x><y>1000200.250</y><z>12.50</z></Center>", ""),
       {"photo \"../../images/C1_0001.jpg\" carries no <Center>"},
       5,
       0},
      {"no rotation entry",
       without_element(original, "M_22"),
       {"photo \"../../images/C1_0001.jpg\" carries no <Rotation>"},
       5,
       0},
      {"version 2.1 changed to 3.1",
       replace_once(
           original, "<BlocksExchange version=\"2.1\">", "<BlocksExchange version=\"3.1\">"),
       {"<BlocksExchange> carries version \"3.1\" where the package writes \"2.1\", the version "
        "ContextCapture reads this layout as; write the package again"},
       5,
       0},
      {"no version",
       replace_once(original, "<BlocksExchange version=\"2.1\">", "<BlocksExchange>"),
       {"<BlocksExchange> carries version none where*"},
       5,
       0},
      {"another root",
       replace_once(
           replace_once(original, "<BlocksExchange version=\"2.1\">", "<Blocks version=\"2.1\">"),
           "</BlocksExchange>",
           "</Blocks>"),
       {"the root element is <Blocks>, not the <BlocksExchange> ContextCapture reads"},
       5,
       0},
      {"no photo",
       "<BlocksExchange version=\"2.1\"><Block/></BlocksExchange>",
       {display_path(root / "blocks.xml") +
            " holds no <Photo> for 5 of the 5 frames its writer puts in this file, the first "
            "\"C1_0001.jpg\"; write the package again",
        "blocks.xml holds no <Photo> this package's frames can be matched to"},
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row overwrites the same file, which keeps the path in the expected messages constant.
    const auto path = root.write("blocks.xml", c.text);
    auto check = reread_contextcapture_blocks(expected, path);
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->carrier, "contextcapture/blocks.xml");
    // The sizes must agree before the loop indexes both lists, so this check stops the test where
    // the ones inside the loop merely record a failure.
    ASSERT_EQ(check->failures.size(), c.failures.size());
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      const std::string& want = c.failures[i];
      if (want.ends_with('*')) {
        EXPECT_THAT(check->failures[i], ::testing::StartsWith(want.substr(0, want.size() - 1)));
      } else {
        EXPECT_EQ(check->failures[i], want);
      }
    }
    EXPECT_EQ(check->records_checked, c.records);
    EXPECT_EQ(check->non_bit_exact_fields, c.non_bit_exact);
    // This also holds for the row without a centre: a missing position is a failure but
    // contributes no distance.
    EXPECT_EQ(check->worst_position_m, 0.0);
    if (c.non_bit_exact == 0) {
      EXPECT_EQ(check->worst_angle_deg, 0.0);
    } else {
      // Nine entries off by up to 5e-7 give a distance of at most 1.5e-6. Divided by the square
      // root of 2, that is about 1.1e-6 radians or 6e-5 degrees, well inside the bound.
      EXPECT_GT(check->worst_angle_deg, 0.0);
      EXPECT_LT(check->worst_angle_deg, 1e-3);
    }
  }

  // Moves one photo by 200102.2 - 200101.7 = 0.5 along x. The distance comes from subtracting
  // large decimals, so it is compared with a tolerance.
  const auto moved =
      root.write("moved.xml", replace_once(original, "<x>200101.700</x>", "<x>200102.200</x>"));
  auto check = reread_contextcapture_blocks(expected, moved);
  ASSERT_TRUE(check);
  EXPECT_NEAR(check->worst_position_m, 0.5, 1e-9);

  // The <Id> is closed by </Photo>, so the document is not well-formed. That is returned as a
  // parse error, unlike the rows above, which give a check with failures.
  auto broken =
      reread_contextcapture_blocks(expected, root.write("broken.xml", "<Photo><Id>1</Photo>"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(std::holds_alternative<ToolError::Parse>(broken.error().value));
}

// The centres carry the .PosC grid digit for digit: geodetic numbers, or the grid in metres on
// a US-survey-foot project, are not another reading of the same positions and miss the bar.
TEST(BlocksExchange, CentresAreHeldToTheProjectsGrid) {
  TestFolder root;
  {
    SCOPED_TRACE("each centre given its photo's GPS latitude, longitude and altitude");
    const TestRun t = small_run();
    auto written = write_blocks_exchange(t.context(), root.path());
    ASSERT_TRUE(written) << format_tool_error(written.error());
    // The helper alters the file in place, and the same path is then re-read.
    testing::blocks_centres_as_gps((*written)[0]);
    auto check = reread_contextcapture_blocks(
        build_expected_frames(t.project, t.options, &t.georeference), (*written)[0]);
    ASSERT_TRUE(check) << format_tool_error(check.error());
    // The photos are matched by image name, which has not changed, so all are compared and the
    // distance below comes from real comparisons.
    EXPECT_EQ(check->records_checked, t.project.frames.size());
    // A latitude near 39.5 in the place of an easting near 200100 is off by about 200 km, so the
    // mismatch cannot be taken for noise.
    EXPECT_GT(check->worst_position_m, 1e5);
  }
  {
    SCOPED_TRACE("every centre in metres on a US-survey-foot project");
    const TestRun t = small_run(LinearUnit::UsSurveyFoot);
    const std::string original = blocks(t);
    // The surrounding <Center> tag keeps the principal point, which also has an x and a y, from
    // being converted.
    const std::regex centre("<Center><x>([^<]*)</x><y>([^<]*)</y><z>([^<]*)</z></Center>");
    std::string text;
    std::size_t last = 0;
    for (std::sregex_iterator it(original.begin(), original.end(), centre), end; it != end; ++it) {
      const auto& m = *it;
      // The index is a capture group, 1 to 3 for x, y and z, since group 0 is the whole match.
      const auto metres = [&](std::size_t i) {
        return format_float_text(us_survey_feet_to_metres(testing::number(m[i].str())));
      };
      text += original.substr(last, static_cast<std::size_t>(m.position(0)) - last);
      text += "<Center><x>" + metres(1) + "</x><y>" + metres(2) + "</y><z>" + metres(3) +
              "</z></Center>";
      last = static_cast<std::size_t>(m.position(0) + m.length(0));
    }
    text += original.substr(last);
    // If the pattern matched nothing, for example after a layout change, the text would equal the
    // original and the checks below would say nothing about metres.
    ASSERT_NE(text, original);
    auto check =
        reread_contextcapture_blocks(build_expected_frames(t.project, t.options, &t.georeference),
                                     root.write("metres.xml", text));
    ASSERT_TRUE(check) << format_tool_error(check.error());
    EXPECT_EQ(check->records_checked, t.project.frames.size());
    EXPECT_GT(check->worst_position_m, 1e5);
    // The height is off by 12.5 - 3.81 = 8.69 ft, which is about 2.65 m and so above the bound.
    EXPECT_GT(check->worst_altitude_m, 2.0);  // 12.5 ft written as 3.81
  }
}

}  // namespace
}  // namespace kestry
