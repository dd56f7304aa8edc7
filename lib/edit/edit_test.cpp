#include "edit/edit.h"

#include <functional>

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "records/provenance.h"
#include "base/time.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::opening;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

using testing::LibraryFixture;

ProvenanceMaker maker() { return user_provenance_maker("2025-01-01T00:00:00.000Z"); }

MetaEdit title_edit(std::string title) {
  MetaEdit edit;
  edit.title = std::move(title);
  return edit;
}

std::int64_t revision(LibraryFixture& fx, std::int64_t id) {
  return fx.scalar(fmt::format("SELECT revision FROM books WHERE id = {}", id));
}

TEST(EditBook, WritesOnlyRealChanges) {
  struct Case {
    const char* name;
    std::function<void(MetaEdit&)> set;
    bool changed;
    std::vector<std::string> provenance_fields;
  };
  const Case cases[] = {
      {"same title", [](MetaEdit& e) { e.title = " Dune "; }, false, {}},
      {"new title", [](MetaEdit& e) { e.title = "Dune Messiah"; }, true, {"title"}},
      {"favourite only", [](MetaEdit& e) { e.favourite = true; }, true, {}},
      {"no fields", [](MetaEdit&) {}, false, {}},
      {"authors and tags",
       [](MetaEdit& e) {
         e.authors = std::vector<Contributor>{{"Frank Herbert", "author", {}}};
         e.tags_add = {"sf"};
       },
       true,
       {"authors", "tags"}},
      {"clear absent subtitle", [](MetaEdit& e) { e.subtitle = std::optional<std::string>(); }, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFixture fx;
    ASSERT_TRUE(fx.ok());
    const auto id = fx.add_book("Dune");
    UndoHistory history;
    MetaEdit edit;
    c.set(edit);
    auto out = edit_book(fx.library(), history, UndoAction::edit, {id}, edit, maker());
    ASSERT_TRUE(out.has_value()) << out.error().display();
    EXPECT_EQ(out->command.has_value(), c.changed);
    EXPECT_EQ(out->changed.size(), c.changed ? 1u : 0u);
    EXPECT_EQ(revision(fx, id), c.changed ? 2 : 1);
    EXPECT_EQ(history.undo.size(), c.changed ? 1u : 0u);
    if (c.changed) {
      EXPECT_EQ(out->changed[0].revision, 2);
    }
    auto rows = provenance_read(fx.db(), id);
    ASSERT_TRUE(rows.has_value());
    std::vector<std::string> fields;
    for (const ProvenanceEntry& e : *rows) {
      fields.push_back(e.field);
      EXPECT_EQ(e.source, ProvenanceSource::user);
      EXPECT_EQ(e.at, "2025-01-01T00:00:00.000Z");
    }
    EXPECT_EQ(fields, c.provenance_fields);
  }
}

TEST(EditBook, SelectionRulesAndRollback) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto a = fx.add_book("A");
  const auto b = fx.add_book("B");
  UndoHistory history;

  auto twice = edit_book(fx.library(), history, UndoAction::edit, {a, a, a}, title_edit("A2"), maker());
  ASSERT_TRUE(twice.has_value());
  ASSERT_EQ(twice->changed.size(), 1u);
  EXPECT_EQ(revision(fx, a), 2);

  auto missing = edit_book(fx.library(), history, UndoAction::edit, {900, 901}, title_edit("X"), maker());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "library.book_not_found");

  auto mixed = edit_book(fx.library(), history, UndoAction::edit, {900, b}, title_edit("B2"), maker());
  ASSERT_TRUE(mixed.has_value());
  ASSERT_EQ(mixed->changed.size(), 1u);
  EXPECT_EQ(mixed->changed[0].book_id, b);

  auto bad = edit_book(fx.library(), history, UndoAction::edit, {a}, title_edit("  "), maker());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().detail, "empty title");

  // A failure on the second book leaves the first unchanged too.
  fx.exec(
      fmt::format("CREATE TEMP TRIGGER boom BEFORE UPDATE OF title ON books WHEN OLD.id = {} "
                  "BEGIN SELECT RAISE(ABORT, 'injected'); END",
                  b));
  const std::size_t entries = history.undo.size();
  auto failed = edit_book(fx.library(), history, UndoAction::edit, {a, b}, title_edit("Z"), maker());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(fx.text(fmt::format("SELECT title FROM books WHERE id = {}", a)), "A2");
  EXPECT_EQ(revision(fx, a), 2);
  EXPECT_EQ(history.undo.size(), entries);
  EXPECT_TRUE(sqlite3_get_autocommit(fx.db().get()));
  fx.exec("DROP TRIGGER boom");

  library_set_read_only(fx.library(), "test");
  auto read_only = edit_book(fx.library(), history, UndoAction::edit, {a}, title_edit("Q"), maker());
  ASSERT_FALSE(read_only.has_value());
  EXPECT_EQ(read_only.error().code(), "library.read_only");
}

