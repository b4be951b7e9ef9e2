// mesh-ortho: renders a textured OBJ mesh export into a true ortho and a DSM.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "base/engine_sink.h"
#include "base/platform.h"
#include "base/pool.h"
#include "ortho_args.h"
#include "run_ortho.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void on_interrupt(int) { g_stop = 1; }

// Lines on standard output; an interrupt asks the run to stop at its next stop point.
class StdoutSink final : public kestry::LineSink {
 public:
  void line(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  bool stop_requested() const override { return g_stop != 0; }
};

void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.push_back("mesh-ortho");
  const auto parsed = mesh_ortho::parse_mesh_ortho_args(args);
  if (!parsed) {
    const int code = mesh_ortho::cli::exit_code(parsed.error());
    print(code == 0 ? stdout : stderr,
          mesh_ortho::cli::render_error(mesh_ortho::mesh_ortho_command(), parsed.error()));
    return code;
  }
  // Exit 2, as the help says of a refused command line: nothing has been read or written yet.
  const auto options = mesh_ortho::options_from_args(*parsed);
  if (!options) {
    print(stderr, "error: " + mesh_ortho::ortho_error_message(options.error()) + "\n");
    return 2;
  }
  if (auto refusal = mesh_ortho::output_prefix_refusal(*options)) {
    print(stderr, "error: " + *refusal + "\n");
    return 2;
  }
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  kestry::Pool pool(mesh_ortho::ortho_pool_threads(options->threads, kestry::process_environment()));
  StdoutSink sink;
  const auto result = pool.run([&] { return mesh_ortho::run_ortho(*options, sink); });
  if (!result) {
    print(stderr, "error: " + mesh_ortho::ortho_error_message(result.error()) + "\n");
    return 1;
  }
  return 0;
}
