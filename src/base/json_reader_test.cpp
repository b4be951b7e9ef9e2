/*
 * Tests the JSON reader from outside, comparing formatted error texts so that message, line and
 * column are checked together. The first group sends text through parse_json and looks at free
 * values; the second drives JsonReader directly with records, enumerations and maps. Sample,
 * SAMPLE_FIELDS and read_sample form one fixture in which field indexes link the key list to the
 * code that reads the values. Positions depend on how far the reader had moved when it failed, so
 * a change in the order of its steps can show up here as a different column.
 */
#include "base/json_reader.h"

#include "base/json.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

std::string error_of(std::string_view text) {
  auto v = parse_json(text);
  return v ? std::string("ok") : format_json_error(v.error());
}

TEST(JsonValueReader, SyntaxErrorsCarryTheirPosition) {
  struct Row {
    std::string text;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} }", "trailing characters at line 1 column 4"},
      {"{}\n", "ok"},
      {" \t\r\n{}\n\n", "ok"},
      {"{}\f", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ex", "invalid number at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e99999999999999999999", "number out of range at line 1 column 25"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"{\n  \"a\": [1,\n    2 3]}", "expected `,` or `]` at line 3 column 7"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(error_of(row.text), row.error);
  }
}

TEST(JsonValueReader, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(error_of(ok), "ok");
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(error_of(deep), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // The objects are never closed, since the limit is hit first. Each level adds five bytes, so 127
  // levels fill 635 columns and the brace of the next one is at 636.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
}

// Integers become unsigned when non-negative, signed when negative, and doubles when they fit
// neither 64-bit type; -0 is a double because an integer can't hold the sign.
TEST(JsonValueReader, NumbersKeepTheirKind) {
  auto v = parse_json(
      "[1, -1, 1.0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808, "
      "-9223372036854775809, 1e-400, -1e-400, 0.1, 5e-324]");
  ASSERT_TRUE(v) << format_json_error(v.error());
  const auto& a = *v->as_array();
  ASSERT_EQ(a.size(), 12u);
  // Comparing the variant checks the stored alternative as well as the number, so an unsigned 1
  // would not match a double 1.0.
  EXPECT_EQ(a[0].data, JsonValue::Data(std::uint64_t{1}));
  EXPECT_EQ(a[1].data, JsonValue::Data(std::int64_t{-1}));
  EXPECT_EQ(a[2].data, JsonValue::Data(1.0));
  ASSERT_TRUE(std::holds_alternative<double>(a[3].data));
  // -0.0 equals 0.0 in a comparison, so the sign bit is tested separately.
  EXPECT_TRUE(std::signbit(std::get<double>(a[3].data)));
  EXPECT_EQ(a[4].data, JsonValue::Data(std::uint64_t{18446744073709551615u}));
  EXPECT_EQ(a[5].data, JsonValue::Data(18446744073709551616.0));
  EXPECT_EQ(a[6].data, JsonValue::Data(std::int64_t{INT64_MIN}));
  EXPECT_EQ(a[7].data, JsonValue::Data(-9223372036854775809.0));
  // Underflow yields zero, with its sign kept in the next element, while the overflowing 1e400 in
  // the syntax table is an error.
  EXPECT_EQ(a[8].data, JsonValue::Data(0.0));
  ASSERT_TRUE(std::holds_alternative<double>(a[9].data));
  EXPECT_TRUE(std::signbit(std::get<double>(a[9].data)));
  EXPECT_EQ(a[10].data, JsonValue::Data(0.1));
  EXPECT_EQ(a[11].data, JsonValue::Data(5e-324));
}

TEST(JsonValueReader, StringsAndObjects) {
  auto v =
      parse_json(R"({"s": "\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t", "b": true, "a": 1, "b": null})");
  ASSERT_TRUE(v) << format_json_error(v.error());
  const auto& o = *v->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].first, "s");
  EXPECT_EQ(*o[0].second.as_string(), "\xC3\xA9\xF0\x9F\x98\x80/\"\\\b\f\n\r\t");
  EXPECT_EQ(o[1].first, "b");  // a repeated key keeps its first place and its last value
  EXPECT_TRUE(o[1].second.is_null());
  EXPECT_EQ(o[2].first, "a");
  // The second half of a surrogate pair standing first is rejected once its four digits are read,
  // at column 7; a first half without its partner fails at the character that should have begun
  // another escape, at column 8.
  EXPECT_EQ(error_of(R"("\udc00")"), "lone leading surrogate in hex escape at line 1 column 7");
  EXPECT_EQ(error_of(R"("\ud800x")"), "unexpected end of hex escape at line 1 column 8");
}