TEST(EditBook, ReadingStatusTable) {
  struct Case {
    const char* name;
    const char* state;  // values for reading_state, or nullptr for no row
    bool positions;
    ReadingStatus status;
    bool written;
    std::function<void(const std::optional<ReadingState>&)> check;
  };
  const char* kNow = "2025-06-01T00:00:00.000Z";
  const Case cases[] = {
      {"unread, nothing there", nullptr, false, reading_status::unread, false,
       [](const auto& s) { EXPECT_FALSE(s.has_value()); }},
      {"unread, positions only", nullptr, true, reading_status::unread, true,
       [](const auto& s) { EXPECT_FALSE(s.has_value()); }},
      {"unread, clean unread row", "'unread', NULL, NULL, NULL, NULL, NULL", false, reading_status::unread, false,
       [](const auto& s) { EXPECT_TRUE(s.has_value()); }},
      {"unread from reading", "'reading', 0.4, 'L', NULL, 'R', 'S'", false, reading_status::unread, true,
       [](const auto& s) { EXPECT_FALSE(s.has_value()); }},
      {"reading again", "'reading', 0.4, 'L', NULL, 'R', 'S'", false, reading_status::reading, false,
       [](const auto& s) { EXPECT_EQ(s->progress, 0.4); }},
      {"reading a finished book", "'finished', 1.0, 'L', 'F', 'R', 'S'", false, reading_status::reading, true,
       [kNow](const auto& s) {
         EXPECT_FALSE(s->progress.has_value());
         EXPECT_FALSE(s->finished_at.has_value());
         EXPECT_EQ(s->started_at, kNow);
         EXPECT_EQ(s->last_opened_at, "L");
       }},
      {"reading from set aside keeps progress", "'set_aside', 0.3, NULL, NULL, NULL, 'S'", false,
       reading_status::reading, true,
       [kNow](const auto& s) {
         EXPECT_EQ(s->progress, 0.3);
         EXPECT_EQ(s->started_at, "S");
         EXPECT_EQ(s->last_opened_at, kNow);
       }},
      {"finished at 0.95", "'finished', 0.95, NULL, 'F', 'R', NULL", false, reading_status::finished, true,
       [](const auto& s) {
         EXPECT_EQ(s->progress, 1.0);
         EXPECT_EQ(s->finished_at, "F");
       }},
      {"finished already", "'finished', 1.0, NULL, 'F', 'R', NULL", false, reading_status::finished, false,
       [](const auto& s) { EXPECT_EQ(s->finished_at, "F"); }},
      {"finished without row", nullptr, false, reading_status::finished, true,
       [kNow](const auto& s) {
         EXPECT_EQ(s->status, reading_status::finished);
         EXPECT_EQ(s->finished_at, kNow);
         EXPECT_EQ(s->read_at, kNow);
       }},
      {"set aside from reading", "'reading', 0.6, 'L', NULL, 'R', 'S'", false, reading_status::set_aside, true,
       [](const auto& s) {
         EXPECT_EQ(s->status, reading_status::set_aside);
         EXPECT_EQ(s->progress, 0.6);
         EXPECT_EQ(s->started_at, "S");
       }},
      {"set aside again", "'set_aside', 0.6, NULL, NULL, NULL, NULL", false, reading_status::set_aside, false,
       [](const auto& s) { EXPECT_EQ(s->progress, 0.6); }},
  };
  base::set_clock_for_tests([] { return base::parse_utc("2025-06-01T00:00:00.000Z").value(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFixture fx;
    ASSERT_TRUE(fx.ok());
    const auto id = fx.add_book("Book");
    const auto file = fx.add_file(id, "b/Book.epub");
    if (c.state) {
      fx.exec(
          fmt::format("INSERT INTO reading_state(book_id, status, progress, last_opened_at, finished_at, read_at, "
                      "started_at, updated_at) VALUES ({}, {}, 'U')",
                      id, c.state));
    }
    if (c.positions) {
      fx.exec(
          fmt::format("INSERT INTO file_positions(file_id, locator, fraction, updated_at) VALUES ({}, 'x', 0.5, "
                      "'U')",
                      file));
    }
    UndoHistory history;
    MetaEdit edit;
    edit.status = c.status;
    auto out = edit_book(fx.library(), history, UndoAction::edit, {id}, edit, maker());
    ASSERT_TRUE(out.has_value()) << out.error().display();
    EXPECT_EQ(revision(fx, id), c.written ? 2 : 1);
    EXPECT_EQ(out->command.has_value(), c.written);
    EXPECT_EQ(fx.scalar("SELECT count(*) FROM file_positions"), 0);
    auto state = read_reading_state(fx.db(), id);
    ASSERT_TRUE(state.has_value());
    c.check(*state);
  }
  base::set_clock_for_tests(nullptr);
}

TEST(EditBook, QueuesRenamesOnlyWhenThePlaceChanges) {
  struct Case {
    const char* name;
    const char* keep_in_order;  // nullptr: no row
    std::function<void(MetaEdit&)> set;
    std::int64_t jobs;
  };
  const Case cases[] = {
      {"title in kept library", nullptr, [](MetaEdit& e) { e.title = "New"; }, 2},
      {"description only", nullptr, [](MetaEdit& e) { e.description = std::optional<std::string>("D"); }, 0},
      {"false counts as on", "false", [](MetaEdit& e) { e.title = "New"; }, 2},
      {"off", "0", [](MetaEdit& e) { e.title = "New"; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryFixture fx(true);
    ASSERT_TRUE(fx.ok());
    fx.exec("DELETE FROM settings WHERE key = 'keep_in_order'");
    if (c.keep_in_order)
      fx.exec(fmt::format("INSERT INTO settings(key, value) VALUES ('keep_in_order', '{}')", c.keep_in_order));
    const auto id = fx.add_book("Old");
    fx.add_file(id, "x/Old.epub");
    fx.add_file(id, "x/Old.pdf", "pdf");
    const auto gone = fx.add_file(id, "x/Old.mobi", "mobi");
    fx.exec(fmt::format("UPDATE files SET missing = 1 WHERE id = {}", gone));
    UndoHistory history;
    MetaEdit edit;
    c.set(edit);
    auto out = edit_book(fx.library(), history, UndoAction::edit, {id}, edit, maker());
    ASSERT_TRUE(out.has_value()) << out.error().display();
    EXPECT_EQ(fx.scalar("SELECT count(*) FROM rename_jobs"), c.jobs);
  }
}

TEST(EditBook, IsbnKeepsTheProvenanceOfTheIdentifiers) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto id = fx.add_book("Book");
  fx.exec(fmt::format("INSERT INTO identifiers(book_id, type, value) VALUES ({}, 'isbn', '111')", id));
  fx.exec(fmt::format("INSERT INTO provenance(book_id, field, source) VALUES ({}, 'identifiers', 'file')", id));
  UndoHistory history;
  MetaEdit edit;
  edit.identifiers_add = {{"goodreads", "42"}};
  auto out = edit_book(fx.library(), history, UndoAction::edit, {id}, edit, maker());
  ASSERT_TRUE(out.has_value()) << out.error().display();
  auto rows = provenance_read(fx.db(), id);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].field, "identifiers");
  EXPECT_EQ((*rows)[0].source, ProvenanceSource::user);
  EXPECT_EQ((*rows)[1].field, "isbn");
  EXPECT_EQ((*rows)[1].source, ProvenanceSource::file);
}

}  // namespace
}  // namespace tarno::edit
