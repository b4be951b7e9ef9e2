/*
 * Turns the orthomosaic form into a running job, or into one sentence saying why it cannot start.
 * The check functions turn raw form text into a value or a refusal, ortho_arguments builds the
 * renderer's argument list from them, and ortho_ground_request adds what placing the mesh on the
 * ground needs. start_ortho_run chains these, puts the first refusal in app.status and stops
 * there; once they all pass it spawns the worker and hands the run to the app. ortho_ground_reason
 * draws on the same helpers without starting anything, so a reason can be given before Start is
 * pressed.
 */
#include "app/ortho_start.h"

#include "app/coordinates_group.h"
#include "app/code_judgement.h"
#include "app/crs_code_notes.h"
#include "app/output_folders.h"
#include "app/run_start.h"
#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "ortho_args.h"
#include "runner/command_line.h"
#include "runner/run_workers.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

constexpr std::string_view GNSS_FOLDER_NEEDED =
    "Ground coordinates need the job's raw GNSS folder: the GPS folder under the job's raw data, "
    "holding a file ending _T.gps. It is the only absolute position anywhere in a scan. Choose "
    "it, or switch back to As scanned.";

// With no readout the mesh counts as Unrecognised, so the code below handles one state rather than
// a missing one: a ground choice then asks for the GNSS folder, and no found code is passed on.
MeshUnitState mesh_unit_state(const std::optional<MeshReadout>& readout) {
  return readout ? readout->mesh_unit : MeshUnitState::Unrecognised;
}

// In these two states the mesh has no recognised map unit of its own. The metre and foot states do
// without the folder.
bool needs_gnss_folder(MeshUnitState state) {
  return state == MeshUnitState::Unrecognised || state == MeshUnitState::LocalFrame;
}

// Gives nothing when the mesh can be placed. Otherwise it wraps the reason from
// ground_placement_problem in a sentence that ends with what As scanned would give for this mesh.
std::optional<std::string> placement_refusal(const std::optional<MeshReadout>& readout,
                                             CoordinateMode mode) {
  const auto problem = ground_placement_problem(readout, mode);
  if (!problem) return std::nullopt;
  // As scanned keeps a mesh in map coordinates on the map; only a local frame stays the
  // scanner's own.
  const bool own_coordinates = readout && mesh_grid_unit(readout->mesh_unit).has_value();
  return fmt::format(
      "Kestry cannot place this mesh on the ground: {} Choose As scanned to render it {}, which "
      "needs no .crd.",
      *problem,
      own_coordinates ? "in its own map coordinates, as metadata.xml declares them"
                      : "in the scanner's own frame");
}

// A products label the user has not picked between metadata.xml's system and the .crd's.
std::optional<std::string> unpicked_label(const std::optional<MeshReadout>& readout,
                                          CoordinateMode mode) {
  // Without a readout there is nothing to compare, and once label_with is set the user has already
  // chosen, so neither case may stop a start.
  if (!readout || readout->label_with) return std::nullopt;
  const auto disagreement = system_disagreement(readout, mode);
  if (!disagreement) return std::nullopt;
  return fmt::format(
      "metadata.xml declares {} and the job's .crd names {}: choose under Coordinates which one "
      "labels the products.",
      disagreement->declared,
      disagreement->crd);
}

constexpr std::string_view ZERO_CODE =
    "Coordinate system code: 0 is no EPSG code. Type the code of the products' system, like "
    "2258 or 6513, or leave the box empty to keep the scan's own.";

