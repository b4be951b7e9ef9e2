/*
 * Draws the job screen's three sections and writes edits back to the App as they happen. The
 * folder in goes first, because a pick there can change App.job, and the later sections read the
 * job afresh. Folder fields edit a local copy that is written on only after typing or a pick.
 * Apart from one direct look at a picked folder, the verdicts shown are results already held in
 * the App. Offers that lead to another job or folder only fill a PendingSwitch, which is applied
 * once the first section is closed.
 */
#include "screens/job_form.h"

#include "app/coordinates_group.h"
#include "app/first_run_form.h"
#include "app/folder_actions.h"
#include "app/form_texts.h"
#include "app/output_folders.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "screens/form_widgets.h"
#include "screens/ortho_form.h"
#include "screens/ui_style.h"

#include <string>

#include <imgui_stdlib.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// Turns the App's stored classification into text and offers, one branch for each kind of verdict.
// Nothing is switched here: clicks land in `pending` for the caller to apply, or open the "Which
// job?" question.
void folder_in_verdict(
    App& app, const Fonts& fonts, Job job, const std::string& folder_in, PendingSwitch& pending) {
  const std::string_view trimmed = trim_white_space(folder_in);
  const fs::path folder = path_from_utf8(trimmed);
  // While the two keys differ, the stored classification may belong to an earlier folder, so no
  // offer is drawn from it. An empty field has nothing to look at and skips this wait.
  if (!trimmed.empty() && app.check_key != app.pending_check_key) {
    coloured_text(app, fonts.small, 7, "Looking at that folder...");
    return;
  }
  if (!app.input_classification) {
    coloured_text(app, fonts.small, 7, "Pick the folder in first.");
    return;
  }
  // A copy: an offer may open the "Which job?" question, which writes to the App.
  const FolderVerdict verdict = *app.input_classification;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, FolderVerdict::FoundHere>) {
          // job_for_kind takes the current job into account, so a kind that this job can use does
          // not raise an offer. When the job would change, the switch is the only thing offered;
          // the return leaves just this lambda.
          if (job_for_kind(v.kind, job) != job) {
            show_switch_offer(app, fonts, v.kind, job, folder, pending);
            return;
          }
          const ColouredLine line = found_here_line(v.kind, v.contents, folder);
          coloured_text(app, fonts.note, line.slot, line.text);
          for (const fs::path& mesh : v.contents.mesh_folders) {
            show_also_found_offer(app, fonts, mesh, pending);
          }
          if (v.contents.suggested_folder) {
            const std::string label = "Use " + short_path_text(*v.contents.suggested_folder);
            // Taking the suggestion always lands on Combine, whichever job is on show.
            if (ImGui::Button(label.c_str()))
              pending = {Job::Combine, *v.contents.suggested_folder};
          }
        } else if constexpr (std::is_same_v<V, FolderVerdict::Both>) {
          show_both_kinds_offer(app, fonts, folder);
        } else if constexpr (std::is_same_v<V, FolderVerdict::FoundInside>) {
          show_one_folder_offer(app, fonts, folder, v.folder, v.kind, job, pending);
        } else if constexpr (std::is_same_v<V, FolderVerdict::Several>) {
          coloured_text(
              app, fonts.note, 2, "That folder holds more than one thing Kestry can use:");
          for (const FolderVerdict::Candidate& candidate : v.candidates) {
            show_candidate_row(app, fonts, candidate, pending);
          }
        } else if constexpr (std::is_same_v<V, FolderVerdict::NothingInside>) {
          coloured_text(app, fonts.note, 2, nothing_recognised_text(job));
        } else if constexpr (std::is_same_v<V, FolderVerdict::NotThere>) {
          coloured_text(app, fonts.note, 2, not_there_text(trimmed));
        } else {
          coloured_text(app, fonts.note, 2, denied_text(trimmed));
        }
      },
      verdict.value);
}

