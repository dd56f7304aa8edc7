// The library window's annotation changes go through the reading store:
// only the book's revision moves (never its modified time), the position
// stays, and the note is stored as the store cleans it.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/books/commands.h"
#include "app/library/library_status.h"
#include "app/library/test_support.h"

namespace tarno::app::books {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kAnnotatedAt = "2024-01-01T00:00:00.000Z";

struct NotesFixture : library::testing::Fixture {
  std::int64_t book = 0;
  std::int64_t note = 0;

  NotesFixture() {
    open_library();
    {
      auto held = libs().writer();
      library::library_status_snapshot(libs(), *held);
    }
    sql(fmt::format("INSERT INTO books(uid, title, added_at, modified_at) VALUES ('u1', 'Noted', '{0}', '{0}')",
                    kAnnotatedAt));
    book = sql_int("SELECT max(id) FROM books");
    sql(
        fmt::format("INSERT INTO annotations(book_id, cfi, text_excerpt, created_at, updated_at) "
                    "VALUES ({0}, 'epubcfi(/6/4!/4/2)', 'excerpt', '{1}', '{1}')",
                    book, kAnnotatedAt));
    note = sql_int("SELECT max(id) FROM annotations");
  }
  ipc::Answer main(const std::string& name, Json body) {
    ipc::TestCall call(&app, "main", name, std::move(body));
    for (const auto& row : books_command_rows())
      if (row.name == name) row.entry(std::move(call.inv));
    return call.answer.get();
  }
  std::int64_t revision() { return sql_int(fmt::format("SELECT revision FROM books WHERE id = {}", book)); }
  bool modified_unchanged() {
    return sql_int(fmt::format("SELECT modified_at = '{}' FROM books WHERE id = {}", kAnnotatedAt, book)) == 1;
  }
};

TEST(BookAnnotationChanges, UpdateRaisesOnlyTheRevisionAndKeepsThePosition) {
  NotesFixture f;
  const std::int64_t before = f.revision();
  ipc::Answer changed = f.main("books_annotation_update",
                               {{"id", f.note}, {"patch", {{"color", "sage"}, {"note", "  a\r\nb\u0001c  "}}}});
  ASSERT_TRUE(changed.ok) << changed.value.dump();
  EXPECT_EQ(changed.value["annotation"]["note"], "a\nbc");
  EXPECT_EQ(changed.value["annotation"]["color"], "sage");
  EXPECT_EQ(changed.value["annotation"]["cfi"], "epubcfi(/6/4!/4/2)");
  EXPECT_NE(changed.value["annotation"]["updatedAt"], kAnnotatedAt);
  EXPECT_TRUE(changed.value.contains("command"));
  EXPECT_EQ(f.revision(), before + 1);
  EXPECT_TRUE(f.modified_unchanged());
  EXPECT_EQ(f.sql_int(fmt::format("SELECT cfi = 'epubcfi(/6/4!/4/2)' FROM annotations WHERE id = {}", f.note)), 1);
  // The same patch again changes nothing and records nothing.
  ipc::Answer again =
      f.main("books_annotation_update", {{"id", f.note}, {"patch", {{"color", "sage"}, {"note", "a\nbc"}}}});
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_FALSE(again.value.contains("command"));
  EXPECT_EQ(f.revision(), before + 1);
}

TEST(BookAnnotationChanges, RefusedUpdateLeavesTheRowAsItWas) {
  NotesFixture f;
  f.sql(fmt::format("UPDATE annotations SET text_excerpt = '', note = 'only note' WHERE id = {}", f.note));
  const std::int64_t before = f.revision();
  ipc::Answer refused = f.main("books_annotation_update", {{"id", f.note}, {"patch", {{"note", ""}}}});
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.value.dump().find("empty annotation"), std::string::npos) << refused.value.dump();
  EXPECT_EQ(f.sql_int(fmt::format("SELECT note = 'only note' FROM annotations WHERE id = {}", f.note)), 1);
  EXPECT_EQ(f.revision(), before);
}

TEST(BookAnnotationChanges, DeleteRaisesOnlyTheRevision) {
  NotesFixture f;
  const std::int64_t before = f.revision();
  ipc::Answer deleted = f.main("books_annotation_delete", {{"id", f.note}});
  ASSERT_TRUE(deleted.ok) << deleted.value.dump();
  EXPECT_EQ(deleted.value["count"], 1);
  EXPECT_TRUE(deleted.value.contains("command"));
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM annotations"), 0);
  EXPECT_EQ(f.revision(), before + 1);
  EXPECT_TRUE(f.modified_unchanged());
}

}  // namespace
}  // namespace tarno::app::books
