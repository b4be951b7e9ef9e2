/*
 * Draws the Ortho options straight onto the app's settings: every widget edits a string, flag or
 * mode in place, and nothing is parsed or checked here. Notes, label choices and refusals are
 * worked out from the app's state on each draw, after the widgets above them have written their
 * edits. The order of calls is the order on screen. The coordinates group draws the code field
 * itself, and the widths tested for a fit must match the items drawn after them.
 */
#include "screens/ortho_form.h"

#include "app/code_judgement.h"
#include "app/coordinates_group.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "screens/form_widgets.h"
#include "zone_identify.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <imgui_stdlib.h>

namespace kestry {
namespace {

constexpr const char* EXTRA_OPTIONS_HINT = "added to the command as typed";

// A note, and under one that gives a whole command line the button that copies it, as the
// bottom bar copies a run's: the line is long, and only a copy runs as printed.
void command_note(App& app, const Fonts& fonts, const FormNote& note) {
  note_label(app, fonts, note.text, note.emphasised);
  // Leaving before the ID is pushed keeps ImGui's ID stack balanced for a note without a command
  // line.
  if (!note.command_line) return;
  // Every copy button has the same label, so the note's text tells them apart. Without it, two
  // such notes in one list would share an ID and ImGui could not separate their clicks.
  ImGui::PushID(note.text.c_str());
  if (ImGui::Button("Copy this command line")) {
    ImGui::SetClipboardText(note.command_line->c_str());
    set_status(app, "The command line the note gives is on the clipboard.");
  }
  ImGui::PopID();
}

void draw_notes(App& app, const Fonts& fonts, const std::vector<FormNote>& notes) {
  for (const FormNote& note : notes) command_note(app, fonts, note);
}

void choose_gnss_folder(OrthoForm& form) {
  // The folder already in the field decides where the dialog opens; failing that, the folder in
  // does. An in_dir of blanks trims to nothing and leaves the start unset.
  std::optional<std::filesystem::path> start = start_folder_of(form.gnss);
  if (!start) {
    const std::string_view in_dir = trim_white_space(form.in_dir);
    if (!in_dir.empty()) start = path_from_utf8(in_dir);
  }
  const auto picked = choose_folder_button("gnss", "Choose the job's raw GNSS folder", start);
  if (picked) form.gnss = picked->native();
}

// The four area fields in one row where the column is wide enough, else in as many as needed.
void show_area_fields(const Fonts& fonts, std::array<std::string, 4>& bbox) {
  constexpr std::array<const char*, 4> LABELS = {"min X", "min Y", "max X", "max Y"};
  const ImGuiStyle& style = ImGui::GetStyle();
  const float field = points(fonts, 62.0F);
  // LABELS and bbox share their index and their length of four, so 0 is min X and 3 is max Y;
  // reordering one alone would put numbers under the wrong names.
  for (std::size_t i = 0; i < LABELS.size(); ++i) {
    // The room asked for covers the label, the gap and the field, so a label never parts from its
    // field. With a label 30 pixels wide, a gap of 8 and a field of 62, 100 pixels must be free.
    if (i > 0) same_line_if_fits(ImGui::CalcTextSize(LABELS[i]).x + style.ItemSpacing.x + field);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(LABELS[i]);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(field);
    // The four inputs are all called "##area"; the index gives each its own ID.
    ImGui::PushID(static_cast<int>(i));
    ImGui::InputText("##area", &bbox[i]);
    ImGui::PopID();
  }
}

void show_sampling_choice(bool& nearest) {
  if (ImGui::RadioButton("Smooth (bilinear)", !nearest)) nearest = false;
  const char* sharp = "Sharp, no smoothing";
  // Adds up what a radio button takes: a square as high as a frame, the inner gap, then the label.
  // It must come before the button, as the row is settled before the item is drawn.
  same_line_if_fits(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                    ImGui::CalcTextSize(sharp).x);
  if (ImGui::RadioButton(sharp, nearest)) nearest = true;
}

}  // namespace

void show_coordinates_group(App& app, const Fonts& fonts) {
  OrthoForm& form = app.settings.ortho;
  coloured_text(app, fonts.note, 6, "Coordinates");
  for (const CoordinateMode mode : COORDINATE_MODES) {
    // The ID is built from the mode's number because the label depends on the mesh probe, and a
    // reworded label must not turn the radio into a new item.
    const std::string id = "coordinates-" + std::to_string(static_cast<int>(mode));
    if (wrapped_radio(id.c_str(),
                      coordinate_mode_label(mode, app.mesh_probe),
                      form.coordinates == mode)) {
      form.coordinates = mode;
      // Records that the mode came from a click here, which form.coordinates alone cannot show.
      app.coordinates_chosen = true;
    }
  }
  // The .crd's readout stands first under the choices, as it says what each choice would label;
  // where the delivery unit came from follows it.
  draw_notes(app, fonts, ortho_readout_notes(app));
  if (const auto note = delivery_unit_note(app.mesh_probe)) {
    note_label(app, fonts, note->text, note->emphasised);
  }
  if (const auto disagreement = system_disagreement(app.mesh_probe, form.coordinates)) {
    // This block reads app.mesh_probe without testing it, so system_disagreement may give a value
    // only when there is a probe. The pick is copied first, so both radios are drawn against the
    // same answer; while it is unset, neither is marked.
    const std::optional<SystemLabel> picked = app.mesh_probe->label_with;
    const std::string crd = "Label the products with the .crd's " + disagreement->crd;
    const std::string declared = "Label the products with metadata.xml's " + disagreement->declared;
    if (wrapped_radio("label-crd", crd, picked == SystemLabel::Crd)) {
      // The answer is kept in the probe and not in the form, so it belongs to the mesh that was
      // read.
      app.mesh_probe->label_with = SystemLabel::Crd;
    }
    if (wrapped_radio("label-declared", declared, picked == SystemLabel::Declared)) {
      app.mesh_probe->label_with = SystemLabel::Declared;
    }
    // Asked after the radios, so a label clicked in this frame is already taken into account.
    if (const auto refusal = crd_label_refusal(app.mesh_probe, form.coordinates)) {
      note_label(app, fonts, *refusal, true);
    }
  }
  show_crs_code_field(app, fonts);
  // Only the widgets go away for AsScanned: form.gnss keeps its text and shows it again when
  // another mode is picked.
  if (form.coordinates != CoordinateMode::AsScanned) {
    coloured_text(app, fonts.note, 6, "The job's raw GNSS folder");
    choose_gnss_folder(form);
    ImGui::SetNextItemWidth(-1.0F);
    ImGui::InputTextWithHint("##gnss", "the GPS folder under the job's raw data", &form.gnss);
  }
  draw_notes(app, fonts, ortho_scan_frame_notes(app));
}

void show_pixel_size_field(const Fonts& fonts, std::string& gsd_cm) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Pixel size on the ground");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(points(fonts, 70.0F));
  ImGui::InputText("##gsd", &gsd_cm);
  ImGui::SameLine();
  ImGui::TextUnformatted("cm");
  // Each text is the button's label, its ImGui ID and the value stored, so the list must not hold
  // one twice.
  for (const char* quick : {"0.5", "1", "2", "5"}) {
    same_line_if_fits(ImGui::CalcTextSize(quick).x + ImGui::GetStyle().FramePadding.x * 2.0F);
    if (ImGui::Button(quick)) gsd_cm = quick;
  }
}

