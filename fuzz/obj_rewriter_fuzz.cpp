// The merger's line rewriter. The input's last bytes choose how the source hands out its
// bytes, the counts of the tiles before it and whether an origin is added; the rest is the
// tile's OBJ text, so a plain OBJ file is a seed as it is.
#include "fuzz_support.h"
#include "rewriter.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace kestry;

namespace {

class QuietSink final : public EngineSink {
 public:
  void emit_line(std::string_view, bool) override {}
  bool stop_requested() const override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::size_t chunk = provider.ConsumeIntegralInRange<std::size_t>(1, 70000);
  objmerge::TileCounts totals;
  totals.vertices = provider.ConsumeIntegral<std::uint32_t>();
  totals.texture_coordinates = provider.ConsumeIntegral<std::uint16_t>();
  totals.normals = provider.ConsumeIntegral<std::uint16_t>();
  totals.max_smoothing_group = provider.ConsumeIntegral<std::uint16_t>();
  std::optional<objmerge::Origin> origin;
  if (provider.ConsumeBool()) origin = objmerge::Origin{1000.5, -2000.25, 1e300};
  std::string obj = provider.ConsumeRemainingBytesAsString();

  const objmerge::Tile tile{"T", "Data/T", "Data/T/T.obj"};
  const objmerge::TileMaterialMap materials = {
      {"a", "T_a"}, {"m", "T_m"}, {"ground", "T_ground"}, {"roof", "T_roof"}};
  objmerge::StringSource in(std::move(obj), chunk);
  objmerge::StringSink out;
  QuietSink sink;
  const auto result =
      objmerge::rewrite_obj_stream(in, tile, materials, origin, totals, out, "out.obj.part", sink);
  if (!result) (void)objmerge::merge_error_message(result.error());
  return 0;
}