// Empty text is not a number here, which is how check_cores refuses a lone "+". Comparing against
// '0' and '9' directly keeps the test to ASCII whatever the locale.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name is joined to the output folder as a path, so dots, slashes and spaces stay out and it
// remains a single component.
bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Drops the parser's own error, because each caller words its refusal for the box it is reading.
std::optional<double> finite_number(std::string_view text) {
  auto value = parse_finite_double(trim_white_space(text));
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

// Has three outcomes: an empty optional for a blank box, a count above zero, or a refusal. Callers
// must test the expected first and the optional inside it second.
std::expected<std::optional<std::uint64_t>, std::string> check_cores(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  // One leading plus is allowed: "+8" gives 8, while "++8" still has a plus left and fails
  // all_digits.
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  std::uint64_t value = 0;
  bool fits = all_digits(digits);
  for (char c : digits) {
    if (!fits) break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a 5 gives exactly UINT64_MAX and passes; for a 6 the limit
    // drops to 1844674407370955160, so it is refused.
    if (value > (UINT64_MAX - digit) / 10) fits = false;
    value = value * 10 + digit;
  }
  // The zero test works on the value, so "000" is refused like "0".
  if (!fits || value == 0) {
    return std::unexpected(
        std::string("Cores: a whole number above zero, or leave it empty to use them all."));
  }
  return value;
}

// Blank text gives an empty optional, meaning no code was typed. Unlike check_cores it takes no
// sign: "+2258" has an allowed length but fails the digit test.
std::expected<std::optional<std::uint16_t>, std::string> check_crs_code(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  // The length limit also keeps the sum below from overflowing: six digits reach 999999 at most,
  // well inside 32 bits.
  if (text.size() < 3 || text.size() > 6) {
    return std::unexpected(std::string(
        "Coordinate system code: 3 to 6 digits, like 2258 or 6513, or leave it empty to keep "
        "the scan's own."));
  }
  if (!all_digits(text)) {
    return std::unexpected(
        std::string("Coordinate system code: 3 to 6 digits, like 2258 or 6513."));
  }
  std::uint32_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  // The renderer reads a code of 0 as no code at all: typed, it would quietly drop the label.
  if (value == 0) return std::unexpected(std::string(ZERO_CODE));
  // 65535 is the last value that fits 16 bits, so the narrowing cast below loses nothing. A
  // six-digit code such as 102100 stops here.
  if (value >= 65536) {
    return std::unexpected(fmt::format(
        "EPSG {} is above {}, which is the largest code a GeoTIFF can carry. Codes that size "
        "are an ESRI or vendor numbering rather than EPSG's own; name the EPSG code of the same "
        "system, or leave the box empty.",
        value,
        65535));
  }
  return static_cast<std::uint16_t>(value);
}

// Catches both spellings, "--units metres" and "--units=metres", by looking at whole words.
bool find_units_option(const std::vector<std::string_view>& words) {
  return std::any_of(words.begin(), words.end(), [](std::string_view word) {
    return word == "--units" || word.starts_with("--units=");
  });
}

// Checks the form field by field and returns the first refusal, so the order here decides which
// problem the user sees. The list holds neither the program nor the "mesh-ortho" word;
// start_ortho_run adds those where it needs them.
std::expected<std::vector<std::string>, std::string> ortho_arguments(
    const OrthoForm& form, MeshUnitState state, std::optional<std::uint16_t> found_code) {
  using Refusal = std::unexpected<std::string>;
  const std::string_view in_dir = trim_white_space(form.in_dir);
  const std::string_view out_dir = trim_white_space(form.out_dir);
  const std::string_view name = trim_white_space(form.name);
  if (in_dir.empty()) {
    return Refusal(
        "Pick the folder in first: the mesh folder with metadata.xml and an OBJ folder inside.");
  }
  if (out_dir.empty()) {
    return Refusal(
        "Pick an output folder (the folder out). Kestry creates it if it is not there yet.");
  }
  // std::all_of is true for an empty range, so the empty name needs its own test.
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_character)) {
    return Refusal("File name: letters, digits, - and _ only, and not empty.");
  }
  const auto gsd_cm = finite_number(form.gsd_cm);
  if (!gsd_cm || *gsd_cm <= 0.0) {
    return Refusal("Pixel size must be a number of centimetres above zero, like 1 for 1 cm.");
  }
  // The form holds centimetres and --gsd gets a hundredth of that: 2.5 in the box becomes 0.025.
  std::vector<std::string> list = {"--input",
                                   std::string(in_dir),
                                   "--output",
                                   (path_from_utf8(out_dir) / path_from_utf8(name)).string(),
                                   "--gsd",
                                   format_shortest(*gsd_cm / 100.0)};
  // Blank means no cut, so it is tested before parsing; text that is not a number is refused
  // rather than dropped.
  if (!trim_white_space(form.zcut).empty()) {
    const auto zcut = finite_number(form.zcut);
    if (!zcut)
      return Refusal("Leave out everything above: a number, like 12.5, or leave it empty.");
    list.insert(list.end(), {"--zcut", format_shortest(*zcut), "--zcut-units", "products"});
  }
  const auto code = check_crs_code(form.epsg);
  if (!code) return Refusal(code.error());
  // Leaves out LocalFrame and Unrecognised, so a found code is never attached to a mesh without a
  // recognised unit.
  const bool recognised = state == MeshUnitState::Metre || state == MeshUnitState::UsSurveyFoot ||
                          state == MeshUnitState::InternationalFoot;
  // A typed code wins over the found one. The found code is added only for As scanned; a ground
  // choice with an empty box adds no --epsg here.
  if (*code) {
    list.insert(list.end(), {"--epsg", std::to_string(**code)});
  } else if (form.coordinates == CoordinateMode::AsScanned && recognised && found_code) {
    list.insert(list.end(), {"--epsg", std::to_string(*found_code)});
  }
  if (state == MeshUnitState::LocalFrame) list.insert(list.end(), {"--units", "metres"});
  // Four blank boxes mean no area limit. As soon as one has text, each of the four must parse as a
  // number.
  const bool any_bbox = std::any_of(form.bbox.begin(), form.bbox.end(), [](const std::string& t) {
    return !trim_white_space(t).empty();
  });
  if (any_bbox) {
    std::vector<std::string> numbers;
    for (const std::string& text : form.bbox) {
      const auto number = finite_number(text);
      if (!number) return Refusal("Only this area: fill in all four numbers, or none of them.");
      numbers.push_back(format_shortest(*number));
    }
    list.emplace_back("--bbox");
    list.insert(list.end(), numbers.begin(), numbers.end());
  }
  if (form.nearest) list.emplace_back("--nearest");
  const auto cores = check_cores(form.threads);
  if (!cores) return Refusal(cores.error());
  if (*cores) list.insert(list.end(), {"--threads", std::to_string(**cores)});
  const std::vector<std::string_view> extra = split_white_space(form.extra);
  // Tested on the user's words alone, because the list may already hold the --units that this
  // function adds for a local frame.
  if (find_units_option(extra)) {
    return Refusal(
        "Extra options: --units is the one flag this box will not pass on. It says what the "
        "mesh's own numbers are measured in, and Kestry reads that off the export and picks the "
        "coordinate system code to match - a --units here would leave the image naming a system "
        "in one unit and a pixel size in another. Use the Coordinates choice above instead.");
  }
  // The extra words go last and unchecked; start_ortho_run finds mistakes in them when it parses
  // the whole list.
  for (std::string_view word : extra) list.emplace_back(word);
  return list;
}

