#include "settings/app_settings.h"

#include <array>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "settings/language_tag.h"

namespace tarno::settings {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

template <class E, std::size_t N>
struct WordTable {
  std::array<std::pair<E, std::string_view>, N> rows;
  std::string_view word(E v) const {
    for (const auto& [value, w] : rows)
      if (value == v) return w;
    return rows[0].second;
  }
  std::optional<E> parse(std::string_view w) const {
    for (const auto& [value, text] : rows)
      if (text == w) return value;
    return std::nullopt;
  }
};

constexpr WordTable<UiLanguage, 10> kUiLanguage{{{{UiLanguage::en, "en"},
                                                  {UiLanguage::de, "de"},
                                                  {UiLanguage::es, "es"},
                                                  {UiLanguage::fr, "fr"},
                                                  {UiLanguage::it, "it"},
                                                  {UiLanguage::pt_BR, "pt-BR"},
                                                  {UiLanguage::ru, "ru"},
                                                  {UiLanguage::ja, "ja"},
                                                  {UiLanguage::ko, "ko"},
                                                  {UiLanguage::system, "system"}}}};
constexpr WordTable<Theme, 3> kTheme{{{{Theme::system, "system"}, {Theme::light, "light"}, {Theme::dark, "dark"}}}};
constexpr WordTable<UiScale, 3> kUiScale{
    {{{UiScale::compact, "compact"}, {UiScale::normal, "normal"}, {UiScale::large, "large"}}}};
constexpr WordTable<UiFont, 3> kUiFont{
    {{{UiFont::instrument, "instrument"}, {UiFont::inter, "inter"}, {UiFont::system, "system"}}}};
constexpr WordTable<StartView, 2> kStartView{
    {{{StartView::library, "library"}, {StartView::continue_reading, "continue"}}}};
constexpr WordTable<DoubleClickAction, 2> kDoubleClick{
    {{{DoubleClickAction::details, "details"}, {DoubleClickAction::read, "read"}}}};
constexpr WordTable<SettingsSection, 7> kSection{{{{SettingsSection::general, "general"},
                                                   {SettingsSection::library, "library"},
                                                   {SettingsSection::reader, "reader"},
                                                   {SettingsSection::ai, "ai"},
                                                   {SettingsSection::updates, "updates"},
                                                   {SettingsSection::voices, "voices"},
                                                   {SettingsSection::about, "about"}}}};
constexpr WordTable<McpAccessMode, 3> kMcpAccess{{{{McpAccessMode::off, "off"},
                                                   {McpAccessMode::read, "read"},
                                                   {McpAccessMode::read_and_organize, "read_and_organize"}}}};
constexpr WordTable<ShareScope, 3> kScope{
    {{{ShareScope::all, "all"}, {ShareScope::books, "books"}, {ShareScope::comics, "comics"}}}};
constexpr WordTable<ClothCoverMode, 3> kCloth{{{{ClothCoverMode::off, "off"},
                                                {ClothCoverMode::missing, "missing"},
                                                {ClothCoverMode::missing_and_tiny, "missing_and_tiny"}}}};

template <class E>
constexpr const auto& table_of() {
  if constexpr (std::is_same_v<E, UiLanguage>)
    return kUiLanguage;
  else if constexpr (std::is_same_v<E, Theme>)
    return kTheme;
  else if constexpr (std::is_same_v<E, UiScale>)
    return kUiScale;
  else if constexpr (std::is_same_v<E, UiFont>)
    return kUiFont;
  else if constexpr (std::is_same_v<E, StartView>)
    return kStartView;
  else if constexpr (std::is_same_v<E, DoubleClickAction>)
    return kDoubleClick;
  else if constexpr (std::is_same_v<E, SettingsSection>)
    return kSection;
  else if constexpr (std::is_same_v<E, McpAccessMode>)
    return kMcpAccess;
  else if constexpr (std::is_same_v<E, ShareScope>)
    return kScope;
  else
    return kCloth;
}

// Limits of the lenient reader: how much of an over-long list or map is looked at.
constexpr std::size_t kPathListLimit = 32;
constexpr std::size_t kMapEntryLimit = 256;
constexpr std::size_t kLanguagesLooked = 100;
constexpr std::size_t kLanguagesKept = 5;

// The keys of the record; only these count for the duplicate-key rule.
const std::set<std::string, std::less<>> kKnownKeys = {
    "version",         "libraryPath",    "prefs",          "previousLibrary", "inboxFolder",
    "inboxFolders",    "inboxByLibrary", "knownLibraries", "notesSync",       "notesSyncByLibrary",
    "legacyOwnerPath", "localCatalog",   "aiConsent"};

std::optional<std::uint64_t> json_uint(const Json& v, std::uint64_t max) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
  } else if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

