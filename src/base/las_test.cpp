/*
 * Builds small LAS files in memory and checks that LasReader and the free functions around it read
 * back what was written, or refuse a damaged image with an exact message. A Cloud picks the
 * version, point format, record size and optional records, and build turns it into bytes. Point
 * values follow from the point's index, so a test can tell which record it was given. The bytes
 * reach the reader directly or through a temporary file. Byte positions in the expected messages
 * follow from Cloud's defaults, so changing a default means recomputing them.
 */
#include "base/las.h"

#include "base/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

// Copies the value in the host's byte order, so the images match LAS, which is little-endian, only
// on a little-endian host. T sets how many bytes are written, which is why callers spell it out or
// pass a value of the exact width.
template <class T>
void put(std::string& b, std::size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

// The fields depend on each other: record_length must be at least the core size of format, or
// las_point_layout gives nothing and build writes no colours. An empty wkt leaves out the
// variable-length record.
struct Cloud {
  int minor = 2;
  std::uint8_t format = 3;
  std::uint16_t record_length = 34;
  std::uint32_t points = 5;
  std::string wkt = "PROJCS[\"x\",UNIT[\"metre\",1]]";
  // Needs minor 4: build stores the start and count at bytes 235 to 246, which lie inside the
  // header only when it is 375 bytes long.
  bool evlr = false;
};

// A LAS file laid out by the published layout, written field by field.
std::string build(const Cloud& c) {
  const std::uint16_t header_size = c.minor == 4 ? 375 : (c.minor == 3 ? 235 : 227);
  std::string b(header_size, '\0');
  std::memcpy(b.data(), "LASF", 4);
  b[24] = 1;
  b[25] = static_cast<char>(c.minor);
  put<std::uint16_t>(b, 94, header_size);
  std::string vlr;
  // A 54-byte record header, then the text and one NUL. The stored length counts that NUL, so the
  // default 27-character text gives 28, and the whole record takes 82 bytes.
  if (!c.wkt.empty()) {
    std::string vh(54, '\0');
    std::memcpy(vh.data() + 2, "LASF_Projection", 15);
    put<std::uint16_t>(vh, 18, 2112);
    put<std::uint16_t>(vh, 20, static_cast<std::uint16_t>(c.wkt.size() + 1));
    vlr = vh + c.wkt + std::string(1, '\0');
  }
  // Points start right after the variable-length records: 227 + 82 = 309 for the default cloud.
  put<std::uint32_t>(b, 96, static_cast<std::uint32_t>(header_size + vlr.size()));
  put<std::uint32_t>(b, 100, c.wkt.empty() ? 0 : 1);
  b[104] = static_cast<char>(c.format);
  put<std::uint16_t>(b, 105, c.record_length);
  // Version 1.4 images leave this 32-bit count at zero and carry the count in the 64-bit field at
  // byte 247, so the reader has to take it from there.
  put<std::uint32_t>(b, 107, c.minor == 4 ? 0 : c.points);
  // Scales and offsets are three doubles in a row, hence a step of 8. Maximum and minimum
  // alternate for each axis, hence a step of 16 with the minimum 8 bytes after its maximum.
  for (int i = 0; i < 3; ++i) {
    put<double>(b, 131 + 8 * i, 0.01);
    put<double>(b, 155 + 8 * i, 1000.0 * (i + 1));
    put<double>(b, 179 + 16 * i, 99.0);
    put<double>(b, 187 + 16 * i, -99.0);
  }
  if (c.minor == 4) put<std::uint64_t>(b, 247, c.points);
  b += vlr;
  const auto layout = las_point_layout(c.format, c.record_length);
  for (std::uint32_t p = 0; p < c.points; ++p) {
    std::string rec(c.record_length, '\0');
    // With scale 0.01 and offsets 1000, 2000 and 3000, point p lies at x = 1000 + p, y = 2000 -
    // 0.01p and z = 3000.07. Point 3 is at 1003, 1999.97, 3000.07.
    put<std::int32_t>(rec, 0, static_cast<std::int32_t>(p) * 100);
    put<std::int32_t>(rec, 4, -static_cast<std::int32_t>(p));
    put<std::int32_t>(rec, 8, 7);
    if (layout && layout->colour) {
      put<std::uint16_t>(rec, layout->rgb_offset, static_cast<std::uint16_t>(p * 10));
      put<std::uint16_t>(rec, layout->rgb_offset + 2, static_cast<std::uint16_t>(p * 20));
      put<std::uint16_t>(rec, layout->rgb_offset + 4, static_cast<std::uint16_t>(p * 30));
    }
    b += rec;
  }
  if (c.evlr) {
    // Must come after the point loop, because the current size of b is taken as the start of the
    // extended record.
    put<std::uint64_t>(b, 235, b.size());
    put<std::uint32_t>(b, 243, 1);
    std::string eh(60, '\0');
    std::memcpy(eh.data() + 2, "LASF_Projection", 15);
    put<std::uint16_t>(eh, 18, 2112);
    // The payload length is 64 bits wide here, against 16 bits in the ordinary record above, which
    // makes this record header 60 bytes instead of 54.
    put<std::uint64_t>(eh, 20, 4);
    b += eh + "WKT2";
  }
  return b;
}

// Each format is tried with a record 3 bytes longer than its core, which must show up as extra
// bytes, and with one a byte too short, which must be refused.
TEST(Las, PointLayoutOfEveryFormat) {
  struct Row {
    std::uint8_t format;
    std::uint16_t core;
    bool gps, colour, nir, wave;
    std::uint16_t rgb;
  };
  const Row rows[] = {
      {0, 20, false, false, false, false, 0},
      {1, 28, true, false, false, false, 0},
      {2, 26, false, true, false, false, 20},
      {3, 34, true, true, false, false, 28},
      {4, 57, true, false, false, true, 0},
      {5, 63, true, true, false, true, 28},
      {6, 30, true, false, false, false, 0},
      {7, 36, true, true, false, false, 30},
      {8, 38, true, true, true, false, 30},
      {9, 59, true, false, false, true, 0},
      {10, 67, true, true, true, true, 30},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.format));
    auto l = las_point_layout(r.format, static_cast<std::uint16_t>(r.core + 3));
    ASSERT_TRUE(l.has_value());
    EXPECT_EQ(l->core_length, r.core);
    EXPECT_EQ(l->extra_bytes, 3);
    EXPECT_EQ(l->gps_time, r.gps);
    EXPECT_EQ(l->colour, r.colour);
    EXPECT_EQ(l->near_infrared, r.nir);
    EXPECT_EQ(l->waveform, r.wave);
    EXPECT_EQ(l->extended, r.format >= 6);
    // The 0 in rows without colour is only a filler, so the offset is compared just for formats
    // that have colour.
    if (r.colour) {
      EXPECT_EQ(l->rgb_offset, r.rgb);
    }
    EXPECT_FALSE(las_point_layout(r.format, static_cast<std::uint16_t>(r.core - 1)).has_value());
  }
  EXPECT_FALSE(las_point_layout(11, 100).has_value());
}

