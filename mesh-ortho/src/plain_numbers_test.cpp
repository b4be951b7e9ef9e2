#include "plain_numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"
#include "test_folder.h"
#include "base/number_parse.h"

namespace mesh_ortho {
namespace {

// Plain decimals of every length around the shortcuts' limits, signed and not, and tokens
// that only look like them; from a fixed seed so that a failure repeats.
std::vector<std::string> number_tokens() {
  std::vector<std::string> tokens = {
      "0", "-0", "0.0", "-0.000", "5.", "-5.", ".5", "-.5", "-", ".", "1e5", "+1", "1.2.3",
      "00012.000", "9007199254740992", "9007199254740993", "900719925474099.3",
      "16777216", "16777217", "0.1677721", "0.16777217", "1677721.7", "0.0000000001",
      "0.00000000001", "1234567890123456789", "12345678901234567890", "0.1234567890123456789",
      "99999999999999999999", "0.3", "0.30000000000000004", "123.4567", "-800.0000",
      "0.999999", "1.000000", "4294967296", "4294967297", "1x", "1/2", "nan"};
  std::uint32_t state = 7;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    if (next() % 2 == 0) t += '-';
    for (std::uint32_t k = 0, n = next() % 12; k < n; ++k) {
      t += static_cast<char>('0' + next() % 10);
    }
    if (next() % 4 != 0) {
      t += '.';
      for (std::uint32_t k = 0, n = next() % 14; k < n; ++k) {
        t += static_cast<char>('0' + next() % 10);
      }
    }
    if (next() % 50 == 0) t += "e1";
    tokens.push_back(std::move(t));
  }
  return tokens;
}

TEST(PlainNumbers, AgreeWithTheFullParsersOrDecline) {
  const char* terminators[] = {"", " ", "\t", "\r\n", "\n"};
  std::size_t taken = 0;
  for (const auto& token : number_tokens()) {
    for (const char* terminator : terminators) {
      SCOPED_TRACE(token + "|" + terminator);
      // The byte at the end is readable and no digit, as in a block.
      const std::string line = token + terminator + '\0';
      const char* begin = line.data();
      const char* end = begin + token.size() + std::string_view(terminator).size();

      double d = 0;
      if (const char* stop = plain::read_f64(begin, end, d)) {
        ++taken;
        EXPECT_EQ(stop, begin + token.size());
        const auto full = parse_obj_f64(token);
        ASSERT_TRUE(full.has_value());
        EXPECT_EQ(std::bit_cast<std::uint64_t>(d), std::bit_cast<std::uint64_t>(*full));
      }
      float f = 0;
      if (const char* stop = plain::read_f32(begin, end, f)) {
        EXPECT_EQ(stop, begin + token.size());
        const auto full = parse_f32(token);
        ASSERT_TRUE(full.has_value());
        EXPECT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(*full));
      }
      std::int64_t index = 0;
      if (const char* stop = plain::read_index(begin, index)) {
        const std::string_view digits(begin, static_cast<std::size_t>(stop - begin));
        EXPECT_EQ(index, kestry::parse_integer<std::int64_t>(digits));
      }
    }
  }
  // The shortcuts must actually serve the common forms.
  EXPECT_GT(taken, 30000u);
}

TEST(BlockReader, HandsOutWholeLinesWhateverTheBlockSize) {
  testing::TestFolder folder;
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += std::string(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26)) + "\n";
  }
  text += std::string(100, 'z') + "\r\nlast";
  const auto path = folder.write("t.obj", text);
  const std::size_t blocks[] = {1, 7, 64, std::size_t{1} << 20};
  for (const std::size_t block : blocks) {
    SCOPED_TRACE(block);
    BlockReader reader(block);
    ASSERT_FALSE(reader.open(path));
    std::string joined;
    std::string_view lines;
    while (reader.next(lines)) {
      ASSERT_FALSE(lines.empty());
      // A block ends with a line feed, or is the last one and is followed by a zero byte.
      if (lines.back() != '\n') {
        EXPECT_EQ(joined.size() + lines.size(), text.size());
        EXPECT_EQ(lines.data()[lines.size()], '\0');
      }
      joined.append(lines);
    }
    EXPECT_FALSE(reader.error());
    EXPECT_EQ(joined, text);
  }
  BlockReader missing;
  EXPECT_TRUE(missing.open(folder.path() / "none.obj"));
  BlockReader folder_reader;
  ASSERT_FALSE(folder_reader.open(folder.path()));
  std::string_view lines;
  EXPECT_FALSE(folder_reader.next(lines));
  EXPECT_TRUE(folder_reader.error());
}

TEST(IsAscii, AgreesWithAByteLoop) {
  for (std::size_t length = 0; length < 80; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      std::string text(length, 'v');
      if (at < length) text[at] = '\x80';
      EXPECT_EQ(is_ascii(text), at == length) << length << " " << at;
    }
  }
}

}  // namespace
}  // namespace mesh_ortho
