// The window's settings file (gui-settings.json), current and older layouts.
#include "fuzz_support.h"
#include "app/settings.h"

using namespace kestry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A fixed environment: the defaults must not depend on the machine the fuzzer runs on.
  const EnvLookup env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  const LoadedSettings loaded =
      settings_from_text(fuzz::text_of(data, size), "gui-settings.json", env);
  // What was read is written back as the file's text and reads again without a complaint.
  const std::string text = serialize_settings(loaded.settings);
  const LoadedSettings again = settings_from_text(text, "gui-settings.json", env);
  KESTRY_FUZZ_CHECK(serialize_settings(again.settings) == text);
  return 0;
}
