#include "app/code_judgement.h"

#include "app/app_test_support.h"
#include "app/coordinates_group.h"
#include "app/ortho_start.h"
#include "app/run_start.h"
#include "base/test_support.h"
#include "product_crs.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// A mesh in metres whose metadata.xml declares EPSG:26814, NAD83 / Maine East (ftUS), which EPSG
// has deprecated (its definition is in metres; 26847 replaces it in US survey feet), its origin
// on 26847's numbers at 68.7 W 45.2 N as pyproj gives them.
MeshReadout maine_east_26814() {
  MeshReadout readout;
  readout.system = std::string("no .crd in the export");
  readout.mesh_unit = MeshUnitState::Metre;
  readout.declared_code = 26814;
  readout.deprecated_code = 26814;
  readout.own_system_wkt =
      mesh_ortho::export_products_wkt(std::string("EPSG:26814"), GridUnit::Metre);
  readout.origin = std::pair{932698.797, 559013.006};
  return readout;
}

// What the run does with a deprecated code metadata.xml declares asks PROJ where the mesh lies
// on each reading, and is judged with the typed code off the window's thread: until the
// judgement is made the note under the choice says it is being checked and Start waits, with
// the other notes as they are without it, and frames drawn meanwhile judge nothing. Once it is
// made every note reads as the notes judged here and now do, and no frame judges it again.
TEST(CodeJudgement, ADeprecatedDeclarationIsJudgedOffTheWindowsThreadWithTheCode) {
  CodeFixture f;
  f.app.mesh_probe = maine_east_26814();
  ++f.app.mesh_readouts;
  ASSERT_TRUE(f.app.mesh_probe->own_system_wkt.has_value());
  OrthoForm& form = f.app.settings.ortho;
  const auto whole = [&](FormNote note) {
    return with_form_command_line(
        std::move(note), form, f.app.mesh_probe, f.app.services.program_folder);
  };
  for (const char* typed : {"", "26847", "26983"}) {
    SCOPED_TRACE(::testing::Message() << "code typed '" << typed << "'");
    form.epsg = typed;
    frame_tick(f.app);
    f.now += milliseconds(300);
    frame_tick(f.app);
    ASSERT_EQ(f.judgements.size(), 1U);
    frame_tick(f.app);
    EXPECT_EQ(f.judgements.size(), 1U);
    EXPECT_EQ(ortho_scan_frame_notes(f.app),
              (std::vector<FormNote>{{deprecated_checking_note(26814), false}}));
    // The note under the code box: an empty box's at once, a typed code's being checked.
    const auto code_typed = check_crs_code(typed);
    ASSERT_TRUE(code_typed.has_value());
    EXPECT_EQ(ortho_code_note(f.app),
              *code_typed ? std::optional(FormNote{code_checking_note(**code_typed), false})
                          : crs_code_note(f.app.mesh_probe, form.coordinates, form.epsg));
    EXPECT_EQ(ortho_readout_notes(f.app),
              coordinates_readout_notes(f.app.mesh_probe, form.coordinates, form.epsg));
    EXPECT_EQ(f.start_reason(), std::string(CODE_CHECKING_WAIT));
    start_ortho_run(f.app);
    EXPECT_FALSE(f.app.run.has_value());
    EXPECT_EQ(f.app.status, std::string(CODE_CHECKING_WAIT));

    f.make_judgements();
    frame_tick(f.app);
    std::vector<FormNote> frame;
    for (FormNote& note : scan_frame_notes(f.app.mesh_probe, form.coordinates, form.epsg)) {
      frame.push_back(whole(std::move(note)));
    }
    EXPECT_EQ(ortho_scan_frame_notes(f.app), frame);
    auto code = crs_code_note(f.app.mesh_probe, form.coordinates, form.epsg);
    EXPECT_EQ(ortho_code_note(f.app), code ? std::optional(whole(std::move(*code))) : code);
    EXPECT_EQ(f.start_reason(), ortho_ground_reason(f.app.mesh_probe, form));
    for (int frame_drawn = 0; frame_drawn < 3; ++frame_drawn) frame_tick(f.app);
    EXPECT_TRUE(f.judgements.empty());
  }
}

}  // namespace
}  // namespace kestry
