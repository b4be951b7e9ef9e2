/*
 * Checks the renderer stage by stage (raster allocation, vertex transform, face binning, atlas
 * decoding) and then as whole render_tiles runs. A render test usually builds its mesh in pixel
 * space with TileBuilder, takes rasters from rasters_for and passes a RecordingSink, which both
 * records the log and can ask the run to stop. Expected counts follow from which integer pixel
 * centres a triangle covers, so changing a corner or a grid size means working them out again.
 * Failure cases compare error texts, mostly word for word.
 */
#include "tile_renderer.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "atlas.h"
#include "base/fifo_test_support.h"
#include "jpeg_fixture.h"
#include "test_folder.h"

namespace mesh_ortho {
namespace {

// Tail of the refusals in AtlasFailures, which put the path and the kind of file in front. The
// texts are compared whole, so its punctuation matters too.
const std::string NOT_REGULAR =
    ", not a regular file, and is refused: Kestry reads only regular files as input, because a "
    "FIFO, a device or a socket can stall a run or feed it without end";

using testing::TestFolder;

class RecordingSink final : public kestry::LineSink {
 public:
  void line(std::string_view text) override {
    lines.emplace_back(text);
    // The line is stored before the count is checked, so a limit of 8 raises the flag during the
    // eighth call. Nothing lowers it again, and with no limit set it stays down.
    if (stop_after_lines && lines.size() >= *stop_after_lines) stopped = true;
  }
  bool stop_requested() const override { return stopped; }