template <class E>
void read_enum(const Json& obj, const char* key, E& out) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return;
  if (auto v = from_word<E>(it->get_ref<const std::string&>())) out = *v;
}

void read_bool(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it != obj.end() && it->is_boolean()) out = it->get<bool>();
}

std::vector<std::string> read_languages(const Json& v) {
  std::vector<std::string> tags;
  if (!v.is_array()) return tags;
  for (const Json& e : v)
    if (!e.is_string()) return tags;
  std::size_t looked = 0;
  for (const Json& e : v) {
    if (looked++ == kLanguagesLooked || tags.size() == kLanguagesKept) break;
    auto tag = language_normalize(e.get_ref<const std::string&>());
    if (!tag || std::find(tags.begin(), tags.end(), *tag) != tags.end()) continue;
    tags.push_back(std::move(*tag));
  }
  return tags;
}

Prefs read_prefs(const Json& v) {
  Prefs p;
  if (!v.is_object()) return p;
  read_enum(v, "language", p.language);
  read_enum(v, "theme", p.theme);
  read_enum(v, "uiScale", p.ui_scale);
  read_enum(v, "uiFont", p.ui_font);
  read_enum(v, "startView", p.start_view);
  read_enum(v, "doubleClick", p.double_click);
  read_bool(v, "notifications", p.notifications);
  read_enum(v, "lastSection", p.last_section);
  read_bool(v, "updateCheck", p.update_check);
  read_bool(v, "addonUpdatesAsk", p.addon_updates_ask);
  read_bool(v, "addonsFromFile", p.addons_from_file);
  if (auto it = v.find("readingLanguages"); it != v.end()) p.reading_languages = read_languages(*it);
  read_enum(v, "mcpAccess", p.mcp_access);
  read_bool(v, "mcpShareNotes", p.mcp_share_notes);
  read_enum(v, "mcpScope", p.mcp_scope);
  read_bool(v, "playfulStatsName", p.playful_stats_name);
  read_enum(v, "clothCover", p.cloth_cover);
  read_bool(v, "showRatings", p.show_ratings);
  return p;
}

std::vector<Path> read_path_list(const Json& v) {
  std::vector<Path> out;
  if (!v.is_array()) return out;
  std::size_t looked = 0;
  for (const Json& e : v) {
    if (looked++ == kPathListLimit) break;
    if (!e.is_string()) continue;
    std::string_view t = trim_unicode_space(e.get_ref<const std::string&>());
    if (!t.empty()) out.emplace_back(std::string(t));
  }
  return out;
}

NotesSyncSettings read_notes(const Json& v) {
  NotesSyncSettings n;
  if (!v.is_object()) return n;
  read_bool(v, "enabled", n.enabled);
  if (auto it = v.find("folder"); it != v.end() && it->is_string()) n.folder = Path(it->get<std::string>());
  read_bool(v, "frontmatter", n.frontmatter);
  read_bool(v, "groupByAuthor", n.group_by_author);
  read_bool(v, "wikilinks", n.wikilinks);
  return n;
}

// Walks the first 256 entries in byte-wise key order (nlohmann keeps objects sorted),
// handing each entry with a non-blank key to `take`.
template <class F>
void for_map_entries(const Json& v, F take) {
  if (!v.is_object()) return;
  std::size_t looked = 0;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (looked++ == kMapEntryLimit) break;
    if (trim_unicode_space(it.key()).empty()) continue;
    take(it.key(), it.value());
  }
}

LocalCatalogSettings read_catalog(const Json& v) {
  LocalCatalogSettings c;
  if (!v.is_object()) return c;
  read_bool(v, "enabled", c.enabled);
  if (auto it = v.find("port"); it != v.end())
    if (auto p = json_uint(*it, 65535)) c.port = static_cast<std::uint16_t>(*p);
  read_bool(v, "authEnabled", c.auth_enabled);
  if (auto it = v.find("username"); it != v.end() && it->is_string()) c.username = it->get<std::string>();
  read_enum(v, "scope", c.scope);
  return c;
}

