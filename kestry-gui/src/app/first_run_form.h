#pragma once

// The Prep form set to make a package again as its first run made it. A re-check that offers to
// make the package again (into its folder, on the export beside it) says, in the window's words,
// to press Make the package; that press runs the form, so the form is set first to what the
// package's manifest records the first run was given, and the window says what it set. Where the
// form has no field for something the first run was given, it cannot make that package, and no
// press is offered: the re-check's texts keep kestry prep's command-line words.

#include "app/app.h"
#include "manifest/recorded_options.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// `current` with every choice that decides what package a run makes set as `first_run`
// records it: software, photos, ground surface, masks and their margin, coordinate system,
// heights, photo edge cut, fastest turn and the raw capture folder. The folders, Cores and
// out_is_default stay. A number the field already reads as the same value keeps its text.
// Instead, the reasons the form cannot hold it: a choice it has no field for, and what the
// first run's record does not let any run ask for again.
[[nodiscard]] std::expected<Form, std::vector<std::string>> form_for_first_run(
    const Form& current, const RecordedOptions& first_run);

// The choices of a Prep form that decide the package, as the form names them, for the line
// that says what was set: "software Metashape, Pix4D and Any GIS; photos No photos, files
// only; ...".
[[nodiscard]] std::string form_choices_text(const Form& form);

// Which export the texts offer to make the package in `package` from: the export of each
// kestry prep command in them whose folder out is that package. `named` when they all name
// one folder, `offered` when there is a command into the package at all (one that names its
// export as a placeholder, to be filled in by the user, names none).
struct OfferedExport {
  bool offered = false;
  std::optional<std::filesystem::path> named;
};

[[nodiscard]] OfferedExport offered_export(const std::vector<std::string>& texts,
                                           const std::filesystem::path& package);

// After a re-check of a Prep package has ended: when what the panel says of it asks to press
// Make the package, sets the Prep form to make the package its first run made, into the
// package's folder and from the export the texts name, and notes what it set; or, when the
// form cannot, notes why and leaves the form as it was (RunView.first_run_form).
void set_form_for_first_run(App& app);

// The line the Result tab shows of it: what the form was set to, that it has been changed
// since, or why it was not set. None when the re-check asked for no press.
struct FirstRunFormLine {
  std::string text;
  int colour = 6;
};

[[nodiscard]] std::optional<FirstRunFormLine> first_run_form_line(const App& app);

}  // namespace kestry
