#include "project/input_digest.h"

#include "base/sha256.h"
#include "project/test_folder.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::TestFolder;

TEST(InputDigest, RecordsOnceAndKeepsTheFirstDigest) {
  TestFolder dir;
  const auto file = dir.write("a.PosC", "abc");
  FilesRead files;
  ASSERT_TRUE(record_input_file(files, file).has_value());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.at(file), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  dir.write("a.PosC", "changed");
  ASSERT_TRUE(record_input_file(files, file).has_value());
  EXPECT_EQ(files.at(file), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A doubled separator names the same key.
  ASSERT_TRUE(record_input_file(files, dir.path().string() + "//a.PosC").has_value());
  EXPECT_EQ(files.size(), 1u);

  const auto empty = dir.write("empty.txt", "");
  ASSERT_TRUE(record_input_file(files, empty).has_value());
  EXPECT_EQ(files.at(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  auto missing = record_input_file(files, dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(format_tool_error(missing.error()),
            (dir.path() / "missing").string() + ": No such file or directory (os error 2)");
}

TEST(InputDigest, KeyOrderIsByComponentBytes) {
  FilesRead files{{"e/Camera2/x", "2"}, {"e/Camera1/z", "1"}, {"e/B", "b"}, {"e/a", "a"}};
  std::string order;
  for (const auto& [path, hex] : files) order += hex;
  EXPECT_EQ(order, "b12a");  // "B" < "Camera1" < "Camera2" < "a"
}

TEST(InputDigest, DigestSkipsPhotos) {
  const std::string h1(64, '1');
  const std::string h2(64, '2');
  FilesRead files{{"e/IMG_0001.JPG", std::string(64, 'f')},
                  {"e/a.jpeg", std::string(64, 'e')},
                  {"e/b.PosC", h1},
                  {"e/c.txt", h2},
                  {"e/.jpg", std::string(64, '3')}};
  const std::string stream =
      "e/.jpg\t" + std::string(64, '3') + "\ne/b.PosC\t" + h1 + "\ne/c.txt\t" + h2 + "\n";
  EXPECT_EQ(compute_input_digest(files), sha256_hex(stream));
  EXPECT_EQ(compute_input_digest({}), sha256_hex(std::string_view()));
  EXPECT_EQ(compute_input_digest({{"x.JPG", h1}}), sha256_hex(std::string_view()));
  FilesRead changed = files;
  changed["e/IMG_0001.JPG"] = std::string(64, '0');
  EXPECT_EQ(compute_input_digest(changed), compute_input_digest(files));
  changed["e/c.txt"] = std::string(64, '0');
  EXPECT_NE(compute_input_digest(changed), compute_input_digest(files));
}

}  // namespace
}  // namespace kestry
