// Renders the generated analytic mesh export and compares with the truth the generator
// computed from the scene and from Pillow's own decoding of the atlases.
#include <gtest/gtest.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "mesh_export.h"
#include "obj_tile.h"
#include "test_folder.h"
#include "tile_renderer.h"

namespace mesh_ortho {
namespace {

using testing::TestFolder;

// z is a local height, without the export's origin. rgb is int and not a byte type, because >>
// into a byte type would read one character instead of a number.
struct Sample {
  std::uint32_t col, row;
  double z;
  int rgb[3];
};

// The counters default to 0 and the sample list to empty, so a key absent from truth.txt leaves a
// value that the comparisons can expose.
struct Truth {
  OrthoGrid grid;
  std::uint64_t faces = 0, drawn = 0, covered = 0;
  std::uint32_t roof_col = 0, roof_row = 0;
  int roof_ground[3] = {};
  std::uint32_t edge_col = 0, edge_row = 0;
  std::vector<Sample> samples;
};

// Never asks for a stop, so a render runs to its end.
class NullSink final : public kestry::LineSink {
 public:
  void line(std::string_view) override {}
  bool stop_requested() const override { return false; }
};

void generate(const std::filesystem::path& out, const std::string& mode) {
  const std::string command = std::string(KESTRY_PYTHON) + " '" + KESTRY_SOURCE_DIR +
                              "/tools/make_mesh_export.py' --mode " + mode + " '" + out.string() +
                              "'";
  // A fatal assertion leaves only this function. The caller goes on and meets the failure again
  // when it reads the folder.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Each line is a key followed by its values. The order of lines does not matter, unknown keys are
// ignored, and each sample line adds one entry. A file that cannot be opened gives an empty Truth
// and no error, which the sample count check in the first test catches.
Truth read_truth(const std::filesystem::path& path) {
  Truth t;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key == "grid") {
      s >> t.grid.x0 >> t.grid.y1 >> t.grid.gsd >> t.grid.width >> t.grid.height;
    } else if (key == "faces") {
      s >> t.faces;
    } else if (key == "drawn") {
      s >> t.drawn;
    } else if (key == "covered") {
      s >> t.covered;
    } else if (key == "roof_ground") {
      s >> t.roof_col >> t.roof_row >> t.roof_ground[0] >> t.roof_ground[1] >> t.roof_ground[2];
    } else if (key == "edge_square") {
      s >> t.edge_col >> t.edge_row;
    } else if (key == "sample") {
      Sample x{};
      s >> x.col >> x.row >> x.z >> x.rgb[0] >> x.rgb[1] >> x.rgb[2];
      t.samples.push_back(x);
    }
  }
  return t;
}

// The export is generated and parsed once for the whole suite, since that is costly beside a
// single render. The tests share the result through static members and must leave it unchanged.
class AnalyticExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TestFolder();
    generate(folder_->path() / "analytic", "analytic");
    truth_ = new Truth(read_truth(folder_->path() / "analytic" / "truth.txt"));
    const auto e = read_ortho_export(folder_->path() / "analytic");
    ASSERT_TRUE(e.has_value()) << to_text(e.error());
    tiles_ = new std::vector<TileMesh>();
    for (const auto& entry : e->tiles) {
      auto mesh = read_tile_mesh(entry);
      ASSERT_TRUE(mesh.has_value()) << to_text(mesh.error());
      tiles_->push_back(std::move(*mesh));
    }
    origin_ = e->srs_origin;
  }
  static void TearDownTestSuite() {
    // The pointers start as null, so this also works when the set-up stopped early.
    delete tiles_;
    delete truth_;
    delete folder_;
  }

  // Each call renders into fresh rasters, so runs with different settings cannot affect one
  // another. The checks are EXPECT because a fatal gtest assertion needs a function returning
  // void.
  static std::pair<OrthoRasters, RenderSummary> render(bool nearest,
                                                       std::optional<double> zcut,
                                                       int threads) {
    auto rasters = allocate_rasters(truth_->grid);
    EXPECT_TRUE(rasters.has_value());
    RenderOptions options;
    options.nearest = nearest;
    options.zcut = zcut;
    const VertexTransform transform{1, 0, origin_[0], origin_[1], origin_[2], 1};
    NullSink sink;
    std::expected<RenderSummary, OrthoError> summary;
    // The arena limits how many threads the render can use. execute returns only when the lambda
    // has finished, which makes capturing the locals by reference sound.
    tbb::task_arena arena(threads);
    arena.execute([&] { summary = render_tiles(*tiles_, transform, *rasters, options, sink); });
    EXPECT_TRUE(summary.has_value());
    return {std::move(*rasters), *summary};
  }

  // Rows are stored one after another. row is widened before the multiplication, so a large grid
  // does not overflow 32 bits. The pixel's colours start at three times this index.
  static std::size_t index(std::uint32_t col, std::uint32_t row) {
    return std::size_t{row} * truth_->grid.width + col;
  }

  static inline TestFolder* folder_ = nullptr;
  static inline Truth* truth_ = nullptr;
  static inline std::vector<TileMesh>* tiles_ = nullptr;
  static inline std::array<double, 3> origin_{};
};