TEST(Las, ReadsHeaderRecordsAndPointsInChunks) {
  for (int minor : {0, 2, 3, 4}) {
    SCOPED_TRACE(minor);
    Cloud c;
    c.minor = minor;
    // Format 8 needs 38 bytes, so a length of 40 also puts 2 extra bytes in each record, and the
    // reader must step by the record length instead of the core size.
    if (minor == 4) c.format = 8, c.record_length = 40, c.evlr = true;
    auto r = LasReader::from_bytes(build(c));
    ASSERT_TRUE(r.has_value()) << r.error();
    const LasHeader& h = r->header();
    EXPECT_EQ(h.point_count, 5u);
    EXPECT_EQ(h.layout.format, c.format);
    EXPECT_EQ(h.scale[1], 0.01);
    EXPECT_EQ(h.offset[2], 3000.0);
    EXPECT_EQ(h.minimum[0], -99.0);
    EXPECT_EQ(h.maximum[2], 99.0);
    ASSERT_EQ(r->vlrs().size(), c.evlr ? 2u : 1u);
    EXPECT_EQ(r->vlrs()[0].user_id, "LASF_Projection");
    EXPECT_EQ(r->vlrs()[0].record_id, 2112);
    EXPECT_EQ(r->vlrs()[0].data, c.wkt + std::string(1, '\0'));
    if (c.evlr) {
      EXPECT_TRUE(r->vlrs()[1].extended);
      EXPECT_EQ(r->vlrs()[1].data, "WKT2");
    }
    std::vector<std::uint8_t> recs;
    std::uint64_t seen = 0;
    // Five points read two at a time come as 2, 2, 1 and then 0. The zero is the normal end of the
    // data, not an error.
    for (;;) {
      auto n = r->read_points(2, recs);
      ASSERT_TRUE(n.has_value()) << n.error();
      if (*n == 0) break;
      ASSERT_EQ(recs.size(), *n * c.record_length);
      for (std::uint64_t k = 0; k < *n; ++k, ++seen) {
        const auto* rec = recs.data() + k * c.record_length;
        const auto rgb = las_rgb(h.layout, rec);
        EXPECT_EQ(rgb[0], seen * 10);
        EXPECT_EQ(rgb[2], seen * 30);
        const auto xyz = las_xyz(h, rec);
        EXPECT_DOUBLE_EQ(xyz[0], 1000.0 + static_cast<double>(seen));
        EXPECT_DOUBLE_EQ(xyz[1], 2000.0 - 0.01 * static_cast<double>(seen));
        EXPECT_DOUBLE_EQ(xyz[2], 3000.07);
      }
    }
    EXPECT_EQ(seen, 5u);
    // The loop left the position at the end, so this also shows that seeking backwards works. From
    // point 3, a request for 10 is cut to the 2 that remain, and the first has green 3 * 20 = 60.
    ASSERT_TRUE(r->seek(3).has_value());
    auto n = r->read_points(10, recs);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(las_rgb(h.layout, recs.data())[1], 60);
    // The index just past the last point is a valid position; one more is an error.
    EXPECT_TRUE(r->seek(5).has_value());
    EXPECT_EQ(r->seek(6).error(), "point 6 is beyond the 5 point records");
  }
}

