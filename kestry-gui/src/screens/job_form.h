#pragma once

// The body of the job screen: "1. Folder in", "2. Folder out" and "3. Options", drawn anew
// each frame from the App; the folder offers under the folder in; the Prep form's options.

#include "app/app.h"
#include "app/folder_actions.h"
#include "screens/fonts.h"
#include "screens/screens.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestry {

// Draws the form of App.job; the whole body is disabled while a run is active.
void show_job_form(App& app, UiState& ui);

// The offers of the folder in, each filling `pending` when clicked.
void show_switch_offer(const App& app,
                       const Fonts& fonts,
                       FolderKind found,
                       Job current,
                       const std::filesystem::path& folder,
                       PendingSwitch& pending);
void show_also_found_offer(const App& app,
                           const Fonts& fonts,
                           const std::filesystem::path& mesh_folder,
                           PendingSwitch& pending);
void show_both_kinds_offer(App& app, const Fonts& fonts, const std::filesystem::path& folder);
void show_one_folder_offer(const App& app,
                           const Fonts& fonts,
                           const std::filesystem::path& picked,
                           const std::filesystem::path& inner,
                           FolderKind kind,
                           Job current,
                           PendingSwitch& pending);
void show_candidate_row(const App& app,
                        const Fonts& fonts,
                        const FolderVerdict::Candidate& candidate,
                        PendingSwitch& pending);
void show_job_row(const App& app, const Fonts& fonts, Job current, PendingSwitch& pending);

// The Prep form's own options.
void show_target_all_none(std::vector<std::string>& targets);
void show_target_ticks(std::vector<std::string>& targets, const Fonts& fonts);
void show_prep_more_options(App& app, UiState& ui);

}  // namespace kestry
