/*
 * Compares whole pages with the stored goldens, and checks single sentences, table cells and
 * classes that have to follow the figures. The finer tests take a case from report_html_cases.h,
 * mostly change some fields, build the page and search it for exact markup, so rewording the page
 * can break them too. The two escaping helpers are also tested alone, because the page depends on
 * escaping first and replacing non-ASCII characters after that.
 */
#include "verify/report_html.h"

#include "base/test_support.h"
#include "project/generated_export.h"
#include "verify/report_html_cases.h"

#include <limits>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using report_testing::ReportCase;

bool has(const std::string& page, std::string_view part) {
  return page.find(part) != std::string::npos;
}

TEST(ReportHtml, EqualsItsGoldens) {
  for (const ReportCase& c : {report_testing::passing_case(),
                              report_testing::failing_case(),
                              report_testing::nothing_case(),
                              report_testing::trip_case()}) {
    SCOPED_TRACE(c.name);
    const std::string golden =
        testing::read_bytes(std::filesystem::path(KESTRY_SOURCE_DIR) / "src/verify/testdata" /
                            ("report_" + c.name + ".html"));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(write_verify_report_html(c.report, c.manifest, c.roundtrip), golden);
  }
}

// A tripped guard is the verdict, as it is the run's: the first Trip is named, with its own
// text and what to do, whether the run wrote its files or stopped before them.
TEST(ReportHtml, ATripIsTheVerdictWithWhatToDo) {
  ReportCase c = report_testing::trip_case();
  // Builds the page anew at each call and holds c by reference, so a later change to c shows in
  // the next check.
  const auto page = [&] { return write_verify_report_html(c.report, c.manifest, c.roundtrip); };
  EXPECT_TRUE(has(page(),
                  "<h2>Verdict</h2>\n<p class=\"trip\">GUARD TRIPPED - G5 (camera-centre "
                  "rebuild) tripped, so this run wrote nothing but the manifest and this "
                  "report.</p>\n<p>G5 (camera-centre rebuild): Camera1 3443.900 mm median; the "
                  "camera centres sit a constant distance &lt;3.4 m&gt; &amp; more</p>\n"
                  "<p><strong>What to do:</strong> Export the capture again from CoPre2"));
  // The report also lists a failure, yet the trip takes the place of the plain FAIL sentence.
  EXPECT_FALSE(has(page(), "FAIL - see the failures below."));
  EXPECT_FALSE(has(page(), "G13 (georeferencing anchor) tripped"));

  // G1 into an empty folder lets the run write its package, then trips.
  c = report_testing::passing_case();
  // The list now holds G1 twice, first as Pass and last as Trip, so the verdict has to go by the
  // status and not by the first row of that guard.
  c.report.guards.push_back(
      {Guard::G1NullIsland, GuardStatus::Trip, 0.0, 1.0, "deg", "the photos sit at 0, 0"});
  c.report.failures.push_back("G1 (null island): the photos sit at 0, 0");
  EXPECT_TRUE(has(page(),
                  "<p class=\"trip\">GUARD TRIPPED - G1 (null island) tripped after this run "
                  "wrote its files.</p>\n<p>G1 (null island): the photos sit at 0, 0</p>\n"
                  "<p><strong>What to do:</strong> Enter the base station&#39;s known coordinates"));
}

TEST(ReportHtml, OutsideTextIsEscapedAndAscii) {
  const ReportCase c = report_testing::failing_case();
  const std::string page = write_verify_report_html(c.report, c.manifest, c.roundtrip);
  EXPECT_FALSE(has(page, "<script>"));
  EXPECT_TRUE(has(page,
                  "<li class=\"trip\">&lt;script&gt;alert(&quot;injected&quot;)&lt;/script&gt; "
                  "&amp; &lt;b&gt;bold&lt;/b&gt;</li>"));
  EXPECT_TRUE(
      has(page, "<li class=\"warn\">&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; more"));
  // U+2014 and U+1F4F7 as character references; the page holds ASCII only.
  EXPECT_TRUE(has(page, "second &#8212; warning &#128247;</li>"));
  EXPECT_TRUE(has(page, "re-read from /data/Baustelle S&#252;d.</p>"));
  for (char ch : page) ASSERT_LT(static_cast<unsigned char>(ch), 0x80u);
}

TEST(EscapeHtmlText, TheFiveCharactersOnly) {
  EXPECT_EQ(escape_html_text("a<b>&\"c\"'d'"), "a&lt;b&gt;&amp;&quot;c&quot;&#39;d&#39;");
  // Non-ASCII bytes pass through untouched; turning them into references is left to
  // ascii_character_references.
  EXPECT_EQ(escape_html_text("plain text, S\xC3\xBC"
                             "d"),
            "plain text, S\xC3\xBC"
            "d");
}

