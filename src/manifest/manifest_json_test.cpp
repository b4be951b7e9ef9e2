/*
 * Checks that a manifest written as JSON reads back with the same values and the same bytes, and
 * that altered text is refused with the right message and position. The cases start from
 * sample_manifest(), change some members or edit the written text, and pass the result to
 * read_manifest_json. Text that is accepted is often written again and compared whole, since bytes
 * show a change in key order or number form that a check of single fields would miss. The mutation
 * table finds the byte where reading must stop and turns it into a line and column for comparison
 * with the error text.
 */
#include "manifest/manifest_json.h"

#include "base/number_text.h"
#include "manifest/manifest_sample_test_util.h"

#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// A failed write is recorded without ending the test, and the empty string then goes back to the
// caller, so the text checks that follow run on nothing rather than on a missing value.
std::string written(const Manifest& m) {
  auto text = write_manifest_json(m);
  EXPECT_TRUE(text) << text.error().message;
  return text ? *text : std::string();
}

// "line L column C" of a byte offset, counting C as the bytes before it on its line.
std::string position_at(std::string_view text, std::size_t offset) {
  const std::size_t nl = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  // Offset 0 is handled apart because no byte precedes it: a text that begins with a newline would
  // otherwise be found to start its line at 1, and offset - start would wrap around.
  const std::size_t start = (nl == std::string_view::npos || offset == 0) ? 0 : nl + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < start; ++i) line += text[i] == '\n';
  return "line " + format_uint(line) + " column " + format_uint(offset - start);
}

// A pattern that does not occur fails the test and returns the text unchanged, so a mutation that
// has gone stale after a change of layout is reported instead of passing unnoticed.
std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Writing, reading and writing again must give the same bytes. The field checks below cover what
// equal bytes cannot prove, such as a value that was read wrongly but is written in the same form.
TEST(ManifestJson, RoundTripIsByteIdentical) {
  const Manifest m = sample_manifest();
  const std::string first = written(m);
  auto back = read_manifest_json(first);
  ASSERT_TRUE(back) << format_json_error(back.error());
  EXPECT_EQ(written(*back), first);

  // Values that the text alone would not show.
  EXPECT_TRUE(std::isnan(back->guards[1].value));
  EXPECT_TRUE(std::isnan(back->guards[1].threshold));  // an infinity comes back as NaN
  EXPECT_TRUE(std::isnan(back->attitude.posl_rejected_residual_median_m));
  // The bits are compared because -0.0 == 0.0 holds for doubles, so an ordinary comparison would
  // pass even if the sign were lost.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(back->calibration[0].as_read.calib.k[3]),
            std::bit_cast<std::uint64_t>(-0.0));
  EXPECT_EQ(back->calibration[0].as_read.cam_imu_rotation,
            m.calibration[0].as_read.cam_imu_rotation);
  // The smallest 32-bit int is spelled as a subtraction because 2147483648 does not fit an int, so
  // the minus sign would be applied to a wider type.
  EXPECT_EQ(back->calibration[1].as_read.distortion_type, -2147483647 - 1);
  // The largest 64-bit count shows that integers do not pass through a double on the way, which
  // would round this one up to 18446744073709551616.
  EXPECT_EQ(back->frames.collisions_by_class[3], 18446744073709551615u);
  EXPECT_EQ(back->export_.absolute_path, m.export_.absolute_path);
  ASSERT_TRUE(back->georeference && back->georeference->crs);
  // std::get throws if the projection came back as another alternative, so this line checks the
  // kind of projection as well as the parallel's exact value.
  EXPECT_EQ(std::get<Lcc2spParams>(back->georeference->crs->projection).standard_parallel_2_deg,
            32.78333333333333);
}

