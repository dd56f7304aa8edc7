#include "opening/store_open.h"

#include <gtest/gtest.h>

#include "backup/backups.h"
#include "store/fsutil.h"
#include "store/library_settings.h"
#include "store/lock.h"
#include "schema/migration.h"
#include "opening/rename_journal.h"
#include "backup/snapshot.h"
#include "store/sql_functions.h"
#include "store/test_folder.h"

namespace tarno::opening {
using namespace ::tarno::store;
using namespace ::tarno::schema;
using namespace ::tarno::backup;
}  // namespace tarno::opening

namespace tarno::opening {
namespace {

using testing::read_text;
using testing::TestFolder;
using testing::write_text;
using Mode = LibraryOpenOptions::Mode;

LibraryOpenOptions opts(Mode mode = Mode::normal, std::string version = "2.4.0") {
  return LibraryOpenOptions{std::move(version), mode};
}

std::string meta(Library& lib, const char* key) {
  auto st = lib.writer().prepare("SELECT value FROM meta WHERE key = ?1");
  st->bind(1, key);
  return st->step().value() ? st->column_text(0) : "<none>";
}

TEST(StoreOpen, CreatesThenReopensKeepingIdentity) {
  TestFolder dir;
  const auto root = dir / "Books";
  std::string uid, created;
  {
    auto lib = library_create_at(root, opts(Mode::normal, "2.3.0"), LibraryNames{"Unknown", "Untitled"}, false);
    ASSERT_TRUE(lib) << lib.error().display();
    Library& l = **lib;
    EXPECT_TRUE(l.writable());
    EXPECT_EQ(pragma_int(l.writer(), "user_version").value(), 26);
    EXPECT_EQ(pragma_int(l.writer(), "application_id").value(), 0x5441424B);
    EXPECT_EQ(pragma_int(l.writer(), "foreign_keys").value(), 1);
    EXPECT_EQ(pragma_int(l.writer(), "recursive_triggers").value(), 1);
    EXPECT_EQ(pragma_int(l.writer(), "synchronous").value(), 2);
    EXPECT_EQ(pragma_int(l.writer(), "trusted_schema").value(), 0);
    uid = meta(l, "library_uid");
    created = meta(l, "created_at");
    EXPECT_EQ(uid.size(), 32u);
    EXPECT_EQ(meta(l, "created_by_app"), "2.3.0");
    EXPECT_EQ(library_setting_read(l.writer(), "keep_in_order").value(), "1");
    ASSERT_TRUE(l.fallback_names);
    EXPECT_EQ(l.fallback_names->untitled, "Untitled");
    EXPECT_NE(read_text(root / ".tarnobooks" / "library.lock"), "");
    // The same computer's second open is refused while this one holds the flock.
  }
  EXPECT_EQ(read_text(root / ".tarnobooks" / "library.lock"), "");
  auto again = library_store_open(root, opts(Mode::normal, "2.4.0"), LibraryNames{"Other", "Other"});
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(meta(**again, "library_uid"), uid);
  EXPECT_EQ(meta(**again, "created_at"), created);
  EXPECT_EQ(meta(**again, "last_app_version"), "2.4.0");
  EXPECT_EQ(library_setting_read((*again)->writer(), "unknown_author_name").value(), "Unknown");
  EXPECT_TRUE(backups_list(root / ".tarnobooks" / "backups").empty());  // no migration, no backup
}

TEST(StoreOpen, RefusesWhatIsNotALibrary) {
  struct Case {
    const char* name;
    const char* setup_sql;  // run on a fresh library.sqlite; nullptr: no database file
    Mode mode;
    const char* code;
  };
  const Case cases[] = {
      {"no database, read-only", nullptr, Mode::read_only, "library.not_a_library"},
      {"empty database, read-only", "", Mode::read_only, "library.not_a_library"},
      {"another application", "PRAGMA application_id = 7; CREATE TABLE x(y)", Mode::normal, "library.foreign"},
      {"version without id", "PRAGMA user_version = 3", Mode::normal, "library.foreign"},
      {"tables without id", "CREATE TABLE x(y)", Mode::normal, "library.foreign"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    std::filesystem::create_directories(dir / ".tarnobooks");
    if (c.setup_sql) {
      auto db = sql::Database::open((dir / ".tarnobooks" / "library.sqlite").string());
      ASSERT_TRUE(db && db->exec(c.setup_sql));
    }
    auto lib = library_store_open(dir.path(), opts(c.mode), std::nullopt);
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().code(), c.code);
    if (c.mode == Mode::read_only) {
      EXPECT_FALSE(std::filesystem::exists(dir / ".tarnobooks" / "library.lock"));
    }
  }
  TestFolder dir;
  write_text(dir / "file", "x");
  EXPECT_EQ(library_create_at(dir / "file", opts(), std::nullopt, false).error().display(),
            "library.invalid: not a folder");
  write_text(dir / "full" / "a.txt", "x");
  EXPECT_EQ(library_create_at(dir / "full", opts(), std::nullopt, false).error().code(), "library.not_empty");
  EXPECT_EQ(library_create_at(dir / "new", opts(Mode::read_only), std::nullopt, false).error().code(),
            "library.read_only");
}

TEST(StoreOpen, NewerSchemaOpensReadOnlyAndTidiesAsAWritableOpen) {
  TestFolder dir;
  const auto hidden = dir / ".tarnobooks";
  {
    auto lib = library_create_at(dir.path(), opts(), std::nullopt, false);
    ASSERT_TRUE(lib);
    ASSERT_TRUE((*lib)->writer().exec("PRAGMA user_version = 27"));
  }
  write_text(hidden / ".tarnobooks-tmp-1-0-00000000.partial", "x");
  write_text(hidden / "backups" / ".tarnobooks-tmp-1-1-00000000.partial", "x");
  write_text(hidden / "covers" / "ab" / ".tarnobooks-tmp-1-2-00000000.partial", "x");
  write_text(hidden / "covers" / "ab" / ".tarnobooks-tmp-aside-1.partial", "kept");
  write_text(hidden / "thumbs" / ".tarnobooks-tmp-1-3-00000000.partial", "kept");
  write_text(hidden / "trash" / "old.epub", "x");
  auto lib = library_store_open(dir.path(), opts(), std::nullopt);
  ASSERT_TRUE(lib) << lib.error().display();
  EXPECT_EQ((*lib)->read_only, ReadOnlyState::newer_schema);
  EXPECT_EQ((*lib)->schema_version, 27);
  EXPECT_FALSE((*lib)->lock);
  EXPECT_EQ(read_text(hidden / "library.lock"), "");
  EXPECT_FALSE(std::filesystem::exists(hidden / ".tarnobooks-tmp-1-0-00000000.partial"));
  EXPECT_FALSE(std::filesystem::exists(hidden / "backups" / ".tarnobooks-tmp-1-1-00000000.partial"));
  EXPECT_FALSE(std::filesystem::exists(hidden / "covers" / "ab" / ".tarnobooks-tmp-1-2-00000000.partial"));
  EXPECT_TRUE(std::filesystem::exists(hidden / "covers" / "ab" / ".tarnobooks-tmp-aside-1.partial"));
  EXPECT_TRUE(std::filesystem::exists(hidden / "thumbs" / ".tarnobooks-tmp-1-3-00000000.partial"));
  EXPECT_FALSE(std::filesystem::exists(hidden / "trash"));
  EXPECT_FALSE((*lib)->writer().exec("CREATE TABLE x(y)"));  // query-only
}

TEST(StoreOpen, OlderSchemaIsBackedUpThenMigrated) {
  TestFolder dir;
  std::filesystem::create_directories(dir / ".tarnobooks");
  {
    auto db = sql::Database::open((dir / ".tarnobooks" / "library.sqlite").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(sql_functions_register(*db));
    ASSERT_TRUE(db->exec("PRAGMA foreign_keys = ON"));
    ASSERT_TRUE(run_migration_steps(*db, 0, 24));
    ASSERT_TRUE(db->exec("PRAGMA user_version = 24"));
  }
  auto lib = library_store_open(dir.path(), opts(), std::nullopt);
  ASSERT_TRUE(lib) << lib.error().display();
  EXPECT_EQ(pragma_int((*lib)->writer(), "user_version").value(), 26);
  EXPECT_TRUE((*lib)->archive_needs_writing);
  auto backups = backups_list(dir / ".tarnobooks" / "backups");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].kind, BackupKind::pre_migration);
  EXPECT_TRUE(backups[0].name.starts_with("pre-migration-v24-v26-"));
  EXPECT_EQ(backups[0].schema_version, 24);
}

// A journal move whose rename happened but whose commit did not: the next
// open finds the file at its target with the recorded size and hash.
TEST(StoreOpen, RecoveryFinishesAMoveCutShortByACrash) {
  // Keys folded as on a case-insensitive volume (the letter-case tests
  // cover both kinds).
  volume_folds_case_for_tests(true);
  struct Restore {
    ~Restore() { volume_folds_case_for_tests(std::nullopt); }
  } restore;
  TestFolder dir;
  const std::string content = "epub bytes";
  {
    auto lib = library_create_at(dir.path(), opts(), std::nullopt, false);
    ASSERT_TRUE(lib);
    sql::Database& db = (*lib)->writer();
    write_text(dir / "Old" / "book.epub", content);
    auto digest = sha256_file(dir / "Old" / "book.epub").value();
    ASSERT_TRUE(
        db.exec("INSERT INTO books(uid, title, added_at, modified_at) VALUES "
                "('u1', 'Book', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
    auto st = db.prepare(
        "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
        "VALUES ('f1', 1, 'epub', 'Old/book.epub', 'old/book.epub', 'old/book', ?1, 0, ?2, 'x')");
    st->bind(1, static_cast<std::int64_t>(content.size())).bind(2, digest.sha256);
    ASSERT_TRUE(st->run());
    ASSERT_TRUE(db.exec("INSERT INTO rename_jobs(file_id, to_path, created_at) VALUES (1, 'New/Book.epub', 'x')"));
    // The crash: the file is moved, the row is not.
    std::filesystem::create_directories(dir / "New");
    std::filesystem::rename(dir / "Old" / "book.epub", dir / "New" / "Book.epub");
  }
  auto lib = library_store_open(dir.path(), opts(), std::nullopt);
  ASSERT_TRUE(lib) << lib.error().display();
  auto rows = file_rows_select((*lib)->writer(), "ORDER BY id").value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, "New/Book.epub");
  EXPECT_EQ(rows[0].path_key, "new/book.epub");
  EXPECT_FALSE(rows[0].missing);
  EXPECT_EQ(rename_jobs_count((*lib)->writer()).value(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "Old"));  // emptied folders go
}

}  // namespace
}  // namespace tarno::opening