// An empty optional means the run needs no placement, a filled one tells the worker how to place
// the mesh, and an error is a refusal for the user.
std::expected<std::optional<OrthoGround>, std::string> ortho_ground_request(
    const OrthoForm& form,
    MeshUnitState state,
    std::optional<std::uint32_t> label_code,
    bool crd_labels_as_scanned) {
  // As scanned normally has no ground unit. When the .crd labels it, the mesh's own grid unit is
  // used instead, so that the run still goes through placement.
  const auto unit = crd_labels_as_scanned && form.coordinates == CoordinateMode::AsScanned
                        ? mesh_grid_unit(state)
                        : ground_unit_of(form.coordinates);
  if (!unit) return std::nullopt;
  OrthoGround ground;
  ground.unit = *unit;
  const std::string_view gnss = trim_white_space(form.gnss);
  if (needs_gnss_folder(state)) {
    if (gnss.empty()) return std::unexpected(std::string(GNSS_FOLDER_NEEDED));
    std::error_code error;
    // The error_code overload reports failure without throwing. It looks at the entry itself and
    // does not follow a link; only presence is tested, not what the folder holds.
    const auto entry = std::filesystem::symlink_status(path_from_utf8(gnss), error);
    if (error || !std::filesystem::exists(entry)) {
      return std::unexpected(
          fmt::format("{} is not there. Pick the job's raw GPS folder, the one holding a file "
                      "ending _T.gps.",
                      gnss));
    }
  }
  ground.export_dir = path_from_utf8(trim_white_space(form.in_dir));
  if (!gnss.empty()) ground.gnss_dir = path_from_utf8(gnss);
  // A refused code is passed over here because start_ortho_run has already run ortho_arguments,
  // which stops on the same check.
  if (auto code = check_crs_code(form.epsg); code && *code) ground.epsg = **code;
  ground.export_unit = state;
  ground.label_code = label_code;
  return ground;
}