// Pins the text itself, which a round trip cannot do: a writer and reader that changed together
// would still agree with each other while manifests already on disk became different.
TEST(ManifestJson, LayoutAndValueForms) {
  Manifest m = sample_manifest();
  const std::string text = written(m);
  // The 30 bytes cover two levels of two-space indentation and end three letters into the tool's
  // name.
  EXPECT_EQ(text.substr(0, 30), "{\n  \"tool\": {\n    \"name\": \"kes");
  // The text ends at the closing brace, with no line end after it.
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n      \"message\": \"identified\\twith \\\"quotes\\\"\""),
            std::string::npos);
  EXPECT_NE(text.find("\"message\": \"control \\u0001 char\""), std::string::npos);
  // JSON has no form for NaN or infinity, so both are written as null; this is why an infinite
  // threshold comes back as NaN in the round trip.
  EXPECT_NE(text.find("\"value\": null,\n      \"threshold\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"value\": 1e+16,\n      \"threshold\": -1e-300,"), std::string::npos);
  EXPECT_NE(text.find("\"project_name\": \"Proj\xC3\xA9 \\\"north\\\"\""), std::string::npos);
  // Keys are in byte order, where capitals sort before small letters: "Alpha" (0x41) comes before
  // "usable_radius" (0x75), and below "DistorType" comes before "cx".
  EXPECT_NE(text.find("\"disabled_by_reason\": {\n      \"Alpha\": 0,\n      \"usable_radius"),
            std::string::npos);
  EXPECT_NE(text.find("\"raw_fields\": {\n          \"DistorType\": \"3\",\n          \"cx\""),
            std::string::npos);
  EXPECT_NE(text.find("\"distortion_type\": -2147483648,"), std::string::npos);
  EXPECT_NE(text.find("\"files\": [],"), std::string::npos);
  // A projection that carries parameters is an object with one key, the variant's name;
  // LocalFrame, which carries none, is written further down as a plain string.
  EXPECT_NE(text.find("\"projection\": {\n        \"Lcc2sp\": {"), std::string::npos);
  EXPECT_NE(text.find("\"null_correlation\": null"), std::string::npos);
  EXPECT_NE(text.find("\"ground\": {"), std::string::npos);

  // Two kinds of absence are set side by side: without ground its key disappears, while without
  // images the key stays with null as its value. An empty list keeps its key and is written as []
  // on one line.
  m.masks->ground.reset();
  m.images.reset();
  m.carriers.clear();
  m.georeference->crs->projection = LocalFrame{};
  const std::string other = written(m);
  EXPECT_EQ(other.find("\"ground\":"), std::string::npos);
  EXPECT_NE(other.find("\"images\": null,\n  \"run_options\""), std::string::npos);
  EXPECT_NE(other.find("\"carriers\": [],"), std::string::npos);
  EXPECT_NE(other.find("\"projection\": \"LocalFrame\"\n"), std::string::npos);
  ASSERT_TRUE(read_manifest_json(other));
}

TEST(ManifestJson, FinishMarkAndDigestsOfTheFilesWrittenAndOlderManifestsWithout) {
  Manifest m = sample_manifest();
  // The sample sets neither member, so its text stands for a manifest that lacks both keys.
  const std::string older = written(m);
  EXPECT_EQ(older.find("run_finished"), std::string::npos);
  EXPECT_EQ(older.find("sha256_of_every_file_written"), std::string::npos);
  auto old_back = read_manifest_json(older);
  ASSERT_TRUE(old_back) << format_json_error(old_back.error());
  // This tests that the optional is empty. A missing key must stay distinct from a recorded false,
  // which is checked next.
  EXPECT_FALSE(old_back->run_finished);
  EXPECT_TRUE(old_back->sha256_of_every_file_written.empty());

  m.run_finished = false;
  const std::string unfinished = written(m);
  // A false that was set is written. The mark directly follows the closing bracket of the
  // warnings, and nothing comes after it because the sample has no journal id and no list of
  // files.
  EXPECT_TRUE(unfinished.ends_with("],\n  \"run_finished\": false\n}")) << unfinished;
  auto unfinished_back = read_manifest_json(unfinished);
  ASSERT_TRUE(unfinished_back) << format_json_error(unfinished_back.error());
  // Comparing with an optional that holds false tells it apart from an empty one; EXPECT_FALSE on
  // the optional would accept the empty one and reject this.
  EXPECT_EQ(unfinished_back->run_finished, std::optional<bool>(false));

  m.run_finished = true;
  // Digests are 64 characters long, the length of a SHA-256 in hex; the repeated letters make the
  // two records easy to tell apart in the expected text.
  m.sha256_of_every_file_written = {{"README.txt", std::string(64, 'a'), 1234},
                                    {"packages/metashape/zo7_prep.py", std::string(64, 'b'), 5}};
  const std::string text = written(m);
  // A record is an array of path, digest and byte count, so its members are known by position
  // alone. Checking the end of the text also fixes the order of the two keys.
  EXPECT_TRUE(
      text.ends_with("\"run_finished\": true,\n  \"sha256_of_every_file_written\": "
                     "[\n    [\n      \"README.txt\",\n      \"" +
                     std::string(64, 'a') +
                     "\",\n      1234\n    ],\n    [\n      \"packages/metashape/zo7_prep.py\",\n"
                     "      \"" +
                     std::string(64, 'b') + "\",\n      5\n    ]\n  ]\n}"))
      << text.substr(text.size() - 300);
  auto back = read_manifest_json(text);
  ASSERT_TRUE(back) << format_json_error(back.error());
  EXPECT_EQ(back->run_finished, std::optional<bool>(true));
  EXPECT_EQ(back->sha256_of_every_file_written, m.sha256_of_every_file_written);
  EXPECT_EQ(written(*back), text);
}

