#pragma once

// The Prep form set to make a package again as its first run made it. A re-check finding whose
// way on offers a kestry prep run (the first run's options, the export and the folder out it
// names) is said in the window as the press of Make the package; that press runs the form, so
// the form is set first to that run, and the window says what it set. Where the form has no
// field for something the run asks for, it cannot make that package, and no press is offered:
// the re-check's texts keep kestry prep's command-line words.

#include "app/app.h"
#include "manifest/recorded_options.h"
#include "verify/way_on.h"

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

// The way on whose run the press after a re-check makes: the first a finding (or else the photos
// line of a package that passes) offers that is the whole way on or follows its steps, else the
// first offered for a case it names ("if ... is the export changed on purpose"). None when
// nothing offers a run.
[[nodiscard]] const WayOn* press_way_on(const run_event::RecheckVerdict& verdict);

// A finding of a re-check as the Result tab says it: what was `found`, then its way on, where
// the run is `pressed` (the one the form was set to) as the press of Make the package, with the
// command that makes the same run; any other run as kestry prep's command, to be pasted.
[[nodiscard]] std::string finding_in_window_words(std::string_view found,
                                                  const WayOn& way_on,
                                                  const OfferedRun* pressed);

// After a re-check of a Prep package has ended: when a finding's way on offers a run
// (press_way_on), sets the Prep form to it: the first run's choices, the export it names and
// its folder out, the package's own or a fresh one; for the folder of a Check only run, to the
// run its manifest records, from the export it records, into that folder. Notes what it set;
// or, when the form cannot hold it, notes why and leaves the form as it was
// (RunView.first_run_form).
void set_form_for_first_run(App& app);

// The line the Result tab shows of it: what the form was set to, that it has been changed
// since, or why it was not set. None when the re-check asked for no press.
struct FirstRunFormLine {
  std::string text;
  int colour = 6;
};

[[nodiscard]] std::optional<FirstRunFormLine> first_run_form_line(const App& app);

// The note under the folder out while it holds a finished package of the folder in's export
// (App.out_package), however the folder out was named, when the form holds other choices than
// that package was made with: one press would replace it with another kind of package. It names
// only the choices that differ (package_choices_that_differ), the raw capture first, the form's
// and the package's, which is the way to set the form back. None otherwise, and while a field
// holds what Make the package refuses.
[[nodiscard]] std::optional<std::string> package_choices_note(const App& app);

// package_choices_note as the form shows it, made again only once the folder checks or the Prep
// form have changed since it was last made (App.package_note_shown): holding the raw capture the
// form names to the package's looks at their folders, which is not done on every frame.
[[nodiscard]] const std::optional<std::string>& package_choices_note_on_show(App& app);

// After a Prep run into the package a Re-check opened: the package there is now that run's, so
// what the window holds of it (App.recheck_opened_out) is read again from its manifest.
void follow_opened_package(App& app);

}  // namespace kestry
