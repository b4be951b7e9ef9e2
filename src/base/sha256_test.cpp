#include "base/sha256.h"

#include "base/platform.h"
#include "base/test_support.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

struct Vector {
  std::string message;
  const char* hex;
};

// FIPS 180-4 examples, as published with the standard's test vectors.
std::vector<Vector> nist_vectors() {
  return {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

TEST(Sha256, NistVectors) {
  for (const Vector& v : nist_vectors()) {
    SCOPED_TRACE(v.message.substr(0, 60));
    EXPECT_EQ(sha256_hex(v.message), v.hex);
    const std::vector<std::uint8_t> bytes(v.message.begin(), v.message.end());
    EXPECT_EQ(sha256_hex(bytes), v.hex);
  }
}

TEST(Sha256, StreamingInPiecesEqualsOnePass) {
  const std::string million(1000000, 'a');
  Sha256 hasher;
  // Uneven pieces that cross the 64-byte block boundary at every offset.
  std::size_t at = 0;
  for (std::size_t piece = 1; at < million.size(); piece = piece % 131 + 1) {
    const std::size_t n = std::min(piece, million.size() - at);
    hasher.update(std::string_view(million).substr(at, n));
    at += n;
  }
  EXPECT_EQ(digest_hex(hasher.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // After finish the hasher starts a new message.
  hasher.update("abc");
  EXPECT_EQ(digest_hex(hasher.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, APairHashesEachMessageAsAlone) {
  // The NIST messages paired with each other, then every pair of lengths around the block and
  // padding boundaries (55, 56, 64), with messages both shorter and longer than their partner.
  const std::vector<Vector> vectors = nist_vectors();
  for (const Vector& a : vectors) {
    for (const Vector& b : vectors) {
      const auto pair = sha256_pair(
          std::span(reinterpret_cast<const std::uint8_t*>(a.message.data()), a.message.size()),
          std::span(reinterpret_cast<const std::uint8_t*>(b.message.data()), b.message.size()));
      EXPECT_EQ(digest_hex(pair[0]), a.hex);
      EXPECT_EQ(digest_hex(pair[1]), b.hex);
    }
  }
  std::vector<std::uint8_t> bytes(80000);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  }
  const std::span<const std::uint8_t> all(bytes);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (const std::size_t n : {1000, 4095, 4096, 65536, 65601, 70000}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    for (const std::size_t m :
         {std::size_t{0}, std::size_t{55}, std::size_t{64}, n, n + 1, 600 - n % 600}) {
      SCOPED_TRACE(std::to_string(n) + " with " + std::to_string(m));
      // Different bytes for the two, each starting at its own offset.
      const auto first = all.subspan(0, n);
      const auto second = all.subspan(bytes.size() - m, m);
      const auto pair = sha256_pair(first, second);
      ASSERT_EQ(pair[0], sha256(first));
      ASSERT_EQ(pair[1], sha256(second));
    }
  }
}

TEST(Sha256, HexIsLowerCaseWithLeadingZeros) {
  Sha256Digest digest{};
  digest[0] = 0x00;
  digest[1] = 0x0f;
  digest[2] = 0xa0;
  digest[31] = 0xff;
  const std::string hex = digest_hex(digest);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.substr(0, 6), "000fa0");
  EXPECT_EQ(hex.substr(62), "ff");
  // A digest recorded in upper-case digits names the same digest; one digit or one short not.
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(same_hex_digest(upper, hex));
  EXPECT_FALSE(same_hex_digest(hex.substr(1), hex));
  std::string other = hex;
  other[5] = '1';
  EXPECT_FALSE(same_hex_digest(other, hex));
}

using TempDir = testing::TestFolder;

std::string run_sha256sum(const std::filesystem::path& file) {
  const std::string command = "sha256sum -- '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char out[65] = {};
  const std::size_t got = std::fread(out, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(out, got);
}

// Sizes around the 64-byte block and the 1 MiB read buffer, where a streaming hasher that
// mishandles a boundary would show it.
TEST(Sha256, FileDigestMatchesSha256sum) {
  TempDir dir;
  const std::size_t mib = 1 << 20;
  for (std::size_t size : {std::size_t{0},
                           std::size_t{1},
                           std::size_t{55},
                           std::size_t{56},
                           std::size_t{64},
                           mib - 1,
                           mib,
                           mib + 1,
                           3 * mib + 17}) {
    SCOPED_TRACE(size);
    const std::filesystem::path file = dir.path() / ("f" + std::to_string(size));
    std::string bytes(size, '\0');
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(size);
    for (char& c : bytes) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    const auto digest = sha256_file(file);
    ASSERT_TRUE(digest.has_value()) << digest.error().message();
    EXPECT_EQ(digest_hex(*digest), run_sha256sum(file));
    EXPECT_EQ(digest_hex(*digest), sha256_hex(bytes));
  }
}

TEST(Sha256, FileErrorsAreReturned) {
  TempDir dir;
  const auto missing = sha256_file(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // Only regular files are hashed: a FIFO could hold the read (the alarm ends the test then
  // rather than let it hang) and a device could feed it without end.
  ::alarm(60);
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero");
  for (const char* name : {"fifo", "zero"}) {
    SCOPED_TRACE(name);
    const auto odd = sha256_file(dir.path() / name);
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error(),
              not_a_regular_file_error(std::string_view(name) == "fifo"
                                           ? std::filesystem::file_type::fifo
                                           : std::filesystem::file_type::character));
  }
  ::alarm(0);
  const auto folder = sha256_file(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), not_a_regular_file_error(std::filesystem::file_type::directory));
}

}  // namespace
}  // namespace kestry