TEST(JsonValueReader, ValueEqualityIgnoresMemberOrderButNotNumberKind) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {R"({"x": 1, "y": [1.5, "s"]})", R"({"y": [1.5, "s"], "x": 1})", true},
      {R"({"x": 1})", R"({"x": 1.0})", false},
      {R"([1, 2])", R"([2, 1])", false},
      {R"({"x": 1})", R"({"x": 1, "y": null})", false},
      {R"({"x": {"a": -2, "b": 0.5}})", R"({"x": {"b": 0.5, "a": -2}})", true},
      {R"(-2)", R"(-2.0)", false},
      {R"(1e0)", R"(1.0)", true},
      {R"("1")", R"(1)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = parse_json(c.a);
    auto b = parse_json(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(json_values_equal(*a, *b), c.equal);
    // Checked in both directions because an object compared with a larger one could look equal if
    // just the left side's members were visited, as in the row with the extra y.
    EXPECT_EQ(json_values_equal(*b, *a), c.equal);
  }
}

// A record with every kind of key presence, read through the record layer.
struct Sample {
  std::string name;
  std::uint64_t count = 0;
  std::optional<std::string> note;
  std::uint64_t extra = 0;
  std::pair<std::string, double> pair;
};

// The order here fixes the indexes used by the switch in read_sample and the element order of the
// array form. Moving or inserting an entry means renumbering the cases.
constexpr std::array SAMPLE_FIELDS = {
    JsonField{"name"},
    JsonField{"count"},
    JsonField{"note", JsonPresence::Optional},
    JsonField{"extra", JsonPresence::Defaulted},
    JsonField{"pair"},
};

// Reads one field per callback, leaving the reader right after the value as read_record requires.
// Errors are returned unchanged so that their positions, or the lack of one, reach the record
// reader.
JsonResult<void> read_sample(JsonReader& r, Sample& s) {
  return r.read_record({"Sample", SAMPLE_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: {
        auto v = r.read_string();
        if (!v) return std::unexpected(v.error());
        s.name = *v;
        return {};
      }
      case 1: {
        auto v = r.read_u64("usize");
        if (!v) return std::unexpected(v.error());
        s.count = *v;
        return {};
      }
      case 2: {
        auto n = r.take_null();
        if (!n) return std::unexpected(n.error());
        // take_null has already consumed the null when it answers true, so returning at once
        // completes this field.
        if (*n) return {};
        auto v = r.read_string();
        if (!v) return std::unexpected(v.error());
        s.note = *v;
        return {};
      }
      case 3: {
        auto v = r.read_u64();
        if (!v) return std::unexpected(v.error());
        s.extra = *v;
        return {};
      }
      // Index 4, the pair. The inner callback gets its own index k, 0 for the text and 1 for the
      // number, and read_tuple counts the elements, so no length check is needed here.
      default:
        return r.read_tuple(2, "a tuple of size 2", [&](std::size_t k) -> JsonResult<void> {
          if (k == 0) {
            auto v = r.read_string();
            if (!v) return std::unexpected(v.error());
            s.pair.first = *v;
            return {};
          }
          auto v = r.read_f64();
          if (!v) return std::unexpected(v.error());
          s.pair.second = *v;
          return {};
        });
    }
  });
}

// Runs read_sample on a fresh Sample and calls finish() just after success, because a second error
// would hide the first. out receives the record even on failure, holding whatever was read up to
// then.
std::string sample_error(std::string_view text, Sample* out = nullptr) {
  JsonReader r(text);
  Sample s;
  auto res = read_sample(r, s);
  if (res) res = r.finish();
  if (out != nullptr) *out = s;
  return res ? std::string("ok") : format_json_error(res.error());
}