void show_height_cut_field(const Fonts& fonts, std::string& zcut, std::optional<GridUnit> unit) {
  constexpr const char* HINT = "empty = draw everything";
  // The wider of the two wins, so the hint is not cut: with 140 for the points, a hint of 150 and
  // padding of 4 on each side, the field is 158 wide.
  const float field =
      std::max(points(fonts, 140.0F),
               ImGui::CalcTextSize(HINT).x + 2.0F * ImGui::GetStyle().FramePadding.x);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Leave out everything above");
  same_line_if_fits(field);
  hinted_field("##zcut", HINT, zcut, field);
  // With no unit known, the field stands without one.
  if (unit) {
    const std::string_view name = mesh_georef::grid_unit_plural(*unit);
    same_line_if_fits(ImGui::CalcTextSize(name.data(), name.data() + name.size()).x);
    ImGui::TextUnformatted(name.data(), name.data() + name.size());
  }
}

void show_crs_code_field(App& app, const Fonts& fonts) {
  OrthoForm& form = app.settings.ortho;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Coordinate system code (EPSG)");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(points(fonts, 110.0F));
  ImGui::InputText("##epsg", &form.epsg);
  // The note is worked out after the input, so it speaks of the code as just typed.
  if (const auto note = ortho_code_note(app)) command_note(app, fonts, *note);
}

void show_ortho_more_options(const App& app, const Fonts& fonts, OrthoForm& form) {
  // EndTable may be called only when the table was opened, so it stays inside this branch; the
  // text below is drawn either way.
  if (begin_grid("##ortho-more", fonts)) {
    grid_label("Only this area (local metres)");
    show_area_fields(fonts, form.bbox);
    grid_label("Texture");
    show_sampling_choice(form.nearest);
    grid_label("Cores");
    ImGui::SetNextItemWidth(points(fonts, 240.0F));
    ImGui::InputTextWithHint("##cores", "empty = use them all", &form.threads);
    grid_label("Extra options (for support)");
    hinted_field("##extra", EXTRA_OPTIONS_HINT, form.extra, points(fonts, 240.0F));
    ImGui::EndTable();
  }
  coloured_text(app,
                fonts.small,
                8,
                "All four area numbers or none of them; they are measured from the scan origin. "
                "Extra options take any flag but --units: Kestry reads the mesh's own unit off "
                "the export and picks the coordinate system code to match, so that one is the "
                "Coordinates choice's to make.");
}

void show_extra_options(const Fonts& fonts, std::string& extra) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Extra options (for support)");
  // Beside the label where the field and its whole hint fit, else on a row of its own: the
  // hint is never cut at the section's edge.
  const float field =
      std::max(points(fonts, 240.0F),
               ImGui::CalcTextSize(EXTRA_OPTIONS_HINT).x + 2.0F * ImGui::GetStyle().FramePadding.x);
  // The same width goes to the fit test and to the field, so what was tested is what is drawn.
  same_line_if_fits(field);
  hinted_field("##extra", EXTRA_OPTIONS_HINT, extra, field);
}

}  // namespace kestry