// Draws the field, passes a change to the App, then draws the verdict and the job row for whatever
// job and folder are current after that.
void folder_in_section(App& app, const Fonts& fonts) {
  const Job job = app.job;
  begin_section(fonts, app, "1. Folder in");
  coloured_text(app, fonts.note, 6, folder_in_description(job));

  std::string copy = folder_fields(app.settings, job).folder_in;
  // The picker opens at the folder already in the field, if that yields a start, and otherwise at
  // one taken from the settings.
  std::optional<fs::path> start = start_folder_of(copy);
  if (!start) start = form_folder_fields(app.settings);
  const auto picked = choose_folder_button("in", folder_picker_title(job), start);
  if (picked) copy = picked->native();
  ImGui::SetNextItemWidth(-1.0F);
  const bool typed = ImGui::InputTextWithHint("##folder-in", folder_in_hint(job).data(), &copy);

  PendingSwitch pending;
  // Runs only in a frame with a change, so an idle form does not set the folder again on every
  // draw. A pick wins over typing because it has already replaced the copy.
  if (typed || picked) {
    set_input_folder(app, job, copy, picked ? FolderNamed::Picked : FolderNamed::Typed);
    if (picked) {
      // A picked folder is searched one level down at once; a typed one is not.
      const FolderVerdict verdict = classify_folder(path_from_utf8(trim_white_space(copy)));
      // Only a find one level down moves the form by itself. Picking /scans/a when the mesh is in
      // /scans/a/mesh makes the latter the folder in, with a text naming both. Other results are
      // left to the verdict below.
      if (const auto* inside = std::get_if<FolderVerdict::FoundInside>(&verdict.value)) {
        switch_job(app,
                   job_for_kind(inside->kind, job),
                   inside->folder.native(),
                   picked_inside_text(path_from_utf8(trim_white_space(copy)), inside->folder));
      }
    }
  }
  // Read again from the App, since switch_job above may have changed both the job and its folder;
  // `job` and `copy` can be out of date by now.
  const std::string folder_in = folder_fields(app.settings, app.job).folder_in;
  folder_in_verdict(app, fonts, app.job, folder_in, pending);
  show_job_row(app, fonts, app.job, pending);
  end_section();
  // Applied last, so that the verdict and the job row are drawn from one unchanged state and the
  // section is closed before the job changes.
  apply_pending_switch(app, pending);
}

void file_name_row(App& app, const Fonts& fonts) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("File name");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(points(fonts, 140.0F));
  ImGui::InputText("##file-name", &app.settings.ortho.name);
  ImGui::SameLine();
  // Trimmed for the preview only; the setting keeps the text as typed. " site " is shown as
  // site.tif and site_dsm.tif.
  const std::string name(trim_white_space(app.settings.ortho.name));
  coloured_text(app, fonts.small, 7, "makes " + name + ".tif and " + name + "_dsm.tif");
}

void folder_out_section(App& app, const Fonts& fonts) {
  const Job job = app.job;
  begin_section(fonts, app, "2. Folder out");
  coloured_text(app, fonts.note, 6, folder_out_caption_of(app));
  FolderFields fields = folder_fields(app.settings, job);
  std::string copy = fields.folder_out;
  std::optional<fs::path> start = start_folder_of(copy);
  // With no usable folder out yet, the picker starts beside the input: for a model folder /scans/a
  // it opens at /scans.
  if (!start && !fields.folder_in.empty()) {
    const fs::path model = model_folder_of(job, path_from_utf8(trim_white_space(fields.folder_in)));
    start = lexical_parent(model);
  }
  const auto picked = choose_folder_button("out", "Pick the folder to write into", start);
  if (picked) copy = picked->native();
  ImGui::SetNextItemWidth(-1.0F);
  const bool typed = ImGui::InputTextWithHint("##folder-out", "an empty or new folder", &copy);
  if (typed || picked) {
    fields.folder_out = copy;
    // Once typed or picked, the folder out no longer counts as a default one.
    fields.out_is_default = false;
    // Chosen by hand: no longer the package a Re-check opened.
    if (job == Job::Prep) app.recheck_opened_out.reset();
  }
  if (job == Job::Ortho) file_name_row(app, fonts);
  // A check still under way takes the place of the verdict, so an earlier answer is not shown as
  // if it were for the current folder.
  if (const auto checking = folder_out_checking_line(app)) {
    coloured_text(app, fonts.small, 7, *checking);
  } else if (app.out_verdict) {
    // Wrapped: a refusal's second half is the advice that explains it.
    ImGui::PushFont(fonts.small);
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui_colour(out_verdict_colour(app)));
    ImGui::PushTextWrapPos(0.0F);
    ImGui::TextUnformatted(app.out_verdict->c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (const auto& note = package_choices_note_on_show(app)) {
      coloured_text(app, fonts.small, 2, *note);
    }
    if (job == Job::Prep && app.out_other_export) {
      // The tick is stored as the check key it was given for, not as a plain yes. As soon as the
      // key changes the box reads as unticked, so consent for one folder does not carry over to
      // another.
      bool ticked = app.replace_other_package_for == app.check_key;
      if (wrapped_checkbox("replace-other-package", REPLACE_OTHER_PACKAGE_LABEL, ticked)) {
        app.replace_other_package_for = ticked ? app.check_key : std::string();
      }
    }
  }
  end_section();
}