TEST(JsonRecordReader, ErrorsAndPositions) {
  struct Row {
    std::string text;
    std::string error;
  };
  // Scalars are consumed before a type mismatch is reported, so null at columns 9 to 12 gives
  // column 12, but an array or object is reported before its bracket, at column 8. Missing keys
  // are noticed at the closing brace, which end_map has consumed by the time the position is set.
  // A surplus element is reported at the element itself, after the comma. The row that breaks off
  // after a repeated key shows that the second value is never looked at.
  const std::vector<Row> rows = {
      {R"({"name":"a","count":1,"pair":["x",1.5]})", "ok"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","name":)", "duplicate field `name` at line 1 column 18"},
      {"{\"name\":\"a\",\n \"pair\":[\"x\",1]\n}", "missing field `count` at line 3 column 1"},
      {"{\"pair\":[\"x\",1]}", "missing field `name` at line 1 column 16"},
      {R"({"zzz":{"deep":[1,{"q":null}]},"name":"a","count":2,"pair":["x",1]})", "ok"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"name":{}})", "invalid type: map, expected a string at line 1 column 8"},
      {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"({"name":"a","count":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 22"},
      {R"({"name":"a","count":12.0})",
       "invalid type: floating point `12.0`, expected usize at line 1 column 24"},
      {R"({"name":"a","count":1e20})",
       "invalid type: floating point `1e20`, expected usize at line 1 column 24"},
      {R"({"name":"a","count":-0})",
       "invalid type: floating point `-0.0`, expected usize at line 1 column 22"},
      {R"({"name":"a","count":"7"})",
       "invalid type: string \"7\", expected usize at line 1 column 23"},
      {R"({"name":"a","count":1,"pair":["x"]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 34"},
      {R"({"name":"a","count":1,"pair":["x",1,2]})", "trailing characters at line 1 column 37"},
      {R"(["a",1,null])",
       "invalid length 4, expected struct Sample with 5 elements at line 1 column 12"},
      {R"(["a",1])", "invalid length 2, expected struct Sample with 5 elements at line 1 column 7"},
      {R"(["a",1,null,7,["p",2]])", "ok"},
      {R"(["a",1,null,7,["p",2],9])", "trailing characters at line 1 column 23"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"({"name":"a","count":1,"pair":["x",1.5]} x)", "trailing characters at line 1 column 41"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(sample_error(row.text), row.error);
  }
}

TEST(JsonRecordReader, AbsentKeysKeepTheirEmptyValues) {
  Sample s;
  ASSERT_EQ(sample_error(R"({"pair":["x",2.5],"count":3,"note":null,"name":"n"})", &s), "ok");
  EXPECT_EQ(s.name, "n");
  EXPECT_EQ(s.count, 3u);
  EXPECT_FALSE(s.note.has_value());
  EXPECT_EQ(s.extra, 0u);
  EXPECT_EQ(s.pair.second, 2.5);
  ASSERT_EQ(sample_error(R"(["a",1,"n",9,["p",2]])", &s), "ok");
  EXPECT_EQ(s.note, "n");
  EXPECT_EQ(s.extra, 9u);
}

TEST(JsonRecordReader, Enumerations) {
  constexpr std::array<std::string_view, 2> TWO = {"Metre", "UsSurveyFoot"};
  constexpr std::array<std::string_view, 3> THREE = {"Pass", "Warn", "Trip"};
  // Returns the variant index as text, or the error. finish() is not called, so the outcomes come
  // from read_enum alone.
  auto run = [](std::string_view text, std::span<const std::string_view> names) -> std::string {
    JsonReader r(text);
    auto v = r.read_enum(names);
    if (!v) return format_json_error(v.error());
    return std::to_string(*v);
  };
  EXPECT_EQ(run("\"UsSurveyFoot\"", TWO), "1");
  EXPECT_EQ(run("{\"Metre\": null}", TWO), "0");
  EXPECT_EQ(run("\"metre\"", TWO),
            "unknown variant `metre`, expected `Metre` or `UsSurveyFoot` at line 1 column 7");
  EXPECT_EQ(run("\"pass\"", THREE),
            "unknown variant `pass`, expected one of `Pass`, `Warn`, `Trip` at line 1 column 6");
  EXPECT_EQ(run("5", TWO), "expected value at line 1 column 1");
  EXPECT_EQ(run("null", TWO), "expected value at line 1 column 1");
  EXPECT_EQ(run("{\"Metre\":null,\"x\":1}", TWO), "expected value at line 1 column 13");
  EXPECT_EQ(run("{\"Metre\":1}", TWO),
            "invalid type: integer `1`, expected unit at line 1 column 10");
  EXPECT_EQ(run("{\"Metre\":null", TWO), "EOF while parsing an object at line 1 column 13");
  EXPECT_EQ(run("{}", TWO), "expected value at line 1 column 2");
  EXPECT_EQ(run("{5: null}", TWO), "key must be a string at line 1 column 2");
  // Input that ends where the null should be is reported as an unfinished object, not as a missing
  // value.
  EXPECT_EQ(run("{\"Metre\":", TWO), "EOF while parsing an object at line 1 column 9");
  EXPECT_EQ(run("{\"Metre\" null}", TWO), "expected `:` at line 1 column 10");
}

