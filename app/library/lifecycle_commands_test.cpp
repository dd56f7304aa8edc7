#include "app/library/lifecycle_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/library/adopt_job.h"
#include "app/library/backup_commands.h"
#include "app/library/job_gate.h"
#include "app/library/lifecycle_args.h"
#include "store/lock.h"
#include "app/library/test_support.h"

namespace tarno::app::library {
namespace {

using testing::Fixture;
using testing::write_file;
using Json = nlohmann::json;
namespace fs = std::filesystem;

const Json kNames = {{"unknownAuthor", "Unknown"}, {"untitled", "Untitled"}};

std::string arg_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}
std::string missing(std::string_view key, std::string_view command) {
  return arg_error(key, command, fmt::format("command {} missing required key {}", command, key));
}

bool gate_free(Fixture& f) {
  auto& gate = *f.app.states().get<ExclusiveJobGate>().gate;
  std::lock_guard lock(gate.mutex);
  return gate.kind == ExclusiveGateRecord::kNoJob;
}

TEST(LifecycleCommands, EveryCommandRefusesOtherWindows) {
  Fixture f;
  for (const auto& row : lifecycle_command_rows()) {
    SCOPED_TRACE(std::string(row.name));
    Json body{{"path", "/x"},
              {"mode", "normal"},
              {"setup", "none"},
              {"names", kNames},
              {"keepInOrder", true},
              {"hash", false},
              {"name", "manual-20260101T000000Z.sqlite"}};
    auto a = f.call("settings", std::string(row.name), body);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, (Json{{"code", "invalid_request"}, {"message", "main window only"}}));
  }
  EXPECT_TRUE(f.shell.emitted.empty());
}

