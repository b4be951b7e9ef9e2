#include "tile_writer.h"

#include "test_support.h"
#include "text.h"

#include <gtest/gtest.h>

namespace objmerge {
namespace {

using testing::RecordingSink;
using testing::TempDir;
using testing::write_file;

// Tiles with what makes renumbering hard: relative indices, smoothing groups (with "off" and
// 0 spelled several ways), materials named and missing (the default material), groups,
// a continuation line, a byte-order mark, CR LF endings and a last line without a line feed.
const std::vector<std::string> TILE_TEXTS = {
    "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\n"
    "usemtl M0\ns 1\nf 1/1/1 2/2/1 3/3/1\ns 4\nf -3/-3/-1 -2/-2/-1 -1/-1/-1\n",
    "v 2 0 0\nv 3 0 0\nv 3 1 0\nvt 0 0\nvt 1 0\nvt 1 1\ng part one\ns 2\ns 00\n"
    "f -3/-3 -2/-2 -1/-1\n",
    "\xEF\xBB\xBFv 4 0 0\r\nv 5 0 0\r\n  v 5 1 0\r\nvt 0 0\r\nvt 1 0\r\nvt 1 1\r\n"
    "usemtl missing\r\ns +3\r\nf 1/1 2/2 3/3\r\n",
    "o x\nv 6 0 0\nv 7 0 \\\n0\nv 7 1 0\nvt\t0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\ns off\n"
    "f 1/1/1 2/2/1 3/3/1\nl 1 2\np -1\n",
    "# only comments and a point\nv 8 8 8\nv\t9 9 9\nvn 0 1 0\nvp 0.5\ns 0\ns 9\n"
    "f 1//1 2//1 -1//1",
    "",
    "v 1 1 1\nvt 0 0\nvn 1 0 0\ns OFF\nusemtl M0\nf 1/1/1 1/1/1 1/1/1\n",
};

struct Fixture {
  explicit Fixture(const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string name = "Tile_" + std::to_string(i + 1);
      const auto tile_dir = dir.path() / name;
      write_file(tile_dir / (name + ".obj"), texts[i]);
      tiles.push_back(Tile{name, tile_dir, tile_dir / (name + ".obj")});
      TileMaterialMap map;
      map["M0"] = name + "_M0";
      maps.push_back(std::move(map));
    }
  }
  TempDir dir;
  std::vector<Tile> tiles;
  std::vector<TileMaterialMap> maps;
};

struct Written {
  std::string output;
  std::string error;  // the error's text, empty on success
  std::optional<TileCounts> totals;
  std::vector<std::pair<std::size_t, std::uint64_t>> finished;  // index, vertices
};

// Rejects every write once `limit` bytes have gone through.
class LimitedSink final : public ByteSink {
 public:
  explicit LimitedSink(std::size_t limit) : limit_(limit) {}
  std::error_code write(std::string_view bytes) override {
    if (text.size() + bytes.size() > limit_) return std::make_error_code(std::errc::no_space_on_device);
    text.append(bytes);
    return {};
  }
  std::string text;