TEST_F(AnalyticExport, HeightsColoursCoverageAndCounters) {
  // With an empty or cut-off truth file the loop below would compare nothing and pass.
  ASSERT_GT(truth_->samples.size(), 3000u);
  for (const bool nearest : {true, false}) {
    SCOPED_TRACE(nearest ? "nearest" : "bilinear");
    const auto [r, summary] = render(nearest, std::nullopt, tbb::info::default_concurrency());
    EXPECT_EQ(summary.stats.triangles, truth_->faces);
    EXPECT_EQ(summary.stats.drawn, truth_->drawn);
    EXPECT_EQ(summary.tiles, 2u);
    std::uint64_t covered = 0;
    // A height that is not finite marks a pixel no triangle covered.
    for (float h : r.heights) covered += std::isfinite(h) ? 1 : 0;
    EXPECT_EQ(covered, truth_->covered);
    int bad = 0;
    for (const auto& s : truth_->samples) {
      const std::size_t i = index(s.col, s.row);
      const double z = r.heights[i];
      const double want = s.z + origin_[2];  // local heights plus the origin's
      // The tolerance grows with the height, because the raster holds 32-bit floats: at 500 it is
      // 0.0005. It does not shrink below 1e-6 near zero.
      const bool z_ok = std::fabs(z - want) <= 1e-6 * std::max(1.0, std::fabs(want));
      bool rgb_ok = true;
      for (int k = 0; k < 3; ++k) {
        const int got = r.colours[3 * i + k];
        // Bilinear weights in 32-bit floats can fall just short of a flat colour, and the
        // sum is truncated.
        rgb_ok &= nearest ? got == s.rgb[k] : (got == s.rgb[k] || got == s.rgb[k] - 1);
      }
      // Only the first five bad pixels are described, but all of them are counted, and the check
      // after the loop fails on the total.
      if ((!z_ok || !rgb_ok) && ++bad <= 5) {
        ADD_FAILURE() << "pixel " << s.col << "," << s.row << ": z " << z << " (want " << want
                      << ") rgb " << int(r.colours[3 * i]) << " " << int(r.colours[3 * i + 1])
                      << " " << int(r.colours[3 * i + 2]) << " (want " << s.rgb[0] << " "
                      << s.rgb[1] << " " << s.rgb[2] << ")";
      }
    }
    EXPECT_EQ(bad, 0);
  }
}

