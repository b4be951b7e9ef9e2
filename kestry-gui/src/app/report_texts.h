#pragma once

// What the run and report panels and the result actions say about the latest run, worked out
// from the App alone so that tests read it without a window: the tabs of a job, the outcome
// banner, the colours of log lines, the verdict figures, the result file names, the details
// text for support, and the one way a result is opened for the user.

#include "app/app.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// "m:ss" of whole seconds; negative, NaN and infinite give 0:00.
[[nodiscard]] std::string elapsed_text(double seconds);

// The tabs the run panel shows for a job: 0 log, 1 checks, 2 files, 3 result.
[[nodiscard]] std::vector<std::uint8_t> run_tabs_for(Job job);
[[nodiscard]] std::string_view run_tab_name(std::uint8_t tab);

// The outcome block's texts; colours are palette slots.
struct OutcomeBanner {
  std::string banner;
  int colour = 1;
  std::string second;
  std::string advice;

  friend bool operator==(const OutcomeBanner&, const OutcomeBanner&) = default;
};

// None until a run has finished.
[[nodiscard]] std::optional<OutcomeBanner> outcome_banner(const App& app);

// The palette slot of a log line.
[[nodiscard]] int log_line_colour(const RunLine& line);

// A verdict's value or threshold: six decimals, or "n/a" when not finite.
[[nodiscard]] std::string verdict_number_text(double value);

// The Ortho name trimmed, with ".tif".
[[nodiscard]] std::string ortho_tif_name(const App& app);

// The run log, then the job's own result files.
[[nodiscard]] std::vector<std::string> result_file_names(const App& app);

// The path of a result file: present only when there is a last run and the probe found it.
[[nodiscard]] std::optional<std::filesystem::path> result_file_path(const App& app,
                                                                    std::string_view name);

// Looks which result files exist in the last run's output folder.
void probe_result_files(App& app);

// Everything a dealer needs to read the latest run.
[[nodiscard]] std::string support_details_text(const App& app);

// The photos block's two lines.
[[nodiscard]] std::string photos_headline(const ImagesSummary& images);
[[nodiscard]] std::string photos_record_line(const ImagesSummary& images);

// Opens a file or folder with the desktop's handler (xdg-open), without waiting for it; the
// child is reaped in the background. A message when it could not be started.
[[nodiscard]] std::optional<std::string> open_with_desktop(const std::filesystem::path& path);

}  // namespace kestry
