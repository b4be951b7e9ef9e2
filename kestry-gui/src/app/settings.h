#pragma once

// The settings file gui-settings.json in the program's configuration folder: the three job
// forms, the theme and two facts about earlier uses. Read once at start, written whole on a few
// occasions, always on the window's thread.

#include "app/forms.h"
#include "base/json.h"
#include "base/platform.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestry {

enum class ThemeChoice : std::uint8_t { System = 0, Light = 1, Dark = 2 };

// "system", "light" or "dark".
[[nodiscard]] std::string_view theme_choice_text(ThemeChoice choice);

// The folder out that a stopped or failed run kept for the same run again, with the job (its
// key) and the folder in it ran on, trimmed: the run's own advice is to finish it in place, so a
// restart keeps it for that folder in, as the window did. Written only while there is one.
struct KeptFolderOut {
  std::string job;
  std::string folder_in;
  std::string folder_out;

  friend bool operator==(const KeptFolderOut&, const KeptFolderOut&) = default;
};

// Member order is the file's order.
struct Settings {
  bool first_run_seen = false;  // the first-run hint was dismissed, or a run has finished
  std::string last_mode;        // key of the job screen opened last; nothing reads it back
  ThemeChoice theme = ThemeChoice::System;       // as chosen in the top bar
  ThemeChoice theme_seen = ThemeChoice::System;  // the theme last in force, light or dark
  Form prep;
  OrthoForm ortho;
  CombineForm combine;
  std::optional<KeptFolderOut> kept_out;

  friend bool operator==(const Settings&, const Settings&) = default;
};

[[nodiscard]] Settings default_settings(const EnvLookup& env);

// gui-settings.json in the configuration folder; none when no folder is known.
[[nodiscard]] std::optional<std::filesystem::path> settings_path(const EnvLookup& env);

// Where the settings are written, and what the reading at start left for the first write.
struct SettingsStore {
  std::optional<std::filesystem::path> path;
  // The file on disk was set aside at start; the first write keeps its bytes beside it as
  // gui-settings.json.rejected before it replaces them, so a hand-edited file is not lost.
  bool keep_rejected = false;
};

struct LoadedSettings {
  Settings settings;
  std::optional<std::string> message;  // for the home screen
  SettingsStore store;
  // The file holds the Ortho form's coordinates choice (an older file or a hand-written one
  // may not): the form's own default stands in for one that is not there.
  bool ortho_coordinates_saved = false;
};

// The settings from a parsed file: an object with a "prep" member is the current layout;
// anything else is the older layout that held the Prep form alone.
[[nodiscard]] std::expected<Settings, std::string> settings_from_value(const JsonValue& value,
                                                                       const EnvLookup& env);

// The settings from the file's bytes (any number of byte-order marks first). A file that does
// not parse or read is set aside whole: the defaults, and the message naming the file.
[[nodiscard]] LoadedSettings settings_from_text(std::string_view text,
                                                const std::filesystem::path& path,
                                                const EnvLookup& env);

// Reads the settings file at start. No file gives the defaults without a message.
[[nodiscard]] LoadedSettings load_settings(const EnvLookup& env);

// The file's text: indented JSON, no byte-order mark, no line end after the closing brace.
[[nodiscard]] std::string serialize_settings(const Settings& settings);

// Writes the settings through gui-settings.json.tmp (written, flushed to disk, renamed over
// the file); when that fails, straight into the file. Returns the error text otherwise.
[[nodiscard]] std::expected<void, std::string> save_settings(const Settings& settings,
                                                             SettingsStore& store);

}  // namespace kestry
