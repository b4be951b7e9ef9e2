/*
 * Checks how rewrite_obj_stream turns one tile's OBJ text into its part of a merged file, and how
 * tile_log_line words its summary. Most tests go through rewrite(), which feeds a string in as a
 * tile, collects what is written and folds the three possible outcomes into one Rewritten. The
 * counts of the tiles merged earlier come from totals() and set the shift: after 100 vertices,
 * index 1 must come out as 101. The stop and write-failure tests call rewrite_obj_stream directly,
 * because they need control of the sinks.
 */
#include "rewriter.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace objmerge {
namespace {

using testing::RecordingSink;

// Flattens the result so a test can compare fields without unpacking it: a failure fills `error`,
// a finished tile fills `done`, a stop sets `stopped`. `output` is filled in every case, so after
// a failure or a stop it holds whatever was written up to then.
struct Rewritten {
  std::string output;  // what was written
  std::string error;   // the error's text, empty on success
  std::optional<TileDone> done;
  bool stopped = false;
};

Rewritten rewrite(const std::string& input,
                  const TileCounts& totals = {},
                  const std::optional<Origin>& origin = std::nullopt,
                  const TileMaterialMap& map = {},
                  std::size_t chunk = static_cast<std::size_t>(-1),
                  const std::string& tile_name = "T") {
  // The third field is the path that opens each parse error, so tile T gives "tiles/T/T.obj line
  // N: ...", the prefix the expected messages rely on.
  const Tile tile{tile_name, "tiles/" + tile_name, "tiles/" + tile_name + "/" + tile_name + ".obj"};
  StringSource in(input, chunk);
  StringSink out;
  RecordingSink sink;
  auto r = rewrite_obj_stream(in, tile, map, origin, totals, out, "out.obj.part", sink);
  Rewritten result;
  result.output = out.text;
  if (!r) {
    result.error = merge_error_message(r.error());
  } else if (auto* d = std::get_if<TileDone>(&*r)) {
    result.done = *d;
  } else {
    result.stopped = true;
  }
  return result;
}

// Builds the base the tile is shifted by, as if earlier tiles had declared this many elements.
// Parameter vertices and faces stay 0.
TileCounts totals(std::uint64_t v, std::uint64_t vt, std::uint64_t vn, std::uint64_t smooth = 0) {
  TileCounts t;
  t.vertices = v;
  t.texture_coordinates = vt;
  t.normals = vn;
  t.max_smoothing_group = smooth;
  return t;
}

const std::string V4 = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
const std::string VT3 = "vt 0 0\nvt 1 0\nvt 1 1\n";
const std::string VN3 = "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\n";

TEST(Rewriter, StatementsAreRewritten) {
  struct Row {
    const char* name;
    std::string input;
    TileCounts totals;
    std::string expected_tail;  // output after the "# tile T" line
  };
  // Distinct bases show up a mix-up between the three index kinds: 1/1/1 becomes 101/81/51.
  // Relative indices are resolved within the tile first, so with four vertices -1 is 4 and is
  // written as 104.
  const TileCounts t100 = totals(100, 80, 50);
  // The usemtl keeps the default material out of these rows; a face with no material before it
  // would get an extra usemtl line in the output.
  const std::string head = V4 + VT3 + VN3 + "usemtl m\n";
  const std::string head_out = V4 + VT3 + VN3 + "usemtl T_m\n";
  const Row rows[] = {
      {"indices shift",
       head + "f 1/1/1 2/2/2 3/3/3\n",
       t100,
       head_out + "f 101/81/51 102/82/52 103/83/53\n"},
      {"empty middle field",
       head + "f 1//1 2//2 3//3\n",
       t100,
       head_out + "f 101//51 102//52 103//53\n"},
      {"trailing slash", head + "f 1/ 2/ 3/\n", t100, head_out + "f 101/ 102/ 103/\n"},
      {"relative indices", head + "f -1 -2 -3\n", t100, head_out + "f 104 103 102\n"},
      {"relative uv and normal",
       head + "f -1/-1/-1 -4/-3/-3 1/+2/3\n",
       t100,
       head_out + "f 104/83/53 101/81/51 101/82/53\n"},
      {"lines and points", head + "l 1 2 3\np 4\n", t100, head_out + "l 101 102 103\np 104\n"},
      {"index declared later",
       "usemtl m\nv 0 0 0\nf 1 2 3 4\nv 1 1 1\nv 2 2 2\nv 3 3 3\n",
       {},
       "usemtl T_m\nv 0 0 0\nf 1 2 3 4\nv 1 1 1\nv 2 2 2\nv 3 3 3\n"},
      {"groups and objects", "g a b\no    one\ng\n", {}, "g T_a T_b\no T_one\ng\n"},
      {"verbatim keeps spacing",
       "  vt  0.5\t0.25 \nvn 0 0 1\nvp 0.1\n",
       {},
       "  vt  0.5\t0.25 \nvn 0 0 1\nvp 0.1\n"},
      {"dropped lines", "mtllib a.mtl\n#comment\n# another\n\n   \nv 1 2 3\n", {}, "v 1 2 3\n"},
      {"crlf", "vt 0 1\r\nv 1 2 3\r\n", {}, "vt 0 1\nv 1 2 3\n"},
      {"continuation", "v 1 \\\n2 3\n", {}, "v 1  2 3\n"},
      {"continuation at the end", "v 1 2 3 \\", {}, "v 1 2 3  \n"},
      {"byte-order mark on the first line only",
       "\xEF\xBB\xBFv 1 2 3\nvt \xEF\xBB\xBF\n",
       {},
       "v 1 2 3\nvt \xEF\xBB\xBF\n"},
      {"no final line feed", "v 1 2 3", {}, "v 1 2 3\n"},
      {"default material once",
       V4 + "f 1 2 3\nf 2 3 4\n",
       {},
       V4 + "usemtl T_objmerge_default\nf 1 2 3\nf 2 3 4\n"},
      {"twenty-digit results",
       "v 0 0 0\nvt 0 0\nf 1/1 -1/+1\n",
       totals(9999999999999999999u, 99, 0),
       "v 0 0 0\nvt 0 0\nusemtl T_objmerge_default\nf 10000000000000000000/100 "
       "10000000000000000000/100\n"},
      {"usemtl without map entry", "usemtl  big  stone \n", {}, "usemtl T_big  stone\n"},
  };
  for (const Row& row : rows) {
    // The output must not depend on how the input is cut into reads. Small chunks make a line, a
    // CRLF pair, a continuation or the three-byte mark straddle two reads.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, static_cast<std::size_t>(-1)}) {
      SCOPED_TRACE(::testing::Message() << row.name << " chunk " << chunk);
      const Rewritten r = rewrite(row.input, row.totals, std::nullopt, {}, chunk);
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(r.output, "# tile T\n" + row.expected_tail);
    }
  }
}

