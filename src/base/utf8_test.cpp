/*
 * Pins the UTF-8 helpers with tables of byte strings and their expected results: validation and
 * its messages, lossy decoding, white space, trimming, splitting, quoting and the display of
 * paths. The inputs concentrate on the edges of the encoding, such as overlong forms, surrogates,
 * truncated ends and the last code point. Where a hex escape is followed by a letter that is
 * itself a hex digit, the literal is split, since the escape would otherwise swallow the letter.
 */
#include "base/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(Utf8, Validation) {
  struct Case {
    std::string bytes;
    std::string want;  // empty: valid
  };
  // The length in a message counts the bytes that could still have begun a valid sequence. E2 82
  // followed by 'A' fails at the third byte, so it is 2; E0 80 80 fails at the second, because E0
  // accepts only A0 to BF there, so it is 1. When the text ends before any byte is wrong, the
  // sequence is incomplete and has no length.
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", ""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E", ""},  // é € 𝄞
      {"\xF4\x8F\xBF\xBF", ""},                      // U+10FFFF
      {"\xEF\xBB\xBFx", ""},                         // a byte-order mark is a character
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},  // overlong
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE2\x82"
       "A",
       "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xF0\x9F\x98"
       "A",
       "invalid utf-8 sequence of 3 bytes from index 1"},
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
      {"abc\xE2\x82", "incomplete utf-8 byte sequence from index 3"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      // The first fault wins, even when a truncated sequence ends the text.
      {"\xFF\xC3", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::optional<Utf8Error> err = find_utf8_error(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.want.empty());
    // Comparing the message checks the index and the length together; no error gives the empty
    // text that marks a valid case.
    EXPECT_EQ(err ? format_utf8_error(*err) : std::string(), c.want);
  }
}

TEST(Utf8, ErrorIndexAfterLongAsciiRuns) {
  // Long ASCII stretches are skipped in words; the fault must still be placed to the byte.
  for (std::size_t prefix = 0; prefix < 40; ++prefix) {
    // Prefixes 0 to 39 put the fault at every offset within an eight-byte word, after zero to four
    // skipped words.
    SCOPED_TRACE(prefix);
    const std::string ascii(prefix, 'a');
    // The 20 bytes behind the fault keep it inside a full word, so the word test itself has to
    // notice it.
    const auto bad = find_utf8_error(ascii + "\xFF" + std::string(20, 'b'));
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->valid_up_to, prefix);
    EXPECT_EQ(bad->error_len, std::optional<std::uint8_t>(1));
    // The valid two-byte letter sits between two runs, so the cut sequence starts at 2 * prefix +
    // 2: with a prefix of 10, at index 22.
    const auto cut = find_utf8_error(ascii + "\xC3\xA9" + ascii + "\xE2\x82");
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->valid_up_to, 2 * prefix + 2);
    EXPECT_FALSE(cut->error_len.has_value());
    EXPECT_FALSE(find_utf8_error(ascii + "\xE2\x82\xAC" + ascii).has_value());
  }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  // U+FFFD in UTF-8.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string want;
  };
  // In the first standard example F1 80 80, E1 80 and C2 are each a cut-off start of a sequence,
  // so six bytes give three replacements. In the second no byte can be joined to the one before
  // it, so eight bytes give eight.
  const std::vector<Case> cases = {
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      // The examples of the Unicode standard's "U+FFFD substitution of maximal subparts".
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82"
       "A",
       R + R + R + R + R + R + R + R + "A"},
      {"\xED\xA0\x80"
       "A",
       R + R + R + "A"},
      {"\xF4\x91\x92\x93\xFF"
       "A\x80\xBF"
       "B",
       R + R + R + R + R + "A" + R + R + "B"},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF"
       "A",
       R + R + R + R + "A"},
      {"end\xE2\x82", "end" + R},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.want);
  }
}

TEST(Utf8, WhiteSpace) {
  // Every white-space value outside U+2000 to U+200A is listed, and of that range its first, a
  // middle and its last value.
  for (char32_t cp : {0x09,
                      0x0A,
                      0x0B,
                      0x0C,
                      0x0D,
                      0x20,
                      0x85,
                      0xA0,
                      0x1680,
                      0x2000,
                      0x2005,
                      0x200A,
                      0x2028,
                      0x2029,
                      0x202F,
                      0x205F,
                      0x3000}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_TRUE(is_unicode_white_space(cp));
  }
  // Zero-width space, the Mongolian vowel separator, the byte-order mark and the
  // information separators are not white space.
  for (char32_t cp : {0x00, 0x1C, 0x1F, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x41, 0x2E}) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    EXPECT_FALSE(is_unicode_white_space(cp));
  }
}

