/*
 * Builds .crd files as byte strings with the crd helpers and checks what the reader makes of them:
 * the fields of a good file, the exact text of each error, and the outcome for damaged, deeply
 * nested or duplicated input. Files go through bytes_of into parse_crd, and failures are compared
 * as text through error_text, so the wording of to_text is under test too. The nesting and
 * duplicate-key tests also call read_crd_value on bare values, with a position starting at 0 and
 * no header. Offsets in messages count from the start of the file, where eight header bytes put
 * the root value's marker at byte 8.
 */
#include "crd_reader.h"

#include "georef_test_support.h"

#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mesh_georef {
namespace {

namespace crd = testing::crd;

// The span borrows the string's buffer, so the string must outlive each read through it. A
// temporary passed straight to parse_crd lives until the end of that full expression, which is
// enough because the result's text fields are std::string.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A file that parses yields "(parsed)", which matches no expected message, so an unexpected
// success shows up as an ordinary text mismatch.
std::string error_text(const std::string& file) {
  const auto result = parse_crd(bytes_of(file));
  if (result) return "(parsed)";
  return to_text(result.error());
}

// Swaps the first occurrence only. The missing-text check keeps a changed fixture from quietly
// turning a damaged-file row into a test of the undamaged file; it is an EXPECT because gtest's
// ASSERT macros need a function returning void.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "fixture has no " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(CrdReader, ReadsEveryFieldAndConvertsTheAngles) {
  crd::Params p;
  p.name = "NAD83 / Texas Central";
  p.zone = 4203;
  p.method = 3;
  p.lat0_rad = std::numbers::pi / 4;
  p.lon0_rad = -100.33333333333333 / 57.29577951308232;
  p.std1_rad = 0.5;
  p.std2_rad = -0.25;
  p.geoid = "g2018u0.bin";
  p.ellipsoid = "GRS80";
  p.inv_f = 298.257222101;
  // The four bytes after the magic and anything after the root value are not read.
  std::string file = crd::system_file(p);
  file[4] = '\x7f';
  file[7] = '\xff';
  file += "trailing \xff bytes";
  const auto result = parse_crd(bytes_of(file));
  ASSERT_TRUE(result) << to_text(result.error());
  EXPECT_EQ(result->crsName, "NAD83 / Texas Central");
  EXPECT_EQ(result->usSPCZone, 4203);
  EXPECT_EQ(result->projMethod, 3);
  // pi / 4 is already rounded before it is scaled, hence the tolerance. The other angles repeat
  // the same multiplication on the same input, so they are compared exactly.
  EXPECT_NEAR(result->lat0, 45.0, 1e-12);
  EXPECT_EQ(result->lon0, p.lon0_rad * 57.29577951308232);
  // Scale, east0, north0 and semiMajor are not set above; they are the defaults of crd::Params and
  // must come through unconverted.
  EXPECT_EQ(result->scale, 0.9996);
  EXPECT_EQ(result->east0, 500000.0);
  EXPECT_EQ(result->north0, 0.0);
  EXPECT_EQ(result->stdLat1, 0.5 * 57.29577951308232);
  EXPECT_EQ(result->stdLat2, -0.25 * 57.29577951308232);
  EXPECT_EQ(result->ellipsoidName, "GRS80");
  EXPECT_EQ(result->semiMajor, 6378137.0);
  EXPECT_EQ(result->invFlattening, 298.257222101);
  EXPECT_EQ(result->geoidFile, "g2018u0.bin");
}

