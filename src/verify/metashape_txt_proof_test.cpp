/*
 * Runs check_metashape_txt on rows held against a truth of two frames: the first test compares the
 * two flags and the row count, the second the text that names the first failure. Cases start from
 * the same two correct rows and alter the rows, the CSV files or both, so a wrong result points at
 * that change. Rows go in through metashape_rows of the truth, CSVs through a folder made fresh
 * for each case.
 */
#include "verify/metashape_txt_proof.h"

#include "base/test_support.h"
#include "verify/test_truth.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

using verify_testing::expected_frames;
using verify_testing::TruthFrame;
using Row = std::array<std::string, 7>;

// Two frames: C1 0001 (Omega -0.5 derives 179.5) and C2 0002 (Omega 0 derives -180).
ExpectedFrames proof_truth() {
  return expected_frames({
      TruthFrame{CameraId::Camera1, "0001"},
      TruthFrame{CameraId::Camera2, "0002", "501.5", "201.75", "11", "-1.25", "0", "12.5"},
  });
}

// Index 0 is the file name, 1 to 3 are X, Y and Z, and 4 to 6 are Omega, Phi and Kappa, the order
// HEADER gives the CSV columns.
const Row ROW1 = {"0001.jpg", "500.125", "200.5", "10.25", "179.5", "-3.5", "0.000000"};
// Against the second frame's truth, Phi -1.25 and Kappa 12.5 change sign, and Z 11 is written
// 11.000: a different spelling of the same number still proves.
const Row ROW2 = {"0002.jpg", "501.5", "201.75", "11.000", "-180", "1.25", "-12.5"};

// row[0] is left out on purpose: the CSV's first field is passed as `name` because it differs from
// the row's own name (C1_0001.jpg against 0001.jpg).
std::string csv_line(const std::string& name, const Row& row, std::string_view end = "\n") {
  return name + "," + row[1] + "," + row[2] + "," + row[3] + "," + row[4] + "," + row[5] + "," +
         row[6] + std::string(end);
}

const std::string HEADER = "n,x,y,z,omega,phi,kappa\n";

TEST(MetashapeTxtProof, FlagsAndRows) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    std::string c1_csv;  // empty: no file
    std::string c2_csv;
    MetashapeTxtProof want;
  };
  const std::string c1 = HEADER + csv_line("C1_0001.jpg", ROW1);
  const std::string c2 = HEADER + csv_line("C2_0002.jpg", ROW2);
  // 180 and -180 are the same angle, yet this row must fail. Its case writes the wrong text into
  // the CSV too, so text_identical stays true while bit_equal clears: neither flag may follow from
  // the other.
  Row wrong_omega = ROW2;
  wrong_omega[4] = "180";
  Row stray = ROW1;
  stray[0] = "0009.jpg";
  // `want` lists bit_equal, text_identical and rows_checked; its mismatch stays empty and is not
  // compared here. With no rows bit_equal keeps its true, but text_identical needs at least one
  // carried row.
  const Case cases[] = {
      {"no rows: nothing read", {}, c1, c2, {true, false, 0}},
      {"every row proved and carried", {ROW1, ROW2}, c1, c2, {true, true, 2}},
      {"no cameras CSVs", {ROW1, ROW2}, "", "", {true, false, 2}},
      {"CRLF lines",
       {ROW1, ROW2},
       "n,x,y,z,omega,phi,kappa\r\n" + csv_line("C1_0001.jpg", ROW1, "\r\n"),
       c2,
       {true, true, 2}},
      {"rows in the other order pair by position", {ROW2, ROW1}, c1, c2, {false, false, 2}},
      {"Omega 0 must derive -180",
       {ROW1, wrong_omega},
       c1,
       HEADER + csv_line("C2_0002.jpg", wrong_omega),
       {false, true, 2}},
      {"a row naming no frame is not counted", {ROW1, ROW2, stray}, c1, c2, {false, true, 2}},
      {"a field with a leading blank",
       {ROW1, ROW2},
       HEADER + "C1_0001.jpg, 500.125,200.5,10.25,179.5,-3.5,0.000000\n",
       c2,
       {true, false, 2}},
      {"a six-field line is never indexed",
       {ROW1, ROW2},
       HEADER + "C1_0001.jpg,500.125,200.5,10.25,179.5,-3.5\n",
       c2,
       {true, false, 2}},
      {"the C2 file wins a shared first field",
       {ROW1, ROW2},
       c1,
       c2 + csv_line("C1_0001.jpg", ROW2),
       {true, false, 2}},
      {"a CSV that is not UTF-8 adds nothing", {ROW1, ROW2}, c1 + "\xFF\n", c2, {true, false, 2}},
      {"found by the bare Name",
       {ROW1, ROW2},
       HEADER + csv_line("0001", ROW1),
       c2,
       {true, true, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestFolder folder("metashape-txt");
    if (!c.c1_csv.empty()) folder.write("packages/metashape/cameras_C1.csv", c.c1_csv);
    if (!c.c2_csv.empty()) folder.write("packages/metashape/cameras_C2.csv", c.c2_csv);
    ExpectedFrames e = proof_truth();
    e.metashape_rows = c.rows;
    const MetashapeTxtProof proof = check_metashape_txt(e, folder.path());
    EXPECT_EQ(proof.bit_equal, c.want.bit_equal);
    EXPECT_EQ(proof.text_identical, c.want.text_identical);
    EXPECT_EQ(proof.rows_checked, c.want.rows_checked);
  }
}

// No CSV is written in these cases, so a failure can come only from the rows and the truth.
TEST(MetashapeTxtProof, AFailedProofSaysWhichRowAndField) {
  Row one_digit = ROW2;
  one_digit[6] = "-12.6";
  Row stray = ROW1;
  stray[0] = "0009.jpg";
  const struct {
    const char* what;
    std::vector<Row> rows;
    std::string mismatch;
  } cases[] = {
      {"proved", {ROW1, ROW2}, ""},
      {"one digit of Kappa",
       {ROW1, one_digit},
       "row 2 (\"0002.jpg\"): Kappa \"-12.6\" is not -12.5, the value its .PosC row derives"},
      {"the first of two bad rows",
       {ROW2, ROW1},
       "row 1 (\"0002.jpg\"): X \"501.5\" is not 500.125, the value its .PosC row derives"},
      {"a row naming no frame",
       {ROW1, ROW2, stray},
       "row 3 names \"0009.jpg\", which is no frame of the .PosC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestFolder folder("metashape-txt-where");
    ExpectedFrames e = proof_truth();
    e.metashape_rows = c.rows;
    const MetashapeTxtProof proof = check_metashape_txt(e, folder.path());
    // An empty expected text stands for a proved case, which ties the flag to the text: one is
    // clear exactly when the other is filled.
    EXPECT_EQ(proof.bit_equal, c.mismatch.empty());
    EXPECT_EQ(proof.mismatch, c.mismatch);
  }
}

}  // namespace
}  // namespace kestry
