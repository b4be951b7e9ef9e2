#pragma once

// What the home screen, the top bar and the "Which job?" question do to the App; the drawing
// lives with the window, the decisions here so that tests drive them without one.

#include "app/app.h"
#include "app/job.h"
#include "app/settings.h"

#include <span>
#include <string_view>

namespace kestry {

// One job card of the home screen, left to right.
struct JobCard {
  Job job = Job::None;
  std::string_view description;
  std::string_view picture;  // the folder it takes, one line per level
  std::string_view result;
};

[[nodiscard]] std::span<const JobCard> job_cards();

// "Orthomosaic", "Prep photos", "Combine mesh": the job's name in the "Last time" rows.
[[nodiscard]] std::string_view job_short_name(Job job);

// Rebuilds the "Last time" list when one of the three forms' folders in has changed.
void refresh_recent_folders(App& app);

// A job card was chosen: its job screen opens with the form as it was, and the last run's
// report and both messages go.
void choose_card(App& app, Job job);

// "Got it" under the first-run hint: it does not come back, not after a restart either.
void dismiss_first_run_hint(App& app);

// A theme button: the choice is written at once and applies from the next frame.
void choose_theme(App& app, ThemeChoice choice);

// "Change job": back to the home screen, the last run's report and both messages cleared.
// Nothing happens while a run is active.
void change_job(App& app);

// The answers to "Which job?".
enum class JobChoice : std::uint8_t { Ortho, Prep, Cancel };

void answer_which_job(App& app, JobChoice choice);

}  // namespace kestry