// The export's photos as an --images none run read them: the key is left out when the run
// recorded none, as in every manifest of an earlier version, and read back as it was written,
// an empty list too (which a re-check then fails for every frame). A photo an earlier version
// recorded has five members, no pixel-stream digest, or six, without how readers showed it; it
// reads, and is written back as it was. A photo that carried a comment has a ninth, its
// comment-free digest.
TEST(ManifestJson, ExportPhotosOfANoneRunAndOlderManifestsWithout) {
  Manifest m = sample_manifest();
  m.run_finished = true;
  const std::string older = written(m);
  EXPECT_EQ(older.find("export_photos"), std::string::npos);
  auto old_back = read_manifest_json(older);
  ASSERT_TRUE(old_back) << format_json_error(old_back.error());
  // Without the key the optional is empty, which is a different state from the engaged but empty
  // list set next.
  EXPECT_FALSE(old_back->export_photos);

  // An empty list that was recorded is written as [] and has to come back engaged; reading it as
  // absent would lose the fact that the run kept a list.
  m.export_photos = std::vector<ExportPhoto>{};
  const std::string empty = written(m);
  EXPECT_TRUE(empty.ends_with("\"run_finished\": true,\n  \"export_photos\": []\n}")) << empty;
  auto empty_back = read_manifest_json(empty);
  ASSERT_TRUE(empty_back) << format_json_error(empty_back.error());
  EXPECT_EQ(empty_back->export_photos, m.export_photos);

  // The four photos cover the four lengths a record can have: eight members, six without how it
  // was shown, nine with the comment-free digest, and five with no pixel-stream digest.
  m.export_photos = std::vector<ExportPhoto>{
      {"Camera1/0001.jpg",
       std::string(64, 'c'),
       48213,
       2880,
       2880,
       std::string(64, 'e'),
       PhotoShown{6, "YCbCr"}},
      {"Camera1/0002.jpg", std::string(64, 'f'), 9, 1, 1, std::string(64, 'a')},
      {"Camera1/0003.jpg",
       std::string(64, '1'),
       51000,
       2880,
       2880,
       std::string(64, '2'),
       PhotoShown{1, "YCbCr"},
       std::string(64, '3')},
      {"Camera2/0001.jpg", std::string(64, 'd'), 7, 0, 0, ""}};
  const std::string text = written(m);
  EXPECT_TRUE(text.ends_with(
      "\"run_finished\": true,\n  \"export_photos\": [\n    [\n      "
      "\"Camera1/0001.jpg\",\n      \"" +
      std::string(64, 'c') + "\",\n      48213,\n      2880,\n      2880,\n      \"" +
      std::string(64, 'e') +
      "\",\n      6,\n      \"YCbCr\"\n    ],\n    [\n      "
      "\"Camera1/0002.jpg\",\n      \"" +
      std::string(64, 'f') + "\",\n      9,\n      1,\n      1,\n      \"" + std::string(64, 'a') +
      "\"\n    ],\n    [\n      "
      "\"Camera1/0003.jpg\",\n      \"" +
      std::string(64, '1') + "\",\n      51000,\n      2880,\n      2880,\n      \"" +
      std::string(64, '2') + "\",\n      1,\n      \"YCbCr\",\n      \"" + std::string(64, '3') +
      "\"\n    ],\n    [\n      "
      "\"Camera2/0001.jpg\",\n      \"" +
      std::string(64, 'd') + "\",\n      7,\n      0,\n      0\n    ]\n  ]\n}"))
      << text.substr(text.size() - 600);
  auto back = read_manifest_json(text);
  ASSERT_TRUE(back) << format_json_error(back.error());
  EXPECT_EQ(back->export_photos, m.export_photos);
  EXPECT_EQ(written(*back), text);

  // A record of another length, or a dimension past 32 bits, is not one a run writes.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {",\n      0\n    ]", "\n    ]"},
           {",\n      0\n    ]", ",\n      0,\n      \"x\",\n      \"y\"\n    ]"},
           {",\n      6,\n      \"YCbCr\"", ",\n      6"},
           {",\n      6,\n      \"YCbCr\"", ",\n      \"YCbCr\",\n      6"},
           {",\n      6,\n      \"YCbCr\"",
            ",\n      6,\n      \"YCbCr\",\n      \"" + std::string(64, '3') + "\",\n      \"x\""},
           {"2880,\n      2880", "2880,\n      4294967296"}}) {
    // The rows shown in this trace leave four members in the last record (five less one), then
    // give it seven; cut the first record from eight to seven, swap its orientation and colour,
    // and stretch it to ten; and last set a height to 4294967296, one more than 32 bits hold.
    SCOPED_TRACE(to);
    std::string bad = text;
    // rfind picks the last match, so the pattern with the closing bracket hits the final photo and
    // the pair of 2880 hits the third. A pattern that is not found gives npos, and replace then
    // throws, so no row can pass on unchanged text.
    bad.replace(bad.rfind(from), from.size(), to);
    EXPECT_FALSE(read_manifest_json(bad)) << bad.substr(bad.size() - 400);
  }
}

