#include "edit/file_remove.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

using testing::LibraryFixture;

TEST(BookFileRemove, CapturesEverythingUndoNeeds) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto book = fx.add_book("Removed From");
  const auto original = fx.add_file(book, "B/b.epub");
  const auto other = fx.add_file(book, "B/b.pdf", "pdf");
  const auto converted_a = fx.add_file(book, "B/b.mobi", "mobi");
  const auto converted_b = fx.add_file(book, "B/b.azw3", "azw3");
  fx.exec(fmt::format("UPDATE files SET derived_from = {} WHERE id IN ({}, {})", original, converted_a, converted_b));
  fx.exec(
      fmt::format("INSERT INTO file_positions(file_id, locator, fraction, updated_at) VALUES ({}, 'loc', 0.25, "
                  "'2024-01-01T00:00:00.000Z')",
                  original));
  fx.exec(fmt::format("INSERT INTO bookmarks(file_id, locator, created_at) VALUES ({0}, 'm1', 'T'), ({0}, 'm2', 'T')",
                      original));
  const auto revision = fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", book));
  const auto modified = fx.text(fmt::format("SELECT modified_at FROM books WHERE id = {}", book));
  UndoHistory history;

  const std::string trash_name = trash_name_new(original);
  auto r = book_file_remove(fx.library(), history, FileRemoval{original, book, "B/b.epub", trash_name});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->changed.size(), 1u);
  EXPECT_EQ(r->changed[0], (ChangedBook{book, revision + 1, BookChangeKind::changed}));
  EXPECT_EQ(fx.text(fmt::format("SELECT modified_at FROM books WHERE id = {}", book)), modified);
  EXPECT_TRUE(fx.library().archive_needs_writing);
  EXPECT_EQ(fx.scalar(fmt::format("SELECT count(*) FROM files WHERE id = {}", original)), 0);
  EXPECT_EQ(fx.scalar(fmt::format("SELECT count(*) FROM files WHERE book_id = {}", book)), 3) << other;
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM files WHERE derived_from IS NOT NULL"), 0);
  EXPECT_EQ(fx.scalar("SELECT count(*) FROM bookmarks"), 0);

  ASSERT_EQ(history.undo.size(), 1u);
  const UndoEntry& entry = history.undo.back();
  EXPECT_EQ(entry.action, UndoAction::remove_format);
  EXPECT_TRUE(entry.books.empty());
  ASSERT_EQ(entry.steps.size(), 1u);
  const auto& step = std::get<undo_step::FileRemoved>(entry.steps[0]);
  EXPECT_EQ(step.file_id, original);
  EXPECT_EQ(step.trash_name, trash_name);
  EXPECT_EQ(step.record["title"], "Removed From");
  EXPECT_EQ(step.record["path"], "B/b.epub");
  EXPECT_EQ(step.record["derived"], (nlohmann::json{converted_a, converted_b}));
  struct Case {
    const char* table;
    std::size_t rows;
  };
  const std::vector<Case> cases = {{"files", 1}, {"file_positions", 1}, {"bookmarks", 2}, {"chapter_digests", 0}};
  ASSERT_EQ(step.record["tables"].size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].table);
    const auto& table = step.record["tables"][i];
    EXPECT_EQ(table["table"], cases[i].table);
    EXPECT_EQ(table["rows"].size(), cases[i].rows);
    for (const auto& row : table["rows"]) EXPECT_EQ(row.size(), table["columns"].size());
  }
  const auto& files = step.record["tables"][0];
  EXPECT_EQ(files["columns"][0], "id");
  EXPECT_EQ(files["rows"][0][0], original);
}

TEST(BookFileRemove, TrashNamesAndRefusals) {
  const std::string name = trash_name_new(42);
  ASSERT_EQ(name.size(), 3u + 16u);
  EXPECT_EQ(name.substr(0, 3), "42-");
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_NE(trash_name_new(42), name);

  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto book = fx.add_book("B");
  const auto file = fx.add_file(book, "B/b.epub");
  auto title = book_title_get(fx.db(), 999);
  ASSERT_TRUE(title.has_value());
  EXPECT_FALSE(title->has_value());
  UndoHistory history;
  library_set_read_only(fx.library(), "test");
  auto refused = book_file_remove(fx.library(), history, FileRemoval{file, book, "B/b.epub", std::nullopt});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "library.read_only");
  EXPECT_TRUE(history.undo.empty());
}

}  // namespace
}  // namespace tarno::edit