  std::vector<std::string> lines;
  std::optional<std::size_t> stop_after_lines;
  bool stopped = false;
};

// A tile whose vertices are given in pixel space directly (grid x0 = -0.5, y1 = 0.5, gsd 1
// and a transform that flips y), so faces can be placed on pixel centres.
struct TileBuilder {
  TileMesh mesh;
  explicit TileBuilder(std::string name) { mesh.name = std::move(name); }
  // The row is negated because northing grows upwards while rows grow downwards. On pixel_grid,
  // row 3 is stored as y = -3 and comes back as (0.5 - (-3)) / 1 - 0.5 = 3.
  std::uint32_t vertex(double col, double row, double z) {
    mesh.vertices.push_back({col, -row, z});
    return static_cast<std::uint32_t>(mesh.vertices.size() - 1);
  }
  std::uint32_t texcoord(float u, float v) {
    mesh.texcoords.push_back({u, v});
    return static_cast<std::uint32_t>(mesh.texcoords.size() - 1);
  }
  // Opens a new face group that later face() calls fill, so it has to be called before the first
  // face(): groups.back() needs a group to exist.
  void material(std::string name, std::optional<std::filesystem::path> atlas = std::nullopt,
                std::array<std::uint8_t, 3> kd = {128, 128, 128}) {
    // The group is pushed first, while materials.size() is still the index the new material is
    // about to get. Swapping the two pushes would leave each group pointing one past its material.
    mesh.groups.push_back(FaceGroup{{}, mesh.materials.size()});
    mesh.materials.push_back(TileMaterial{std::move(name), std::move(atlas), kd});
  }
  // A flat triangle of pixel-space corners at height z, texture coordinate (0.5, 0.5).
  void face(std::array<std::array<double, 2>, 3> corners, double z) {
    const std::uint32_t t = texcoord(0.5f, 0.5f);
    // Slots 0 to 2 hold vertex indices and slots 3 to 5 the matching texture coordinate indices;
    // here all three corners share one coordinate.
    std::array<std::uint32_t, 6> f{};
    for (int k = 0; k < 3; ++k) {
      f[k] = vertex(corners[k][0], corners[k][1], z);
      f[k + 3] = t;
    }
    mesh.groups.back().faces.push_back(f);
  }
};

// The origin is half a pixel up and left of the first centre, so the centre of pixel (col, row)
// lies at x = col, y = -row and whole-number corners fall on centres.
OrthoGrid pixel_grid(std::uint32_t width, std::uint32_t height) {
  return OrthoGrid{-0.5, 0.5, 1.0, width, height};
}

OrthoRasters rasters_for(const OrthoGrid& grid) {
  auto r = allocate_rasters(grid, std::nullopt);
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

TEST(AllocateRasters, SizesAndRefusal) {
  const auto one = allocate_rasters(OrthoGrid{0, 0, 1, 1, 1});
  ASSERT_TRUE(one.has_value());
  // One pixel takes 7 bytes: a 4-byte float height and three colour bytes.
  EXPECT_EQ(one->heights.size() * sizeof(float) + one->colours.size(), 7u);
  // Heights start at minus infinity so that a face at any finite height, even a negative one,
  // beats an empty pixel.
  EXPECT_EQ(one->heights[0], -std::numeric_limits<float>::infinity());
  // 65536 x 32768 pixels at 7 bytes each make 15032385536 bytes, well over the limit of 2^30
  // passed here, so the refusal doesn't depend on the machine's memory.
  const auto big = allocate_rasters(OrthoGrid{0, 0, 1, 65536, 32768}, std::uint64_t{1} << 30);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(to_text(big.error()),
            "the raster needs 15032385536 bytes, which could not be allocated");
}

TEST(TransformVertices, MapsPixelCentresToIntegers) {
  const OrthoGrid grid{1000.0, 2002.0, 0.05, 80, 40};
  const VertexTransform t{0.0, 1.0, 1000.0, 2000.0, 5.0, 2.0};  // a quarter turn
  const std::vector<std::array<double, 3>> v = {{1.975, -0.025, 1.0}, {0.0, 0.0, -5.0}};
  // The first vertex turns to E 1000.025, N 2001.975, half a 0.05 pixel in from the grid's corner,
  // which is the centre of pixel (0, 0). Heights become (z + 5) * 2, so 1 gives 12 and -5 gives 0.
  const auto p = transform_vertices(v, t, grid);
  // E = -y + 1000, N = x + 2000.
  EXPECT_DOUBLE_EQ(p[0][0], (1000.025 - 1000.0) / 0.05 - 0.5);
  // The expected value repeats the arithmetic rather than saying 0: the subtraction can leave a
  // tiny remainder, and EXPECT_DOUBLE_EQ allows almost none next to zero.
  EXPECT_DOUBLE_EQ(p[0][1], (2002.0 - 2001.975) / 0.05 - 0.5);
  EXPECT_EQ(p[0][2], 12.0);
  EXPECT_EQ(p[1][2], 0.0);
}

TEST(RenderTiles, KdColourCountsAsOneTexel) {
  for (const bool nearest : {true, false}) {
    SCOPED_TRACE(nearest);
    TileBuilder b("t1");
    b.material("grey", std::nullopt, {10, 20, 30});
    // The long edge runs along col + row = 4, straight through the centre (2, 2). All nine pixels
    // count as inside only if a centre lying on an edge is covered.
    b.face({{{-1, -1}, {5, -1}, {-1, 5}}}, 2.0);
    const TileMesh tiles[] = {b.mesh};
    auto r = rasters_for(pixel_grid(3, 3));
    RecordingSink sink;
    RenderOptions options;
    options.nearest = nearest;
    const auto s = render_tiles(tiles, {1, 0, 0, 0, 0, 1}, r, options, sink);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->atlases_decoded, 1u);
    EXPECT_EQ(s->texels_decoded, 1u);
    EXPECT_EQ(s->tiles, 1u);
    EXPECT_EQ(s->stats.written, 9u);
    EXPECT_EQ(r.colours[0], 10);
    EXPECT_EQ(r.colours[1], 20);
    EXPECT_EQ(r.colours[2], 30);
    EXPECT_EQ(r.heights[0], 2.0f);
    // A tile with one material logs three lines: start, decode and totals.
    // StopTakesEffectBeforeTheNextTile counts on the same three.
    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[0], "  t1: rendering 1 face(s)");
    // Only the start is compared, since the elapsed time varies, but that time must still begin
    // with 0.0.
    EXPECT_TRUE(sink.lines[1].starts_with("  t1/grey: decoded 1 texel(s) in 0.0")) << sink.lines[1];
    EXPECT_TRUE(sink.lines[2].starts_with("  t1: drawn=1 candidates=9 inside=9 written=9 in "))
        << sink.lines[2];
  }
}

TEST(RenderTiles, FacesThatDrawNothing) {
  TileBuilder b("t");
  b.material("m");
  // Its bounding box covers nine centres, so it would raise the candidate count if it weren't
  // dropped before the pixels are tested.
  b.face({{{0, 0}, {0, 0}, {2, 2}}}, 1.0);                          // two equal corners
  b.face({{{0, 0}, {std::numeric_limits<double>::infinity(), 0}, {2, 2}}}, 1.0);  // at infinity
  // No whole number lies between 0.2 and 0.8, so the box holds no centre, although the triangle
  // has an area.
  b.face({{{0.2, 0.2}, {0.8, 0.2}, {0.2, 0.8}}}, 1.0);              // between centres
  b.face({{{10, 10}, {12, 10}, {10, 12}}}, 1.0);                    // wholly outside
  b.face({{{-3, -3}, {4, -3}, {-3, 4}}}, 1.0);                      // partly inside
  const TileMesh tiles[] = {b.mesh};
  auto r = rasters_for(pixel_grid(4, 4));
  RecordingSink sink;
  const auto s = render_tiles(tiles, {}, r, {}, sink);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->stats.triangles, 5u);
  EXPECT_EQ(s->stats.drawn, 1u);
  // All 16 come from the last face, whose box spans the 4 x 4 grid; the other four add none.
  EXPECT_EQ(s->stats.candidates, 16u);  // the box clipped to the grid
  // The last face's long edge is col + row = 1, which leaves the centres (0, 0), (1, 0) and (0,
  // 1), two of them exactly on the edge.
  EXPECT_EQ(s->stats.written, 3u);
}

