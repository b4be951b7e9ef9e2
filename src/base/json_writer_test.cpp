/*
 * Checks the writer's exact output: layout, escapes, and values that are built freely and parsed
 * again. Expected texts are compared in full, so a change to a comma, an indent or a line break
 * fails here.
 */
#include "base/json.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// The writer takes its number form from the caller; this one marks numbers so the test sees
// where they went.
std::string marked(double v) { return v == 0.5 ? "0.5" : "N"; }

TEST(JsonWriter, LayoutOfNestedRecords) {
  JsonWriter w(marked);
  w.begin_object();
  w.key("tool");
  w.begin_object();
  w.key("name");
  w.string_value("kestry");
  w.key("list");
  w.begin_array();
  // The largest 64-bit unsigned value shows that integers are not passed through double, which
  // would round it.
  w.uint_value(18446744073709551615u);
  w.int_value(-3);
  w.number_value(0.5);
  // Non-finite numbers become null before the number form is asked, so its "N" never appears.
  w.number_value(std::numeric_limits<double>::quiet_NaN());
  w.number_value(-std::numeric_limits<double>::infinity());
  w.begin_array();
  w.end_array();
  w.begin_object();
  w.end_object();
  w.end_array();
  w.end_object();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.key("flags");
  w.begin_array();
  w.bool_value(true);
  w.null_value();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"tool\": {\n"
            "    \"name\": \"kestry\",\n"
            "    \"list\": [\n"
            "      18446744073709551615,\n"
            "      -3,\n"
            "      0.5,\n"
            "      null,\n"
            "      null,\n"
            "      [],\n"
            "      {}\n"
            "    ]\n"
            "  },\n"
            "  \"empty\": [],\n"
            "  \"flags\": [\n"
            "    true,\n"
            "    null\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, StringEscapes) {
  std::string out;
  // The explicit length of 16 counts the two bytes of the last character separately. The slash,
  // 0x7f and that character must come out unescaped.
  append_json_string(out, std::string("q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9", 16));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\"");
  std::string nul;
  // Without the length, the view would end at the zero byte and be empty.
  append_json_string(nul, std::string_view("\0", 1));
  EXPECT_EQ(nul, "\"\\u0000\"");
}

TEST(JsonWriter, FreeValuesKeepTheirOrderAndReadBack) {
  JsonValue v;
  v.set("z", JsonValue(std::uint64_t{1}));
  v.set("a", JsonValue::number(std::nan("")));
  v.set("m", JsonValue(JsonValue::Array{JsonValue("x"), JsonValue(std::int64_t{-2})}));
  // Setting z again must replace its value in first place, not append a second member.
  v.set("z", JsonValue(true));
  JsonWriter w(marked);
  w.value(v);
  EXPECT_EQ(w.text(), "{\n  \"z\": true,\n  \"a\": null,\n  \"m\": [\n    \"x\",\n    -2\n  ]\n}");
  auto back = parse_json(w.text());
  ASSERT_TRUE(back);
  // The round trip holds because NaN was stored as null and -2 reads back as a signed integer; a
  // non-negative number would come back unsigned.
  EXPECT_EQ(*back, v);
}

// With no container open, there is neither a line break nor an indent.
TEST(JsonWriter, ScalarAtTopLevel) {
  JsonWriter w(marked);
  w.string_value("x");
  EXPECT_EQ(w.text(), "\"x\"");
}

}  // namespace
}  // namespace kestry