void prep_options(App& app, UiState& ui) {
  const Fonts& fonts = ui.fonts;
  Form& form = app.settings.prep;
  coloured_text(app, fonts.label, 6, "Photos");
  // Only the radio is disabled; form.images is left alone, so "in-place" can still show as chosen
  // beside the refusal.
  ImGui::BeginDisabled(app.in_place_refusal.has_value());
  if (wrapped_radio("in-place",
                    "Tag the export's own photos (recommended). No copies are made; the pixels "
                    "are untouched.",
                    form.images == "in-place")) {
    form.images = "in-place";
  }
  ImGui::EndDisabled();
  if (app.in_place_refusal) {
    coloured_text(app, fonts.small, 2, refusal_summary(*app.in_place_refusal));
    // The hover test applies to the last item drawn, so it must directly follow the summary. The
    // tooltip gives the refusal in full.
    if (ImGui::IsItemHovered()) tooltip_text(*app.in_place_refusal);
  }
  // The two radios share form.images, compared as text; any other stored value leaves both
  // unselected.
  if (wrapped_radio("copy",
                    "Make tagged copies. The export is never written to. Uses twice the disk.",
                    form.images == "copy")) {
    form.images = "copy";
  }
  coloured_text(app, fonts.label, 6, "Software you will open the photos in");
  show_target_all_none(form.targets);
  show_target_ticks(form.targets, fonts);
  coloured_text(app,
                fonts.small,
                7,
                "Tick more than one if you are not sure; each one is a small folder of files.");
  // The raw capture is one scan's: what a run reads is said where it shows without More options.
  coloured_text(app, fonts.small, 7, raw_capture_text(app));
  if (ImGui::CollapsingHeader("More options##more-options")) show_prep_more_options(app, ui);
}

void combine_options(App& app, const Fonts& fonts) {
  coloured_text(app,
                fonts.note,
                6,
                "Nothing to set. Every tile goes into one .obj, with one .mtl and every texture "
                "image beside it. Nothing is joined, smoothed or removed: the file holds exactly "
                "what the tiles held. The .obj and .mtl take the name of the folder out.");
  if (ImGui::CollapsingHeader("More options##more-options")) {
    show_extra_options(fonts, app.settings.combine.extra);
  }
}

void ortho_options(App& app, const Fonts& fonts) {
  OrthoForm& form = app.settings.ortho;
  show_coordinates_group(app, fonts);
  show_pixel_size_field(fonts, form.gsd_cm);
  // At 1 cm a square metre takes 100 x 100 = 10,000 pixels; at 0.5 cm it takes 200 x 200 = 40,000.
  coloured_text(app,
                fonts.small,
                7,
                "1 cm is the usual choice for a ZO7 scan. Half the pixel size means four times "
                "the file size and about four times the wait.");
  // Worked out after the coordinates group is drawn, so it follows the choice held in the form by
  // then. It may be empty, and the field and its note both get it in that state.
  const std::optional<GridUnit> unit = height_unit_of(app.mesh_probe, form.coordinates);
  show_height_cut_field(fonts, form.zcut, unit);
  coloured_text(app, fonts.small, 7, height_cut_note(unit));
  if (ImGui::CollapsingHeader("More options##more-options")) {
    show_ortho_more_options(app, fonts, form);
  }
}

void options_section(App& app, UiState& ui) {
  const Fonts& fonts = ui.fonts;
  begin_section(fonts, app, "3. Options");
  switch (app.job) {
    case Job::Prep:
      prep_options(app, ui);
      break;
    case Job::Combine:
      combine_options(app, fonts);
      break;
    case Job::Ortho:
      ortho_options(app, fonts);
      break;
    case Job::None:
      break;
  }
  end_section();
}

}  // namespace

void show_job_form(App& app, UiState& ui) {
  if (app.job == Job::None) return;
  const Fonts& fonts = ui.fonts;
  // Disabling nests in ImGui: the inner BeginDisabled(false) in the Prep options cannot enable a
  // control again during a run. Every path from here must reach EndDisabled.
  ImGui::BeginDisabled(app.run.has_value());
  folder_in_section(app, fonts);
  // The first section may have switched to another job or opened the "Which job?" question.
  if (app.job != Job::None) {
    folder_out_section(app, fonts);
    options_section(app, ui);
  }
  ImGui::EndDisabled();
}

}  // namespace kestry
