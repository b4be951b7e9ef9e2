// The LAS reader over bytes in memory: header, (extended) variable-length records, every point
// record read in chunks, seeks and reads at an index.
#include "base/las.h"
#include "fuzz_support.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = LasReader::from_bytes(std::string(fuzz::text_of(data, size)));
  if (!reader) return 0;
  const LasHeader& header = reader->header();
  const std::uint16_t record_length = header.layout.record_length;
  std::vector<std::uint8_t> records;
  std::uint64_t seen = 0;
  for (int chunk = 0; chunk < 64; ++chunk) {
    const auto got = reader->read_points(7, records);
    if (!got || *got == 0) break;
    KESTRY_FUZZ_CHECK(*got <= 7);
    KESTRY_FUZZ_CHECK(records.size() >= *got * record_length);
    for (std::uint64_t i = 0; i < *got; ++i) {
      const std::uint8_t* record = records.data() + i * record_length;
      (void)las_xyz(header, record);
      if (header.layout.colour) (void)las_rgb(header.layout, record);
    }
    seen += *got;
    KESTRY_FUZZ_CHECK(seen <= header.point_count);
  }
  // Reads at an index near the end, past it, and a seek back to the start.
  const std::uint64_t count = header.point_count;
  (void)reader->read_points_at(count > 3 ? count - 3 : 0, 5, records);
  (void)reader->read_points_at(count, 1, records);
  (void)reader->read_points_at(count + 1, 1, records);
  if (reader->seek(0)) KESTRY_FUZZ_CHECK(reader->position() == 0);
  (void)reader->seek(count + 1);
  return 0;
}