TEST(CrdReader, OptionalGeoidAndStringLengths) {
  crd::Params p;
  // 200 is above 127, so a length byte taken as signed would turn into -56 instead.
  p.name = std::string(200, 'x');
  auto long_name = parse_crd(bytes_of(crd::system_file(p)));
  ASSERT_TRUE(long_name);
  EXPECT_EQ(long_name->crsName.size(), 200u);
  EXPECT_EQ(long_name->geoidFile, "");

  p.name = "";
  p.geoid = "g";
  // Key and value are replaced together so that a one-letter string elsewhere cannot match. A
  // geoidFile holding a number reads as no geoid rather than as an error, unlike a required field
  // of the wrong kind.
  const std::string numeric_geoid = replaced(crd::system_file(p),
                                             crd::key("geoidFile") + crd::str("g"),
                                             crd::key("geoidFile") + crd::f64(1.0));
  auto empty = parse_crd(bytes_of(numeric_geoid));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->crsName, "");
  EXPECT_EQ(empty->geoidFile, "");
}

TEST(CrdReader, MalformedFilesGiveTheirError) {
  const std::string good = crd::system_file({});
  // Six bytes long: the token 'i', a length byte and the four letters. After an opening brace at
  // byte 8 the key fills bytes 9 to 14, so its value starts at byte 15.
  const std::string root_key = crd::key("root");
  struct Row {
    std::string name;
    std::string file;
    std::string text;
  };
  // A truncation names where the missing item starts and its full size, not the shortfall:
  // "Si\x05ab" has its text at byte 11 and wants 5 although 2 bytes are there. A required field of
  // the wrong kind is reported like an absent one, with no widening between int16, int32 and
  // float. For bad UTF-8 the offset is that of the 'i' token before the length, 16 for the string
  // row and 9 for the key row.
  const std::vector<Row> rows = {
      {"empty", "", "truncated at byte 0: wanted 4 more bytes"},
      {"magic only", "JBUH", "truncated at byte 8: wanted 1 more bytes"},
      {"seven bytes", std::string("JBUH\0\0\0", 7), "truncated at byte 8: wanted 1 more bytes"},
      {"zip",
       std::string("PK\x03\x04\x14\0\0\0", 8),
       "not a CHC .crd: magic is [50, 4b, 03, 04], expected [4a, 42, 55, 48] (\"JBUH\")"},
      {"three bytes", "JBU", "truncated at byte 0: wanted 4 more bytes"},
      {"root array", crd::file("[]"), ".crd has no field root/CRSTree"},
      {"no root", crd::file(crd::obj({{"other", crd::obj({})}})), ".crd has no field root/CRSTree"},
      {"root not object",
       crd::file(crd::obj({{"root", crd::i32(1)}})),
       ".crd has no field root/CRSTree"},
      {"no coordinate system",
       crd::file(crd::obj({{"root", crd::obj({{"CRSTree", crd::obj({})}})}})),
       ".crd has no field Coordinate System"},
      {"no projection",
       replaced(good, crd::key("Projection"), crd::key("Projektion")),
       ".crd has no field Projection"},
      {"no datum",
       replaced(good, crd::key("Datum"), crd::key("Datun")),
       ".crd has no field Datum/DstEllipsoid"},
      {"float as int32",
       replaced(good, crd::key("scale") + crd::f64(0.9996), crd::key("scale") + crd::i32(1)),
       ".crd has no field scale"},
      {"int32 as int16",
       replaced(good, crd::key("usSPCZone") + crd::i32(0), crd::key("usSPCZone") + crd::i16(0)),
       ".crd has no field usSPCZone"},
      {"no stdLat2",
       replaced(good, crd::key("stdLat2") + crd::f64(0.0), ""),
       ".crd has no field stdLat2"},
      {"key written as a string",
       crd::file("{S" + root_key + "{}}"),
       "expected a key token 'i' at byte 9, found 0x53 ('S')"},
      {"float payload cut", crd::file("D\x01\x02"), "truncated at byte 9: wanted 8 more bytes"},
      {"int16 payload cut", crd::file("I\x01"), "truncated at byte 9: wanted 2 more bytes"},
      {"char payload cut", crd::file("C"), "truncated at byte 9: wanted 1 more bytes"},
      {"string without token", crd::file("S"), "truncated at byte 9: wanted 1 more bytes"},
      {"string without length", crd::file("Si"), "truncated at byte 10: wanted 1 more bytes"},
      {"string cut",
       crd::file("Si\x05"
                 "ab"),
       "truncated at byte 11: wanted 5 more bytes"},
      {"array unclosed", crd::file("[" + crd::i32(1)), "truncated at byte 14: wanted 1 more bytes"},
      {"object unclosed", crd::file("{" + root_key), "truncated at byte 15: wanted 1 more bytes"},
      {"string not utf-8",
       crd::file("{" + root_key + "Si\x02\xc3\x28}"),
       "string at byte 16 is not UTF-8"},
      {"key not utf-8",
       crd::file("{i\x01\xff"
                 "C\x01}"),
       "string at byte 9 is not UTF-8"},
      {"line feed tag", crd::file("\n"), "unknown type tag 0x0a ('\\n') at byte 8"},
      {"nul tag", crd::file(std::string(1, '\0')), "unknown type tag 0x00 ('\\0') at byte 8"},
      {"quote tag", crd::file("'"), "unknown type tag 0x27 ('\\'') at byte 8"},
      {"high control tag", crd::file("\x80"), "unknown type tag 0x80 ('\\u{80}') at byte 8"},
      {"latin tag", crd::file("\xe9"), "unknown type tag 0xe9 ('\xc3\xa9') at byte 8"},
      {"delete tag", crd::file("\x7f"), "unknown type tag 0x7f ('\\u{7f}') at byte 8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(error_text(row.file), row.text);
  }
  // Markers of the wider binary JSON family that a .crd never uses.
  for (const char tag : std::string("iULdZTFN")) {
    SCOPED_TRACE(tag);
    const std::string file = crd::file("{" + root_key + tag + "}");
    // The tag stands where root's value should start. 'i' is in the list because it is valid
    // before a key or a length but is not a value marker.
    EXPECT_EQ(error_text(file),
              fmt::format("unknown type tag {:#04x} ('{}') at byte 15", tag, tag));
  }
}

TEST(CrdReader, EveryCutAndByteChangeIsReadSafely) {
  crd::Params p;
  p.geoid = "g2018u0.bin";
  const std::string good = crd::system_file(p);
  // A cut anywhere before the root value's last byte leaves something unread.
  for (std::size_t size = 0; size + 1 < good.size(); ++size) {
    SCOPED_TRACE(size);
    // rfind with position 0 can match only at the start, so this is a prefix test. The offset
    // differs by cut: below 4 bytes the magic is short at byte 0, and from 4 to 8 bytes the root
    // marker is missing at byte 8.
    EXPECT_EQ(error_text(good.substr(0, size)).rfind("truncated at byte ", 0), 0u);
  }
  // Markers, lengths and payloads overwritten everywhere: a value or an error, never a read
  // outside the buffer (the sanitizer builds watch this).
  std::size_t parsed = 0;
  // Starts at the root marker, since a changed magic gives its own error and the four bytes after
  // it are not read.
  for (std::size_t at = 8; at < good.size(); ++at) {
    // The set mixes container brackets, value and length tokens, and the extremes 0x00 and 0xff,
    // so one byte can open or close a level, change a kind or stretch a length past the end.
    for (const char byte : {'\0', '{', '[', '}', ']', 'S', 'i', 'D', '\xff'}) {
      std::string changed = good;
      changed[at] = byte;
      const auto result = parse_crd(bytes_of(changed));
      parsed += result ? 1 : 0;
      if (!result) {
        EXPECT_FALSE(to_text(result.error()).empty());
      }
    }
  }
  EXPECT_GT(parsed, 0u);  // payload bytes of numbers change values, not the structure
}

TEST(CrdReader, ProjectionThatIsNotAnObjectFailsAtItsFirstField) {
  crd::Params p;
  const std::string good = crd::system_file(p);
  // The slice from here to Datum's key drops Projection's object together with the brace closing
  // its parent, which is why the rebuilt file adds one "}" after the number. Projection is then
  // present but an Int32, on which get returns null, so the error names projMethod and not
  // Projection.
  const auto start = good.find(crd::key("Projection")) + crd::key("Projection").size();
  const auto end = good.find(crd::key("Datum"));
  // Coordinate System's closing brace sits just before Datum's key.
  std::string file = good.substr(0, start) + crd::i32(7) + "}" + good.substr(end);
  EXPECT_EQ(error_text(file), ".crd has no field projMethod");
}

TEST(CrdReader, NestingIsCappedAt256Levels) {
  const std::string deepest_allowed =
      std::string(CRD_MAX_DEPTH, '[') + std::string(CRD_MAX_DEPTH, ']');
  // read_crd_value advances this past the closing bracket of the outermost array, so it must end
  // at 512, the size of 256 opening and 256 closing brackets.
  std::size_t pos = 0;
  const auto ok = read_crd_value(bytes_of(deepest_allowed), pos);
  ASSERT_TRUE(ok);
  EXPECT_EQ(pos, deepest_allowed.size());

  // With the root array at byte 8 as level 1, level 256 opens at byte 263 and the refused one at
  // 264. The depth of 100000 shows that reading stops there instead of descending further.
  const std::string too_deep = crd::file(std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_EQ(error_text(too_deep),
            "the container at byte 264 nests deeper than 256 levels, far past anything a .crd "
            "holds; the file is damaged or is not a .crd");
  const std::string mixed =
      crd::file(std::string(CRD_MAX_DEPTH, '[') + "{}" + std::string(CRD_MAX_DEPTH, ']'));
  // Objects and arrays share one count: the "{" after 256 arrays is level 257, refused even though
  // it is empty.
  EXPECT_EQ(error_text(mixed).find("the container at byte 264 nests"), 0u);
}

// Key "a" comes twice, first as the number 1 and then as an array; the array must replace the
// number.
TEST(CrdReader, LaterDuplicateKeyWinsAndValuesKeepTheirKinds) {
  const std::string value = "{" + crd::key("a") + crd::i32(1) + crd::key("b") + "C\xfe" +
                            crd::key("a") + "[" + crd::i16(-2) + crd::str("x") + "]}";
  std::size_t pos = 0;
  const auto parsed = read_crd_value(bytes_of(value), pos);
  ASSERT_TRUE(parsed);
  const CrdValue* a = parsed->get("a");
  ASSERT_NE(a, nullptr);
  const auto* items = std::get_if<CrdValue::Array>(&a->value);
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size(), 2u);
  // std::get throws when the variant holds another kind, so these lines check the kind as well as
  // the value. The Char stays unsigned: 0xfe is 254, not -2.
  EXPECT_EQ(std::get<CrdValue::Int16>((*items)[0].value).value, -2);
  EXPECT_EQ(std::get<std::string>((*items)[1].value), "x");
  EXPECT_EQ(std::get<CrdValue::Char>(parsed->get("b")->value).value, 0xfe);
  EXPECT_EQ(parsed->get("c"), nullptr);
  // "a" is an array here, so a lookup by key gives null, just as an absent key does.
  EXPECT_EQ(a->get("a"), nullptr);
}

TEST(CrdReader, FileErrorsNameThePath) {
  testing::TestFolder folder;
  const auto missing = folder.path() / "none.crd";
  const auto result = read_crd(missing);
  ASSERT_FALSE(result);
  // The message joins the path and the system's text for the error code, here that for a file that
  // does not exist.
  EXPECT_EQ(to_text(result.error()), missing.string() + ": No such file or directory");
  const auto path = folder.write("job.crd", crd::system_file({}));
  const auto read = read_crd(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->crsName, "UTM zone 10N");
}

}  // namespace
}  // namespace mesh_georef
