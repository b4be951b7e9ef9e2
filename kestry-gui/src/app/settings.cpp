/*
 * Loads the GUI settings from a JSON file and writes them back whole. Loading runs from
 * load_settings through settings_from_text to settings_from_value, and a fault anywhere on that
 * path gives the complete defaults instead of a half-filled value. The SettingsStore that comes
 * out of loading has to be the one passed to save_settings: it carries the path and whether the
 * old bytes must be copied aside first. Saving then writes a temporary file and renames it over
 * the settings file, with a direct write as the second way.
 */
#include "app/settings.h"

#include "app/forms_json.h"
#include "app/json_value_read.h"
#include "base/json_error.h"
#include "base/number_text.h"
#include "base/text_lines.h"
#include "base/utf8.h"

#include <cerrno>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace kestry {
namespace {

constexpr std::string_view SETTINGS_FILE_NAME = "gui-settings.json";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Exactly "light" or "dark"; every other text, also in other letter case, follows the system.
ThemeChoice theme_choice_from_text(std::string_view text) {
  if (text == "light") return ThemeChoice::Light;
  if (text == "dark") return ThemeChoice::Dark;
  return ThemeChoice::System;
}

// An unknown word is accepted as System, but a value that is no text is an error and sets the
// whole file aside. So "Dark" loads as System and is saved as "system", while the number 2 gets
// the file refused.
std::expected<ThemeChoice, std::string> read_theme(const JsonValue& value) {
  auto text = read_value_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return theme_choice_from_text(*text);
}

std::filesystem::path rejected_copy_path(const std::filesystem::path& path) {
  std::filesystem::path copy = path;
  // Appending with += keeps the full name, so gui-settings.json gives gui-settings.json.rejected;
  // /= would make a child path and replace_extension would drop the .json.
  copy += ".rejected";
  return copy;
}

// The file is not lost when the settings are next written: its bytes are kept beside it, and
// the message says where, so that a hand edit can be taken up again.
std::string not_readable_message(const std::filesystem::path& path, std::string_view why) {
  return fmt::format(
      "{} is not readable as settings ({}); the defaults are in use, and the file will be kept "
      "as {} when the settings are next saved.",
      display_path(path),
      why,
      display_path(rejected_copy_path(path)));
}

// The span borrows the string's buffer, so the text has to stay alive and unchanged until the
// write is done; save_settings holds it in a local for both of its write attempts.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Keeps the bytes of a file that was set aside at start beside it, before they are replaced.
std::expected<void, std::string> keep_rejected_copy(const std::filesystem::path& path) {
  const std::filesystem::path copy = rejected_copy_path(path);
  auto copied = copy_file_counted(path, copy);
  // A file the user has removed meanwhile leaves nothing to keep.
  if (!copied && copied.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(fmt::format("{} could not be kept as {}: {}",
                                       display_path(path),
                                       display_path(copy),
                                       os_error_text(copied.error())));
  }
  return {};
}

// A missing member leaves its string empty and an unknown key is skipped whatever its value, but a
// value that is no text under a known key refuses the record, and with it the whole settings file.
std::expected<KeptFolderOut, std::string> read_kept_out(const JsonValue& value) {
  const auto* object = value.as_object();
  if (object == nullptr) {
    return std::unexpected(invalid_type_text(value, "struct KeptFolderOut"));
  }
  KeptFolderOut kept;
  for (const auto& [key, member] : *object) {
    std::string* field = key == "job"          ? &kept.job
                         : key == "folder_in"  ? &kept.folder_in
                         : key == "folder_out" ? &kept.folder_out
                                               : nullptr;
    if (field == nullptr) continue;
    auto text = read_value_text(member);
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  return kept;
}

}  // namespace

std::string_view theme_choice_text(ThemeChoice choice) {
  switch (choice) {
    case ThemeChoice::Light:
      return "light";
    case ThemeChoice::Dark:
      return "dark";
    case ThemeChoice::System:
      break;
  }
  return "system";
}

Settings default_settings(const EnvLookup& env) {
  Settings settings;
  // The Prep form is the one part set from the environment here; the other members keep the
  // initial values of their types.
  settings.prep = default_form(env);
  return settings;
}

std::optional<std::filesystem::path> settings_path(const EnvLookup& env) {
  auto folder = config_folder(env);
  if (!folder) return std::nullopt;
  return *folder / SETTINGS_FILE_NAME;
}

std::expected<Settings, std::string> settings_from_value(const JsonValue& value,
                                                         const EnvLookup& env) {
  // Starting from the defaults is what gives a value to the members a file leaves out.
  Settings settings = default_settings(env);
  const auto* object = value.as_object();
  // An array takes this way too. An object without prep is handed over whole as the Prep form, so
  // a theme or an ortho member in it has no effect.
  if (object == nullptr || value.find("prep") == nullptr) {
    auto form = deserialize_form(value, env);
    if (!form) return std::unexpected(std::move(form.error()));
    settings.prep = std::move(*form);
    return settings;
  }
  // Shared by combine and convert, so the second of the two is refused in either order instead of
  // replacing the form read from the first.
  bool combine_seen = false;
  for (const auto& [key, member] : *object) {
    if (key == "first_run_seen") {
      auto flag = read_value_flag(member);
      if (!flag) return std::unexpected(std::move(flag.error()));
      settings.first_run_seen = *flag;
    } else if (key == "last_mode") {
      auto text = read_value_text(member);
      if (!text) return std::unexpected(std::move(text.error()));
      settings.last_mode = std::move(*text);
    } else if (key == "theme" || key == "theme_seen") {
      // Both theme keys use one reader; the conditional below yields a reference to the chosen
      // field, so the assignment lands in settings itself.
      auto theme = read_theme(member);
      if (!theme) return std::unexpected(std::move(theme.error()));
      (key == "theme" ? settings.theme : settings.theme_seen) = *theme;
    } else if (key == "prep") {
      auto form = deserialize_form(member, env);
      if (!form) return std::unexpected(std::move(form.error()));
      settings.prep = std::move(*form);
    } else if (key == "ortho") {
      auto form = deserialize_ortho_form(member);
      if (!form) return std::unexpected(std::move(form.error()));
      settings.ortho = std::move(*form);
    } else if (key == "combine" || key == "convert") {
      // "convert" is the Combine form's earlier name; the two together are one field twice.
      if (combine_seen) return std::unexpected(std::string("duplicate field `combine`"));
      combine_seen = true;
      auto form = deserialize_combine_form(member);
      if (!form) return std::unexpected(std::move(form.error()));
      settings.combine = std::move(*form);
    } else if (key == "kept_out") {
      auto kept = read_kept_out(member);
      if (!kept) return std::unexpected(std::move(kept.error()));
      settings.kept_out = std::move(*kept);
    }
  }
  return settings;
}

LoadedSettings settings_from_text(std::string_view text,
                                  const std::filesystem::path& path,
                                  const EnvLookup& env) {
  // The failure returns below hand out this value: full defaults and a store that already knows
  // the path, so the session can still save after a refused file.
  LoadedSettings loaded{default_settings(env), std::nullopt, SettingsStore{path, false}};
  if (!is_valid_utf8(text)) {
    loaded.message =
        fmt::format("{} could not be read: stream did not contain valid UTF-8", display_path(path));
    loaded.store.keep_rejected = true;
    return loaded;
  }
  while (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  auto value = parse_json(text);
  if (!value) {
    loaded.message = not_readable_message(path, format_json_error(value.error()));
    loaded.store.keep_rejected = true;
    return loaded;
  }
  auto settings = settings_from_value(*value, env);
  if (!settings) {
    loaded.message = not_readable_message(path, settings.error());
    loaded.store.keep_rejected = true;
    return loaded;
  }
  // Taken over only once the whole file was read, so values from a refused file do not mix with
  // the defaults.
  loaded.settings = std::move(*settings);
  // An ortho member counts only beside prep, because settings_from_value does not read it in the
  // older layout and the flag would report a choice that was not loaded.
  const JsonValue* ortho = value->find("prep") != nullptr ? value->find("ortho") : nullptr;
  loaded.ortho_coordinates_saved = ortho != nullptr && ortho->find("coordinates") != nullptr;
  return loaded;
}

LoadedSettings load_settings(const EnvLookup& env) {
  auto path = settings_path(env);
  if (!path) {
    return {default_settings(env),
            "APPDATA is not set, so this session's settings cannot be remembered.",
            SettingsStore{}};
  }
  auto text = read_whole_file(*path);
  if (!text) {
    LoadedSettings loaded{default_settings(env), std::nullopt, SettingsStore{*path, false}};
    // A missing file is an ordinary first start and passes without a message; other errors are
    // reported. The store keeps the path in both cases.
    if (text.error() != std::errc::no_such_file_or_directory) {
      loaded.message =
          fmt::format("{} could not be read: {}", display_path(*path), os_error_text(text.error()));
    }
    return loaded;
  }
  return settings_from_text(*text, *path, env);
}

std::string serialize_settings(const Settings& s) {
  // The call order is the order in the file. The keys must match those compared in
  // settings_from_value, which skips an unknown key without an error: a key renamed only here
  // would lose its value at the next start.
  JsonWriter w(format_float_text);
  w.begin_object();
  w.key("first_run_seen");
  w.bool_value(s.first_run_seen);
  w.key("last_mode");
  w.string_value(s.last_mode);
  w.key("theme");
  w.string_value(theme_choice_text(s.theme));
  w.key("theme_seen");
  w.string_value(theme_choice_text(s.theme_seen));
  w.key("prep");
  write_form(w, s.prep);
  w.key("ortho");
  write_ortho_form(w, s.ortho);
  w.key("combine");
  write_combine_form(w, s.combine);
  if (s.kept_out) {
    w.key("kept_out");
    w.begin_object();
    w.key("job");
    w.string_value(s.kept_out->job);
    w.key("folder_in");
    w.string_value(s.kept_out->folder_in);
    w.key("folder_out");
    w.string_value(s.kept_out->folder_out);
    w.end_object();
  }
  w.end_object();
  return w.take();
}

std::expected<void, std::string> save_settings(const Settings& settings, SettingsStore& store) {
  if (!store.path) return std::unexpected(std::string("APPDATA is not set"));
  const std::filesystem::path& path = *store.path;
  const std::filesystem::path folder = path.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return std::unexpected(
        fmt::format("{} could not be created: {}", display_path(folder), os_error_text(error)));
  }
  const std::string text = serialize_settings(settings);
  if (store.keep_rejected) {
    // The copy comes before anything replaces the file. If it fails, the save ends with the old
    // file in place and the flag still set, so the next save tries again.
    if (auto kept = keep_rejected_copy(path); !kept) return kept;
    // Cleared as soon as the copy is made: copying again at a second save would replace the user's
    // bytes with the JSON written by the first.
    store.keep_rejected = false;
  }

  std::filesystem::path temp = path;
  // Turns gui-settings.json into gui-settings.json.tmp in the same folder, so the rename stays
  // within one folder and can replace the file in one step.
  temp.replace_extension("json.tmp");
  error = write_file_synced(temp, as_bytes(text));
  if (!error) {
    std::filesystem::rename(temp, path, error);
    if (!error) {
      // The new content is in place; a folder that cannot be flushed changes nothing for the
      // user, who would only be told of a write that has happened.
      (void)sync_folder(folder);
      return {};
    }
  }
  // The removal gets its own error code because error still holds why the write or the rename
  // failed, and the check below decides by it.
  std::error_code ignored;
  std::filesystem::remove(temp, ignored);
  // On a full disk the direct write would cut the file to nothing first and then run out of
  // room as the temporary file did, losing the settings it replaces: keep them instead.
  if (error == std::errc::no_space_on_device || error.value() == EDQUOT) {
    return std::unexpected(
        fmt::format("{} could not be written: {}", display_path(path), os_error_text(error)));
  }
  // Unlike the rename, this write goes through the file itself and can leave it incomplete if
  // interrupted, so it is tried only after the first way has failed.
  error = write_file_synced(path, as_bytes(text));
  if (error) {
    return std::unexpected(
        fmt::format("{} could not be written: {}", display_path(path), os_error_text(error)));
  }
  return {};
}

}  // namespace kestry
