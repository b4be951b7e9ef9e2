#include "app/code_judgement.h"

#include "app/app_test_support.h"
#include "app/coordinates_group.h"
#include "app/ortho_start.h"
#include "app/run_start.h"
#include "base/test_support.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using std::chrono::milliseconds;
using testing::env_of;
using testing::TestFolder;

// The Ortho screen over a mesh in the scanner's own frame whose origin lies at Vancouver, on a
// fake clock; its code judgements are made when the test says so.
struct CodeFixture {
  TestFolder folder{"kestry-code-judgement"};
  std::chrono::steady_clock::time_point now{};
  std::vector<std::function<void()>> judgements;
  App app;

  CodeFixture() {
    AppServices services{env_of({{"APPDATA", (folder / "appdata").string()}}), {}, {}};
    services.now = [this] { return now; };
    app = make_app(std::move(services));
    app.code_judgement = KeyedJudgement<CodeJudgement>(
        [this](std::function<void()> task) { judgements.push_back(std::move(task)); });
    app.job = Job::Ortho;
    MeshReadout readout;
    readout.system = std::string("no .crd in the export");
    readout.mesh_unit = MeshUnitState::LocalFrame;
    readout.origin = std::pair{491000.0, 5458000.0};
    app.mesh_probe = readout;
    // Read already: the tick does not read the folder again.
    app.settings.ortho.in_dir = folder.mkdir("mesh").string();
    app.mesh_inspected_dir = app.settings.ortho.in_dir;
    app.settings.ortho.out_dir = (folder / "out").string();
    app.settings.ortho.coordinates = CoordinateMode::AsScanned;
  }

  void make_judgements() {
    auto pending = std::move(judgements);
    judgements.clear();
    for (auto& task : pending) task();
  }

  std::optional<FormNote> note() const {
    const OrthoForm& form = app.settings.ortho;
    return crs_code_note(app.mesh_probe, form.coordinates, form.epsg, code_judgement_of(app));
  }

  std::optional<std::string> start_reason() const {
    return ortho_ground_reason(app.mesh_probe, app.settings.ortho, code_judgement_of(app));
  }
};

// A typed code is judged off the window's thread, once the box has been still for a moment:
// until then the note under the box says it is being checked and Start waits, with the other
// notes as they are without it. Frames drawn meanwhile judge nothing again, and the judgement
// stands for as long as the inputs it judged do; a judgement of a code typed before is never
// shown for the code typed since.
TEST(CodeJudgement, ATypedCodeIsJudgedOffTheWindowsThreadForTheFormOnShow) {
  CodeFixture f;
  OrthoForm& form = f.app.settings.ortho;
  // Typed a digit every 100 ms: no code is judged on the way.
  for (const char* typed : {"4", "43", "432", "4326"}) {
    form.epsg = typed;
    frame_tick(f.app);
    f.now += milliseconds(100);
    frame_tick(f.app);
    EXPECT_TRUE(f.judgements.empty()) << typed;
  }
  EXPECT_EQ(f.note(), (FormNote{code_checking_note(4326), false}));
  EXPECT_EQ(f.start_reason(), std::string(CODE_CHECKING_WAIT));
  f.now += milliseconds(300);
  frame_tick(f.app);
  ASSERT_EQ(f.judgements.size(), 1U);
  frame_tick(f.app);
  frame_tick(f.app);
  EXPECT_EQ(f.judgements.size(), 1U);
  EXPECT_EQ(f.note(), (FormNote{code_checking_note(4326), false}));
  start_ortho_run(f.app);
  EXPECT_FALSE(f.app.run.has_value());
  EXPECT_EQ(f.app.status, std::string(CODE_CHECKING_WAIT));

  f.make_judgements();
  frame_tick(f.app);
  const auto degrees = crs_code_refusal(f.app.mesh_probe, form.coordinates, form.epsg);
  ASSERT_TRUE(degrees.has_value());
  EXPECT_EQ(f.note(), (FormNote{*degrees, true}));
  EXPECT_EQ(f.start_reason(), degrees);
  for (int frame = 0; frame < 3; ++frame) frame_tick(f.app);
  EXPECT_TRUE(f.judgements.empty());

  // The mesh's own grid typed while another code is still being judged: that one's judgement,
  // made late, is not this code's.
  form.epsg = "4269";
  frame_tick(f.app);
  f.now += milliseconds(300);
  frame_tick(f.app);
  ASSERT_EQ(f.judgements.size(), 1U);
  form.epsg = "26910";
  frame_tick(f.app);
  f.make_judgements();
  frame_tick(f.app);
  EXPECT_EQ(f.note(), (FormNote{code_checking_note(26910), false}));
  EXPECT_EQ(f.start_reason(), std::string(CODE_CHECKING_WAIT));
  f.now += milliseconds(300);
  frame_tick(f.app);
  f.make_judgements();
  frame_tick(f.app);
  EXPECT_EQ(crs_code_refusal(f.app.mesh_probe, form.coordinates, form.epsg), std::nullopt);
  EXPECT_EQ(f.note(), std::nullopt);
  EXPECT_EQ(f.start_reason(), std::nullopt);
  // The readout line names the typed code once the run is known to take it.
  EXPECT_EQ(coordinates_readout_notes(
                f.app.mesh_probe, form.coordinates, form.epsg, code_judgement_of(f.app)),
            coordinates_readout_notes(f.app.mesh_probe, form.coordinates, form.epsg));

  // Another choice is another judgement; an empty box asks nothing and waits for nothing.
  form.coordinates = CoordinateMode::GroundMetres;
  EXPECT_EQ(code_judgement_of(f.app), std::nullopt);
  form.epsg.clear();
  EXPECT_EQ(code_judgement_of(f.app), (CodeJudgement{}));
  frame_tick(f.app);
  f.now += milliseconds(300);
  frame_tick(f.app);
  EXPECT_TRUE(f.judgements.empty());
}

}  // namespace
}  // namespace kestry