TEST(RenderTiles, FaceAcrossTwoBandsIsDrawnOnce) {
  TileBuilder b("t");
  b.material("m");
  b.face({{{0, 60}, {3, 60}, {0, 70}}}, 1.0);
  RenderStats stats;
  const auto pv = transform_vertices(b.mesh.vertices, {}, pixel_grid(4, 74));
  // With 64 rows to a band, 74 rows make two bands, 0 to 63 and 64 to 73. The face spans rows 60
  // to 70, so it must be listed in both while the counters take it once.
  const auto bands = bin_faces(b.mesh.groups[0].faces, pv, b.mesh.texcoords, pixel_grid(4, 74), 64, stats);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].size(), 1u);
  EXPECT_EQ(bands[1].size(), 1u);
  EXPECT_EQ(stats.drawn, 1u);
  EXPECT_EQ(stats.triangles, 1u);
}

// Writes a 16 x 16 JPEG of a single colour, which is where the 256 texels per atlas in the decode
// lines come from.
std::filesystem::path write_atlas(const TestFolder& f, const std::string& name,
                                  std::array<std::uint8_t, 3> rgb) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < 16 * 16; ++i) pixels.insert(pixels.end(), rgb.begin(), rgb.end());
  return f.write(name, testing::encode_jpeg(pixels, 16, 16));
}