TEST(Rewriter, SmoothingGroups) {
  struct Row {
    const char* value;
    const char* expected;  // written line, or the error text
  };
  // The base is 7, so group 1 becomes 8 and 5 becomes 12, while any spelling of zero means off and
  // is not shifted. The last two rows fail differently: 99999999999999999999 does not fit in 64
  // bits by itself, whereas 18446744073709551610 does but adding 7 passes the maximum of
  // 18446744073709551615.
  const Row rows[] = {
      {"1", "s 8\n"},
      {"off", "s off\n"},
      {"OFF", "s off\n"},
      {"0", "s off\n"},
      {"00", "s off\n"},
      {"+0", "s off\n"},
      {"+3", "s 10\n"},
      {"  5\t", "s 12\n"},
      {"-1", "tiles/T/T.obj line 1: s takes a group number or off, not \"-1\""},
      {"", "tiles/T/T.obj line 1: s takes a group number or off, not \"\""},
      {"+", "tiles/T/T.obj line 1: s takes a group number or off, not \"+\""},
      {"1 2", "tiles/T/T.obj line 1: s takes a group number or off, not \"1 2\""},
      {"99999999999999999999",
       "tiles/T/T.obj line 1: s takes a group number or off, not \"99999999999999999999\""},
      {"18446744073709551610",
       "tiles/T/T.obj line 1: s 18446744073709551610 lifted past the 7 smoothing groups of the "
       "tiles before it does not fit in 64 bits"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    const Rewritten r = rewrite(std::string("s ") + row.value + "\n", totals(0, 0, 0, 7));
    // `expected` serves both outcomes, so a row that succeeds or fails against expectation still
    // mismatches: a written line never equals an error text.
    if (r.error.empty()) {
      EXPECT_EQ(r.output, std::string("# tile T\n") + row.expected);
    } else {
      EXPECT_EQ(r.error, row.expected);
    }
  }
  // The running maximum covers this tile's groups and never falls below the base.
  EXPECT_EQ(rewrite("s 3\ns 1\n", totals(0, 0, 0, 7)).done->counts.max_smoothing_group, 10u);
  // Off opens no group, so the base is handed on unchanged and the next tile's groups still start
  // above 7.
  EXPECT_EQ(rewrite("s off\n", totals(0, 0, 0, 7)).done->counts.max_smoothing_group, 7u);
}

TEST(Rewriter, Refusals) {
  struct Row {
    std::string input;
    std::string error;
  };
  const std::string p = "tiles/T/T.obj line ";
  const std::string unsupported =
      "` is not something this merge can renumber, so the result would be silently wrong. It "
      "merges what CoPre writes: v, vt, vn, vp, f, l, p, g, o, s, usemtl, mtllib and comments";
  const Row rows[] = {
      {V4 + "f -5\n", p + "5: vertex index -5 counts back past the 4 this tile declared before it"},
      {V4 + "f 0 1 2\n", p + "5: vertex index 0: OBJ numbers from 1"},
      {V4 + "f 1/x/1\n", p + "5: \"x\" is not a texture coordinate index"},
      {V4 + "f 1/1/1/1\n", p + "5: \"1/1/1/1\" has more than three fields"},
      {V4 + "f\n", p + "5: names no vertex"},
      {V4 + "f   \n", p + "5: names no vertex"},
      {V4 + "f 1 2 9223372036854775808\n", p + "5: \"9223372036854775808\" is not a vertex index"},
      {V4 + "f 1 2 --1\n", p + "5: \"--1\" is not a vertex index"},
      {"v 0 0 0\nv 0 0 0\nv 0 0 0\nf 1 2 4\n\n# end\n",
       p + "6: a face names vertex index 4 and the tile declares 3"},
      {"vt 0 0\nf 1/2\n", p + "2: a face names vertex index 1 and the tile declares 0"},
      {V4 + "f 1/2/3\nvt 0 0\nvt 0 0\n",
       p + "7: a face names normal index 3 and the tile declares 0"},
      {"V 1 2 3\n", p + "1: `V" + unsupported},
      {"curv 0 1 2\n", p + "1: `curv" + unsupported},
      {"v1 0 1 2\n", p + "1: `v1" + unsupported},
      {"usemtl   \n", p + "1: usemtl names no material"},
      // Names become names in the merged file; a control character would break its lines.
      {"usemtl a\rb\n",
       p + "1: usemtl names \"a\\rb\", which holds a control character; a name in the merged "
           "model may not"},
      {"g a \x01x\n",
       p + "1: g names \"\\u{1}x\", which holds a control character; a name in the merged model "
           "may not"},
      {"o x\xC2\x85y\n",
       p + "1: o names \"x\\u{85}y\", which holds a control character; a name in the merged "
           "model may not"},
      {"g \xFF\n", p + "1: this line is not text"},
      {"f 1 \xC3\n", p + "1: this line is not text"},
      {"v 1 \\\n2 x\\\nx\nf 1 \\\n 0\n", p + "5: vertex index 0: OBJ numbers from 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    const Rewritten r = rewrite(row.input);
    EXPECT_EQ(r.error, row.error);
  }
}

TEST(Rewriter, OriginIsAddedExactly) {
  const Origin origin{1000, 2000, 0.5};
  // Only the three coordinates move (1.25 + 1000 = 1001.25); the values after them are copied as
  // they stand.
  EXPECT_EQ(rewrite("v 1.25 2 3 0.9 0.8 0.7\n", {}, origin).output,
            "# tile T\nv 1001.25 2002 3.5 0.9 0.8 0.7\n");
  // Even a zero origin makes the coordinates go through parsing and printing, so extra spaces and
  // the plus sign vanish. Under IEEE rules -0 + 0 is 0, so the sign of zero goes too.
  EXPECT_EQ(rewrite("v   +0.1\t-0 -3000\n", {}, Origin{0, 0, 0}).output,
            "# tile T\nv 0.1 0 -3000\n");
  // -0 + -0 stays -0, which shows that the sum is really computed and its sign kept.
  EXPECT_EQ(rewrite("v -0 1e3 .5\n", {}, Origin{-0.0, 0, 0}).output, "# tile T\nv -0 1000 0.5\n");
  EXPECT_EQ(rewrite("v 1 2\n", {}, origin).error,
            "tiles/T/T.obj line 1: v needs three coordinates");
  EXPECT_EQ(rewrite("v 1 2 abc\n", {}, origin).error,
            "tiles/T/T.obj line 1: \"abc\" is not a coordinate");
  // Standard number parsers such as strtod accept "nan(1)", so it has to be refused explicitly.
  EXPECT_EQ(rewrite("v 1 2 nan(1)\n", {}, origin).error,
            "tiles/T/T.obj line 1: \"nan(1)\" is not a coordinate");
  // Without an origin the same lines are copied as they are.
  EXPECT_EQ(rewrite("v 1 2\nv 1 2 abc\n").output, "# tile T\nv 1 2\nv 1 2 abc\n");
  // A large origin: the written text is the exact double sum, shortest form.
  const Rewritten big = rewrite("v 0.1 0.2 0.3\n", {}, Origin{500000.5, 4000000.25, 120});
  EXPECT_EQ(big.output, "# tile T\nv 500000.6 4000000.45 120.3\n");
}

TEST(Rewriter, IndicesAtEveryDigitCountBoundary) {
  std::uint64_t power = 1;
  // Stops at 19 because 10^19 still fits in an unsigned 64-bit integer and 10^20 does not.
  for (int k = 1; k <= 19; ++k) {
    power *= 10;
    for (std::uint64_t shifted : {power - 1, power}) {
      SCOPED_TRACE(shifted);
      // Index 1 on a base of shifted - 1 lands exactly on `shifted`: a base of 8 gives 9 and a
      // base of 9 gives 10, the step from one digit to two.
      const Rewritten r = rewrite("usemtl m\nv 0 0 0\nf 1\n", totals(shifted - 1, 0, 0));
      EXPECT_EQ(r.output, "# tile T\nusemtl T_m\nv 0 0 0\nf " + std::to_string(shifted) + "\n");
    }
  }
}

TEST(Rewriter, LongStatementsTakeTheGeneralPath) {
  std::string face = "f";
  std::string expected = "f";
  // 40,000 corners of five bytes make one statement of about 200 KB, and each corner grows to
  // seven bytes when rewritten. The -1 resolves to the single vt, hence 81.
  for (int i = 0; i < 40000; ++i) {
    face += " 1/-1";
    expected += " 101/81";
  }
  const Rewritten r = rewrite("usemtl m\nv 0 0 0\nvt 0 0\n" + face + "\n", totals(100, 80, 0));
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.output, "# tile T\nusemtl T_m\nv 0 0 0\nvt 0 0\n" + expected + "\n");
}

TEST(Rewriter, CountsAndMaterials) {
  TileMaterialMap map{{"m", "T_m"}, {"stone wall", "T_stone wall"}};
  const Rewritten r =
      rewrite("usemtl stone wall\n" + V4 + VT3 + "vp 1\nf 1/1 2/2 3/3\nl 1 2\nf 2 3 4\n",
              {},
              std::nullopt,
              map);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.done->counts.vertices, 4u);
  EXPECT_EQ(r.done->counts.texture_coordinates, 3u);
  EXPECT_EQ(r.done->counts.normals, 0u);
  EXPECT_EQ(r.done->counts.parameter_vertices, 1u);
  // Two f statements; the l between them is not counted.
  EXPECT_EQ(r.done->counts.faces, 2u);
  EXPECT_FALSE(r.done->used_default_material);
  EXPECT_TRUE(r.output.starts_with("# tile T\nusemtl T_stone wall\n"));
  const Rewritten empty = rewrite("");
  EXPECT_EQ(empty.output, "# tile T\n");
  ASSERT_TRUE(empty.done);
  // With no face there is nothing to give a default material to.
  EXPECT_FALSE(empty.done->used_default_material);
}

