// What one frame of the Ortho form asks of the typed coordinate system code over a mesh in the
// scanner's own frame, and of a deprecated code metadata.xml declares: the readout line, the
// note under the code box, the notes under the choice and the reason that holds Start. The
// window holds the code's judgement, made off its thread once per code; made again in every
// frame, the same notes cost tens of milliseconds (a frame drawn at 60 a second has 16).
#include "app/app.h"
#include "app/code_judgement.h"
#include "app/crs_code_notes.h"
#include "app/run_start.h"
#include "product_crs.h"

#include <optional>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

namespace {

// Bornholm's survey numbers (ETRS89 / UTM zone 32N) in a mesh that names no system.
kestry::App ortho_form(const char* code) {
  kestry::App app;
  app.job = kestry::Job::Ortho;
  kestry::MeshReadout readout;
  readout.system = std::string("no .crd in the export");
  readout.mesh_unit = kestry::MeshUnitState::LocalFrame;
  readout.origin = std::pair{876244.779, 6121830.558};
  app.mesh_probe = readout;
  app.settings.ortho.coordinates = kestry::CoordinateMode::AsScanned;
  app.settings.ortho.epsg = code;
  // Named, never read here: Start's reason comes to the code, and a note's way is given as the
  // whole command line.
  app.settings.ortho.in_dir = "/data/site/Model";
  app.settings.ortho.out_dir = "/data/site/ortho";
  app.settings.ortho.name = "site";
  return app;
}

// A mesh in metres whose metadata.xml declares EPSG:26814, NAD83 / Maine East (ftUS), a code
// EPSG has deprecated (its definition is in metres, and 26847 replaces it in US survey feet),
// its origin on 26847's numbers at 68.7 W 45.2 N (pyproj), with nothing typed in the code box:
// the As scanned note says what the run does with the deprecated declaration.
kestry::App deprecated_declaration_form() {
  kestry::App app = ortho_form("");
  kestry::MeshReadout& readout = *app.mesh_probe;
  readout.mesh_unit = kestry::MeshUnitState::Metre;
  readout.declared_code = 26814;
  readout.deprecated_code = 26814;
  readout.own_system_wkt =
      mesh_ortho::export_products_wkt(std::string("EPSG:26814"), kestry::GridUnit::Metre);
  readout.origin = std::pair{932698.797, 559013.006};
  return app;
}

// The notes one frame of the Ortho form draws, as the screen draws them, and Start's reason.
void frame_notes(const kestry::App& app) {
  benchmark::DoNotOptimize(kestry::ortho_readout_notes(app));
  benchmark::DoNotOptimize(kestry::ortho_code_note(app));
  benchmark::DoNotOptimize(kestry::ortho_scan_frame_notes(app));
  benchmark::DoNotOptimize(kestry::start_blocking_reason(app));
}

using FormMaker = kestry::App (*)();

// The window's frame: the judgement held for the code on show.
void BM_OrthoFormFrameWithTheCodeJudged(benchmark::State& state, FormMaker make_form) {
  kestry::App app = make_form();
  const kestry::OrthoForm& form = app.settings.ortho;
  app.code_judged_key = kestry::code_judgement_key(app);
  app.code_judged = kestry::judge_code(app.mesh_probe, form.coordinates, form.epsg);
  for (auto _ : state) frame_notes(app);
}

// The same frame judging the code again, as each frame did when the window judged it itself.
void BM_OrthoFormFrameJudgingTheCode(benchmark::State& state, FormMaker make_form) {
  kestry::App app = make_form();
  const kestry::OrthoForm& form = app.settings.ortho;
  app.code_judged_key = kestry::code_judgement_key(app);
  for (auto _ : state) {
    app.code_judged = kestry::judge_code(app.mesh_probe, form.coordinates, form.epsg);
    frame_notes(app);
  }
}

kestry::App utm32n_form() { return ortho_form("25832"); }
kestry::App lv95_form() { return ortho_form("2056"); }

BENCHMARK_CAPTURE(BM_OrthoFormFrameWithTheCodeJudged, utm32n, utm32n_form)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OrthoFormFrameJudgingTheCode, utm32n, utm32n_form)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OrthoFormFrameWithTheCodeJudged, lv95, lv95_form)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OrthoFormFrameJudgingTheCode, lv95, lv95_form)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OrthoFormFrameWithTheCodeJudged, deprecated26814, deprecated_declaration_form)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OrthoFormFrameJudgingTheCode, deprecated26814, deprecated_declaration_form)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