// The 300 points make a file of 309 + 300 * 34 = 10509 bytes, more than the largest buffer tried.
TEST(Las, FileReadsMatchMemoryReadsWithAnyBuffer) {
  Cloud c;
  c.points = 300;
  const std::string bytes = build(c);
  std::string pattern = (std::filesystem::temp_directory_path() / "kestry-las-XXXXXX").string();
  char* name = pattern.data();
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  testing::remove_at_exit(name);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  // 64 is smaller than the header, and none of the sizes is a multiple of the 34-byte record, so
  // records straddle buffer ends. The read of 250 records needs 8500 bytes, more than even the
  // 8192-byte buffer.
  for (std::size_t buffer : {64u, 100u, 8192u}) {
    SCOPED_TRACE(buffer);
    auto f = LasReader::open(name, buffer);
    ASSERT_TRUE(f.has_value()) << f.error();
    std::vector<std::uint8_t> recs;
    ASSERT_TRUE(f->seek(17).has_value());
    ASSERT_EQ(*f->read_points(1, recs), 1u);
    EXPECT_EQ(las_rgb(f->header().layout, recs.data())[0], 170);
    ASSERT_EQ(*f->read_points(250, recs), 250u);
    // Reading point 17 moved the position to 18, so these are records 18 to 267. The record area
    // is located by counting back from the end of the image.
    EXPECT_EQ(
        std::memcmp(recs.data(), bytes.data() + (bytes.size() - 300 * 34) + 18 * 34, recs.size()),
        0);
  }
  // The name has to be free first, since mkfifo fails on an existing path.
  std::filesystem::remove(name);
  ASSERT_EQ(::mkfifo(name, 0600), 0);
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // here.
  auto fifo = LasReader::open(name);
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error(), "not a regular file");
  std::filesystem::remove(name);
  auto missing = LasReader::open(name);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "cannot open: No such file or directory (os error 2)");
}

// read_points_at reads from any index without moving the position, from memory and from a
// file alike, and a file cut short after opening gives the range that could not be read.
TEST(Las, ReadPointsAtAnyIndexLeavesThePosition) {
  Cloud c;
  c.points = 300;
  const std::string bytes = build(c);
  // Counting back from the end works only because this cloud has no extended record after its
  // points.
  const std::size_t first_record = bytes.size() - 300 * 34;
  std::string pattern = (std::filesystem::temp_directory_path() / "kestry-las-XXXXXX").string();
  char* name = pattern.data();
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  testing::remove_at_exit(name);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  auto file = LasReader::open(name);
  ASSERT_TRUE(file.has_value()) << file.error();
  auto memory = LasReader::from_bytes(bytes);
  ASSERT_TRUE(memory.has_value()) << memory.error();
  for (const LasReader* r : {&*file, &*memory}) {
    std::vector<std::uint8_t> recs;
    // Only 10 records remain from index 290, so the request for 100 is shortened. The next read
    // goes back to index 3, showing that calls do not depend on each other.
    ASSERT_EQ(*r->read_points_at(290, 100, recs), 10u);
    ASSERT_EQ(recs.size(), 10u * 34);
    EXPECT_EQ(std::memcmp(recs.data(), bytes.data() + first_record + 290 * 34, recs.size()), 0);
    ASSERT_EQ(*r->read_points_at(3, 2, recs), 2u);
    EXPECT_EQ(std::memcmp(recs.data(), bytes.data() + first_record + 3 * 34, recs.size()), 0);
    // An index equal to the point count succeeds with nothing and empties recs, which still held
    // the previous two records.
    EXPECT_EQ(*r->read_points_at(300, 5, recs), 0u);
    EXPECT_TRUE(recs.empty());
    EXPECT_EQ(r->read_points_at(301, 5, recs).error(), "point 301 is beyond the 300 point records");
    EXPECT_EQ(r->position(), 0u);
  }
  // Removes the last byte of record 299 while the reader is open. The reader still counts 300
  // points, so the request is cut to 280 to 299 and then fails as a whole, leaving no partial
  // records.
  std::filesystem::resize_file(name, bytes.size() - 1);
  std::vector<std::uint8_t> recs;
  EXPECT_EQ(file->read_points_at(280, 50, recs).error(),
            "reading point records 280 to 299 failed: the file ends early");
  EXPECT_TRUE(recs.empty());
  std::filesystem::remove(name);
}