TEST(Rewriter, StopIsPolledEvery65536Lines) {
  std::string lines;
  for (int i = 0; i < 70000; ++i) lines += "vt 0 0\n";
  const Tile tile{"T", "T", "T/T.obj"};
  {
    StringSource in(lines);
    StringSink out;
    RecordingSink sink;
    auto r = rewrite_obj_stream(in, tile, {}, std::nullopt, {}, out, "o", sink);
    ASSERT_TRUE(r);
    // 70,000 lines pass the 65,536 mark once; a second poll would need 131,072.
    EXPECT_EQ(sink.polls.load(), 1);
  }
  {
    StringSource in(lines);
    StringSink out;
    RecordingSink sink;
    // The stop is requested before the run starts, yet it takes effect only at the first poll. It
    // comes back as a successful result holding TileStopped, not as an error, and the lines
    // already written stay in the output.
    sink.stop = true;
    auto r = rewrite_obj_stream(in, tile, {}, std::nullopt, {}, out, "o", sink);
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::holds_alternative<TileStopped>(*r));
    // The 65,536th line was not handled.
    EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'), 1 + 65535);
  }
}

TEST(Rewriter, WriteFailureNamesTheOutput) {
  class FailingSink final : public ByteSink {
   public:
    std::error_code write(std::string_view) override {
      return std::make_error_code(std::errc::no_space_on_device);
    }
  };
  const Tile tile{"T", "T", "T/T.obj"};
  StringSource in("v 1 2 3\n");
  FailingSink out;
  RecordingSink sink;
  auto r = rewrite_obj_stream(in, tile, {}, std::nullopt, {}, out, "merged.obj.part", sink);
  ASSERT_FALSE(r);
  // A write failure is reported under the output path passed in, not the tile's path and line as
  // parse errors are.
  EXPECT_EQ(merge_error_message(r.error()),
            "merged.obj.part: No space left on device (os error 28)");
}

TEST(Rewriter, TileLogLine) {
  TileCounts c;
  c.vertices = 12;
  c.texture_coordinates = 34;
  c.faces = 5;
  // Normals are left out of the line, and the byte count is passed separately because TileCounts
  // does not hold it.
  EXPECT_EQ(tile_log_line("Tile_+001", c, 987654321),
            "Tile_+001: 12 vertices, 34 texture coordinates, 5 faces, 987654321 bytes");
}

}  // namespace
}  // namespace objmerge