TEST(RenderTiles, BatchesDecodeInMaterialOrder) {
  TestFolder f;
  TileBuilder b("tile");
  for (int m = 0; m < 5; ++m) {
    b.material("m" + std::to_string(m),
               write_atlas(f, "a" + std::to_string(m) + ".jpg",
                           {static_cast<std::uint8_t>(50 * m), static_cast<std::uint8_t>(50 * m),
                            static_cast<std::uint8_t>(50 * m)}));
    // Each face covers the whole grid and lies 1 higher than the one before, so the last material,
    // grey 50 * 4 = 200 at height 5, must win every pixel.
    b.face({{{-1, -1}, {9, -1}, {-1, 9}}}, 1.0 + m);
  }
  const TileMesh tiles[] = {b.mesh};
  auto r = rasters_for(pixel_grid(4, 4));
  RecordingSink sink;
  const auto s = render_tiles(tiles, {}, r, {}, sink);
  ASSERT_TRUE(s.has_value()) << ortho_error_message(s.error());
  EXPECT_EQ(s->atlases_decoded, 5u);
  EXPECT_EQ(s->texels_decoded, 5u * 256u);
  // One start line, five decode lines and one line of totals. The decode lines must follow the
  // materials' order.
  ASSERT_EQ(sink.lines.size(), 7u);
  for (int m = 0; m < 5; ++m) {
    EXPECT_TRUE(sink.lines[1 + m].starts_with("  tile/m" + std::to_string(m) + ": decoded 256 texel(s) in "));
  }
  // The highest face is m4's; a flat grey survives JPEG coding exactly.
  EXPECT_EQ(r.colours[0], 200);
  EXPECT_EQ(r.colours[1], 200);
  EXPECT_EQ(r.colours[2], 200);
  EXPECT_EQ(r.heights[0], 5.0f);
}