// Two cuts around one square that lies exactly 2 above the origin show that only fragments above
// the cut are removed, not those level with it.
TEST_F(AnalyticExport, HeightCutIsStrict) {
  const std::size_t roof = index(truth_->roof_col, truth_->roof_row);
  const std::size_t edge = index(truth_->edge_col, truth_->edge_row);
  {
    const auto [r, summary] = render(true, origin_[2] + 2.0, 2);
    // The roof is cut away and the ground shows.
    EXPECT_EQ(r.heights[roof], static_cast<float>(origin_[2]));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.colours[3 * roof + k], truth_->roof_ground[k]);
    // A fragment exactly at the cut is drawn.
    EXPECT_EQ(r.heights[edge], static_cast<float>(origin_[2] + 2.0));
    EXPECT_GT(summary.stats.clipped, 0u);
  }
  {
    // 0.0001 below the square's height, the cut removes it and the ground at the origin's height
    // shows instead.
    const auto [r, summary] = render(true, origin_[2] + 1.9999, 2);
    EXPECT_EQ(r.heights[edge], static_cast<float>(origin_[2]));
  }
}

TEST_F(AnalyticExport, OneThreadAndAllCoresGiveTheSameBytes) {
  for (const bool nearest : {true, false}) {
    const auto [one, s1] = render(nearest, std::nullopt, 1);
    const auto [all, s2] = render(nearest, std::nullopt, tbb::info::default_concurrency());
    EXPECT_EQ(s1.stats, s2.stats);
    // Comparing bytes lets a NaN height equal itself, which == would not. Each height takes 4
    // bytes, and both runs use the same grid, so the sizes agree.
    EXPECT_EQ(0, std::memcmp(one.heights.data(), all.heights.data(), one.heights.size() * 4));
    EXPECT_EQ(one.colours, all.colours);
  }
}

// Each line of grammar.txt holds a tile name, an expected line number and a message, split at the
// first two tabs. The number also selects the outcome: 0 means the tile reads without error, a
// negative number means a read error on an .mtl file, and a positive one is the line of the OBJ
// error.
TEST(GrammarExport, EveryCaseGivesItsText) {
  TestFolder folder;
  generate(folder.path() / "grammar", "grammar");
  const auto e = read_ortho_export(folder.path() / "grammar");
  ASSERT_TRUE(e.has_value()) << to_text(e.error());
  std::ifstream in(folder.path() / "grammar" / "grammar.txt");
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    const auto tab1 = line.find('\t');
    const auto tab2 = line.find('\t', tab1 + 1);
    const std::string name = line.substr(0, tab1);
    const long expected_line = std::stol(line.substr(tab1 + 1, tab2 - tab1 - 1));
    std::string message = line.substr(tab2 + 1);
    // A carriage return is written in the file as a backslash and an r, and is restored here. Each
    // replacement removes one such pair and creates no new one, so the loop ends.
    for (std::size_t at; (at = message.find("\\r")) != std::string::npos;) message.replace(at, 2, "\r");
    SCOPED_TRACE(name);
    const TileEntry* tile = nullptr;
    for (const auto& t : e->tiles) {
      if (t.name == name) tile = &t;
    }
    ASSERT_NE(tile, nullptr);
    const auto mesh = read_tile_mesh(*tile);
    ++cases;
    if (expected_line == 0) {
      EXPECT_TRUE(mesh.has_value()) << to_text(mesh.error());
      continue;
    }
    ASSERT_FALSE(mesh.has_value());
    if (expected_line < 0) {
      const auto* read = std::get_if<MeshReadError::Read>(&mesh.error().value);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->path.extension(), ".mtl");
      EXPECT_EQ(read->error, message);
      continue;
    }
    const auto* obj = std::get_if<MeshReadError::Obj>(&mesh.error().value);
    ASSERT_NE(obj, nullptr) << to_text(mesh.error());
    EXPECT_EQ(obj->line, static_cast<std::uint64_t>(expected_line));
    EXPECT_EQ(obj->message, message);
  }
  // A tile of the export with no line in grammar.txt would leave the count short.
  EXPECT_EQ(static_cast<std::size_t>(cases), e->tiles.size());
}

}  // namespace
}  // namespace mesh_ortho
