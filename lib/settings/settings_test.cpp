#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "settings/app_settings.h"
#include "settings/language_tag.h"
#include "settings/settings_store.h"

namespace tarno::settings {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    static int counter = 0;
    path = fs::temp_directory_path() / fmt::format("tb-settings-{}-{}", ::getpid(), counter++);
    fs::remove_all(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(base::write_file_atomic(p, text).has_value());
}

std::string read_text(const fs::path& p) { return base::read_file(p).value_or("<missing>"); }

TEST(LanguageTag, NormalisesCodesAsWritten) {
  struct Case {
    const char* in;
    const char* want;  // nullptr = none
  };
  const Case cases[] = {
      {"en", "en"},
      {"EN", "en"},
      {"  en ", "en"},
      {"en\n", "en"},
      {"eng", "en"},
      {"ENG", "en"},
      {"ger", "de"},
      {"deu", "de"},
      {"fre", "fr"},
      {"chi-Hant", "zh-Hant"},
      {"en_us", "en-US"},
      {"EN-us", "en-US"},
      {"zh-hant-tw", "zh-Hant-TW"},
      {"es-419", "es-419"},
      {"de-DE-1996", "de-DE-1996"},
      {"sl-rozaj", "sl-rozaj"},
      {"haw", "haw"},
      {"\xC2\xA0"
       "fr\xE2\x80\x83",
       "fr"},
      {"xx", nullptr},
      {"iw", nullptr},
      {"und", nullptr},
      {"MUL", nullptr},
      {"zxx", nullptr},
      {"mis", nullptr},
      {"und-Latn", nullptr},
      {"english", nullptr},
      {"e", nullptr},
      {"", nullptr},
      {"en-abcdefgh-abcdefgh-abcdefgh-abc", nullptr},
      {"fr\xC3\xA9", nullptr},
      {"en-", nullptr},
      {"en--US", nullptr},
      {"en-x-private", nullptr},
      {"de-CH-1901-x-foo", nullptr},
      {"en-u.s", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = language_normalize(c.in);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
  EXPECT_TRUE(language_tag_valid("en-abcdefgh"));
  EXPECT_FALSE(language_tag_valid("en-abcdefghi"));
  EXPECT_FALSE(language_tag_valid("EN"));
  EXPECT_FALSE(language_tag_valid("engl"));
}

TEST(SettingsParse, UnreadableFilesGiveNothing) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"no version", R"({"prefs":{}})"},
      {"version string", R"({"version":"1"})"},
      {"version fraction", R"({"version":1.5})"},
      {"version negative", R"({"version":-1})"},
      {"version too big", R"({"version":4294967296})"},
      {"libraryPath number", R"({"version":1,"libraryPath":3})"},
      {"inboxFolder array", R"({"version":1,"inboxFolder":["a"]})"},
      {"duplicate known key", R"({"version":1,"prefs":{},"prefs":{}})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\":1}"},
      {"trailing bytes", R"({"version":1} x)"},
      {"truncated", R"({"version":1,"prefs":{)"},
      {"invalid utf-8 in string", "{\"version\":1,\"libraryPath\":\"\xFF\"}"},
      {"not an object", R"([1])"},
      {"malformed unknown value", R"({"version":1,"other":[1,}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(settings_parse(c.text).has_value());
  }
}

TEST(SettingsParse, WrongTypesResetOnlyTheirField) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const AppSettings&)> check;
  };
  const Case cases[] = {
      {"only version", R"( {"version":1} )", [](const AppSettings& s) { EXPECT_EQ(s, AppSettings{}); }},
      {"version 0 kept", R"({"version":0})", [](const AppSettings& s) { EXPECT_EQ(s.version, 0u); }},
      {"duplicate unknown key is fine, unknown keys skipped",
       R"({"version":1,"x":1,"x":{"y":[]},"libraryPath":" /L "})",
       [](const AppSettings& s) { EXPECT_EQ(s.library_path, Path(" /L ")); }},
      {"number under inboxFolders, string under prefs",
       R"({"version":1,"inboxFolders":5,"prefs":"dark","knownLibraries":["/k"]})",
       [](const AppSettings& s) {
         EXPECT_TRUE(s.inbox_folders.empty());
         EXPECT_EQ(s.prefs, Prefs{});
         EXPECT_EQ(s.known_libraries, std::vector<Path>{"/k"});
       }},
      {"capital theme falls back, scale applies",
       R"({"version":1,"prefs":{"theme":"Dark","uiScale":"large","notifications":1,"language":"pt-BR"}})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.prefs.theme, Theme::system);
         EXPECT_EQ(s.prefs.ui_scale, UiScale::large);
         EXPECT_TRUE(s.prefs.notifications);
         EXPECT_EQ(s.prefs.language, UiLanguage::pt_BR);
       }},
      {"languages with a number give none", R"({"version":1,"prefs":{"readingLanguages":["en",3]}})",
       [](const AppSettings& s) { EXPECT_TRUE(s.prefs.reading_languages.empty()); }},
      {"languages deduplicated, bad dropped, first five",
       R"({"version":1,"prefs":{"readingLanguages":["en","ENG","klingon","de","fr","it","es","ru","ja"]}})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.prefs.reading_languages, (std::vector<std::string>{"en", "de", "fr", "it", "es"}));
       }},
      {"path list trimmed and filtered", R"({"version":1,"inboxFolders":["  /a  ","",7,"/b"]})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.inbox_folders, (std::vector<Path>{"/a", "/b"}));
       }},
      {"inbox map keeps arrays under non-blank keys",
       R"({"version":1,"inboxByLibrary":{"  ":["/x"],"/lib":[],"/other":"/y"}})",
       [](const AppSettings& s) {
         ASSERT_EQ(s.inbox_by_library.size(), 1u);
         EXPECT_TRUE(s.inbox_by_library.at("/lib").empty());
       }},
      {"notes map reads any value leniently",
       R"({"version":1,"notesSyncByLibrary":{"/l":{"enabled":true,"folder":"/n"},"/m":3},"notesSync":{"folder":null}})",
       [](const AppSettings& s) {
         ASSERT_EQ(s.notes_sync_by_library.size(), 2u);
         EXPECT_TRUE(s.notes_sync_by_library.at("/l").enabled);
         EXPECT_EQ(s.notes_sync_by_library.at("/l").folder, Path("/n"));
         EXPECT_TRUE(s.notes_sync_by_library.at("/m").at_defaults());
         EXPECT_FALSE(s.notes_sync.folder.has_value());
       }},
      {"catalog port out of range keeps default, password ignored",
       R"({"version":1,"localCatalog":{"port":70000,"username":"u","password":"p","scope":"comics"}})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.local_catalog.port, 8085);
         EXPECT_EQ(s.local_catalog.username, "u");
         EXPECT_EQ(s.local_catalog.scope, ShareScope::comics);
       }},
      {"catalog port 0 accepted", R"({"version":1,"localCatalog":{"port":0}})",
       [](const AppSettings& s) { EXPECT_EQ(s.local_catalog.port, 0); }},
      {"consent answered raised to accepted", R"({"version":1,"aiConsent":{"accepted":2,"answered":1}})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.ai_consent, (AiConsent{2, 2}));
       }},
      {"consent without answered", R"({"version":1,"aiConsent":{"accepted":2}})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.ai_consent, (AiConsent{2, 2}));
       }},
      {"consent negative accepted", R"({"version":1,"aiConsent":{"accepted":-1,"answered":1}})",
       [](const AppSettings& s) {
         EXPECT_EQ(s.ai_consent, (AiConsent{0, 1}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = settings_parse(c.text);
    ASSERT_TRUE(s.has_value());
    c.check(*s);
  }
  // Lists longer than the reader looks at are cut, not refused.
  std::string many = R"({"version":1,"knownLibraries":[)";
  for (int i = 0; i < 40; ++i) many += fmt::format("{}\"/l{}\"", i ? "," : "", i);
  auto s = settings_parse(many + "]}");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->known_libraries.size(), 32u);
}

TEST(SettingsSerialize, WritesTheExactForm) {
  const std::string defaults =
      "{\n"
      "  \"version\": 1,\n"
      "  \"prefs\": {\n"
      "    \"language\": \"en\",\n"
      "    \"theme\": \"system\",\n"
      "    \"uiScale\": \"compact\",\n"
      "    \"uiFont\": \"instrument\",\n"
      "    \"startView\": \"library\",\n"
      "    \"doubleClick\": \"read\",\n"
      "    \"notifications\": true,\n"
      "    \"lastSection\": \"general\",\n"
      "    \"updateCheck\": true,\n"
      "    \"addonUpdatesAsk\": false,\n"
      "    \"addonsFromFile\": false,\n"
      "    \"readingLanguages\": [],\n"
      "    \"mcpAccess\": \"off\",\n"
      "    \"mcpShareNotes\": false,\n"
      "    \"mcpScope\": \"all\",\n"
      "    \"playfulStatsName\": true,\n"
      "    \"clothCover\": \"missing\",\n"
      "    \"showRatings\": false\n"
      "  },\n"
      "  \"notesSync\": {\n"
      "    \"enabled\": false,\n"
      "    \"frontmatter\": true,\n"
      "    \"groupByAuthor\": false,\n"
      "    \"wikilinks\": false\n"
      "  },\n"
      "  \"localCatalog\": {\n"
      "    \"enabled\": false,\n"
      "    \"port\": 8085,\n"
      "    \"authEnabled\": false,\n"
      "    \"username\": \"\",\n"
      "    \"scope\": \"all\"\n"
      "  },\n"
      "  \"aiConsent\": {\n"
      "    \"accepted\": 0,\n"
      "    \"answered\": 0\n"
      "  }\n"
      "}";
  EXPECT_EQ(settings_serialize(*settings_parse(R"({"version":1,"unknown":true})")).value(), defaults);

  AppSettings s;
  s.library_path = Path("/L\t\"\x01\xC3\xA9");
  s.inbox_by_library = {{"/b", {"/i2"}}, {"/a", {}}};
  s.notes_sync_by_library["/n"].folder = Path("/notes");
  s.prefs.start_view = StartView::continue_reading;
  std::string text = settings_serialize(s).value();
  EXPECT_NE(text.find(R"("libraryPath": "/L\t\"\u0001)"
                      "\xC3\xA9\""),
            std::string::npos)
      << text;
  EXPECT_LT(text.find("\"/a\": []"), text.find("\"/b\": [\n      \"/i2\"\n    ]"));
  EXPECT_NE(text.find("\"startView\": \"continue\""), std::string::npos);
  EXPECT_EQ(settings_parse(text), s);  // what is written reads back the same
}

TEST(SettingsStore, LoadsDefaultsAndSavesAtomically) {
  TempDir dir;
  fs::path file = dir.path / "nested" / "settings.json";
  fs::path data = file.parent_path();
  EXPECT_EQ(settings_load(data), AppSettings{});
  std::lock_guard lock(settings_lock());
  ASSERT_TRUE(settings_save(data, AppSettings{}).has_value());
  EXPECT_EQ(settings_load(data), AppSettings{});

  struct Case {
    const char* name;
    std::string on_disk;
    std::function<void(AppSettings&)> change;
    bool saved;
    std::string error_code;
  };
  const Case cases[] = {
      {"invalid JSON is replaced", "{not json", [](AppSettings& s) { s.prefs.theme = Theme::dark; }, true, ""},
      {"newer format left alone", R"({"version":2,"prefs":{"theme":"light"}})",
       [](AppSettings& s) { s.prefs.theme = Theme::dark; }, false, "settings.newer_version"},
      {"invalid UTF-8 path refused", R"({"version":1})", [](AppSettings& s) { s.library_path = Path("/bad\xFF"); },
       false, "settings.invalid_utf8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file, c.on_disk);
    AppSettings s;
    c.change(s);
    auto r = settings_save(data, s);
    EXPECT_EQ(r.has_value(), c.saved);
    if (c.saved) {
      EXPECT_EQ(settings_load(data), s);
    } else {
      EXPECT_EQ(r.error().code, c.error_code);
      EXPECT_EQ(read_text(file), c.on_disk);  // byte for byte as before
    }
  }

  // A write that breaks off half-way leaves the old file whole and no temporary file.
  write_text(file, R"({"version":1,"prefs":{"theme":"light"}})");
  base::set_write_fault_for_tests(10);
  AppSettings dark;
  dark.prefs.theme = Theme::dark;
  EXPECT_FALSE(settings_save(data, dark).has_value());
  base::set_write_fault_for_tests(-1);
  EXPECT_EQ(settings_load(data).prefs.theme, Theme::light);
  for (const auto& e : fs::directory_iterator(data)) EXPECT_EQ(e.path().filename(), "settings.json");
}

TEST(SettingsStore, PrunesOnlyWhereNothingElseSpeaks) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(AppSettings&)> setup;
    std::size_t inbox_entries;
    std::size_t notes_entries;
  };
  const Case cases[] = {
      {"empty global lists prune", [](AppSettings&) {}, 1, 1},
      {"legacy owner keeps all", [](AppSettings& s) { s.legacy_owner_path = Path("/old"); }, 2, 2},
      {"global inbox keeps empty lists", [](AppSettings& s) { s.inbox_folders = {"/g"}; }, 2, 1},
      {"legacy inbox folder keeps empty lists", [](AppSettings& s) { s.inbox_folder = Path("/g"); }, 2, 1},
      {"non-default global notes keep defaults", [](AppSettings& s) { s.notes_sync.enabled = true; }, 1, 2},
  };
  std::lock_guard lock(settings_lock());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings s;
    s.inbox_by_library = {{"/empty", {}}, {"/two", {"/i1", "/i2"}}};
    s.notes_sync_by_library["/default"] = NotesSyncSettings{};
    s.notes_sync_by_library["/custom"].wikilinks = true;
    c.setup(s);
    AppSettings before = s;
    ASSERT_TRUE(settings_save(dir.path, s).has_value());
    EXPECT_EQ(s, before);  // the caller's record is untouched
    AppSettings back = settings_load(dir.path);
    EXPECT_EQ(back.inbox_by_library.size(), c.inbox_entries);
    EXPECT_EQ(back.inbox_by_library.at("/two").size(), 2u);
    EXPECT_EQ(back.notes_sync_by_library.size(), c.notes_entries);
  }
}