// Where the export lay as reached from the package: the key closes the export section when the
// run recorded it, and a manifest of an earlier version without it reads with none.
TEST(ManifestJson, ExportPathFromThePackageAndOlderManifestsWithout) {
  Manifest m = sample_manifest();
  const std::string older = written(m);
  EXPECT_EQ(older.find("path_from_package"), std::string::npos);
  auto old_back = read_manifest_json(older);
  ASSERT_TRUE(old_back) << format_json_error(old_back.error());
  EXPECT_FALSE(old_back->export_.path_from_package);

  // The quotes within the path make the expected text depend on escaping, both in writing and in
  // reading back.
  m.export_.path_from_package = std::filesystem::path("../site \"B\"/export");
  const std::string text = written(m);
  // The line after the note's, which closes the section.
  const std::size_t at = text.find("\"copre_kml_altitude_note\": ");
  ASSERT_NE(at, std::string::npos);
  const std::string after_note =
      ",\n    \"path_from_package\": \"../site \\\"B\\\"/export\"\n  },\n  \"unit\": {";
  // The slice starts one byte before the end of the note's line, which is the comma that appears
  // there because another key follows. From that byte on, the new key, the closing brace and the
  // start of the unit section must match exactly.
  EXPECT_EQ(text.substr(text.find('\n', at) - 1, after_note.size()), after_note)
      << text.substr(at, 300);
  auto back = read_manifest_json(text);
  ASSERT_TRUE(back) << format_json_error(back.error());
  EXPECT_EQ(back->export_.path_from_package, m.export_.path_from_package);
  EXPECT_EQ(written(*back), text);

  // A null reads like a missing key, although the writer leaves the key out when there is no path.
  const std::string as_null = replace_first(text, "\"../site \\\"B\\\"/export\"", "null");
  auto null_back = read_manifest_json(as_null);
  ASSERT_TRUE(null_back) << format_json_error(null_back.error());
  EXPECT_FALSE(null_back->export_.path_from_package);
  // The value may be absent or null, but a value of another type is refused rather than taken as
  // none.
  EXPECT_FALSE(read_manifest_json(replace_first(text, "\"../site \\\"B\\\"/export\"", "7")));
}

TEST(ManifestJson, PathThatIsNotUtf8IsRefused) {
  Manifest m = sample_manifest();
  // The byte 0xFF occurs nowhere in valid UTF-8, so this path has no exact JSON text.
  m.carriers[0].files.push_back(std::filesystem::path("packages/\xFF.csv"));
  auto text = write_manifest_json(m);
  // Writing fails as a whole instead of returning text with a replaced path. The expected error
  // carries no line or column, as there is no input text to point into.
  ASSERT_FALSE(text);
  // The refusal names the path, shown with U+FFFD for the byte that is not UTF-8.
  EXPECT_EQ(format_json_error(text.error()),
            "path contains invalid UTF-8 characters: packages/\uFFFD.csv");
}