 private:
  std::size_t limit_;
};

Written write_all(const Fixture& f,
                  const TileWriterOptions& options,
                  RecordingSink& sink,
                  std::size_t out_limit = static_cast<std::size_t>(-1),
                  std::size_t stop_after = static_cast<std::size_t>(-1)) {
  LimitedSink out(out_limit);
  Written w;
  auto r = write_tiles(f.tiles, f.maps, std::nullopt, out, "merged.obj.part", sink, options,
                       [&](std::size_t i, const TileDone& done) -> Result<void> {
                         w.finished.emplace_back(i, done.counts.vertices);
                         if (i + 1 == stop_after) sink.stop = true;
                         return {};
                       });
  w.output = out.text;
  if (r) {
    w.totals = *r;
  } else {
    w.error = merge_error_message(r.error());
  }
  return w;
}

TileWriterOptions parallel(std::size_t threads, std::size_t limit, std::size_t chunk) {
  TileWriterOptions o;
  o.threads = threads;
  o.ahead_limit = limit;
  o.head_limit = limit;
  o.chunk = chunk;
  return o;
}

// `bytes`: whether what reached the output must match too (not after a failed write, which
// the pieces it was cut into decide; that output is deleted anyway).
void expect_same(const Written& a, const Written& b, bool bytes = true) {
  if (bytes) {
    EXPECT_EQ(a.output, b.output);
  }
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(a.finished, b.finished);
  ASSERT_EQ(a.totals.has_value(), b.totals.has_value());
  if (a.totals) {
    EXPECT_EQ(a.totals->vertices, b.totals->vertices);
    EXPECT_EQ(a.totals->texture_coordinates, b.totals->texture_coordinates);
    EXPECT_EQ(a.totals->normals, b.totals->normals);
    EXPECT_EQ(a.totals->parameter_vertices, b.totals->parameter_vertices);
    EXPECT_EQ(a.totals->faces, b.totals->faces);
    EXPECT_EQ(a.totals->max_smoothing_group, b.totals->max_smoothing_group);
  }
}

TEST(TileWriter, ParallelOutputIsTheSequentialOutput) {
  const Fixture f(TILE_TEXTS);
  RecordingSink sink;
  const Written sequential = write_all(f, TileWriterOptions{}, sink);
  ASSERT_EQ(sequential.error, "");
  ASSERT_EQ(sequential.finished.size(), TILE_TEXTS.size());
  // The renumbering itself is the rewriter's, tested there; a few landmarks show that the
  // tiles were shifted past each other here.
  EXPECT_NE(sequential.output.find("# tile Tile_2\nv 2 0 0\n"), std::string::npos);
  EXPECT_NE(sequential.output.find("f 4/4 5/5 6/6\n"), std::string::npos);
  EXPECT_NE(sequential.output.find("s 6\ns off\n"), std::string::npos);
  EXPECT_NE(sequential.output.find("usemtl Tile_3_missing\ns 9\nf 7/7 8/8 9/9\n"),
            std::string::npos);
  EXPECT_NE(sequential.output.find("usemtl Tile_4_objmerge_default\n"), std::string::npos);
  EXPECT_EQ(sequential.totals->max_smoothing_group, 18u);

  struct Row {
    const char* name;
    TileWriterOptions options;
  };
  std::vector<Row> rows = {
      {"two threads", parallel(2, 32 << 20, 1 << 20)},
      {"more threads than tiles", parallel(16, 32 << 20, 1 << 20)},
      // Chunks of a few bytes and limits below one chunk: every tile waits after each chunk.
      {"tiny chunks, workers wait", parallel(4, 1, 7)},
      {"small limits", parallel(3, 64, 16)},
  };
  // Forecasts that are wrong in each field the next tile depends on, or missing: the tiles
  // planned on them are redone and the output does not change.
  for (int field = 0; field < 5; ++field) {
    TileWriterOptions o = parallel(4, 1 << 20, 5);
    std::vector<std::optional<TileForecast>> forecasts;
    for (const Tile& tile : f.tiles) forecasts.push_back(forecast_tile(tile.obj));
    for (std::size_t k = 0; k < forecasts.size(); k += 2) {
      if (!forecasts[k]) continue;
      switch (field) {
        case 0: ++forecasts[k]->vertices; break;
        case 1: ++forecasts[k]->texture_coordinates; break;
        case 2: forecasts[k]->normals += 5; break;
        case 3: forecasts[k]->largest_smoothing_group = 1000; break;
        default: forecasts[k].reset(); break;
      }
    }
    o.forecasts = std::move(forecasts);
    static const char* const NAMES[] = {"wrong vertices",
                                        "wrong texture coordinates",
                                        "wrong normals",
                                        "wrong smoothing groups",
                                        "no forecast"};
    rows.push_back({NAMES[field], std::move(o)});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int repeat = 0; repeat < 3; ++repeat) expect_same(write_all(f, row.options, sink), sequential);
  }
}

