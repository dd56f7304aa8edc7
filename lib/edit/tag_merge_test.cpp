#include "edit/tag_merge.h"

#include <gtest/gtest.h>

#include "records/book_insert.h"
#include "opening/store_open.h"
#include "store/test_folder.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

using testing::TestFolder;

class TagMergeTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh("lib"); }
  // A new library in its own folder with the four tagged books.
  void fresh(const std::string& folder) {
    lib_.reset();
    auto opened =
        library_create_at(dir_.path() / folder, {"2.4.0", LibraryOpenOptions::Mode::normal}, std::nullopt, false);
    ASSERT_TRUE(opened);
    lib_ = std::move(*opened);
    add("One", {"fantasy", "sf"});          // tags: fantasy=1, sf=2
    add("Two", {"science fiction", "sf"});  // science fiction=3
    add("Three", {"poetry"});               // poetry=4
    ASSERT_TRUE(lib_->writer().exec("INSERT INTO tags(name, name_key) VALUES ('unused', 'unused')"));  // 5
  }
  void add(const std::string& title, std::vector<std::string> tags) {
    BookMeta meta;
    meta.title = title;
    meta.tags = std::move(tags);
    ASSERT_TRUE(book_insert(lib_->writer(), meta, "file", {}, {}));
  }
  std::string tags_of(const std::string& title) {
    auto st = lib_->writer().prepare(
        "SELECT group_concat(t.name, ',') FROM (SELECT t.name FROM book_tags bt JOIN tags t ON t.id = bt.tag_id "
        "JOIN books b ON b.id = bt.book_id WHERE b.title = ?1 ORDER BY t.name) t");
    st->bind(1, title);
    return st->step().value() ? st->column_text(0) : "";
  }
  TestFolder dir_;
  std::unique_ptr<Library> lib_;
};

TEST_F(TagMergeTest, MovesBooksOntoTheTarget) {
  UndoHistory history;
  auto merged = tags_merge_into(*lib_, history, UndoAction::tag_merge, {2, 3, 3, 2}, 3);
  ASSERT_TRUE(merged) << merged.error().display();
  ASSERT_EQ(merged->changed.size(), 2u);
  EXPECT_EQ(merged->changed[0].book_id, 1);
  EXPECT_EQ(merged->changed[1].book_id, 2);
  EXPECT_EQ(tags_of("One"), "fantasy,science fiction");
  EXPECT_EQ(tags_of("Two"), "science fiction");
  EXPECT_EQ(tags_of("Three"), "poetry");
}

// The merge is a metadata edit like any other: one undo entry under the
// caller's action, the archive marked out of date, the new revisions
// returned, the tags recorded as the user's.
TEST_F(TagMergeTest, GoesThroughTheEditTransaction) {
  struct Case {
    const char* name;
    UndoAction origin;
  };
  const Case cases[] = {{"tags_merge", UndoAction::tag_merge},
                        {"rename onto an existing name", UndoAction::tag_rename}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh("case" + std::to_string(n++));
    UndoHistory history;
    lib_->archive_needs_writing = false;
    auto merged = tags_merge_into(*lib_, history, c.origin, {1, 2}, 4);  // fantasy, sf -> poetry
    ASSERT_TRUE(merged) << merged.error().display();
    ASSERT_TRUE(merged->command.has_value());
    ASSERT_EQ(history.undo.size(), 1u);
    EXPECT_EQ(history.undo.back().action, c.origin);
    EXPECT_EQ(history.undo.back().number, *merged->command);
    EXPECT_EQ(history.undo.back().books.size(), 2u);
    EXPECT_TRUE(lib_->archive_needs_writing);
    ASSERT_EQ(merged->changed.size(), 2u);
    for (const ChangedBook& book : merged->changed) {
      auto st = lib_->writer().prepare(
          "SELECT b.revision, p.source FROM books b JOIN provenance p ON p.book_id = b.id AND p.field = 'tags' "
          "WHERE b.id = ?1");
      st->bind(1, book.book_id);
      ASSERT_TRUE(st->step().value_or(false));
      EXPECT_EQ(book.revision, st->column_int(0));
      EXPECT_EQ(st->column_text(1), "user");
    }
    EXPECT_EQ(tags_of("One"), "poetry");
    EXPECT_EQ(tags_of("Two"), "poetry,science fiction");
  }
}

TEST_F(TagMergeTest, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;
    std::int64_t target;
    const char* error;  // display, or nullptr for an empty result
  };
  const std::vector<Case> cases = {
      {"into itself", {4}, 4, nullptr},
      {"unused tag", {5}, 4, nullptr},
      {"10000 ids", std::vector<std::int64_t>(10000, 5), 4, nullptr},
      {"10001 ids", std::vector<std::int64_t>(10001, 5), 4, "library.invalid: too many tags"},
      {"missing target", {1}, 99, "library.invalid: no such tag"},
      {"missing source", {99}, 1, "library.invalid: no such tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UndoHistory history;
    auto r = tags_merge_into(*lib_, history, UndoAction::tag_merge, c.ids, c.target);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_TRUE(r->changed.empty());
      EXPECT_FALSE(r->command.has_value());
      EXPECT_TRUE(history.undo.empty());
    }
  }
  EXPECT_EQ(tags_of("One"), "fantasy,sf");
  library_set_read_only(*lib_, "testing");
  UndoHistory history;
  EXPECT_EQ(tags_merge_into(*lib_, history, UndoAction::tag_merge, {1}, 2).error().code(), "library.read_only");
}

}  // namespace
}  // namespace tarno::edit