// Judges the typed code within the call, for callers that hold no judgement yet.
std::optional<std::string> ortho_ground_reason(const std::optional<MeshReadout>& readout,
                                               const OrthoForm& form) {
  return ortho_ground_reason(readout, form, judge_code(readout, form.coordinates, form.epsg));
}

namespace {

// What else stops Start than the typed code.
std::optional<std::string> choice_reason(const std::optional<MeshReadout>& readout,
                                         const OrthoForm& form) {
  // A label the mesh's own numbers cannot be in stops every choice.
  if (auto refusal = crd_label_refusal(readout, form.coordinates)) return refusal;
  // As scanned labels a mesh in coordinates of its own too, so it asks as the ground does.
  if (!ground_unit_of(form.coordinates)) return unpicked_label(readout, form.coordinates);
  // From here on the choice is a ground one, and the mesh has to be placeable before its label or
  // folder matters.
  if (auto refusal = placement_refusal(readout, form.coordinates)) return refusal;
  if (auto unpicked = unpicked_label(readout, form.coordinates)) return unpicked;
  // The same condition as in ortho_ground_request, but only a blank box is caught here; whether
  // the folder exists is looked up when the run starts.
  if (needs_gnss_folder(mesh_unit_state(readout)) && trim_white_space(form.gnss).empty()) {
    return std::string(GNSS_FOLDER_NEEDED);
  }
  return std::nullopt;
}

}  // namespace

// Returns the reason Start must stay off, or nothing when it may go. An empty judged means the
// verdict on the code is still pending, and that is reported last so that a reason the user can
// act on comes first.
std::optional<std::string> ortho_ground_reason(const std::optional<MeshReadout>& readout,
                                               const OrthoForm& form,
                                               const std::optional<CodeJudgement>& judged) {
  // A code the run would refuse keeps Start dead with the run's own refusal: one that is no
  // code at all (0, two digits, a letter) as much as one the products cannot carry.
  if (auto checked = check_crs_code(form.epsg); !checked) return std::move(checked.error());
  if (judged && judged->refusal) return judged->refusal;
  if (auto reason = choice_reason(readout, form)) return reason;
  // Nothing else stops it: Start waits for the code's judgement.
  if (!judged) return std::string(CODE_CHECKING_WAIT);
  return std::nullopt;
}

OrthoRunFacts ortho_run_facts(const std::optional<MeshReadout>& readout, const OrthoForm& form) {
  // A code typed labels even a mesh in the scanner's own frame: Start is live only where the
  // run takes it, and its products then lie where the code puts their numbers.
  const bool typed = !trim_white_space(form.epsg).empty();
  // Does not depend on the choice made for this run: one ground mode that could place the mesh is
  // enough.
  const bool placeable = std::any_of(
      COORDINATE_MODES.begin(), COORDINATE_MODES.end(), [&](CoordinateMode mode) {
        return mode != CoordinateMode::AsScanned && !ground_placement_problem(readout, mode);
      });
  return OrthoRunFacts{std::string(trim_white_space(form.name)),
                       labelled_unit(readout, form.coordinates).has_value() || typed,
                       placeable};
}