TEST(JsonRecordReader, CarryingVariantNamedAsAStringFailsAtTheEnclosingRecord) {
  constexpr std::array VARIANTS = {JsonVariant{"Grid", true}, JsonVariant{"Local", false}};
  constexpr std::array FIELDS = {JsonField{"p"}};
  // Reads a one-field record whose value is an enumeration, so that an error without a position
  // has an enclosing record to take one from.
  auto run = [&](std::string_view text) -> std::string {
    JsonReader r(text);
    auto res = r.read_record({"Holder", FIELDS}, [&](std::size_t) -> JsonResult<void> {
      auto v = r.read_enum(VARIANTS, [&](std::size_t) -> JsonResult<void> {
        auto x = r.read_f64();
        if (!x) return std::unexpected(x.error());
        return {};
      });
      if (!v) return std::unexpected(v.error());
      return {};
    });
    return res ? std::string("ok") : format_json_error(res.error());
  };
  EXPECT_EQ(run("{\"p\": {\"Grid\": 2.5}}"), "ok");
  EXPECT_EQ(run("{\"p\": \"Local\"}"), "ok");
  EXPECT_EQ(run("{\"p\": {\"Local\": null}}"), "ok");
  EXPECT_EQ(run("{\"p\": \"Grid\"\n}"),
            "invalid type: unit variant, expected newtype variant at line 2 column 1");
  EXPECT_EQ(run("{\"p\": \"Nope\"}"),
            "unknown variant `Nope`, expected `Grid` or `Local` at line 1 column 12");
}

TEST(JsonRecordReader, MapsAndCustomChecks) {
  JsonReader r(R"({"b": 5, "a": 1, "b": 7})");
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  auto res = r.read_map([&](std::string key) -> JsonResult<void> {
    auto v = r.read_u64("usize");
    if (!v) return std::unexpected(v.error());
    seen.emplace_back(std::move(key), *v);
    return {};
  });
  ASSERT_TRUE(res);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].second, 7u);

  // An array is refused before its bracket is consumed, so the column is 0: no byte has been read
  // yet.
  JsonReader empty_list("[]");
  auto bad = empty_list.read_map([](std::string) -> JsonResult<void> { return {}; });
  ASSERT_FALSE(bad);
  EXPECT_EQ(format_json_error(bad.error()),
            "invalid type: sequence, expected a map at line 1 column 0");

  // A caller's own check after a value takes the position where the enclosing record stops.
  constexpr std::array FIELDS = {JsonField{"v"}, JsonField{"w"}};
  JsonReader c("{\"v\": 2, \"w\": 1}");
  auto custom = c.read_record({"Checked", FIELDS}, [&](std::size_t) -> JsonResult<void> {
    auto v = c.read_f64();
    if (!v) return std::unexpected(v.error());
    // The value is already consumed when the check fails, and the reader then finds a comma
    // instead of the closing brace, so the position stays at the 2 in column 7. The second field
    // is never read.
    if (*v > 1.0) return std::unexpected(JsonReader::custom_error("too big"));
    return {};
  });
  ASSERT_FALSE(custom);
  EXPECT_EQ(format_json_error(custom.error()), "too big at line 1 column 7");
}

}  // namespace
}  // namespace kestry
