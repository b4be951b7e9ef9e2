/*
 * Pins down which names count as LiDAR files, and what the digest check reports for matching,
 * changed and unlisted photos and for a missing list or folder. The tests build their folders on
 * disk and compare whole failure texts, so a change of wording or order in the check shows up
 * here. The photos are three-byte texts, which is enough because the digest is taken over the
 * whole file, whatever it holds.
 */
#include "verify/package_readback.h"

#include "base/test_support.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::TestFolder;

// SHA-256 of "abc" (FIPS 180-4, appendix B.1); that of "abd" is from sha256sum.
constexpr const char* ABC_DIGEST =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Calls the finder on one listing until it gives none, which shows that a call resumes after the
// last match. The names are sorted because a directory iterator promises no order.
std::vector<std::string> all_names(const std::filesystem::path& folder, bool laz_too) {
  std::filesystem::directory_iterator listing(folder);
  std::vector<std::string> names;
  while (auto next = laz_too ? find_las_or_laz(listing) : find_las(listing)) {
    names.push_back(next->filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FindLas, ExtensionInAnyCaseEveryMatchInTurn) {
  TestFolder dir;
  // ".las" has only its leading dot and "d.las.bak" ends in another extension, so neither is
  // found; "a.LAZ" drops out when only las is asked for.
  for (const char* name : {"b.las", "a.LAZ", ".las", "c.txt", "d.las.bak", "e.Las"}) {
    dir.write(name, "x");
  }
  EXPECT_EQ(all_names(dir.path(), true), (std::vector<std::string>{"a.LAZ", "b.las", "e.Las"}));
  EXPECT_EQ(all_names(dir.path(), false), (std::vector<std::string>{"b.las", "e.Las"}));
}

TEST(CheckSha256Sums, EveryImageAgainstItsPublishedDigest) {
  TestFolder dir;
  std::string upper = ABC_DIGEST;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  dir.write("images/C1_a.jpg", "abc");
  dir.write("images/C1_b.JPG", "abd");
  dir.write("images/C1_c.jpg", "abc");
  dir.write("images/notes.txt", "not an image");
  // Line by line: the first matches in spite of its upper case and '*'; the second ends in CRLF
  // and gives the digest of "abc" for a file that holds "abd"; the third has a first token of 63
  // bytes and is skipped; the fourth names no file; gone.jpg has no photo and raises nothing.
  dir.write("images/SHA256SUMS.txt",
            upper + "  *C1_a.jpg\n" + std::string(ABC_DIGEST) + "  C1_b.JPG\r\n" +
                std::string(63, 'a') + "  C1_c.jpg\n" + std::string(ABC_DIGEST) + "\n" +
                std::string(ABC_DIGEST) + "  gone.jpg\n");
  auto check = check_sha256sums(dir / "images");
  ASSERT_TRUE(check);
  EXPECT_EQ(check->carrier, "images/SHA256SUMS.txt");
  EXPECT_EQ(check->files, std::vector<std::filesystem::path>{dir / "images"});
  // C1_a.jpg and C1_b.JPG; C1_c.jpg has no published digest, so it is not read or counted.
  EXPECT_EQ(check->records_checked, 2u);
  EXPECT_EQ(check->failures,
            (std::vector<std::string>{
                fmt::format("C1_b.JPG: SHA256SUMS.txt publishes {} where the file hashes to "
                            "{}: the photo has been changed since the run wrote it (its tags "
                            "edited, the file saved again, or damaged in a copy), so it is not "
                            "the photo this package vouches for. Copy the package again from "
                            "where the run wrote it",
                            ABC_DIGEST,
                            "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9"),
                "C1_c.jpg: SHA256SUMS.txt does not publish this image"}));
}

TEST(CheckSha256Sums, NothingPublishedOrNoFolder) {
  const std::string missing =
      "the export is not reachable and images/SHA256SUMS.txt is missing, so neither byte "
      "identity with the device's own bitstream nor integrity since the package was written can "
      "be checked on this run";
  const struct {
    const char* what;
    const char* sums;  // nullptr: no file
    std::vector<std::string> failures;
  } cases[] = {
      {"no SHA256SUMS.txt", nullptr, {missing}},
      {"comments and blank lines only", "# nothing\n\n   \n", {missing}},
  };
  // The photo is there in both cases and yet none is counted: an empty list ends the check before
  // the folder is listed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder dir;
    dir.write("images/C1_a.jpg", "abc");
    if (c.sums) dir.write("images/SHA256SUMS.txt", c.sums);
    auto check = check_sha256sums(dir / "images");
    ASSERT_TRUE(check);
    EXPECT_EQ(check->failures, c.failures);
    EXPECT_EQ(check->records_checked, 0u);
  }
  // Without an images folder the check comes back empty, not with the failure about the missing
  // list.
  TestFolder dir;
  auto none = check_sha256sums(dir / "images");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->failures.empty());
  EXPECT_EQ(none->records_checked, 0u);
}

TEST(CheckSha256Sums, KeepsTwentyFourFailuresAndCountsTheRest) {
  TestFolder dir;
  // One published name keeps the list from being empty, which would give a single failure instead
  // of one for each photo.
  dir.write("images/SHA256SUMS.txt", std::string(ABC_DIGEST) + "  other.jpg\n");
  // Padded to two digits so that the names sort in the order of their numbers, which the indices
  // below rely on.
  for (int i = 0; i < 30; ++i) dir.write(fmt::format("images/C1_{:02}.jpg", i), "abc");
  auto check = check_sha256sums(dir / "images");
  ASSERT_TRUE(check);
  // 24 kept texts and one line for the other 30 - 24 = 6.
  ASSERT_EQ(check->failures.size(), 25u);
  EXPECT_EQ(check->failures[0], "C1_00.jpg: SHA256SUMS.txt does not publish this image");
  EXPECT_EQ(check->failures[23], "C1_23.jpg: SHA256SUMS.txt does not publish this image");
  EXPECT_EQ(check->failures[24], "... and 6 more of the same");
}

}  // namespace
}  // namespace kestry