TEST(RenderTiles, AtlasFailures) {
  TestFolder f;
  const auto good = write_atlas(f, "good.jpg", {1, 2, 3});
  std::string bytes = testing::encode_jpeg(std::vector<std::uint8_t>(12, 7), 2, 2);
  const auto one_byte = f.write("one.jpg", "\xFF");
  const auto trailing = f.write("trailing.jpg", bytes + "xx");
  // The closing FF D9 gets this file past the end-of-image check, so the failure has to come from
  // the decoder itself.
  const auto garbage = f.write("garbage.jpg", "not a jpeg at all \xFF\xD9");
  const kestry::testing::FifoGuard fifo(f.path() / "fifo.jpg");
  const auto device_link = f.path() / "zero.jpg";
  // The link's own kind is not what counts: the expected text names the character device it points
  // to.
  std::filesystem::create_symlink("/dev/zero", device_link);
  struct Row {
    std::vector<std::filesystem::path> atlases;
    std::string text;
  };
  const Row rows[] = {
      {{good, one_byte}, one_byte.string() + ": JPEG decode failed: truncated JPEG: 1 byte(s), does "
                                             "not end in the FF D9 end-of-image marker"},
      {{trailing}, trailing.string() + ": JPEG decode failed: truncated JPEG: " +
                       std::to_string(bytes.size() + 2) +
                       " byte(s), does not end in the FF D9 end-of-image marker"},
      {{good, garbage, one_byte}, ""},  // the earlier group's error, whatever finishes first
      {{f.path() / "missing.jpg"}, "cannot read " + (f.path() / "missing.jpg").string() +
                                       ": No such file or directory (os error 2)"},
      // Only a regular file is read: a FIFO would hang the run, a device fill its memory.
      {{good, fifo.path()},
       "cannot read " + fifo.path().string() + ": is a FIFO" + NOT_REGULAR},
      {{"/dev/null"}, "cannot read /dev/null: is a character device" + NOT_REGULAR},
      {{device_link}, "cannot read " + device_link.string() + ": is a character device" +
                          NOT_REGULAR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    TileBuilder b("t");
    for (std::size_t i = 0; i < row.atlases.size(); ++i) {
      b.material("m" + std::to_string(i), row.atlases[i]);
      b.face({{{-1, -1}, {9, -1}, {-1, 9}}}, 1.0);
    }
    const TileMesh tiles[] = {b.mesh};
    auto r = rasters_for(pixel_grid(2, 2));
    RecordingSink sink;
    const auto s = render_tiles(tiles, {}, r, {}, sink);
    ASSERT_FALSE(s.has_value());
    const std::string text = ortho_error_message(s.error());
    // An empty text marks the garbage row. Only the path and the fixed lead are compared there,
    // because the rest is the decoder's wording.
    if (row.text.empty()) {
      EXPECT_TRUE(text.starts_with(garbage.string() + ": JPEG decode failed: ")) << text;
    } else {
      EXPECT_EQ(text, row.text);
    }
  }
  // Asked after the loop so that it covers the row that passes the FIFO; a correct error text
  // alone wouldn't show that nobody had waited on it.
  EXPECT_FALSE(fifo.reader_waited());
}

TEST(DecodeAtlas, RefusesHugeDeclaredSizeBeforeDecoding) {
  // A header that declares 20000 x 20000 pixels (1.2 GB decoded).
  std::string bytes = testing::encode_jpeg(std::vector<std::uint8_t>(3 * 8 * 8, 9), 8, 8);
  // FF C0 opens the baseline frame header. After the marker come two length bytes and one
  // precision byte, so height sits at offsets 5 and 6 and width at 7 and 8, high byte first.
  const std::size_t sof = bytes.find("\xFF\xC0", 0, 2);
  ASSERT_NE(sof, std::string::npos);
  // 0x4E20 is 20000. At three bytes a pixel that declares 1200000000 bytes, above the 2^30 limit,
  // while the file itself stays tiny.
  bytes[sof + 5] = '\x4E';
  bytes[sof + 6] = '\x20';
  bytes[sof + 7] = '\x4E';
  bytes[sof + 8] = '\x20';
  const auto a = decode_jpeg_atlas("big.jpg", bytes);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(to_text(a.error()),
            "big.jpg: JPEG decode failed: the atlas declares 20000 x 20000 px, which would need "
            "1200000000 bytes decoded, more than the 1073741824 bytes an atlas may use");
}

TEST(DecodeAtlas, ReusedBufferGivesTheSameTexels) {
  std::vector<std::uint8_t> pixels(24 * 16 * 3);
  std::mt19937 rng(3);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
  const std::string bytes = testing::encode_jpeg(pixels, 24, 16);
  const auto fresh = decode_jpeg_atlas("a.jpg", bytes);
  ASSERT_TRUE(fresh.has_value());
  ASSERT_EQ(fresh->texels.size(), 24u * 16u * 3u);
  // Room to spare and stale bytes, exactly enough, too little, none.
  for (const std::size_t held : {std::size_t{5000}, std::size_t{24 * 16 * 3}, std::size_t{7},
                                 std::size_t{0}}) {
    SCOPED_TRACE(held);
    AtlasTexels reuse(held);
    // Stale bytes that survive a decode into a reused buffer would show up as 0xA5 among the
    // texels.
    std::fill(reuse.begin(), reuse.end(), std::uint8_t{0xA5});
    const auto again = decode_jpeg_atlas("a.jpg", bytes, std::move(reuse));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->width, 24u);
    EXPECT_EQ(again->height, 16u);
    // The form with both end iterators compares lengths too, so a 5000-byte buffer not cut down to
    // 1152 would fail.
    EXPECT_TRUE(std::equal(again->texels.begin(), again->texels.end(), fresh->texels.begin(),
                           fresh->texels.end()));
  }
}

TEST(RenderTiles, StopTakesEffectBeforeTheNextTile) {
  std::vector<TileMesh> tiles;
  for (int t = 1; t <= 5; ++t) {
    TileBuilder b("t" + std::to_string(t));
    b.material("m");
    b.face({{{-1, -1}, {3, -1}, {-1, 3}}}, 1.0);
    tiles.push_back(b.mesh);
  }
  auto r = rasters_for(pixel_grid(2, 2));
  RecordingSink sink;
  // Two finished tiles log six lines, so the eighth is tile 3's decode line. Tile 3 still
  // completes with a ninth line, and the stop is honoured before tile 4.
  sink.stop_after_lines = 8;  // the stop arrives while tile 3 renders (its second line)
  const auto s = render_tiles(tiles, {}, r, {}, sink);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(ortho_error_message(s.error()), "the run was stopped before it wrote anything");
  ASSERT_EQ(sink.lines.size(), 9u);
  EXPECT_EQ(sink.lines[8].substr(0, 17), "  t3: drawn=1 can");
}

