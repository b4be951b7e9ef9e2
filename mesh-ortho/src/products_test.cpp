/*
 * Checks the products without outside tools: the LZW packing, the strip sizes, the world file and
 * stats texts, and then whole sets of files written to a temporary folder. The decoder below
 * serves twice, for the round trips of the packer and for reading the strips back out of finished
 * images. The tests of whole sets cover names and order, what remains after a failure, and a stop
 * at every point where one can be asked for. The last test requires the same image bytes for
 * different thread counts.
 */
#include "products.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>

#include "lzw.h"
#include "tiff_writer.h"
#include "test_folder.h"

namespace mesh_ortho {
namespace {

using testing::TestFolder;

// An LZW decoder written from the TIFF 6.0 description, independent of the encoder.
std::vector<std::uint8_t> lzw_decode(const std::vector<std::uint8_t>& in) {
  std::vector<std::vector<std::uint8_t>> table;
  const auto reset = [&] {
    // Entries 256 and 257 stay empty: they are the clear and end codes, and the first string
    // learnt must get code 258.
    table.assign(258, {});
    for (int i = 0; i < 256; ++i) table[i] = {static_cast<std::uint8_t>(i)};
  };
  reset();
  std::size_t bit = 0;
  int width = 9;
  const auto read = [&]() -> int {
    int code = 0;
    for (int k = 0; k < width; ++k, ++bit) {
      // Input that runs out counts as the end code, so a stream without one ends the loop instead
      // of reading past the data.
      if (bit / 8 >= in.size()) return 257;
      // Codes are packed with the highest bit first, across byte borders.
      code = (code << 1) | ((in[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return code;
  };
  std::vector<std::uint8_t> out;
  // -1 means that no code has come since the start or the last clear. The first code after either
  // only prints its string, as there is no earlier one to extend.
  int old = -1;
  while (true) {
    const int code = read();
    if (code == 257) break;
    if (code == 256) {
      reset();
      width = 9;
      old = -1;
      continue;
    }
    std::vector<std::uint8_t> entry;
    if (code < static_cast<int>(table.size())) {
      entry = table[code];
      if (old >= 0) {
        // The new entry is the previous string plus the first byte of the current one, which is
        // what the encoder added one step earlier.
        auto added = table[old];
        added.push_back(entry[0]);
        table.push_back(added);
      }
    } else {
      // The encoder may use an entry it has only just made, which this side lacks. It can only be
      // the next free code, and its string is the previous one plus its own first byte. For 1, 1,
      // 1 the codes are 1 and 258: at 258 the table has 258 entries, so the entry becomes 1, 1.
      EXPECT_EQ(code, static_cast<int>(table.size()));
      entry = table[old];
      entry.push_back(entry[0]);
      table.push_back(entry);
    }
    out.insert(out.end(), entry.begin(), entry.end());
    old = code;
    // At 511 entries the next code is read with 10 bits, although 511 itself would still fit in 9.
    // The width stops at 12.
    if (table.size() + 1 >= (1u << width) && width < 12) ++width;  // one code early
  }
  return out;
}

TEST(Lzw, RoundTripsThroughAnIndependentDecoder) {
  std::mt19937 rng(3);
  // The edge cases: nothing at all, a single byte, and a run of one value, which makes the encoder
  // use an entry it has just made.
  std::vector<std::vector<std::uint8_t>> inputs = {{}, {7}, {1, 1, 1, 1, 1, 1, 1, 1, 1}};
  // The larger noise inputs learn far more strings than a table of 12-bit codes holds, so the
  // clear code in mid-stream is exercised as well.
  for (std::size_t size : {255u, 4096u, 70000u, 1000000u}) {
    std::vector<std::uint8_t> noise(size);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    inputs.push_back(noise);
    std::vector<std::uint8_t> runs(size);
    for (std::size_t i = 0; i < size; ++i) runs[i] = static_cast<std::uint8_t>((i / 37) % 5);
    inputs.push_back(runs);
  }
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    const auto packed = lzw_compress(input);
    EXPECT_EQ(lzw_decode(packed), input);
  }
  // The last input is the 1,000,000 bytes of short runs and must pack to under 100,000. This
  // depends on the runs being added after the noise in the loop above.
  EXPECT_LT(lzw_compress(inputs.back()).size(), inputs.back().size() / 10);
}

TEST(Products, WorldFile) {
  // The centre of the north-west pixel is half a pixel inside the corner: 1000 + 0.025 and 2000 -
  // 0.025. The rotation terms are written as a plain 0.0, without the ten decimals of the other
  // lines.
  EXPECT_EQ(world_file_text(OrthoGrid{1000.0, 2000.0, 0.05, 10, 10}),
            "0.0500000000\n0.0\n0.0\n-0.0500000000\n1000.0250000000\n1999.9750000000\n");
}

TEST(Products, RowsPerStrip) {
  // Each expected value is the fewest rows that reach 1,000,000 bytes. A row of 4000 colours has
  // 12000 bytes: 83 rows give 996,000, 84 give 1,008,000. At 333333 pixels a row is 999,999 bytes,
  // one short, so it takes two.
  EXPECT_EQ(rows_per_strip(TiffKind::Rgb8, 4000), 84u);
  EXPECT_EQ(rows_per_strip(TiffKind::Float32, 4000), 63u);
  EXPECT_EQ(rows_per_strip(TiffKind::Rgb8, 333334), 1u);
  EXPECT_EQ(rows_per_strip(TiffKind::Float32, 250000), 1u);
  EXPECT_EQ(rows_per_strip(TiffKind::Rgb8, 333333), 2u);
  EXPECT_EQ(rows_per_strip(TiffKind::Rgb8, 1), 333334u);
}

// The optional fields are left unset, so that the tests see both forms. The numbers agree with one
// another: 1600 of 80 * 40 pixels is a coverage of 0.5, and the three times add up to 1.75.
RenderRecord sample_record() {
  RenderRecord r;
  r.width = 80;
  r.height = 40;
  r.gsd = 0.05;
  r.x0 = 1000.0;
  r.y1 = 2002.0;
  r.linear_unit = "metre";
  r.mesh_linear_unit = "metre";
  r.linear_unit_source = "metadata.xml WKT";
  // Three values that test how numbers are written: a small one and a large one that come out with
  // an exponent, and a NaN, which JSON cannot hold and which becomes null.
  r.srs_origin = {1.0e-6, std::nan(""), 1e16};
  r.z_datum = "unknown";
  r.z_datum_source = "unknown";
  r.filter = "nearest";
  r.threads = 4;
  r.tiles = 2;
  r.vertices = 12;
  r.atlases_decoded = 3;
  r.texels_decoded = 17;
  r.covered_pixels = 1600;
  r.coverage = 0.5;
  r.stats = RenderStats{10, 9, 100, 50, 2, 40};
  r.seconds_parse = 0.25;
  r.seconds_render = 1.5;
  r.seconds_write = 0.0;
  r.seconds_total = 1.75;
  return r;
}

TEST(RenderRecordJson, WholeText) {
  // Quotes, a backslash and a line break in the texts check the escaping, and the infinite `zcut`
  // must come out as null. Comparing the whole text also pins the order of the fields and the
  // indentation.
  auto r = sample_record();
  r.crs_wkt_linear_unit = "Meter";
  r.epsg = 26911;
  r.realisation_replaced = "--epsg 26911 is \"B\"";
  r.georeference =
      GeoreferenceRecord{0.0, 1.0, 10.0, 20.0, 90.0, 1.0, std::nullopt, "tie \"A\"\\\n"};
  r.z_disclosure = "z";
  r.zcut = std::numeric_limits<double>::infinity();
  EXPECT_EQ(render_record_json(r),
            "{\n"
            "  \"width\": 80,\n"
            "  \"height\": 40,\n"
            "  \"gsd\": 0.05,\n"
            "  \"x0\": 1000.0,\n"
            "  \"y1\": 2002.0,\n"
            "  \"linear_unit\": \"metre\",\n"
            "  \"mesh_linear_unit\": \"metre\",\n"
            "  \"linear_unit_source\": \"metadata.xml WKT\",\n"
            "  \"crs_wkt_linear_unit\": \"Meter\",\n"
            "  \"crs_unit_verified\": false,\n"
            "  \"epsg\": 26911,\n"
            "  \"realisation_replaced\": \"--epsg 26911 is \\\"B\\\"\",\n"
            "  \"georeference\": {\n"
            "    \"a\": 0.0,\n"
            "    \"b\": 1.0,\n"
            "    \"tx\": 10.0,\n"
            "    \"ty\": 20.0,\n"
            "    \"rotation_deg\": 90.0,\n"
            "    \"scale\": 1.0,\n"
            "    \"residual_rms_m\": null,\n"
            "    \"source\": \"tie \\\"A\\\"\\\\\\n\"\n"
            "  },\n"
            "  \"srs_origin\": [\n"
            "    1e-6,\n"
            "    null,\n"
            "    1e16\n"
            "  ],\n"
            "  \"z_datum\": \"unknown\",\n"
            "  \"z_datum_source\": \"unknown\",\n"
            "  \"z_disclosure\": \"z\",\n"
            "  \"zcut\": null,\n"
            "  \"filter\": \"nearest\",\n"
            "  \"threads\": 4,\n"
            "  \"tiles\": 2,\n"
            "  \"vertices\": 12,\n"
            "  \"atlases_decoded\": 3,\n"
            "  \"texels_decoded\": 17,\n"
            "  \"covered_pixels\": 1600,\n"
            "  \"coverage\": 0.5,\n"
            "  \"stats\": {\n"
            "    \"triangles\": 10,\n"
            "    \"drawn\": 9,\n"
            "    \"candidates\": 100,\n"
            "    \"inside\": 50,\n"
            "    \"clipped\": 2,\n"
            "    \"written\": 40\n"
            "  },\n"
            "  \"seconds_parse\": 0.25,\n"
            "  \"seconds_render\": 1.5,\n"
            "  \"seconds_write\": 0.0,\n"
            "  \"seconds_total\": 1.75\n"
            "}");
  // Fields that are not set appear as null instead of being left out, so a reader finds the same
  // keys in every record.
  const auto plain = render_record_json(sample_record());
  EXPECT_NE(
      plain.find(
          "  \"epsg\": null,\n  \"realisation_replaced\": null,\n  \"georeference\": null,\n"),
      std::string::npos);
  EXPECT_NE(plain.find("  \"z_disclosure\": null,\n  \"zcut\": null,\n"), std::string::npos);
  EXPECT_NE(plain.find("  \"crs_wkt_linear_unit\": null,\n"), std::string::npos);
}

OrthoRasters small_rasters() {
  // The grid of 3 by 2 pixels does not match the 80 by 40 of `sample_record`; the tests that use
  // both look at files and errors, not at the record's figures.
  auto r = allocate_rasters(OrthoGrid{1000.0, 2000.0, 0.5, 3, 2}, std::nullopt);
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

TEST(WriteProducts, FileListsAndOrder) {
  TestFolder f;
  const auto rasters = small_rasters();
  ProductCrs crs;
  const auto five = write_products(f.path() / "a", rasters, crs, sample_record());
  ASSERT_TRUE(five.has_value()) << to_text(five.error());
  const std::vector<std::filesystem::path> expected5 = {
      f.path() / "a.tif", f.path() / "a.tfw", f.path() / "a_dsm.tif", f.path() / "a_dsm.tfw",
      f.path() / "a_stats.json"};
  EXPECT_EQ(*five, expected5);
  // A WKT text adds one .prj after each world file, at positions 2 and 5, and makes seven files of
  // five.
  crs.wkt = "PROJCS[\"x\"]";
  const auto seven = write_products(f.path() / "b", rasters, crs, sample_record());
  ASSERT_TRUE(seven.has_value());
  ASSERT_EQ(seven->size(), 7u);
  EXPECT_EQ((*seven)[2], f.path() / "b.prj");
  EXPECT_EQ((*seven)[5], f.path() / "b_dsm.prj");
  // Nothing but the products: no temporary file is left behind.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(f.path())) {
    (void)e;
    ++entries;
  }
  // Five files of "a" and seven of "b". The subfolder is made only after this count, as it would
  // be an entry too.
  EXPECT_EQ(entries, 12u);
  // A prefix ending in a separator names files ".tif" and so on inside that folder.
  f.mkdir("dir");
  // The slash is added as text, which leaves the path with an empty file name, so the suffixes
  // alone become the names.
  const auto inside = write_products((f.path() / "dir").string() + "/", rasters, crs, sample_record());
  ASSERT_TRUE(inside.has_value());
  EXPECT_TRUE(std::filesystem::exists(f.path() / "dir" / ".tif"));
  EXPECT_TRUE(std::filesystem::exists(f.path() / "dir" / "_stats.json"));
}

TEST(WriteProducts, Failures) {
  TestFolder f;
  const auto rasters = small_rasters();
  // The colour image comes first in the order, so it is the file the error names.
  const auto missing = write_products(f.path() / "nowhere" / "p", rasters, {}, sample_record());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(to_text(missing.error()), "cannot write " + (f.path() / "nowhere" / "p.tif").string() +
                                          ": No such file or directory (os error 2)");

  // An earlier run's record goes before anything is written, and stays gone on failure.
  f.write("p_stats.json", "old");
  // A folder that is not empty cannot be replaced by a file, so the write fails at the third
  // product, after the colour image and its world file.
  f.mkdir("p_dsm.tif/blocker");  // a folder where the DSM should go
  const auto failed = write_products(f.path() / "p", rasters, {}, sample_record());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(to_text(failed.error()).starts_with("cannot write " + (f.path() / "p_dsm.tif").string()))
      << to_text(failed.error());
  EXPECT_FALSE(std::filesystem::exists(f.path() / "p_stats.json"));
  // After a failure the files already finished stay, unlike after a stop, which removes them.
  EXPECT_TRUE(std::filesystem::exists(f.path() / "p.tif"));
}

TEST(WriteProducts, AStopAtAnyPointLeavesNoneOfTheRunsFiles) {
  // Three strips of colours and four of heights, so that the stop is asked between strips as
  // well as between files.
  const OrthoGrid grid{0.0, 0.0, 1.0, 1000, 1000};
  // A row of colours has 3000 bytes, so a strip takes 334 rows and 1000 rows make three strips. A
  // row of heights has 4000 bytes, which gives 250 rows a strip and four strips.
  auto rasters = allocate_rasters(grid, std::nullopt);
  ASSERT_TRUE(rasters.has_value());
  ProductCrs crs;
  crs.wkt = "PROJCS[\"x\"]";
  const auto entries = [](const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  };
  // The asks of a whole write: one before each of the seven files, one before each strip.
  std::atomic<int> asks{0};
  {
    TestFolder f;
    // This `stop` counts and never says yes. The counter is atomic so that it stays right
    // whichever thread asks.
    const auto whole = write_products(f.path() / "p", *rasters, crs, sample_record(), [&] {
      ++asks;
      return false;
    });
    ASSERT_TRUE(whole.has_value()) << to_text(whole.error());
    EXPECT_EQ(whole->size(), 7u);
  }
  EXPECT_EQ(asks.load(), 7 + 3 + 4);
  // Stops once at each of the 14 asks, in a fresh folder each time, so that every gap between
  // files and strips is covered.
  for (int stop_at = 1; stop_at <= asks.load(); ++stop_at) {
    SCOPED_TRACE("stopped at ask " + std::to_string(stop_at));
    TestFolder f;
    // The folder must be empty at the end even when the very first ask says yes, so the earlier
    // record has to go in that case too.
    f.write("p_stats.json", "an earlier run's record");
    std::atomic<int> seen{0};
    const auto stopped = write_products(f.path() / "p", *rasters, crs, sample_record(), [&] {
      // Goes on saying yes after the first time, so a further ask would still stop but would raise
      // `seen` above `stop_at`.
      return ++seen >= stop_at;
    });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(std::holds_alternative<WriteError::Stopped>(stopped.error().value))
        << to_text(stopped.error());
    // Neither a finished file of this run nor a temporary one is left, and no stats record
    // claims the run.
    EXPECT_EQ(entries(f.path()), std::vector<std::string>{});
    EXPECT_EQ(seen.load(), stop_at);  // nothing more is started once the stop is seen
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the last byte to the first, so the first ends up lowest: 10 01 00 00 in hex gives
  // 0x110. The cast to an unsigned byte keeps values from 0x80 up from spreading their sign into
  // the higher bits.
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<std::uint8_t>(b[at + k]);
  return v;
}

// The strips of a classic little-endian TIFF, LZW-decoded and joined in strip order.
std::vector<std::uint8_t> decoded_strips(const std::string& tiff) {
  // Bytes 4 to 7 of the header hold the position of the directory, which begins with a 16-bit
  // count of its entries.
  const std::uint32_t ifd = le32(tiff, 4);
  const std::uint32_t entries = static_cast<std::uint8_t>(tiff[ifd]) |
                                (static_cast<std::uint32_t>(static_cast<std::uint8_t>(tiff[ifd + 1])) << 8);
  std::vector<std::uint32_t> offsets, counts;
  for (std::uint32_t e = 0; e < entries; ++e) {
    // Each entry has 12 bytes: tag and type of two bytes each, then a count and a value of four
    // each. The mask below drops the type, which is read along with the tag.
    const std::size_t at = ifd + 2 + 12 * e;
    const std::uint32_t tag = le32(tiff, at) & 0xFFFF;
    const std::uint32_t n = le32(tiff, at + 4);
    if (tag != 273 && tag != 279) continue;
    auto& list = tag == 273 ? offsets : counts;
    // A single value stands in the entry itself; several stand elsewhere and the entry holds their
    // position. Reading four bytes apiece relies on both tags being of type LONG.
    const std::size_t values = n == 1 ? at + 8 : le32(tiff, at + 8);
    for (std::uint32_t k = 0; k < n; ++k) list.push_back(le32(tiff, values + 4 * k));
  }
  EXPECT_EQ(offsets.size(), counts.size());
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < offsets.size() && k < counts.size(); ++k) {
    const auto strip = lzw_decode(std::vector<std::uint8_t>(tiff.begin() + offsets[k],
                                                            tiff.begin() + offsets[k] + counts[k]));
    out.insert(out.end(), strip.begin(), strip.end());
  }
  return out;
}

TEST(WriteGeotiff, ManyStripsGiveTheSameBytesOnAnyThreadCount) {
  TestFolder f;
  // 12 strips of colours and 16 of heights, more than there are threads below; noise on a
  // third of the pixels gives strips of different compressed sizes.
  const OrthoGrid grid{0.0, 0.0, 1.0, 4000, 1000};
  auto rasters = allocate_rasters(grid, std::nullopt);
  ASSERT_TRUE(rasters.has_value());
  std::mt19937 rng(11);
  // Blocks of 3000 samples, 1000 pixels, take turns: one of noise, then two of the constant 7.
  for (std::size_t i = 0; i < rasters->colours.size(); ++i) {
    rasters->colours[i] = (i / 3000) % 3 == 0 ? static_cast<std::uint8_t>(rng()) : 7;
  }
  // Sets every fifth height, in eighths, which a float holds exactly. The others keep what
  // `allocate_rasters` put there.
  for (std::size_t i = 0; i < rasters->heights.size(); i += 5) {
    rasters->heights[i] = static_cast<float>(rng() % 1000) / 8.0f;
  }
  for (const TiffKind kind : {TiffKind::Rgb8, TiffKind::Float32}) {
    SCOPED_TRACE(kind == TiffKind::Rgb8 ? "rgb" : "float");
    // Views the rasters as bytes without copying them, so `rasters` must outlive the span.
    const std::span<const std::uint8_t> pixels =
        kind == TiffKind::Rgb8 ? std::span<const std::uint8_t>(rasters->colours)
                               : std::span<const std::uint8_t>(
                                     reinterpret_cast<const std::uint8_t*>(rasters->heights.data()),
                                     rasters->heights.size() * 4);
    std::vector<std::string> files;
    for (const int threads : {1, 3, 16}) {
      const auto path = f.path() / ("t" + std::to_string(threads) + ".tif");
      // Code run inside the arena gets at most this many TBB threads, so the same image is written
      // once by one thread and twice by several.
      tbb::task_arena arena(threads);
      std::expected<void, TiffFailure> written;
      arena.execute([&] { written = write_geotiff(path, kind, pixels, grid, ProductCrs{}); });
      ASSERT_TRUE(written.has_value()) << written.error().text;
      files.push_back(read_file(path));
    }
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(files[0], files[2]);
    // Whole strips only: 1000 / 84 is 11 and 1000 / 63 is 15, with a shorter last strip in each
    // image.
    EXPECT_GE(grid.height / rows_per_strip(kind, grid.width), 11u);
    // Read back through the strip table: the rows come out whole and in order; nothing drawn
    // becomes the no-data NaN.
    std::vector<std::uint8_t> expected(pixels.begin(), pixels.end());
    if (kind == TiffKind::Float32) {
      for (std::size_t at = 0; at < expected.size(); at += 4) {
        if (std::isinf(rasters->heights[at / 4])) {
          // The quiet NaN 0x7FC00000, lowest byte first. The bytes are spelled out because NaN has
          // many bit patterns and the file must hold this one.
          const std::uint8_t nan[4] = {0x00, 0x00, 0xC0, 0x7F};
          std::copy(nan, nan + 4, expected.begin() + at);
        }
      }
    }
    // Decoding the first file is enough, as the other two were compared with it above. The strips
    // match the pixels directly, with no differencing to undo.
    EXPECT_TRUE(decoded_strips(files[0]) == expected);
  }
}

}  // namespace
}  // namespace mesh_ortho
