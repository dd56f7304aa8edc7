#include "app/library/library_open.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "upkeep/archive_save.h"
#include "edit/trash_clean.h"
#include "app/library/inbox_seen.h"
#include "app/library/known_library.h"
#include "store/library_settings.h"
#include "store/lock.h"
#include "app/library/test_support.h"
#include "settings/settings_store.h"

namespace tarno::app::library {
namespace {

using testing::Fixture;
using testing::write_file;
using Json = nlohmann::json;
namespace store = ::tarno::store;
namespace opening = ::tarno::opening;
namespace upkeep = ::tarno::upkeep;
using Kind = OpenPlan::Kind;
namespace fs = std::filesystem;

const store::LibraryNames kNames{"Unknown", "Untitled"};

TEST(OpenPlan, DecisionTable) {
  struct Case {
    std::string name;
    bool has_db, absent, empty;
    OpenRequest request;
    bool names;
    OpenPlan expected;
  };
  std::vector<Case> cases = {
      {"database always opens", true, false, false, OpenRequest::make_here, false, {Kind::Open}},
      {"open_only absent", false, true, true, OpenRequest::open_only, false, {Kind::Missing}},
      {"open_only empty", false, false, true, OpenRequest::open_only, false, {Kind::NeedsSetup, true}},
      {"open_only full", false, false, false, OpenRequest::open_only, false, {Kind::NeedsSetup, false}},
      {"open_or_setup absent", false, true, true, OpenRequest::open_or_setup, false, {Kind::NeedsSetup, true}},
      {"open_or_create empty", false, false, true, OpenRequest::open_or_create, true, {Kind::Create}},
      {"open_or_create without names", false, true, true, OpenRequest::open_or_create, false, {Kind::NeedsSetup, true}},
      {"open_or_create full", false, false, false, OpenRequest::open_or_create, true, {Kind::NeedsSetup, false}},
      {"make_here in order", false, false, false, OpenRequest::make_here_in_order, true, {Kind::MakeLibrary, true}},
      {"make_here without names", false, false, false, OpenRequest::make_here, false, {Kind::NeedsSetup, false}},
      {"make_here absent", false, true, true, OpenRequest::make_here, true, {Kind::Missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open_plan_choose(c.has_db, c.absent, c.empty, c.request, c.names), c.expected);
  }
  EXPECT_EQ(open_plan_text({Kind::NeedsSetup, true}), "NeedsSetup { can_create: true }");
  EXPECT_EQ(open_plan_text({Kind::MakeLibrary, false}), "MakeLibrary { keep_in_order: false }");
}

TEST(LibraryOpen, OutcomesAsStatus) {
  struct Case {
    std::string name;
    std::string folder;
    OpenRequest request;
    AccessMode access;
    bool names;
    Json expected;  // members of the "library-status" payload that must match
  };
  std::vector<Case> cases = {
      {"missing", "nope", OpenRequest::open_only, AccessMode::normal, false, {{"phase", "missing"}}},
      {"setup offered",
       "nope",
       OpenRequest::open_or_setup,
       AccessMode::normal,
       false,
       {{"phase", "needs_setup"}, {"canCreate", true}}},
      {"created",
       "new",
       OpenRequest::open_or_create,
       AccessMode::normal,
       true,
       {{"phase", "open"}, {"hasFallbackNames", true}, {"bookCount", 0}}},
      {"make without names",
       "books",
       OpenRequest::make_here,
       AccessMode::normal,
       false,
       {{"phase", "needs_setup"}, {"canCreate", false}}},
      {"made from books",
       "books",
       OpenRequest::make_here,
       AccessMode::normal,
       true,
       {{"phase", "open"}, {"bookCount", 1}}},
      {"read only",
       "existing",
       OpenRequest::open_only,
       AccessMode::read_only,
       false,
       {{"phase", "open"}, {"readOnly", "requested"}}},
      {"newer version",
       "newer",
       OpenRequest::open_only,
       AccessMode::normal,
       false,
       {{"phase", "open"}, {"readOnly", "newer_version"}, {"schemaVersion", 999}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    write_file(f.dir.path() / "books" / "a.epub", "x");
    {
      auto made = opening::library_create_at(f.dir.path() / "existing", {"test"}, kNames, false);
      ASSERT_TRUE(made);
    }
    {
      auto made = opening::library_create_at(f.dir.path() / "newer", {"test"}, kNames, false);
      ASSERT_TRUE(made);
      ASSERT_TRUE((*made)->writer().exec("PRAGMA user_version = 999"));
    }
    library_open_at(f.app, f.dir.path() / c.folder, c.access, c.request,
                    c.names ? std::optional<store::LibraryNames>(kNames) : std::nullopt);
    auto statuses = f.events("library-status");
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses.front()["phase"], "opening");
    const Json& last = statuses.back();
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(last[key], value) << key << " in " << last.dump();
    EXPECT_EQ(last["path"], (f.dir.path() / c.folder).string());
    auto invalidated = f.events("library-invalidated");
    ASSERT_EQ(invalidated.size(), 1u);
    EXPECT_EQ(invalidated[0], (Json{{"generation", 1}}));
  }
}

// A folder whose database is gone but whose archive is still there gets its
// books back with their archived metadata, and a fresh archive is written.
TEST(LibraryOpen, MakingALibraryReadsTheFoldersArchive) {
  Fixture f;
  const fs::path books = f.dir.path() / "books";
  write_file(books / "a.epub", "x");
  library_open_at(f.app, books, AccessMode::normal, OpenRequest::make_here, kNames);
  f.settle();
  ASSERT_TRUE(f.libs().current());
  const fs::path archive = books / ".tarnobooks" / "metadata.json.gz";
  EXPECT_TRUE(fs::exists(archive));
  ASSERT_TRUE(f.libs().current()->writer().exec("UPDATE books SET title = 'Kept Title'"));
  ASSERT_TRUE(upkeep::metadata_archive_save(*f.libs().current()));

  library_open_at(f.app, f.dir.path() / "Other", AccessMode::normal, OpenRequest::open_or_create, kNames);
  f.settle();
  for (const char* name : {"library.sqlite", "library.sqlite-wal", "library.sqlite-shm"}) {
    fs::remove(books / ".tarnobooks" / name);
  }
  library_open_at(f.app, books, AccessMode::normal, OpenRequest::make_here, kNames);
  f.settle();
  ASSERT_TRUE(f.libs().current());
  EXPECT_EQ(f.libs().current()->root, books);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM books WHERE title = 'Kept Title'"), 1);
  EXPECT_TRUE(fs::exists(archive));
}

TEST(LibraryOpen, LockedKeepsPreviousLibraryInstalled) {
  Fixture f;
  f.open_library("First");
  auto* first = f.libs().current().get();
  auto held = opening::library_create_at(f.dir.path() / "Held", {"test"}, kNames, false);
  ASSERT_TRUE(held);
  library_open_at(f.app, f.dir.path() / "Held", AccessMode::normal, OpenRequest::open_only, std::nullopt);
  auto last = f.events("library-status").back();
  EXPECT_EQ(last["phase"], "locked");
  EXPECT_EQ(last["lockHolder"]["computer"], store::computer_name());
  EXPECT_EQ(last["lockHolder"]["sameComputer"], true);
  EXPECT_EQ(f.libs().current().get(), first);
}

TEST(LibraryOpen, SettingsRecordKnownLibrariesAndClearPrevious) {
  Fixture f;
  fs::path data = f.dir.path() / "data";
  {
    settings::AppSettings s;
    for (int i = 0; i < 12; ++i) s.known_libraries.push_back(f.dir.path() / fmt::format("old{}", i));
    s.previous_library = f.dir.path() / "Lib";
    std::lock_guard lock(settings::settings_lock());
    ASSERT_TRUE(settings::settings_save(data, s));
  }
  library_open_at(f.app, f.dir.path() / "Lib", AccessMode::normal, OpenRequest::open_or_create, kNames);
  auto s = settings::settings_load(data);
  EXPECT_EQ(s.library_path, f.dir.path() / "Lib");
  EXPECT_FALSE(s.previous_library);
  ASSERT_EQ(s.known_libraries.size(), 12u);
  EXPECT_EQ(s.known_libraries.front(), f.dir.path() / "old1");
  EXPECT_EQ(s.known_libraries.back(), f.dir.path() / "Lib");
}

// Settings and inbox memory that earlier versions kept for all libraries
// together go to the library that owns them once it is opened; another library
// gets empty entries of its own so the owner's folders never apply to it.
TEST(LibraryOpen, LegacyInboxAndNotesSettingsGoToTheirOwner) {
  Fixture f;
  fs::path data = f.dir.path() / "data";
  fs::path owner = f.dir.path() / "Owner";
  fs::path other = f.dir.path() / "Other";
  std::string owner_uid, other_uid;
  for (auto [folder, uid] : {std::pair{owner, &owner_uid}, std::pair{other, &other_uid}}) {
    auto made = opening::library_create_at(folder, {"test"}, kNames, false);
    ASSERT_TRUE(made);
    *uid = store::read_library_uid((*made)->writer()).value();
  }
  {
    settings::AppSettings s;
    s.library_path = owner;
    s.inbox_folders = {"/global-inbox"};
    s.notes_sync.enabled = true;
    std::lock_guard lock(settings::settings_lock());
    ASSERT_TRUE(settings::settings_save(data, s));
  }
  SeenStore seen;
  seen.seen.insert({std::string(64, 'a'), 7});
  ASSERT_TRUE(inbox_seen_save(seen, data));

  library_open_at(f.app, other, AccessMode::normal, OpenRequest::open_only, std::nullopt);
  f.settle();
  ASSERT_EQ(f.events("library-status").back()["phase"], "open");
  auto s = settings::settings_load(data);
  EXPECT_EQ(s.legacy_owner_path, owner);
  EXPECT_EQ(s.inbox_folders, std::vector<fs::path>{"/global-inbox"});
  EXPECT_EQ(s.inbox_by_library, (std::map<std::string, std::vector<fs::path>>{{other_uid, {}}}));
  EXPECT_EQ(s.notes_sync_by_library.size(), 1u);
  EXPECT_TRUE(s.notes_sync_by_library.at(other_uid).at_defaults());
  EXPECT_EQ(settings::settings_inbox_folders_for(s, other_uid), std::vector<fs::path>{});
  SeenStore after_other = inbox_seen_read(data);
  EXPECT_EQ(after_other.seen, seen.seen);
  EXPECT_EQ(after_other.by_library, (std::map<std::string, std::set<SeenEntry>>{{other_uid, {}}}));

  library_open_at(f.app, owner, AccessMode::normal, OpenRequest::open_only, std::nullopt);
  f.settle();
  s = settings::settings_load(data);
  EXPECT_FALSE(s.legacy_owner_path);
  EXPECT_TRUE(s.inbox_folders.empty());
  EXPECT_EQ(s.inbox_by_library, (std::map<std::string, std::vector<fs::path>>{{owner_uid, {"/global-inbox"}}}));
  EXPECT_TRUE(s.notes_sync.at_defaults());
  ASSERT_EQ(s.notes_sync_by_library.size(), 1u);
  EXPECT_TRUE(s.notes_sync_by_library.at(owner_uid).enabled);
  SeenStore after_owner = inbox_seen_read(data);
  EXPECT_TRUE(after_owner.seen.empty());
  EXPECT_EQ(after_owner.by_library, (std::map<std::string, std::set<SeenEntry>>{{owner_uid, seen.seen}}));
}

TEST(KnownLibrary, WhoOwnsTheLegacyValues) {
  testing::TempDir dir;
  const fs::path fallback = dir.path() / "Default";
  struct Case {
    const char* name;
    std::optional<fs::path> legacy_owner, library_path;
    bool default_has_library;
    fs::path opened;
    bool owner;
  };
  const Case cases[] = {
      {"legacy owner named", fs::path("/a"), fs::path("/b"), false, "/a", true},
      {"legacy owner is another", fs::path("/a"), fs::path("/b"), false, "/b", false},
      {"the library open before", std::nullopt, fs::path("/b"), false, "/b", true},
      {"first open of the default folder", std::nullopt, std::nullopt, true, fallback, true},
      {"first open elsewhere, default folder holds a library", std::nullopt, std::nullopt, true, "/c", false},
      {"first open elsewhere, default folder holds none", std::nullopt, std::nullopt, false, "/c", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fallback);
    if (c.default_has_library) {
      ASSERT_TRUE(opening::library_create_at(fallback, {"test"}, kNames, false));
    }
    settings::AppSettings s;
    s.legacy_owner_path = c.legacy_owner;
    s.library_path = c.library_path;
    s.inbox_folders = {"/in"};
    EXPECT_EQ(known_library_record(s, c.opened, fallback, "u1", false), c.owner);
    EXPECT_EQ(s.inbox_by_library.at("u1"), c.owner ? std::vector<fs::path>{"/in"} : std::vector<fs::path>{});
    settings::AppSettings untouched;
    untouched.legacy_owner_path = c.legacy_owner;
    untouched.library_path = c.library_path;
    settings::AppSettings copy = untouched;
    EXPECT_EQ(known_library_record(copy, c.opened, fallback, "", true), c.owner);
    EXPECT_EQ(copy, untouched) << "an unknown uid changes nothing";
  }
  // Nothing legacy and no legacy inbox memory: a non-owner changes nothing.
  settings::AppSettings plain;
  plain.library_path = fs::path("/b");
  settings::AppSettings before = plain;
  EXPECT_FALSE(known_library_record(plain, "/x", fallback, "u1", false));
  EXPECT_EQ(plain, before);
  EXPECT_FALSE(known_library_record(plain, "/x", fallback, "u1", true));
  EXPECT_EQ(plain.legacy_owner_path, fs::path("/b"));
}

TEST(KnownLibrary, InboxMemoryOfTheOwnerKeepsAtMostTheLimit) {
  SeenStore store;
  for (std::size_t i = 0; i <= kSeenListLimit; ++i) store.seen.insert({fmt::format("{:064x}", i), 1});
  EXPECT_FALSE(inbox_seen_assign(store, "", true));
  EXPECT_TRUE(inbox_seen_assign(store, "u1", true));
  EXPECT_TRUE(store.seen.empty());
  ASSERT_EQ(store.by_library.at("u1").size(), kSeenListLimit);
  EXPECT_EQ(store.by_library.at("u1").begin()->sha256, fmt::format("{:064x}", 1));  // the smallest gave way
  EXPECT_FALSE(inbox_seen_assign(store, "u1", true)) << "nothing left to move";
  EXPECT_FALSE(inbox_seen_assign(store, "u2", false)) << "no legacy list: a non-owner needs no entry";
}

TEST(LibraryOpen, NothingWhileShuttingDown) {
  Fixture f;
  f.app.states().get<ExclusiveJobGate>().gate->closing = true;
  library_open_at(f.app, f.dir.path() / "Lib", AccessMode::normal, OpenRequest::open_or_create, kNames);
  EXPECT_TRUE(f.shell.emitted.empty());
  EXPECT_EQ(f.libs().generation.load(), 0u);
}

TEST(LibraryOpen, WaitingPathsAreImportedAfterOpen) {
  Fixture f;
  write_file(f.dir.path() / "a.epub", "x");
  f.imports().with_waiting([&](WaitingList& w) { w.paths.push_back((f.dir.path() / "a.epub").string()); });
  library_open_at(f.app, f.dir.path() / "Lib", AccessMode::normal, OpenRequest::open_or_create, kNames);
  f.settle();
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM import_items WHERE state = 'pending'"), 1);
  EXPECT_TRUE(f.imports().with_waiting([](const WaitingList& w) { return w.paths.empty(); }));
}

TEST(PathIdentity, DistinctFoldersAreNeverTheSame) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "Books");
  fs::create_directories(dir.path() / "books");
  fs::create_symlink(dir.path() / "Books", dir.path() / "link");
  struct Case {
    std::string name;
    fs::path a, b;
    bool same;
  };
  std::vector<Case> cases = {
      {"equal", dir.path() / "Books", dir.path() / "Books/", true},
      {"dot segments", dir.path() / "x/../Books", dir.path() / "Books", true},
      {"two folders differing in case", dir.path() / "Books", dir.path() / "books", false},
      {"two missing folders differing in case", dir.path() / "Gone", dir.path() / "gone", false},
      {"link to the same folder", dir.path() / "link", dir.path() / "Books", true},
      {"existing and missing", dir.path() / "Books", dir.path() / "BOOKS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_same_path(c.a, c.b), c.same);
  }
}

TEST(LibraryErrorDebug, VariantsWithTheirPayloads) {
  using E = store::LibraryError;
  struct Case {
    E error;
    std::string text;
  };
  std::vector<Case> cases = {
      {E::not_found(), "NotFound"},
      {E::locked({"desk", 7, true, false}),
       R"(Locked(LockHolder { computer: "desk", pid: 7, same_computer: true, os_held: false }))"},
      {E::newer_version(30, 26), "NewerVersion { found: 30, supported: 26 }"},
      {E::corrupt("page \"3\"\n"), R"(Corrupt("page \"3\"\n"))"},
      {E::io("gone"), R"(Io("gone"))"},
      {E::cover_problem(store::CoverProblem::too_many_pixels), "Cover(TooManyPixels)"},
      {E::convert_problem({store::ConvertProblem::Kind::other, "azw3.too_large"}),
       R"(Convert(Failed("azw3.too_large")))"},
      {E::convert_problem({store::ConvertProblem::Kind::protected_, ""}), "Convert(Protected)"},
      {E::export_failure(store::ExportProblem::library_changed), "Export(LibraryChanged)"},
      {E::internal(""), R"(Internal(""))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(library_error_debug(c.error), c.text);
  }
}

int hook_calls = 0;

TEST(LibrarySwitch, ClosingWithNothingOpenOnlyEmptiesTheRecordAndRunsTheHook) {
  Fixture f;
  hook_calls = 0;
  library_switch_hook_set([](ipc::App&) { ++hook_calls; });
  auto record = std::make_shared<store::SharedLibraryLock>(nullptr);
  library_weak_set(f.libs(), record);
  {
    auto held = f.libs().writer();
    library_close_current(f.app, held);
  }
  library_switch_hook_set(nullptr);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_FALSE(f.libs().lock_record());
  EXPECT_FALSE(f.libs().current());
}

// The closed library leaves no undo files in its trash and an empty log.
TEST(LibrarySwitch, ClosingAWritableLibrarySettlesIt) {
  Fixture f;
  const fs::path root = f.open_library("First");
  ASSERT_TRUE(f.libs().current()->writer().exec("UPDATE books SET title = title"));
  ASSERT_TRUE(f.libs().current()->writer().exec("CREATE TABLE scratch(x); INSERT INTO scratch VALUES (1)"));
  write_file(edit::trash_folder(root) / "old-undo.epub", "x");
  {
    auto held = f.libs().writer();
    library_close_current(f.app, held);
  }
  EXPECT_FALSE(f.libs().current());
  EXPECT_FALSE(fs::exists(edit::trash_folder(root) / "old-undo.epub"));
  const fs::path wal = root / ".tarnobooks" / "library.sqlite-wal";
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
}

TEST(LibrarySwitch, ClosingAReadOnlyLibraryTouchesNothing) {
  Fixture f;
  const fs::path root = f.open_library("First");
  {
    auto held = f.libs().writer();
    library_close_current(f.app, held);
  }
  write_file(edit::trash_folder(root) / "old-undo.epub", "x");
  library_open_at(f.app, root, AccessMode::read_only, OpenRequest::open_only, std::nullopt);
  f.settle();
  ASSERT_TRUE(f.libs().current());
  ASSERT_FALSE(f.libs().current()->writable());
  {
    auto held = f.libs().writer();
    library_close_current(f.app, held);
  }
  EXPECT_TRUE(fs::exists(edit::trash_folder(root) / "old-undo.epub"));
}

// The language the window chose last holds for every library opened later.
TEST(LibrarySwitch, TheChosenSortLanguageFollowsIntoTheNextLibrary) {
  Fixture f;
  f.libs().set_language("de");
  library_open_at(f.app, f.dir.path() / "Lib", AccessMode::normal, OpenRequest::open_or_create, kNames);
  f.settle();
  ASSERT_TRUE(f.libs().current());
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM settings WHERE key = 'sort_language' AND value = 'de'"), 1);
}

}  // namespace
}  // namespace tarno::app::library