// Missing, wrong-typed and oversized arguments: the argument reader's plain
// text or the command's own refusal, and nothing changes.
TEST(LifecycleCommands, BadArgumentsAreRefusedAndChangeNothing) {
  Fixture f;
  fs::path root = f.open_library();
  const std::string long_path = "/" + std::string(4096, 'a');
  const std::string long_name(201, 'n');
  const Json long_names = {{"unknownAuthor", long_name}, {"untitled", "Untitled"}};
  const Json not_a_library = Json{{"code", "invalid_request"}, {"message", "not an absolute path"}};
  const Json names_required = Json{{"code", "invalid_request"}, {"message", "fallback names required"}};
  struct Case {
    std::string command;
    Json body;
    Json expected;            // exact answer, or
    std::string text_prefix;  // the start of a plain-text answer
  };
  const Json open_ok = {{"path", "/x"}, {"mode", "normal"}, {"setup", "none"}};
  auto with = [](Json body, const std::string& key, Json value) {
    if (value.is_null() && !body.contains(key)) return body;
    body[key] = std::move(value);
    return body;
  };
  auto without = [](Json body, const std::string& key) {
    body.erase(key);
    return body;
  };
  const Json adopt_ok = {{"path", "/x"}, {"keepInOrder", true}, {"names", kNames}};
  std::vector<Case> cases = {
      {"library_open", without(open_ok, "path"), missing("path", "library_open"), ""},
      {"library_open", with(open_ok, "path", 5), Json(), arg_error("path", "library_open", "")},
      {"library_open", with(open_ok, "path", long_path), not_a_library, ""},
      {"library_open", with(open_ok, "path", "relative"), not_a_library, ""},
      {"library_open", without(open_ok, "mode"), missing("mode", "library_open"), ""},
      {"library_open", with(open_ok, "mode", true), Json(), arg_error("mode", "library_open", "")},
      {"library_open", with(open_ok, "setup", "open"),
       arg_error("setup", "library_open", "unknown variant `open`, expected one of `none`, `create`, `make_library`"),
       ""},
      {"library_open", with(open_ok, "names", 7), Json(), arg_error("names", "library_open", "")},
      {"library_open", with(open_ok, "names", long_names), names_required, ""},
      {"library_open", with(with(open_ok, "setup", "create"), "names", nullptr), names_required, ""},
      {"library_open", with(open_ok, "keepInOrder", "yes"), Json(), arg_error("keepInOrder", "library_open", "")},
      {"library_open_default", Json::object(), missing("names", "library_open_default"), ""},
      {"library_open_default", Json{{"names", nullptr}}, Json(), arg_error("names", "library_open_default", "")},
      {"library_open_default", Json{{"names", "x"}}, Json(), arg_error("names", "library_open_default", "")},
      {"library_open_default", Json{{"names", long_names}}, names_required, ""},
      {"library_choose_folder", Json::object(), missing("names", "library_choose_folder"), ""},
      {"library_choose_folder", Json{{"names", {1, 2}}}, Json(), arg_error("names", "library_choose_folder", "")},
      {"library_choose_folder", Json{{"names", long_names}}, names_required, ""},
      {"library_set_fallback_names", Json::object(), missing("names", "library_set_fallback_names"), ""},
      {"library_set_fallback_names", Json{{"names", {{"unknownAuthor", 1}, {"untitled", "u"}}}}, Json(),
       arg_error("names", "library_set_fallback_names", "")},
      {"library_set_fallback_names", Json{{"names", long_names}}, names_required, ""},
      {"library_adopt_start", without(adopt_ok, "path"), missing("path", "library_adopt_start"), ""},
      {"library_adopt_start", with(adopt_ok, "path", Json::array()), Json(),
       arg_error("path", "library_adopt_start", "")},
      {"library_adopt_start", with(adopt_ok, "path", long_path), not_a_library, ""},
      {"library_adopt_start", without(adopt_ok, "keepInOrder"), missing("keepInOrder", "library_adopt_start"), ""},
      {"library_adopt_start", with(adopt_ok, "keepInOrder", "true"), Json(),
       arg_error("keepInOrder", "library_adopt_start", "")},
      {"library_adopt_start", without(adopt_ok, "names"), missing("names", "library_adopt_start"), ""},
      {"library_adopt_start", with(adopt_ok, "names", long_names), names_required, ""},
      {"library_check", Json::object(), missing("hash", "library_check"), ""},
      {"library_check", Json{{"hash", "true"}}, Json(), arg_error("hash", "library_check", "")},
      {"library_backup_restore", Json::object(), missing("name", "library_backup_restore"), ""},
      {"library_backup_restore", Json{{"name", 3}}, Json(), arg_error("name", "library_backup_restore", "")},
      {"library_backup_restore", Json{{"name", std::string(5000, 'm')}},
       Json{{"code", "not_found"}, {"message", "library.backup_not_found"}, {"detail", "library_backup_not_found"}},
       ""},
      {"library_backup_restore", Json{{"name", "../library.sqlite"}},
       Json{{"code", "not_found"}, {"message", "library.backup_not_found"}, {"detail", "library_backup_not_found"}},
       ""},
  };
  {
    auto held = f.libs().writer();
    library_status_snapshot(f.libs(), *held);
  }
  LibraryStatus before = library_status_current(f.libs());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.body.dump());
    auto a = f.call("main", c.command, c.body);
    EXPECT_FALSE(a.ok);
    if (!c.text_prefix.empty()) {
      ASSERT_TRUE(a.value.is_string());
      EXPECT_TRUE(a.value.get<std::string>().starts_with(c.text_prefix)) << a.value;
    } else {
      EXPECT_EQ(a.value, c.expected);
    }
    EXPECT_TRUE(gate_free(f));
  }
  EXPECT_EQ(f.events("library-status").size(), 0u);
  EXPECT_EQ(f.events("library-adopt").size(), 0u);
  EXPECT_EQ(Json(library_status_current(f.libs())), Json(before));
  EXPECT_FALSE(fs::exists(root / ".tarnobooks" / "restoring"));
}