TEST(RenderTiles, SameBytesWithOneThreadAndMany) {
  TestFolder f;
  std::vector<std::uint8_t> pixels(64 * 32 * 3);
  std::mt19937 rng(7);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(rng());
  const auto atlas = f.write("noise.jpg", testing::encode_jpeg(pixels, 64, 32));
  std::vector<TileMesh> tiles;
  std::uniform_real_distribution<double> pos(-20.0, 300.0);
  std::uniform_real_distribution<double> height(0.0, 3.0);
  // Reaches a little outside 0 to 1 on both sides, so coordinates beyond the atlas edge are
  // sampled as well.
  std::uniform_real_distribution<float> tex(-0.1f, 1.1f);
  for (int t = 0; t < 3; ++t) {
    TileMesh mesh;
    mesh.name = "t" + std::to_string(t);
    // Braced lists evaluate left to right, so the draws keep their order and the fixed seed gives
    // a repeatable sequence. Positions run past the grid's edges to exercise clipping to it.
    for (int i = 0; i < 3000; ++i) mesh.vertices.push_back({pos(rng), -pos(rng), height(rng)});
    for (int i = 0; i < 500; ++i) mesh.texcoords.push_back({tex(rng), tex(rng)});
    for (int g = 0; g < 6; ++g) {
      mesh.materials.push_back(TileMaterial{"m" + std::to_string(g),
                                            g % 2 ? std::optional(atlas) : std::nullopt,
                                            {static_cast<std::uint8_t>(40 * g), 9, 9}});
      FaceGroup group{{}, static_cast<std::size_t>(g)};
      for (int i = 0; i < 400; ++i) {
        group.faces.push_back({static_cast<std::uint32_t>(rng() % 3000),
                               static_cast<std::uint32_t>(rng() % 3000),
                               static_cast<std::uint32_t>(rng() % 3000),
                               static_cast<std::uint32_t>(rng() % 500),
                               static_cast<std::uint32_t>(rng() % 500),
                               static_cast<std::uint32_t>(rng() % 500)});
      }
      mesh.groups.push_back(std::move(group));
    }
    tiles.push_back(std::move(mesh));
  }
  const auto render = [&](int threads, bool nearest) {
    auto r = rasters_for(pixel_grid(283, 277));
    RenderOptions options;
    options.nearest = nearest;
    // Small bands give the threads much to share: 277 rows make 34 bands of 8 and a last one of 5.
    options.band_rows = 8;
    // Vertex heights run from 0 to 3, so this cut falls inside the scene.
    options.zcut = 2.5;
    RecordingSink sink;
    std::expected<RenderSummary, OrthoError> s;
    // The arena caps how many threads work on the render; with 1 it runs serially and serves as
    // the reference.
    tbb::task_arena arena(threads);
    arena.execute([&] { s = render_tiles(tiles, {1, 0, 0, 0, 0, 1}, r, options, sink); });
    EXPECT_TRUE(s.has_value());
    return std::pair{std::move(r), s->stats};
  };
  for (const bool nearest : {false, true}) {
    const auto [one, stats_one] = render(1, nearest);
    const auto [many, stats_many] = render(16, nearest);
    EXPECT_EQ(stats_one, stats_many);
    // These floors keep the comparison from passing on two empty or uncut renders.
    EXPECT_GT(stats_one.written, 10000u);
    EXPECT_GT(stats_one.clipped, 1000u);
    // Compared exactly, with no tolerance: a pixel whose winning face depended on thread timing
    // would show up here.
    EXPECT_EQ(one.heights, many.heights);
    EXPECT_EQ(one.colours, many.colours);
  }
}

}  // namespace
}  // namespace mesh_ortho
