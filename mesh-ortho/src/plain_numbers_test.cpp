#include "plain_numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"
#include "test_folder.h"
#include "text_support.h"
#include "base/number_parse.h"
#include "base/platform.h"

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
      "0.999999", "1.000000", "4294967296", "4294967297", "1x", "1/2", "nan",
      "-0.0", "-00000000.00000000", "00000000000000000001", "12345678", "123456789",
      "1234567890123456", "12345678901234567", "1234567890123456789.0",
      "0.12345678", "0.123456789", "0.1234567890123456", "0.12345678901234567",
      "0.1234567890123456789", "0.12345678901234567890", "99999999.99999999",
      "9007199254740991.0", "900719925474099.13", "0.0000000000000000000001",
      "0.00000000000000000000001", "16777215.0", "1.6777217", "-8.388609"};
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
  // Runs around the word size and the exactness limits: 7 to 21 digits on either side.
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    if (next() % 3 == 0) t += '-';
    const std::uint32_t whole = next() % 4 == 0 ? 7 + next() % 15 : 1 + next() % 3;
    for (std::uint32_t k = 0; k < whole; ++k) {
      t += static_cast<char>('0' + (next() % 5 == 0 ? 0 : next() % 10));
    }
    t += '.';
    const std::uint32_t fraction = next() % 2 == 0 ? 7 + next() % 15 : next() % 8;
    for (std::uint32_t k = 0; k < fraction; ++k) t += static_cast<char>('0' + next() % 10);
    tokens.push_back(std::move(t));
  }
  return tokens;
}

// What the tile reader accepts after a number: a blank, the line feed, or the zero byte where
// a block ends.
bool ends_token(char c) { return c == '\0' || is_ascii_space(c); }

TEST(PlainNumbers, AgreeWithTheFullParsersOrDecline) {
  const char* terminators[] = {"", " ", "\t", "\r\n", "\n", "\f", "/", "x", "\v"};
  std::size_t taken = 0;
  for (const auto& token : number_tokens()) {
    for (const char* terminator : terminators) {
      SCOPED_TRACE(token + "|" + terminator);
      // As in a block: a zero byte, then padding, here of digits that must not be taken.
      const std::string line =
          token + terminator + '\0' + std::string(plain::READ_AHEAD, '7');
      const char* begin = line.data();
      const bool ends = ends_token(*terminator);

      double d = 0;
      if (const char* stop = plain::read_f64(begin, d); stop != nullptr && ends_token(*stop)) {
        ++taken;
        EXPECT_TRUE(ends);
        EXPECT_EQ(stop, begin + token.size());
        const auto full = parse_obj_f64(token);
        ASSERT_TRUE(full.has_value());
        EXPECT_EQ(std::bit_cast<std::uint64_t>(d), std::bit_cast<std::uint64_t>(*full));
      }
      float f = 0;
      if (const char* stop = plain::read_f32(begin, f); stop != nullptr && ends_token(*stop)) {
        EXPECT_TRUE(ends);
        EXPECT_EQ(stop, begin + token.size());
        const auto full = parse_f32(token);
        ASSERT_TRUE(full.has_value());
        EXPECT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(*full));
      }
      std::int64_t index = 0;
      if (const char* stop = plain::read_index(begin, index)) {
        const std::string_view digits(begin, static_cast<std::size_t>(stop - begin));
        EXPECT_FALSE(digits.empty());
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string_view::npos);
        EXPECT_FALSE(plain::is_digit(*stop));
        EXPECT_EQ(index, kestry::parse_integer<std::int64_t>(digits));
      }
    }
  }
  // The shortcuts must actually serve the common forms.
  EXPECT_GT(taken, 100000u);
}

// Digit runs of every length from 0 to 40 at every offset in a word, with whatever follows.
TEST(PlainNumbers, DigitRunsOfEveryLength) {
  std::uint32_t state = 99;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const std::string after = "/ .\n\0-x\xFF\x80:";
  for (std::size_t length = 0; length <= 40; ++length) {
    for (int round = 0; round < 50; ++round) {
      std::string digits;
      for (std::size_t k = 0; k < length; ++k) {
        digits += static_cast<char>('0' + (round == 0 ? 9 : round == 1 ? 0 : next() % 10));
      }
      const std::string text = std::string(next() % 8, '#') + digits +
                               after[next() % after.size()] + std::string(16, '5');
      const char* begin = text.data() + text.find_first_not_of('#');
      if (length == 0) begin = text.data() + text.size() - 17;
      SCOPED_TRACE(text);
      std::uint64_t value = 0;
      std::size_t count = 0;
      const char* stop = plain::digit_run(begin, value, count);
      ASSERT_EQ(count, length);
      EXPECT_EQ(stop, begin + length);
      std::uint64_t expected = 0;  // modulo 2^64, as the run promises
      for (char c : digits) expected = expected * 10 + static_cast<std::uint64_t>(c - '0');
      EXPECT_EQ(value, expected);
    }
  }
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
      // The padding behind every block is readable (the sanitizers check the bounds) and,
      // behind the last one, zero.
      unsigned behind = 0;
      for (std::size_t k = 0; k <= BlockReader::PADDING; ++k) {
        behind |= static_cast<unsigned char>(lines.data()[lines.size() + k]);
      }
      // A block ends with a line feed, or is the last one and is followed by a zero byte.
      if (lines.back() != '\n') {
        EXPECT_EQ(behind, 0u);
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
  // Only a regular file is opened: a folder is refused at once.
  BlockReader folder_reader;
  EXPECT_TRUE(kestry::is_not_a_regular_file_error(folder_reader.open(folder.path())));
  std::string_view lines;
  EXPECT_FALSE(folder_reader.next(lines));
  EXPECT_TRUE(folder_reader.error());
}

}  // namespace
}  // namespace mesh_ortho