TEST(LifecycleCommands, OpenFollowsTheSetupWord) {
  Fixture f;
  fs::path fresh = f.dir.path() / "Fresh";
  fs::path full = f.dir.path() / "Full";
  write_file(full / "notes.md", "x");
  struct Case {
    fs::path path;
    std::string setup;
    std::string phase;
    bool can_create;
  };
  std::vector<Case> cases = {
      {f.dir.path() / "Nowhere", "none", "missing", false},
      {full, "create", "needs_setup", false},
      {fresh, "create", "open", false},
      {fresh, "none", "open", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + " " + c.setup);
    auto a = f.call("main", "library_open",
                    Json{{"path", c.path.string()}, {"mode", "normal"}, {"setup", c.setup}, {"names", kNames}});
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value["phase"], c.phase);
    EXPECT_EQ(a.value["path"], c.path.string());
    EXPECT_EQ(a.value["canCreate"], c.can_create);
    EXPECT_TRUE(gate_free(f));
    f.settle();
  }
  auto status = f.call("main", "library_status");
  EXPECT_EQ(status.value["phase"], "open");
  EXPECT_EQ(status.value["hasFallbackNames"], true);
  auto known = f.call("main", "library_known");
  EXPECT_EQ(known.value, Json::array({fresh.string()}));
}

TEST(LifecycleCommands, MakeLibraryOnlyForTheFolderWaitingForSetup) {
  Fixture f;
  fs::path books = f.dir.path() / "Books";
  write_file(books / "a.txt", "A story.");
  auto other = f.call("main", "library_open",
                      Json{{"path", books.string()}, {"mode", "normal"}, {"setup", "make_library"}, {"names", kNames}});
  EXPECT_EQ(other.value, (Json{{"code", "conflict"},
                               {"message", "folder cannot be converted into a library here"},
                               {"detail", "move_overlaps"}}));
  auto wait = f.call("main", "library_open", Json{{"path", books.string()}, {"mode", "normal"}, {"setup", "none"}});
  EXPECT_EQ(wait.value["phase"], "needs_setup");
  auto root = f.call("main", "library_open",
                     Json{{"path", "/"}, {"mode", "normal"}, {"setup", "make_library"}, {"names", kNames}});
  EXPECT_EQ(root.value["message"], "folder cannot be converted into a library here");
  auto made = f.call("main", "library_open",
                     Json{{"path", books.string()}, {"mode", "normal"}, {"setup", "make_library"}, {"names", kNames}});
  ASSERT_TRUE(made.ok) << made.value;
  EXPECT_EQ(made.value["phase"], "open");
  EXPECT_EQ(made.value["bookCount"], 1);
  EXPECT_EQ(made.value["keepInOrder"], false);
  f.settle();
}

