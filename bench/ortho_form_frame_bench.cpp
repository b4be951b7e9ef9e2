// What one frame of the Ortho form asks of the typed coordinate system code over a mesh in the
// scanner's own frame: the readout line, the note under the code box, the notes under the
// choice and the reason that holds Start. The window holds the code's judgement, made off its
// thread once per code; made again in every frame, the same notes cost tens of milliseconds
// (a frame drawn at 60 a second has 16).
#include "app/app.h"
#include "app/code_judgement.h"
#include "app/coordinates_group.h"
#include "app/crs_code_notes.h"
#include "app/run_start.h"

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
  // Named, never read here: Start's reason comes to the code.
  app.settings.ortho.in_dir = "/data/site/Model";
  return app;
}

void frame_notes(const kestry::App& app, const std::optional<kestry::CodeJudgement>& judged) {
  const kestry::OrthoForm& form = app.settings.ortho;
  benchmark::DoNotOptimize(
      kestry::coordinates_readout_notes(app.mesh_probe, form.coordinates, form.epsg, judged));
  benchmark::DoNotOptimize(
      kestry::crs_code_note(app.mesh_probe, form.coordinates, form.epsg, judged));
  benchmark::DoNotOptimize(kestry::scan_frame_notes(app.mesh_probe, form.coordinates, form.epsg));
  benchmark::DoNotOptimize(kestry::start_blocking_reason(app));
}

// The window's frame: the judgement held for the code on show.
void BM_OrthoFormFrameWithTheCodeJudged(benchmark::State& state, const char* code) {
  kestry::App app = ortho_form(code);
  const kestry::OrthoForm& form = app.settings.ortho;
  app.code_judged_key = kestry::code_judgement_key(app);
  app.code_judged = kestry::CodeJudgement{
      kestry::crs_code_refusal(app.mesh_probe, form.coordinates, form.epsg)};
  for (auto _ : state) frame_notes(app, kestry::code_judgement_of(app));
}

// The same frame judging the code again, as each frame did when the window judged it itself.
void BM_OrthoFormFrameJudgingTheCode(benchmark::State& state, const char* code) {
  kestry::App app = ortho_form(code);
  const kestry::OrthoForm& form = app.settings.ortho;
  app.code_judged_key = kestry::code_judgement_key(app);
  for (auto _ : state) {
    app.code_judged = kestry::CodeJudgement{
        kestry::crs_code_refusal(app.mesh_probe, form.coordinates, form.epsg)};
    frame_notes(app, app.code_judged);
  }
}

BENCHMARK_CAPTURE(BM_OrthoFormFrameWithTheCodeJudged, utm32n, "25832")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OrthoFormFrameJudgingTheCode, utm32n, "25832")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OrthoFormFrameWithTheCodeJudged, lv95, "2056")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OrthoFormFrameJudgingTheCode, lv95, "2056")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