TEST(Utf8, Trimming) {
  struct Case {
    std::string text;
    std::string both;
    // Trimmed at the start only; white space at the end stays.
    std::string start;
    std::string end;
  };
  // Trimming at the end walks backwards, so it has to find where a multi-byte space such as C2 85
  // begins. In " \x80 " the stray continuation byte reads as U+FFFD, which stops the trimming from
  // both sides. The no-break space between x and y stays because only the ends are trimmed.
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {"  12.5  ", "12.5", "12.5  ", "  12.5"},
      {"\xE3\x80\x80x\xC2\xA0y\xC2\x85",
       "x\xC2\xA0y",
       "x\xC2\xA0y\xC2\x85",
       "\xE3\x80\x80x\xC2\xA0y"},
      {"\xE2\x80\xA9", "", "", ""},
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B", "x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // U+200B stays
      {" \x80 ", "\x80", "\x80 ", " \x80"},  // an invalid byte is not white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_white_space(c.text), c.both);
    EXPECT_EQ(trim_white_space_start(c.text), c.start);
    EXPECT_EQ(trim_white_space_end(c.text), c.end);
  }
}

TEST(Utf8, SplitWhiteSpace) {
  using V = std::vector<std::string_view>;
  // Empty text and text of white space alone give no pieces, not one empty piece.
  EXPECT_EQ(split_white_space(""), V{});
  EXPECT_EQ(split_white_space(" \t "), V{});
  EXPECT_EQ(split_white_space("a"), V{"a"});
  // The double space and the trailing carriage return produce no empty pieces.
  EXPECT_EQ(split_white_space(" Name\tGPSTime  Easting(m) \r"),
            (V{"Name", "GPSTime", "Easting(m)"}));
  // The no-break and the ideographic space form one run, while the zero-width space is no
  // separator and stays inside the second piece.
  EXPECT_EQ(split_white_space("a\xC2\xA0\xE3\x80\x80"
                              "b\xE2\x80\x8B"
                              "c"),
            (V{"a",
               "b\xE2\x80\x8B"
               "c"}));
}

TEST(Utf8, QuotedForm) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"12,5", "\"12,5\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"it's", "\"it's\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("a\0b", 3), "\"a\\u{0}b\""},
      {"\x1F\x7F\x0C", "\"\\u{1f}\\u{7f}\\u{c}\""},
      {"\xC2\x85\xC2\xA0", "\"\\u{85}\\u{a0}\""},                    // NEL, no-break space
      {"x\xE2\x80\x8B\xEF\xBB\xBF", "\"x\\u{200b}\\u{feff}\""},      // format characters
      {"\xE3\x80\x80\xE2\x80\xA8", "\"\\u{3000}\\u{2028}\""},        // separators
      {"\xEE\x80\x80\xF4\x8F\xBF\xBF", "\"\\u{e000}\\u{10ffff}\""},  // private use
      {"a b", "\"a b\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote_text(c.text), c.want);
  }
}

TEST(Utf8, DisplayPath) {
  EXPECT_EQ(display_path("export/Camera1/a.jpg"), "export/Camera1/a.jpg");
  EXPECT_EQ(display_path("caf\xC3\xA9/x"), "caf\xC3\xA9/x");
  // FF and FE can each start nothing, so each gets its own replacement; invalid bytes alone do not
  // cause quoting.
  EXPECT_EQ(display_path("bad\xFF\xFEname/x"), "bad\xEF\xBF\xBD\xEF\xBF\xBDname/x");
  EXPECT_EQ(display_path(""), "");
  // One control character anywhere puts the whole path in quotes, not just the name that holds it.
  EXPECT_EQ(display_path("out/a\nb/x"), "\"out/a\\nb/x\"");
  EXPECT_EQ(display_path("out/a\tb"), "\"out/a\\tb\"");
  EXPECT_EQ(display_path("out/a b\xFF"), "out/a b\xEF\xBF\xBD");
  EXPECT_EQ(display_path("out/a\xC2\x85" "b"), "\"out/a\\u{85}b\"");
  EXPECT_EQ(display_path("out/a\xE2\x80\xA8" "b"), "\"out/a\\u{2028}b\"");
  EXPECT_EQ(display_path("out/a\xE2\x80\xA9" "b"), "\"out/a\\u{2029}b\"");
  // U+202E is a format character, outside the set that makes display_path quote, so the name
  // appears unchanged.
  EXPECT_EQ(display_path("C1_rtl\xE2\x80\xAE" "x.jpg"), "C1_rtl\xE2\x80\xAE" "x.jpg");
}

}  // namespace
}  // namespace kestry