// Each row changes the written sample and names the message and the place where reading must
// stop: just after the first occurrence of `stop_after` (searched from `anchor`).
TEST(ManifestJson, MutatedManifestsFailWithTheirTextAndPosition) {
  const std::string good = written(sample_manifest());
  // One altered manifest and its outcome. With an empty message the text must read and be written
  // back as the unchanged sample; otherwise the message and the stopping place must both match.
  struct Row {
    std::string name;
    std::function<std::string(const std::string&)> mutate;
    std::string message;  // empty: reads
    // Where the search for stop_after begins; empty means the start of the text. It is needed for
    // endings such as "\n  }", which close many objects.
    std::string anchor;
    std::string stop_after;
  };
  // The strings are captured by value because the returned function is stored in the table and
  // called long after the arguments are gone.
  auto swap = [](std::string from, std::string to) {
    return [from, to](const std::string& t) { return replace_first(t, from, to); };
  };
  // A wrong value stops the reader just after that value, a missing field or wrong length just
  // after the closing bracket. Limits are tested one step past: 4294967296 for u32, 2147483648 for
  // i32. For nesting, the document's own brace is level 1, so the 127th added bracket is level 128
  // and is refused. For the rotation, 1.00000000000002 squared exceeds 1 by about 3.997e-14, more
  // than the 1.0e-14 allowed.
  const std::vector<Row> rows = {
      {"duplicate tool",
       swap("\n  \"export\": {", "\n  \"tool\": 1,\n  \"export\": {"),
       "duplicate field `tool`",
       "\"tool\": 1",
       "\"tool\""},
      {"missing field at the closing brace",
       swap("    \"git_commit\": \"abc123\",\n", ""),
       "missing field `git_commit`",
       "\"run\": {",
       "\n  }"},
      {"run stamp as an array",
       [](const std::string& t) {
         // Replaces the whole run object with an array of its four values in the order the writer
         // gives them. The 6 added to b steps over the newline, four spaces and closing brace, so
         // the rest of the text follows the new bracket directly.
         const auto a = t.find("\"run\": {");
         const auto b = t.find("\n    }", a) + 6;
         return t.substr(0, a) + "\"run\": [\"0.1.0\", \"2026-12-12T14:00:00Z\", " +
                "\"kestry prep '/data/my export' --out /data/pkg\", \"" + std::string(64, 'a') +
                "\"]" + t.substr(b);
       },
       "",
       "",
       ""},
      {"length as an array",
       swap("\"geoid_separation\": {\n      \"value\": -105.25,\n      \"unit\": "
            "\"UsSurveyFoot\"\n    }",
            "\"geoid_separation\": [-105.25, \"UsSurveyFoot\"]"),
       "",
       "",
       ""},
      {"carrier record as a short array",
       swap("{\n      \"carrier\": \"package root\",\n      \"files\": [],\n      \"mask_cut\": "
            "null,"
            "\n      \"runbook_frame\": null,\n      \"evidence_status\": \"MEASURED\",\n      "
            "\"notes\": []\n    }",
            "[\"package root\", [], null, null]"),
       "invalid length 4, expected struct CarrierRecord with 6 elements",
       "[\"package root\"",
       "null]"},
      {"unit as its one-key object",
       swap("\"value\": \"UsSurveyFoot\"", "\"value\": {\"UsSurveyFoot\": null}"),
       "",
       "",
       ""},
      {"unit in lower case",
       swap("\"value\": \"UsSurveyFoot\"", "\"value\": \"metre\""),
       "unknown variant `metre`, expected `Metre` or `UsSurveyFoot`",
       "",
       "\"value\": \"metre\""},
      {"status in lower case",
       swap("\"status\": \"Warn\"", "\"status\": \"pass\""),
       "unknown variant `pass`, expected one of `Pass`, `Warn`, `Trip`",
       "",
       "\"pass\""},
      {"guard number",
       swap("\"id\": \"G7AttitudeLock\"", "\"id\": 6"),
       "expected value",
       "",
       "\"id\": 6"},
      {"guard display text",
       swap("\"id\": \"G7AttitudeLock\"", "\"id\": \"G7\""),
       "unknown variant `G7`, expected one of `G1NullIsland`, `G2CrsIdentification`, "
       "`G3GridGeodesicPpm`, `G4ArcLengthRatio`, `G5CameraCentreRebuild`, "
       "`G6PoslEulerConvention`, `G7AttitudeLock`, `G8GeodeticColumnMeaning`, "
       "`G9BasenameCollision`, `G10LasColourDepth`, `G11Timing`, `G12RunIdentity`, "
       "`G13GeoreferencingAnchor`, `G14DatumProvenance`",
       "",
       "\"id\": \"G7\""},
      {"width out of range",
       swap("\"width\": 3000", "\"width\": -1"),
       "invalid value: integer `-1`, expected u32",
       "",
       "\"width\": -1"},
      {"width as a float",
       swap("\"width\": 3000", "\"width\": 3e3"),
       "invalid type: floating point `3000.0`, expected u32",
       "",
       "\"width\": 3e3"},
      {"epsg beyond 32 bits",
       swap("\"epsg\": 2230", "\"epsg\": 4294967296"),
       "invalid value: integer `4294967296`, expected u32",
       "",
       "4294967296"},
      {"distortion type beyond 32 bits",
       swap("\"distortion_type\": 3", "\"distortion_type\": 2147483648"),
       "invalid value: integer `2147483648`, expected i32",
       "",
       "2147483648"},
      {"count with a fraction",
       swap("\"n_fixes\": 120", "\"n_fixes\": 12.5"),
       "invalid type: floating point `12.5`, expected usize",
       "",
       "\"n_fixes\": 12.5"},
      {"negative mask count",
       swap("\"inside_cut_px\": 7000000", "\"inside_cut_px\": -3"),
       "invalid value: integer `-3`, expected u64",
       "",
       "\"inside_cut_px\": -3"},
      {"rotation not orthonormal",
       swap("\"cam_imu_rotation\": [\n          1.0,",
            "\"cam_imu_rotation\": [\n          1.00000000000002,"),
       "matrix is not orthonormal: |M^T M - I|max = 3.997e-14 exceeds 1.0e-14",
       "1.00000000000002",
       "\n        ]"},
      {"byte-order mark",
       [](const std::string& t) { return "\xEF\xBB\xBF" + t; },
       "expected value",
       "",
       "\xEF"},
      {"nesting of 128",
       swap("\"verification\": {", "\"verification\": " + std::string(127, '[') + "{"),
       "recursion limit exceeded",
       "\"verification\": ",
       "\"verification\": " + std::string(127, '[')},
      {"trailing text",
       [](const std::string& t) { return t + "\n}"; },
       "trailing characters",
       "",
       "\n}\n}"},
      {"trailing line end", [](const std::string& t) { return t + "\n"; }, "", "", ""},
      {"required number written as null",
       swap("\"geoid_separation_sd_m\": 0.0021,\n    \"datum\"",
            "\"geoid_separation_sd_m\": null,\n    \"datum\""),
       "invalid type: null, expected f64",
       "\"height\"",
       "\"geoid_separation_sd_m\": null"},
      {"georeference as a number",
       swap("\"georeference\": {", "\"georeference\": 5, \"x\": {"),
       "invalid type: integer `5`, expected struct Georeference",
       "",
       "\"georeference\": 5"},
      {"carrying projection as a plain string",
       [](const std::string& t) {
         // Cuts the projection's whole object away and puts its bare name there. What remains
         // begins with the newline before the brace that encloses the projection, and that brace,
         // not the string, is where the error is expected.
         const auto a = t.find("\"projection\": {");
         const auto b = t.find("\n    },\n    \"identification\"");
         return t.substr(0, a) + "\"projection\": \"TransverseMercator\"" + t.substr(b);
       },
       "invalid type: unit variant, expected newtype variant",
       "\"TransverseMercator\"",
       "\n    }"},
      {"projection with a second key",
       swap("\"projection\": {\n        \"Lcc2sp\": {",
            "\"projection\": {\n        \"LocalFrame\": null, \"Lcc2sp\": {"),
       "expected value",
       "",
       "\"LocalFrame\": null"},
      {"frame pair of one",
       swap(",\n        \"" + std::string(64, 'b') + "\"", ""),
       "invalid length 1, expected a tuple of size 2",
       "a.PosC\"",
       "\n      ]"},
      {"collisions of three",
       swap("      2,\n      18446744073709551615\n", "      2\n"),
       "invalid length 3, expected an array of length 4",
       "\"collisions_by_class\"",
       "\n    ]"},
      {"unknown keys at every level",
       swap("\"name\": \"C1_0001.jpg\",",
            "\"name\": \"C1_0001.jpg\", \"comment\": {\"a\": [1, {\"b\": null}]},"),
       "",
       "",
       ""},
      {"empty document",
       [](const std::string&) { return std::string(); },
       "EOF while parsing a value",
       "",
       ""},
  };
  for (const auto& row : rows) {
    // Names the row in a failure message. The ASSERT checks below leave the whole test, so rows
    // after a failed one do not run.
    SCOPED_TRACE(row.name);
    const std::string text = row.mutate(good);
    auto result = read_manifest_json(text);
    if (row.message.empty()) {
      ASSERT_TRUE(result) << format_json_error(result.error());
      // Comparing with the unchanged sample shows that array forms and the one-key unit mean the
      // same as the usual form, and that unknown keys are dropped instead of being written back.
      EXPECT_EQ(written(*result), good);
      continue;
    }
    ASSERT_FALSE(result);
    // A missing anchor or stop text is caught by the ASSERT checks, since an offset computed from
    // npos would give a meaningless position.
    const auto from = row.anchor.empty() ? 0 : text.find(row.anchor);
    ASSERT_NE(from, std::string::npos);
    const auto at = text.find(row.stop_after, from);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(format_json_error(result.error()),
              row.message + " at " + position_at(text, at + row.stop_after.size()));
  }
}