AiConsent read_consent(const Json& v) {
  AiConsent a;
  if (!v.is_object()) return a;
  constexpr std::uint64_t kMax = 0xFFFFFFFFu;
  if (auto it = v.find("accepted"); it != v.end())
    a.accepted = static_cast<std::uint32_t>(json_uint(*it, kMax).value_or(0));
  std::uint32_t answered = 0;
  if (auto it = v.find("answered"); it != v.end())
    answered = static_cast<std::uint32_t>(json_uint(*it, kMax).value_or(0));
  a.answered = std::max(answered, a.accepted);
  return a;
}

// A strict path key: string (kept as is) or null; anything else makes the file unreadable.
bool read_path_key(const Json& obj, const char* key, std::optional<Path>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = Path(it->get<std::string>());
  return true;
}

std::optional<Json> parse_strict_object(std::string_view text) {
  // nlohmann skips a byte-order mark silently; the file format does not allow one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  bool duplicate = false;
  std::set<std::string, std::less<>> seen;
  Json::parser_callback_t cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (kKnownKeys.count(k) && !seen.insert(k).second) duplicate = true;
    }
    return true;
  };
  Json root = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (root.is_discarded() || duplicate || !root.is_object()) return std::nullopt;
  return root;
}

std::string path_text(const Path& p) { return p.string(); }

OrderedJson path_list_json(const std::vector<Path>& paths) {
  OrderedJson a = OrderedJson::array();
  for (const Path& p : paths) a.push_back(path_text(p));
  return a;
}

OrderedJson prefs_json(const Prefs& p) {
  OrderedJson o = OrderedJson::object();
  o["language"] = to_word(p.language);
  o["theme"] = to_word(p.theme);
  o["uiScale"] = to_word(p.ui_scale);
  o["uiFont"] = to_word(p.ui_font);
  o["startView"] = to_word(p.start_view);
  o["doubleClick"] = to_word(p.double_click);
  o["notifications"] = p.notifications;
  o["lastSection"] = to_word(p.last_section);
  o["updateCheck"] = p.update_check;
  o["addonUpdatesAsk"] = p.addon_updates_ask;
  o["addonsFromFile"] = p.addons_from_file;
  o["readingLanguages"] = p.reading_languages;
  o["mcpAccess"] = to_word(p.mcp_access);
  o["mcpShareNotes"] = p.mcp_share_notes;
  o["mcpScope"] = to_word(p.mcp_scope);
  o["playfulStatsName"] = p.playful_stats_name;
  o["clothCover"] = to_word(p.cloth_cover);
  o["showRatings"] = p.show_ratings;
  return o;
}

OrderedJson notes_json(const NotesSyncSettings& n) {
  OrderedJson o = OrderedJson::object();
  o["enabled"] = n.enabled;
  if (n.folder) o["folder"] = path_text(*n.folder);
  o["frontmatter"] = n.frontmatter;
  o["groupByAuthor"] = n.group_by_author;
  o["wikilinks"] = n.wikilinks;
  return o;
}

OrderedJson settings_json(const AppSettings& s) {
  OrderedJson o = OrderedJson::object();
  o["version"] = s.version;
  if (s.library_path) o["libraryPath"] = path_text(*s.library_path);
  o["prefs"] = prefs_json(s.prefs);
  if (s.previous_library) o["previousLibrary"] = path_text(*s.previous_library);
  if (s.inbox_folder) o["inboxFolder"] = path_text(*s.inbox_folder);
  if (!s.inbox_folders.empty()) o["inboxFolders"] = path_list_json(s.inbox_folders);
  if (!s.inbox_by_library.empty()) {
    OrderedJson m = OrderedJson::object();
    for (const auto& [lib, paths] : s.inbox_by_library) m[lib] = path_list_json(paths);
    o["inboxByLibrary"] = std::move(m);
  }
  if (!s.known_libraries.empty()) o["knownLibraries"] = path_list_json(s.known_libraries);
  o["notesSync"] = notes_json(s.notes_sync);
  if (!s.notes_sync_by_library.empty()) {
    OrderedJson m = OrderedJson::object();
    for (const auto& [lib, n] : s.notes_sync_by_library) m[lib] = notes_json(n);
    o["notesSyncByLibrary"] = std::move(m);
  }
  if (s.legacy_owner_path) o["legacyOwnerPath"] = path_text(*s.legacy_owner_path);
  OrderedJson c = OrderedJson::object();
  c["enabled"] = s.local_catalog.enabled;
  c["port"] = s.local_catalog.port;
  c["authEnabled"] = s.local_catalog.auth_enabled;
  c["username"] = s.local_catalog.username;
  c["scope"] = to_word(s.local_catalog.scope);
  o["localCatalog"] = std::move(c);
  OrderedJson a = OrderedJson::object();
  a["accepted"] = s.ai_consent.accepted;
  a["answered"] = s.ai_consent.answered;
  o["aiConsent"] = std::move(a);
  return o;
}

}  // namespace

