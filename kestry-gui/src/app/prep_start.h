#pragma once

// The Prep start: the Prep form checked field by field in a fixed order and turned into the
// prep driver's options, refused with one sentence in the status line, or run on its thread
// (a real run, or a check-only run that writes only the manifest, the report and the log).

#include "app/app.h"
#include "job/prep_options.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

template <class T>
using FieldRead = std::expected<T, std::string>;

// Empty: 15 degrees; else a number (inf and NaN read; the option check tests the range).
[[nodiscard]] FieldRead<double> parse_ground_margin(std::string_view text);
// Empty or "auto" in any case: none; else a number of degrees.
[[nodiscard]] FieldRead<std::optional<double>> check_theta_max(std::string_view text);
// A positive, finite number of degrees per second.
[[nodiscard]] FieldRead<double> check_turn_max(std::string_view text);
// Empty or "auto": auto; "local": local; "EPSG:" or "epsg:" and a code.
[[nodiscard]] FieldRead<CrsChoice> parse_prep_crs(std::string_view text);
// Empty: none; else a whole number (0 included).
[[nodiscard]] FieldRead<std::optional<std::uint64_t>> parse_optional_count(std::string_view text);

// The raw capture box ticked with no folder named: a run would read no capture and say nothing,
// and make another package than one made with it (no fix classes, other heights), so Make the
// package waits.
inline constexpr std::string_view RAW_FOLDER_UNNAMED_TEXT =
    "The raw capture folder is ticked and no folder is named: name the raw capture folder, or "
    "untick it (More options).";

// The form's fields as the prep driver's options, checked in the start's order up to the
// driver's own option check; the first problem's sentence otherwise.
[[nodiscard]] FieldRead<PrepOptions> prep_options_from_form(const Form& form, bool check_only);

// Starts a Prep run from the Prep form, or says in the status line why not. Does nothing while
// a run is active.
void start_prep_run(App& app, bool check_only);

}  // namespace kestry