TEST(ManifestJson, ArrayFormOfTheWholeDocument) {
  const Manifest m = sample_manifest();
  const std::string text = written(m);
  auto value = parse_json(text);
  ASSERT_TRUE(value);
  JsonValue::Array values;
  // The members' values are gathered in the order they were written and the keys dropped, so the
  // reader has to assign them by position.
  for (const auto& [key, v] : *value->as_object()) values.push_back(v);
  // The writer gets the manifest's own number form, so that numbers in the array are spelled as in
  // the object.
  JsonWriter w(format_manifest_json_number);
  w.value(JsonValue(values));
  auto back = read_manifest_json(w.text());
  ASSERT_TRUE(back) << format_json_error(back.error());
  EXPECT_EQ(written(*back), text);

  // The sample writes 15 top-level values, as the four after the warnings are unset, and the full
  // array reads without those four. One value less leaves 14, which lacks the warnings, and the
  // message counts against all 19.
  values.pop_back();
  JsonWriter short_form(format_manifest_json_number);
  short_form.value(JsonValue(values));
  auto refused = read_manifest_json(short_form.text());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "invalid length 14, expected struct Manifest with 19 elements");
  EXPECT_EQ(refused.error().column, 1u);  // just after the closing bracket, alone on its line
}

TEST(ManifestJson, AbsentOptionalAndDefaultedKeys) {
  Manifest m = sample_manifest();
  // These four are written as null when unset, so the loop below can delete their whole lines and
  // turn a null into a missing key.
  m.georeference.reset();
  m.masks.reset();
  m.images.reset();
  m.verification.reset();
  std::string text = written(m);
  for (const std::string key : {"georeference", "masks", "images", "verification"}) {
    text = replace_first(text, "\n  \"" + key + "\": null,", "");
  }
  // A missing count falls back to 0, although the sample had 3 and its reasons are still listed.
  text = replace_first(text, "    \"disabled\": 3,\n", "");
  // Renaming a key does two things at once: the known key is now missing and the new name is one
  // the reader has to skip.
  text = replace_first(text, "\"las_wkt_claimed\": null", "\"las_wkt_claimed_x\": null");
  auto back = read_manifest_json(text);
  ASSERT_TRUE(back) << format_json_error(back.error());
  EXPECT_FALSE(back->georeference || back->masks || back->images || back->verification);
  EXPECT_EQ(back->frames.disabled, 0u);
  EXPECT_FALSE(back->unit.las_wkt_claimed);

  // With both the first and the last required key gone, the error must name the tool, which shows
  // that missing fields are reported in the order of the sections and not from the end.
  const std::string missing_both =
      replace_first(replace_first(written(m), "\"tool\": {", "\"tool_x\": {"),
                    "\"warnings\": [",
                    "\"warnings_x\": [");
  auto refused = read_manifest_json(missing_both);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "missing field `tool`");
}

}  // namespace
}  // namespace kestry