// Each check below writes its refusal to app.status and returns before anything is started. The
// order matters, since later steps use values that earlier ones have proved present.
void start_ortho_run(App& app) {
  // Only one run at a time: a start during a run does nothing and leaves the status as it is.
  if (app.run) return;
  const OrthoForm& form = app.settings.ortho;
  const MeshUnitState state = mesh_unit_state(app.mesh_probe);
  const std::optional<std::uint16_t> found_code = as_scanned_start_code(app.mesh_probe);
  auto arguments = ortho_arguments(form, state, found_code);
  if (!arguments) {
    app.status = std::move(arguments.error());
    return;
  }
  // The renderer's own parser reads the list here, so a bad extra option is reported now and not
  // by a worker that has already started.
  std::vector<std::string> full = {"mesh-ortho"};
  full.insert(full.end(), arguments->begin(), arguments->end());
  auto parsed = mesh_ortho::parse_mesh_ortho_args(full);
  if (!parsed) {
    app.status = mesh_ortho::cli::render_error(mesh_ortho::mesh_ortho_command(), parsed.error());
    return;
  }
  // Parsing and building the options can fail separately, and each has its own kind of error to
  // turn into text.
  auto options = mesh_ortho::options_from_args(*parsed);
  if (!options) {
    app.status = mesh_ortho::ortho_error_message(options.error());
    return;
  }
  // "--epsg 0" among the extra options would label nothing, as a 0 in the box would.
  if (options->epsg == 0) {
    app.status = std::string(ZERO_CODE);
    return;
  }
  // A typed code must be the system the products are in, as the run checks it; only known
  // once the list has parsed, so a bad extra option is reported first. The judgement is made
  // off the window's thread, and a start waits for it.
  const std::optional<CodeJudgement> judged = code_judgement_of(app);
  // Only a definite refusal stops here. A pending judgement is left until the other checks are
  // done, so their problems are not hidden behind a wait.
  if (judged && judged->refusal) {
    app.status = with_form_command_line(
                     FormNote{*judged->refusal, true}, form, app.mesh_probe,
                     app.services.program_folder)
                     .text;
    return;
  }
  // Every ground choice places the mesh by the grid its .crd names: without one the run would
  // only fail once started.
  if (auto refusal = placement_refusal(app.mesh_probe, form.coordinates)) {
    app.status = std::move(*refusal);
    return;
  }
  if (auto unpicked = unpicked_label(app.mesh_probe, form.coordinates)) {
    app.status = std::move(*unpicked);
    return;
  }
  if (auto refusal = crd_label_refusal(app.mesh_probe, form.coordinates)) {
    app.status = std::move(*refusal);
    return;
  }
  // Two layers again: an error stops the start, while an empty optional inside means rendering
  // without placement.
  auto ground = ortho_ground_request(form,
                                     state,
                                     declared_label_code(app.mesh_probe, form.coordinates),
                                     crd_labels_as_scanned(app.mesh_probe, form.coordinates));
  if (!ground) {
    app.status = std::move(ground.error());
    return;
  }
  // Both folders are known not to be blank by now, because ortho_arguments refuses blank ones.
  if (auto problem = output_folder_verdict(Job::Ortho, form.in_dir, form.out_dir)) {
    app.status = std::move(*problem);
    return;
  }
  if (!judged) {
    app.status = std::string(CODE_CHECKING_WAIT);
    return;
  }
  // No refusal follows this point, so a start that was turned down never gets as far as preparing
  // a run.
  prepare_run_start(app, EngineKind::Ortho);
  const std::string program = command_line_program("mesh-ortho", app.services.program_folder);
  // A run on the ground is placed by its worker. Until then its line carries no coordinate
  // system code: it renders the mesh as scanned, and never labels local numbers with the
  // grid's code. The worker sends the line with the placement once it has one.
  std::optional<OrthoCommandLine> line;
  if (*ground) {
    OrthoForm as_scanned = form;
    as_scanned.epsg.clear();
    auto unplaced = ortho_arguments(as_scanned, state, found_code);
    // Clearing the code box cannot cause a new refusal, since blank is accepted there and the
    // other fields have already passed. The fallback only covers the type's error case.
    line = OrthoCommandLine{program, unplaced ? std::move(*unplaced) : *arguments};
  }
  // Must be built before the spawn below, because the worker's closure moves line away.
  std::string command_line = command_line_text(program, line ? line->arguments : *arguments);
  const std::filesystem::path out = path_from_utf8(trim_white_space(form.out_dir));
  // The outer lambda captures this function's locals by reference, so it has to run before the
  // function returns. The closure it hands back owns what it uses.
  ActiveRun run =
      spawn_run(run_spawn_for(app, out, command_line, RunKind::Orthomosaic, "kestry-ortho"),
                [&](RunLink link) -> std::function<void()> {
                  // std::function needs a callable that can be copied. Holding the sink through a
                  // shared_ptr allows that without copying the sink itself.
                  auto sink = std::make_shared<EngineRunSink>(std::move(link));
                  // Options, ground and line are moved in, so the worker does not depend on locals
                  // that end with this call. They must not be read after this.
                  return [options = std::move(*options),
                          ground = std::move(*ground),
                          line = std::move(line),
                          sink] { run_ortho_engine(options, ground, *sink, line); };
                });
  adopt_run(app, std::move(run), out, std::move(command_line));
  // Needs last_run to hold a value, so it comes after the run is adopted. The facts are taken from
  // the form as it stands at the start.
  app.last_run->ortho = ortho_run_facts(app.mesh_probe, form);
}

}  // namespace kestry