TEST(TileWriter, ForecastsAreWhatTheRewriterCounts) {
  const Fixture f(TILE_TEXTS);
  RecordingSink sink;
  TileCounts before;
  for (std::size_t i = 0; i < f.tiles.size(); ++i) {
    SCOPED_TRACE(f.tiles[i].name);
    StringSink out;
    auto r = rewrite_obj_line(f.tiles[i], f.maps[i], std::nullopt, before, out, "o", sink);
    ASSERT_TRUE(r && std::holds_alternative<TileDone>(*r));
    const TileCounts& counts = std::get<TileDone>(*r).counts;
    const auto forecast = forecast_tile(f.tiles[i].obj);
    if (i == 3) {
      EXPECT_FALSE(forecast) << "a continuation line is left to the rewriter";
    } else {
      ASSERT_TRUE(forecast);
      EXPECT_EQ(forecast->vertices, counts.vertices);
      EXPECT_EQ(forecast->texture_coordinates, counts.texture_coordinates);
      EXPECT_EQ(forecast->normals, counts.normals);
      const auto after = totals_after(before, *forecast);
      ASSERT_TRUE(after);
      EXPECT_EQ(after->max_smoothing_group, counts.max_smoothing_group);
    }
    before.vertices += counts.vertices;
    before.texture_coordinates += counts.texture_coordinates;
    before.normals += counts.normals;
    before.max_smoothing_group = counts.max_smoothing_group;
  }

  // Statements split as the rewriter splits them, read in pieces of any size.
  struct Row {
    const char* input;
    std::optional<TileForecast> expected;  // vertices, texture coordinates, normals, largest s
  };
  const Row rows[] = {
      // A lone carriage return is a blank inside the line, not its end.
      {" \tv 1 2 3\n\fvt 0 0\r\nvn 0 0 1\rv\nvtx 1\nvv 1\n", TileForecast{1, 1, 1, 0}},
      {"\xEF\xBB\xBF  vt 1 1\n\xEF\xBB\xBFv 1 2 3\n", TileForecast{0, 1, 0, 0}},
      {"s 5\ns 12 \ns\t+7\r\ns 18446744073709551615\ns 00\ns Off", TileForecast{0, 0, 0, UINT64_MAX}},
      {"v 1 2 3\\\r\n4\n", std::nullopt},
      {"s 1 2\n", std::nullopt},
      {"s -1\n", std::nullopt},
      {"s 18446744073709551616\n", std::nullopt},
      {"s\n", std::nullopt},
      {"# s x\n#v\nf 1 2 3\nv", TileForecast{1, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, static_cast<std::size_t>(-1)}) {
      SCOPED_TRACE(text::quoted(row.input) + " read " + std::to_string(chunk));
      StringSource in(row.input, chunk);
      const auto got = forecast_tile(in);
      ASSERT_EQ(got.has_value(), row.expected.has_value());
      if (!got) continue;
      EXPECT_EQ(got->vertices, row.expected->vertices);
      EXPECT_EQ(got->texture_coordinates, row.expected->texture_coordinates);
      EXPECT_EQ(got->normals, row.expected->normals);
      EXPECT_EQ(got->largest_smoothing_group, row.expected->largest_smoothing_group);
    }
  }
  // A group that lifts the base past 64 bits plans nothing after it.
  TileCounts high;
  high.max_smoothing_group = 10;
  EXPECT_FALSE(totals_after(high, TileForecast{0, 0, 0, UINT64_MAX - 5}));
  EXPECT_EQ(totals_after(high, TileForecast{1, 2, 3, 0})->max_smoothing_group, 10u);
}

TEST(TileWriter, FirstFailureInTileOrderWins) {
  // Tile 2 fails only at its end, after many lines; tile 4 fails on its first line, so with
  // several threads it usually fails first in time. Tile 2's error is the one reported,
  // after tile 1 only, with the same bytes written before it as one after another.
  std::string long_tile = "v 0 0 0\n";
  for (int k = 0; k < 20000; ++k) long_tile += "f 1 1 1\n";
  long_tile += "f 1 1 2\n";
  std::vector<std::string> texts = {"v 0 0 0\n", long_tile, "v 1 1 1\n", "vx 1\n", "v 2 2 2\n"};
  struct Row {
    const char* name;
    std::size_t out_limit;
    std::size_t stop_after;
    const char* error_part;
  };
  const Row rows[] = {
      {"parse errors",
       static_cast<std::size_t>(-1),
       static_cast<std::size_t>(-1),
       "Tile_2.obj line 20002: a face names vertex index 2 and the tile declares 1"},
      {"write failure", 100000, static_cast<std::size_t>(-1), "merged.obj.part: "},
      {"stop after tile 1", static_cast<std::size_t>(-1), 1, "stopped after 1 of 5 tile(s)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Fixture f(texts);
    RecordingSink sink;
    const Written sequential = write_all(f, TileWriterOptions{}, sink, row.out_limit, row.stop_after);
    EXPECT_NE(sequential.error.find(row.error_part), std::string::npos) << sequential.error;
    for (const auto& options : {parallel(4, 1 << 20, 1 << 20), parallel(3, 100, 64)}) {
      RecordingSink parallel_sink;
      expect_same(write_all(f, options, parallel_sink, row.out_limit, row.stop_after),
                  sequential,
                  row.out_limit == static_cast<std::size_t>(-1));
    }
  }
}

}  // namespace
}  // namespace objmerge