TEST(LifecycleCommands, OpenDefaultMakesTheDefaultLibrary) {
  Fixture f;
  f.libs().set_default_path(f.dir.path() / "Default");
  auto a = f.call("main", "library_open_default", Json{{"names", {"Anon", "Nameless"}}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value["phase"], "open");
  EXPECT_EQ(a.value["isDefault"], true);
  EXPECT_EQ(a.value["path"], (f.dir.path() / "Default").string());
  EXPECT_EQ(f.events("library-status").back()["phase"], "open");
  f.settle();
}

TEST(LifecycleCommands, GateRefusalsComeFirst) {
  Fixture f;
  struct Case {
    std::uint8_t kind;
    Json expected;
  };
  std::vector<Case> cases = {
      {ExclusiveGateRecord::kAdopt,
       {{"code", "conflict"}, {"message", "another folder adoption is running"}, {"detail", "adopt_running"}}},
      {ExclusiveGateRecord::kEmbedMetadata,
       {{"code", "conflict"}, {"message", "metadata embedding is already running"}, {"detail", "embed_meta_running"}}},
      {ExclusiveGateRecord::kMove,
       {{"code", "conflict"}, {"message", "a move is running"}, {"detail", "move_running"}}},
      {ExclusiveGateRecord::kLibraryOperation,
       {{"code", "conflict"}, {"message", "another library operation is running"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.dump());
    auto held = exclusive_job_enter(f.app.states().get<ExclusiveJobGate>(), c.kind);
    ASSERT_TRUE(held);
    EXPECT_EQ(f.call("main", "library_open_default", Json{{"names", kNames}}).value, c.expected);
    EXPECT_EQ(f.call("main", "library_check", Json{{"hash", false}}).value, c.expected);
  }
  EXPECT_TRUE(gate_free(f));
  EXPECT_FALSE(fs::exists(f.dir.path() / "Default"));
}

TEST(LifecycleCommands, FallbackNamesFollowTheDecisionTable) {
  Fixture f;
  auto none = f.call("main", "library_set_fallback_names", Json{{"names", kNames}});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value["phase"], "opening");
  f.open_library();
  auto stored = f.call("main", "library_set_fallback_names", Json{{"names", {"Anonyme", "Sans titre"}}});
  ASSERT_TRUE(stored.ok) << stored.value;
  EXPECT_EQ(stored.value["hasFallbackNames"], true);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM settings WHERE key = 'unknown_author_name' AND value = 'Anonyme'"), 1);
  f.sql(
      "INSERT INTO books(uid, title, added_at, modified_at, trashed_at) "
      "VALUES ('u1', 'T', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', '2026-01-02T00:00:00.000Z')");
  auto kept = f.call("main", "library_set_fallback_names", Json{{"names", {"Other", "Words"}}});
  ASSERT_TRUE(kept.ok);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM settings WHERE key = 'unknown_author_name' AND value = 'Anonyme'"), 1);
}

TEST(LifecycleCommands, LockHolderIsAnotherComputersFreshLock) {
  testing::TempDir dir;
  fs::path lock = dir.path() / ".tarnobooks" / "library.lock";
  const std::uint64_t now = 1'800'000'000;
  struct Case {
    std::string name;
    std::optional<std::string> content;
    std::optional<std::string> expected;
  };
  auto record = [](std::string computer, std::uint64_t heartbeat) {
    ::tarno::store::LockInfo info{std::move(computer),        std::string(32, 'a'),       7,        "1.0",
                                  "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z", heartbeat};
    return ::tarno::store::lock_info_to_json(info);
  };
  std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt},
      {"empty file", "", std::nullopt},
      {"this computer", record(::tarno::store::computer_name(), now), std::nullopt},
      {"899 s old", record("other-mac", now - 899), "other-mac"},
      {"900 s old", record("other-mac", now - 900), std::nullopt},
      {"in the future", record("other-mac", now + 50), "other-mac"},
      {"case differs", record("OTHER-MAC", now), "OTHER-MAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(lock, ec);
    if (c.content) write_file(lock, *c.content);
    EXPECT_EQ(lock_holder_read(dir.path(), now), c.expected);
  }
  Fixture f;
  EXPECT_EQ(f.call("main", "library_lock_holder").value, Json(nullptr));
}

TEST(LifecycleCommands, BackupsAreListedMadeAndRestored) {
  Fixture f;
  fs::path root = f.open_library();
  EXPECT_EQ(f.call("main", "library_backups").value, Json::array());
  f.sql("INSERT INTO settings(key, value) VALUES ('marker', 'before')");
  auto made = f.call("main", "library_backup_create");
  ASSERT_TRUE(made.ok) << made.value;
  EXPECT_EQ(made.value["kind"], "manual");
  std::string name = made.value["name"];
  write_file(root / ".tarnobooks" / "backups" / "notes.sqlite", "x");
  write_file(root / ".tarnobooks" / "backups" / "daily-2026-02-30.sqlite", "x");
  auto list = f.call("main", "library_backups");
  ASSERT_EQ(list.value.size(), 1u) << list.value;
  EXPECT_EQ(list.value[0]["name"], name);
  EXPECT_EQ(list.value[0]["bookCount"], 0);

  f.sql("UPDATE settings SET value = 'after' WHERE key = 'marker'");
  auto restored = f.call("main", "library_backup_restore", Json{{"name", name}});
  ASSERT_TRUE(restored.ok) << restored.value;
  EXPECT_EQ(restored.value["phase"], "open");
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM settings WHERE key = 'marker' AND value = 'before'"), 1);
  EXPECT_FALSE(fs::exists(root / ".tarnobooks" / "restoring"));
  EXPECT_EQ(f.events("library-invalidated").size(), 1u);
  auto after = f.call("main", "library_backups");
  bool kept_live = false;
  for (const auto& e : after.value) kept_live |= e["kind"] == "pre_restore";
  EXPECT_TRUE(kept_live);
  EXPECT_TRUE(gate_free(f));
}

TEST(LifecycleCommands, RestoreRefusesForeignDamagedAndNewerCopies) {
  Fixture f;
  fs::path root = f.open_library();
  fs::path backups = root / ".tarnobooks" / "backups";
  f.sql("INSERT INTO settings(key, value) VALUES ('marker', 'live')");
  {
    auto db = sql::Database::open((backups / "manual-20260101T000000Z.sqlite").string(),
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    fs::create_directories(backups);
    db = sql::Database::open((backups / "manual-20260101T000000Z.sqlite").string(),
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t(x); PRAGMA application_id = 1"));
  }
  write_file(backups / "manual-20260102T000000Z.sqlite", std::string(4096, 'z'));
  auto newer = f.call("main", "library_backup_create");
  ASSERT_TRUE(newer.ok);
  {
    auto db = sql::Database::open((backups / newer.value["name"].get<std::string>()).string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("PRAGMA user_version = 99"));
  }
  struct Case {
    std::string name;
    std::string code;
  };
  std::vector<Case> cases = {
      {"manual-20260101T000000Z.sqlite", "invalid_request"},
      {"manual-20260102T000000Z.sqlite", "internal"},
      {newer.value["name"], "read_only"},
      {"manual-20260103T000000Z.sqlite", "not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = f.call("main", "library_backup_restore", Json{{"name", c.name}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value["code"], c.code) << a.value;
    EXPECT_EQ(f.sql_int("SELECT count(*) FROM settings WHERE key = 'marker' AND value = 'live'"), 1);
    EXPECT_FALSE(fs::exists(root / ".tarnobooks" / "restoring"));
  }
  EXPECT_TRUE(f.events("library-invalidated").empty());
}

TEST(LifecycleCommands, CheckReportsMissingChangedAndUnknownFiles) {
  Fixture f;
  fs::path books = f.dir.path() / "Lib";
  write_file(books / "a.txt", "Alpha story.");
  write_file(books / "b.txt", "Beta story.");
  write_file(books / "c.txt", "Gamma story.");
  ASSERT_TRUE(f.call("main", "library_open", Json{{"path", books.string()}, {"mode", "normal"}, {"setup", "none"}}).ok);
  ASSERT_TRUE(f.call("main", "library_open",
                     Json{{"path", books.string()}, {"mode", "normal"}, {"setup", "make_library"}, {"names", kNames}})
                  .ok);
  f.settle();
  fs::remove(books / "a.txt");
  write_file(books / "b.txt", "Beta story, longer.");
  write_file(books / "c.txt", "Gamma storY.");  // same size, other content
  write_file(books / "stray.pdf", "%PDF");
  auto plain = f.call("main", "library_check", Json{{"hash", false}});
  ASSERT_TRUE(plain.ok) << plain.value;
  EXPECT_EQ(plain.value["indexOk"], true);
  EXPECT_EQ(plain.value["filesChecked"], 3);
  EXPECT_EQ(plain.value["missing"], Json::array({"a.txt"}));
  EXPECT_EQ(plain.value["sizeChanged"], Json::array({"b.txt"}));
  EXPECT_EQ(plain.value["hashChanged"], Json::array());
  EXPECT_EQ(plain.value["unknown"], Json::array({"stray.pdf"}));
  EXPECT_EQ(plain.value["hashed"], false);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM files WHERE missing = 1"), 1);
  auto hashed = f.call("main", "library_check", Json{{"hash", true}});
  EXPECT_EQ(hashed.value["hashChanged"], Json::array({"c.txt"}));
  EXPECT_EQ(hashed.value["hashChangedCount"], 1);
  write_file(books / "a.txt", "Alpha story.");
  auto again = f.call("main", "library_check", Json{{"hash", false}});
  EXPECT_EQ(again.value["foundAgain"], 1);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM files WHERE missing = 1"), 0);
  EXPECT_FALSE(f.events("library-status").empty());
}

TEST(LifecycleCommands, NoLibraryOpen) {
  Fixture f;
  const Json not_open = {{"code", "conflict"}, {"message", "no library is open"}, {"detail", "library_not_open"}};
  EXPECT_EQ(f.call("main", "library_check", Json{{"hash", false}}).value, not_open);
  EXPECT_EQ(f.call("main", "library_backups").value, not_open);
  EXPECT_EQ(f.call("main", "library_backup_create").value, not_open);
  EXPECT_EQ(f.call("main", "library_backup_restore", Json{{"name", "x"}}).value, not_open);
  EXPECT_EQ(f.call("main", "library_known").value, Json::array());
  EXPECT_EQ(Json(open_library_snapshot(f.app).error()), not_open);
  EXPECT_TRUE(gate_free(f));
  fs::path root = f.open_library();
  auto snapshot = open_library_snapshot(f.app);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->root, root);
  ASSERT_TRUE(snapshot->names);
  EXPECT_EQ(snapshot->names->unknown_author, "Unknown");
}

AdoptStatus wait_adopt_end(Fixture& f) {
  for (int i = 0; i < 3000; ++i) {
    AdoptStatus s = adopt_status_snapshot(f.app.states().get<AdoptState>());
    if (s.phase != AdoptPhase::running) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return adopt_status_snapshot(f.app.states().get<AdoptState>());
}

TEST(LifecycleCommands, AdoptTheFolderWaitingForSetup) {
  Fixture f;
  fs::path books = f.dir.path() / "Shelf";
  write_file(books / "one.txt", "One.");
  write_file(books / "sub" / "two.txt", "Two.");
  write_file(books / ".hidden" / "three.txt", "Three.");
  write_file(books / "nested" / ".tarnobooks" / "library.sqlite", "x");
  write_file(books / "nested" / "four.txt", "Four.");
  auto not_chosen =
      f.call("main", "library_adopt_start", Json{{"path", books.string()}, {"keepInOrder", false}, {"names", kNames}});
  EXPECT_EQ(not_chosen.value, (Json{{"code", "invalid_request"}, {"message", "folder must be chosen first"}}));
  EXPECT_TRUE(gate_free(f));
  ASSERT_EQ(f.call("main", "library_open", Json{{"path", books.string()}, {"mode", "normal"}, {"setup", "none"}})
                .value["phase"],
            "needs_setup");
  auto started =
      f.call("main", "library_adopt_start", Json{{"path", books.string()}, {"keepInOrder", false}, {"names", kNames}});
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_EQ(started.value["phase"], "running");
  EXPECT_EQ(started.value["step"], "scan");
  AdoptStatus end = wait_adopt_end(f);
  EXPECT_EQ(end.phase, AdoptPhase::done) << Json(end);
  f.settle();
  auto status = f.call("main", "library_status");
  EXPECT_EQ(status.value["phase"], "open");
  EXPECT_EQ(status.value["bookCount"], 2);
  EXPECT_TRUE(gate_free(f));
  EXPECT_EQ(f.events("library-adopt").back()["phase"], "done");
  auto dismissed = f.call("main", "library_adopt_dismiss");
  EXPECT_EQ(dismissed.value, (Json{{"phase", "idle"}, {"filesDone", 0}, {"filesTotal", 0}}));
  // A folder inside the open library overlaps it.
  adopt_chosen_folder_set(f.app.states().get<AdoptState>(), books / "sub");
  auto overlap = f.call("main", "library_adopt_start",
                        Json{{"path", (books / "sub").string()}, {"keepInOrder", false}, {"names", kNames}});
  EXPECT_EQ(overlap.value["message"], "folder overlaps the open library");
  EXPECT_EQ(f.call("main", "library_adopt_cancel").value["phase"], "idle");
}

TEST(LifecycleCommands, NamesAndPathChecks) {
  struct Case {
    std::string name;
    NamesArg names;
    bool ok;
  };
  std::vector<Case> cases = {
      {"plain", {"Unknown", "Untitled"}, true},           {"200 bytes", {std::string(200, 'a'), "b"}, true},
      {"201 bytes", {std::string(201, 'a'), "b"}, false}, {"empty", {"", "Untitled"}, false},
      {"only white space", {"   ", "Untitled"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(library_names_check(c.names).has_value(), c.ok);
  }
  EXPECT_FALSE(library_names_check(std::nullopt));
  EXPECT_TRUE(absolute_path_check("/" + std::string(4095, 'a')));
  EXPECT_FALSE(absolute_path_check("/" + std::string(4096, 'a')));
  EXPECT_FALSE(absolute_path_check(""));
  EXPECT_FALSE(absolute_path_check("a/b"));
  EXPECT_TRUE(path_is_root("/"));
  EXPECT_TRUE(path_is_root("/tmp/.."));
  EXPECT_FALSE(path_is_root("/tmp"));
  EXPECT_TRUE(backup_name_acceptable("manual-20261028T120000Z-2.sqlite"));
  EXPECT_FALSE(backup_name_acceptable("../manual-20261028T120000Z.sqlite"));
  EXPECT_FALSE(backup_name_acceptable("daily-2026-02-30.sqlite"));
}

}  // namespace
}  // namespace tarno::app::library

namespace tarno::app::library {
namespace {

// "take_over" takes only a lock whose heartbeat is 900 s old or older.
TEST(LifecycleCommands, TakeOverNeverStealsAFreshLock) {
  Fixture f;
  fs::path root = f.dir.path() / "Shared";
  {
    auto made = ::tarno::opening::library_create_at(root, {"test", ::tarno::store::LibraryOpenOptions::Mode::normal},
                                                    ::tarno::store::LibraryNames{"Unknown", "Untitled"}, true);
    ASSERT_TRUE(made);
  }
  auto write_lock = [&](std::int64_t age) {
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ::tarno::store::LockInfo info{"far-away-mac",
                                  std::string(32, 'b'),
                                  42,
                                  "1.0",
                                  "2026-01-01T00:00:00.000Z",
                                  "2026-01-01T00:00:00.000Z",
                                  static_cast<std::uint64_t>(now - age)};
    write_file(root / ".tarnobooks" / "library.lock", ::tarno::store::lock_info_to_json(info));
  };
  const Json open = {{"path", root.string()}, {"mode", "take_over"}, {"setup", "none"}};
  write_lock(10);
  auto fresh = f.call("main", "library_open", open);
  ASSERT_TRUE(fresh.ok) << fresh.value;
  EXPECT_EQ(fresh.value["phase"], "locked");
  EXPECT_EQ(fresh.value["lockHolder"], (Json{{"computer", "far-away-mac"}, {"sameComputer", false}}));
  EXPECT_EQ(f.call("main", "library_lock_holder").value, (Json{{"computer", "far-away-mac"}, {"sameComputer", false}}));
  write_lock(900);
  auto stale = f.call("main", "library_open", open);
  EXPECT_EQ(stale.value["phase"], "open");
  EXPECT_EQ(f.call("main", "library_lock_holder").value, Json(nullptr));
  f.settle();
}

}  // namespace
}  // namespace tarno::app::library