TEST(SettingsStore, InboxAccessors) {
  TempDir dir;
  fs::create_directories(dir.path / "Inbox");
  AppSettings s;
  s.inbox_folder = Path("/A");
  s.inbox_folders = {"/B", "/C"};
  EXPECT_EQ(settings_inbox_folders(s), (std::vector<Path>{"/A", "/B", "/C"}));
  s.inbox_folders = {"/B", "/A/"};
  EXPECT_EQ(settings_inbox_folders(s), (std::vector<Path>{"/B", "/A/"}));
  // A differently-cased name of an existing folder is not the same place unless it is the same inode.
  s.inbox_folder = dir.path / "Inbox";
  s.inbox_folders = {dir.path / "inbox"};
  EXPECT_EQ(settings_inbox_folders(s).size(), 2u);

  AppSettings g;
  g.inbox_folders = {"/g"};
  EXPECT_EQ(settings_inbox_folders_for(g, std::nullopt), std::vector<Path>{"/g"});
  EXPECT_EQ(settings_inbox_folders_for(g, ""), std::vector<Path>{"/g"});
  EXPECT_EQ(settings_inbox_folders_for(g, "/lib"), std::vector<Path>{"/g"});
  g.inbox_by_library["/other"] = {"/o"};
  EXPECT_TRUE(settings_inbox_folders_for(g, "/lib").empty());
  EXPECT_EQ(settings_inbox_folders_for(g, "/other"), std::vector<Path>{"/o"});
  g.inbox_by_library.clear();
  g.legacy_owner_path = Path("/owner");
  EXPECT_TRUE(settings_inbox_folders_for(g, "/lib").empty());
}

}  // namespace
}  // namespace tarno::settings