std::string_view to_word(UiLanguage v) { return kUiLanguage.word(v); }
std::string_view to_word(Theme v) { return kTheme.word(v); }
std::string_view to_word(UiScale v) { return kUiScale.word(v); }
std::string_view to_word(UiFont v) { return kUiFont.word(v); }
std::string_view to_word(StartView v) { return kStartView.word(v); }
std::string_view to_word(DoubleClickAction v) { return kDoubleClick.word(v); }
std::string_view to_word(SettingsSection v) { return kSection.word(v); }
std::string_view to_word(McpAccessMode v) { return kMcpAccess.word(v); }
std::string_view to_word(ShareScope v) { return kScope.word(v); }
std::string_view to_word(ClothCoverMode v) { return kCloth.word(v); }

template <class E>
std::optional<E> from_word(std::string_view word) {
  return table_of<E>().parse(word);
}
template std::optional<UiLanguage> from_word<UiLanguage>(std::string_view);
template std::optional<Theme> from_word<Theme>(std::string_view);
template std::optional<UiScale> from_word<UiScale>(std::string_view);
template std::optional<UiFont> from_word<UiFont>(std::string_view);
template std::optional<StartView> from_word<StartView>(std::string_view);
template std::optional<DoubleClickAction> from_word<DoubleClickAction>(std::string_view);
template std::optional<SettingsSection> from_word<SettingsSection>(std::string_view);
template std::optional<McpAccessMode> from_word<McpAccessMode>(std::string_view);
template std::optional<ShareScope> from_word<ShareScope>(std::string_view);
template std::optional<ClothCoverMode> from_word<ClothCoverMode>(std::string_view);

std::optional<AppSettings> settings_parse(std::string_view text) {
  std::optional<Json> root = parse_strict_object(text);
  if (!root) return std::nullopt;
  const Json& o = *root;
  AppSettings s;
  auto version = o.find("version");
  if (version == o.end()) return std::nullopt;
  auto v = json_uint(*version, 0xFFFFFFFFu);
  if (!v) return std::nullopt;
  s.version = static_cast<std::uint32_t>(*v);
  if (!read_path_key(o, "libraryPath", s.library_path) || !read_path_key(o, "previousLibrary", s.previous_library) ||
      !read_path_key(o, "inboxFolder", s.inbox_folder) || !read_path_key(o, "legacyOwnerPath", s.legacy_owner_path))
    return std::nullopt;
  if (auto it = o.find("prefs"); it != o.end()) s.prefs = read_prefs(*it);
  if (auto it = o.find("inboxFolders"); it != o.end()) s.inbox_folders = read_path_list(*it);
  if (auto it = o.find("inboxByLibrary"); it != o.end())
    for_map_entries(*it, [&](const std::string& key, const Json& value) {
      if (value.is_array()) s.inbox_by_library[key] = read_path_list(value);
    });
  if (auto it = o.find("knownLibraries"); it != o.end()) s.known_libraries = read_path_list(*it);
  if (auto it = o.find("notesSync"); it != o.end()) s.notes_sync = read_notes(*it);
  if (auto it = o.find("notesSyncByLibrary"); it != o.end())
    for_map_entries(
        *it, [&](const std::string& key, const Json& value) { s.notes_sync_by_library[key] = read_notes(value); });
  if (auto it = o.find("localCatalog"); it != o.end()) s.local_catalog = read_catalog(*it);
  if (auto it = o.find("aiConsent"); it != o.end()) s.ai_consent = read_consent(*it);
  return s;
}

base::Result<std::string> settings_serialize(const AppSettings& settings) {
  try {
    return settings_json(settings).dump(2, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    return base::fail("settings.invalid_utf8", "the settings hold a path that contains invalid UTF-8 characters");
  }
}

}  // namespace tarno::settings
