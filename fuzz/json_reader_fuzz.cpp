// The JSON reader: the document parser, and the pull reader walked over every value.
#include "base/json.h"
#include "base/json_reader.h"
#include "fuzz_support.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  if (const auto value = parse_json(text); !value) {
    (void)format_json_error(value.error());
  }
  JsonReader reader(text);
  if (const auto skipped = reader.skip_value(); skipped) (void)reader.finish();
  return 0;
}
