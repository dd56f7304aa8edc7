// The application-wide settings record kept in settings.json: `AppSettings`,
// its preferences `Prefs` and sub-records, their defaults, the lenient reader
// of the file text and the exact pretty-printed writer. Loading and saving the
// file lives in settings/settings_store.h. Shared with the assistant bridge.
//
// Example:
//   std::optional<AppSettings> s = settings_parse(text);   // nullopt: unreadable
//   base::Result<std::string> out = settings_serialize(s.value_or(AppSettings{}));
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarno::settings {

using Path = std::filesystem::path;

enum class UiLanguage { en, de, es, fr, it, pt_BR, ru, ja, ko, system };
enum class Theme { system, light, dark };
enum class UiScale { compact, normal, large };
enum class UiFont { instrument, inter, system };
enum class StartView { library, continue_reading };
enum class DoubleClickAction { details, read };
enum class SettingsSection { general, library, reader, ai, updates, voices, about };
enum class McpAccessMode { off, read, read_and_organize };
enum class ShareScope { all, books, comics };
enum class ClothCoverMode { off, missing, missing_and_tiny };

// The stored word of each value ("pt-BR", "continue", "read_and_organize", ...).
[[nodiscard]] std::string_view to_word(UiLanguage v);
[[nodiscard]] std::string_view to_word(Theme v);
[[nodiscard]] std::string_view to_word(UiScale v);
[[nodiscard]] std::string_view to_word(UiFont v);
[[nodiscard]] std::string_view to_word(StartView v);
[[nodiscard]] std::string_view to_word(DoubleClickAction v);
[[nodiscard]] std::string_view to_word(SettingsSection v);
[[nodiscard]] std::string_view to_word(McpAccessMode v);
[[nodiscard]] std::string_view to_word(ShareScope v);
[[nodiscard]] std::string_view to_word(ClothCoverMode v);

// Parses a stored word (case-sensitive); nullopt for any other text.
template <class E>
[[nodiscard]] std::optional<E> from_word(std::string_view word);

struct Prefs {
  UiLanguage language = UiLanguage::en;
  Theme theme = Theme::system;
  UiScale ui_scale = UiScale::compact;
  UiFont ui_font = UiFont::instrument;
  StartView start_view = StartView::library;
  DoubleClickAction double_click = DoubleClickAction::read;
  bool notifications = true;
  SettingsSection last_section = SettingsSection::general;
  bool update_check = true;
  bool addon_updates_ask = false;
  bool addons_from_file = false;
  std::vector<std::string> reading_languages;  // at most 5 distinct normalised tags
  McpAccessMode mcp_access = McpAccessMode::off;
  bool mcp_share_notes = false;
  ShareScope mcp_scope = ShareScope::all;
  bool playful_stats_name = true;
  ClothCoverMode cloth_cover = ClothCoverMode::missing;
  bool show_ratings = false;

  bool operator==(const Prefs&) const = default;
};

struct NotesSyncSettings {
  bool enabled = false;
  std::optional<Path> folder;
  bool frontmatter = true;
  bool group_by_author = false;
  bool wikilinks = false;

  bool operator==(const NotesSyncSettings&) const = default;
  [[nodiscard]] bool at_defaults() const { return *this == NotesSyncSettings{}; }
};

struct LocalCatalogSettings {
  bool enabled = false;
  std::uint16_t port = 8085;
  bool auth_enabled = false;
  std::string username;  // the password lives in the credential store, never here
  ShareScope scope = ShareScope::all;

  bool operator==(const LocalCatalogSettings&) const = default;
};

struct AiConsent {
  std::uint32_t accepted = 0;  // revision agreed to; 0 = not agreed
  std::uint32_t answered = 0;  // revision last answered; never below `accepted` after reading

  bool operator==(const AiConsent&) const = default;
};

// Version of the file format this build writes.
inline constexpr std::uint32_t kSettingsVersion = 1;

struct AppSettings {
  std::uint32_t version = kSettingsVersion;
  std::optional<Path> library_path;
  Prefs prefs;
  std::optional<Path> previous_library;
  std::optional<Path> inbox_folder;  // legacy single inbox folder
  std::vector<Path> inbox_folders;   // legacy global list (owned by the legacy owner library)
  std::map<std::string, std::vector<Path>> inbox_by_library;
  std::vector<Path> known_libraries;  // oldest first
  NotesSyncSettings notes_sync;       // legacy global record
  std::map<std::string, NotesSyncSettings> notes_sync_by_library;
  std::optional<Path> legacy_owner_path;
  LocalCatalogSettings local_catalog;
  AiConsent ai_consent;

  bool operator==(const AppSettings&) const = default;
};

// Reads the text of settings.json. nullopt when the file is unreadable: not one
// JSON object, a leading byte-order mark, trailing bytes, a duplicated known key,
// a missing or non-integer `version`, or a path key holding neither a string nor
// null. Wrong types under the other keys only reset that field to its default.
[[nodiscard]] std::optional<AppSettings> settings_parse(std::string_view text);

// The exact pretty-printed text (two-space indent, no final line break).
// Errors: "settings.invalid_utf8" when a path or key is not valid UTF-8.
[[nodiscard]] base::Result<std::string> settings_serialize(const AppSettings& settings);

}  // namespace tarno::settings