TEST(Las, RefusesDefectiveFilesWithTheirReason) {
  const std::string good = build(Cloud{});
  // Patches a fresh copy of the good image. The type of value decides how many bytes change, so
  // the rows give exact-width integers.
  auto with = [&](std::size_t at, auto value) {
    std::string b = good;
    put(b, at, value);
    return b;
  };
  std::string laszip = build(Cloud{});
  // Both names are 15 bytes here, counting the NUL of the new one, so the old user id is fully
  // overwritten.
  std::memcpy(laszip.data() + 227 + 2, "laszip encoded\0", 15);
  std::string vlr_past = good;
  put<std::uint16_t>(vlr_past, 227 + 20, 60000);
  Cloud evlr;
  evlr.minor = 4, evlr.format = 7, evlr.record_length = 36, evlr.evlr = true;
  std::string evlr_cut = build(evlr);
  evlr_cut.resize(evlr_cut.size() - 2);
  std::string evlr_early = build(evlr);
  // Byte 400 is past the 375-byte header but before the points end at 457 + 5 * 36 = 637.
  put<std::uint64_t>(evlr_early, 235, 400);
  struct Row {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // The good image has points from byte 309 to 309 + 5 * 34 = 479. With one byte cut, 169 remain,
  // room for 4 whole records. Byte 0x83 is 128 + 3 and must be reported as compression, not as a
  // format outside 0 to 10.
  const Row rows[] = {
      {"empty", "", "truncated: 0 bytes cannot hold a LAS header of at least 227 bytes"},
      {"short",
       good.substr(0, 100),
       "truncated: 100 bytes cannot hold a LAS header of at least 227 bytes"},
      {"signature", "PK" + good.substr(2), "not a LAS file: it does not begin with LASF"},
      {"version", with(24, std::uint8_t{2}), "LAS version 2.2 is not one of 1.0 to 1.4"},
      {"minor", with(25, std::uint8_t{5}), "LAS version 1.5 is not one of 1.0 to 1.4"},
      {"header size",
       with(94, std::uint16_t{200}),
       "the header size 200 is below the 227 bytes of LAS 1.2"},
      {"header past end",
       with(25, std::uint8_t{4}),
       "the header size 227 is below the 375 bytes of LAS 1.4"},
      {"format",
       with(104, std::uint8_t{12}),
       "point data format 12 is not a LAS point format (0 to 10 are)"},
      {"record length",
       with(105, std::uint16_t{30}),
       "the header gives point records of 30 bytes, shorter than the 34 bytes point format 3 "
       "needs"},
      {"laz bit",
       with(104, std::uint8_t{0x83}),
       "the point records are compressed (LAZ, point format byte 131); Kestry reads uncompressed "
       "LAS only, so decompress the cloud to .las first"},
      {"laszip record",
       laszip,
       "the point records are compressed (LAZ, a laszip record is present); Kestry reads "
       "uncompressed LAS only, so decompress the cloud to .las first"},
      {"points cut",
       good.substr(0, good.size() - 1),
       "truncated: the header declares 5 point records of 34 bytes from byte 309, but the file "
       "holds 478 bytes, room for 4"},
      {"count",
       with(107, std::uint32_t{0xFFFFFFFF}),
       "truncated: the header declares 4294967295 point records of 34 bytes from byte 309, but "
       "the file holds 479 bytes, room for 5"},
      {"offset",
       with(96, std::uint32_t{100}),
       "the point records are said to start at byte 100, which is not between the header's end "
       "(byte 227) and the file's end (byte 479)"},
      {"vlr count",
       with(100, std::uint32_t{0xFFFFFFFF}),
       "variable-length record 2 of 4294967295 runs past the start of the point records at byte "
       "309"},
      {"vlr length",
       vlr_past,
       "variable-length record 1 of 1 runs past the start of the point records at byte 309"},
      {"evlr cut",
       evlr_cut,
       "truncated: extended variable-length record 1 of 1 declares 4 bytes, the file holds 2 "
       "more"},
      {"evlr early",
       evlr_early,
       "the extended variable-length records are said to start at byte 400, but the point "
       "records end at byte 637 and the file at byte 701"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto reader = LasReader::from_bytes(r.bytes);
    // Stops before error() is called on a reader that holds a value, which would be undefined
    // behaviour.
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error(), r.message);
  }
}

}  // namespace
}  // namespace kestry
