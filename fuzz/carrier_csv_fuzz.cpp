// The carriers' table reader, comma- and white-space-separated.
#include "emit/carrier_csv.h"
#include "fuzz_support.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  for (const bool white_space : {false, true}) {
    const CarrierTable table = parse_carrier_csv(text, white_space);
    std::uint32_t last_line = 0;
    for (const auto& row : table.rows) {
      KESTRY_FUZZ_CHECK(row.line > last_line);
      last_line = row.line;
    }
    (void)find_column(table.header, "name");
  }
  return 0;
}
