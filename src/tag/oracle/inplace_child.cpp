// Runs the images stage in place on a generated export, for the fault test that kills it.
// Usage: images_inplace_child EXPORT RAW OUT. Writes one byte to standard output when the
// stage starts and another when it ends; exits 0 when it succeeded, 1 otherwise.
#include "tag/images_stage.h"
#include "tag/oracle/generated_project.h"

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
  using namespace kestry;
  if (argc != 4) return 2;
  auto loaded = test::load_generated_run(argv[1], argv[2]);
  if (!loaded) return 2;
  PrepOptions options;
  options.images = ImagesMode::InPlace;
  const EnvLookup no_environment = [](const char*) { return std::optional<std::string>(); };
  if (::write(STDOUT_FILENO, "s", 1) != 1) return 2;
  auto outcome = write_images_package(loaded->run(), options, argv[3], no_environment, nullptr);
  if (!outcome) {
    std::fprintf(stderr, "%s\n", format_tool_error(outcome.error()).c_str());
    return 1;
  }
  if (::write(STDOUT_FILENO, "e", 1) != 1) return 2;
  return 0;
}