TEST(AsciiCharacterReferences, CodePointsAndDamagedBytes) {
  EXPECT_EQ(ascii_character_references("S\xC3\xBC"
                                       "d \xE2\x86\x92 \xF0\x9F\x93\xB7"),
            "S&#252;d &#8594; &#128247;");
  // The byte FF occurs in no UTF-8 sequence. It costs one replacement character, 65533, and
  // reading goes on at the next byte, so the space and the word after it survive.
  EXPECT_EQ(ascii_character_references("bad \xFF byte"), "bad &#65533; byte");
  // An ampersand is left alone here, since the text has been escaped before. In the other order,
  // escaping would turn the ampersand of a new character reference into an entity and the reader
  // would see the digits.
  EXPECT_EQ(ascii_character_references("&amp; stays"), "&amp; stays");
}

TEST(ReportHtml, VerdictGuardCellsAndSentencesFollowTheFigures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The changes to c add up down the test, so a check depends on the steps above it and cannot be
  // moved freely.
  ReportCase c = report_testing::passing_case();
  const auto page = [&] { return write_verify_report_html(c.report, c.manifest, c.roundtrip); };
  EXPECT_TRUE(has(page(), "<p class=\"pass\">PASS - every emitted file"));
  EXPECT_TRUE(has(page(), "<td class=\"pass\">PASS</td><td>n/a</td><td>not applicable</td>"));
  EXPECT_TRUE(has(page(), "<td>4321.5 km</td><td>1000.0 km</td>"));
  EXPECT_TRUE(has(page(), "is 255: 8-bit stored in 16-bit fields"));
  EXPECT_TRUE(has(page(), " 2 images wanted a hard link and got a copy"));
  EXPECT_TRUE(has(page(),
                  "peak +0.00/+1.00/-0.50 deg in yaw/pitch/roll, correlation 0.863 "
                  "against 0.194 at +/-8 deg and -0.012 for a shuffled-colour null; 8 of "
                  "8 frames locked with a 4 px z-buffer."));

  // A NaN worst position fails the verdict with no failure listed.
  c.report.worst_position_m = nan;
  // The NaN alone turns the verdict here. It compares false with any threshold, so a plain test
  // for worst > limit would let it pass.
  EXPECT_TRUE(has(page(), "<p class=\"trip\">FAIL - see the failures below."));
  EXPECT_FALSE(has(page(), "<h2>Failures</h2>"));

  // Plurals, the image sentences, the colour sentence, the lock that did not run.
  c.manifest.images->images.resize(1);
  c.manifest.images->fell_back = 1;
  c.manifest.images->tagged = false;
  c.report.las->rgb_maximum = 256;
  c.report.photometric_lock.reset();
  EXPECT_TRUE(has(page(), ": 1 image delivered, 1 as hard links"));
  EXPECT_TRUE(has(page(), " 1 image wanted a hard link"));
  EXPECT_TRUE(has(page(), "<strong>These images carry no EXIF and no XMP</strong>"));
  EXPECT_TRUE(has(page(), "is 256: genuinely 16-bit (G10)."));
  EXPECT_TRUE(has(page(), "Photometric attitude lock (G7): did not run on this package.</li>"));
  c.manifest.images->images.clear();
  c.manifest.images->fell_back = 0;
  // Zero takes the plural; the singular checked above is for exactly 1.
  EXPECT_TRUE(has(page(), ": 0 images delivered, 1 as hard links and 1 as copies.</p>"));
  c.manifest.images->in_place = true;
  c.manifest.images->export_files_rewritten = 7;
  // The 7 is set just above and the 1 is already_tagged from passing_case. The apostrophe stays
  // plain because this sentence is the page's own text, while outside text gets it as an entity.
  EXPECT_TRUE(has(page(),
                  " <strong>The export's own JPEGs now carry EXIF and XMP.</strong> 7 of "
                  "them were rewritten by this run and 1 already carried Kestry tags."));
  c.report.las->rgb_maximum.reset();
  EXPECT_FALSE(has(page(), "RGB maximum"));
  // Dropping the masks has to clear more than their section: the folder name and the annuli
  // wording must not turn up elsewhere on the page.
  c.manifest.masks.reset();
  EXPECT_FALSE(has(page(), "<h2>Masks</h2>"));
  EXPECT_FALSE(has(page(), "masks/ground/"));
  EXPECT_FALSE(has(page(), "per-frame usable-radius annuli"));
}

}  // namespace
}  // namespace kestry
