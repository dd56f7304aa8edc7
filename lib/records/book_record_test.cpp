#include "records/book_record.h"

#include <gtest/gtest.h>

#include "records/book_record_test_support.h"
#include "records/provenance.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::opening;
}  // namespace tarno::records

namespace tarno::records {
namespace {

using testing::LibraryFixture;

TEST(ReadBookMeta, MapsStoredValues) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto id = fx.add_book("Dune");
  fx.exec(
      "INSERT INTO authors(id, name, name_key, sort) VALUES (1, 'Frank', 'frank', 'Herbert, Frank'), "
      "(2, 'Ed', 'ed', NULL), (3, 'Ill', 'ill', NULL), (4, 'Tra', 'tra', NULL)");
  fx.exec(
      fmt::format("INSERT INTO book_authors(book_id, author_id, role, position) VALUES ({0}, 4, 'translator', 1), "
                  "({0}, 2, 'editor', 1), ({0}, 3, 'illustrator', 1), ({0}, 1, 'author', 0)",
                  id));
  fx.exec("INSERT INTO tags(id, name, name_key) VALUES (1, 'b', 'b'), (2, 'A', 'a')");
  fx.exec(fmt::format("INSERT INTO book_tags(book_id, tag_id) VALUES ({0}, 1), ({0}, 2)", id));
  fx.exec("INSERT INTO series(id, name, name_key) VALUES (1, 'Dune', 'dune'), (2, 'Other', 'other')");
  fx.exec(
      fmt::format("INSERT INTO book_series(book_id, series_id, idx, position) VALUES ({0}, 2, NULL, 1), "
                  "({0}, 1, 2, 0)",
                  id));
  fx.exec(
      fmt::format("INSERT INTO identifiers(book_id, type, value) VALUES ({0}, 'isbn', '2'), ({0}, 'asin', 'z'), "
                  "({0}, 'isbn', '1')",
                  id));
  fx.exec(fmt::format("INSERT INTO book_languages(book_id, code, position) VALUES ({0}, 'fr', 1), ({0}, 'en', 0)", id));
  auto meta = read_book_meta(fx.db(), id);
  ASSERT_TRUE(meta.has_value()) << meta.error().display();
  ASSERT_EQ(meta->people.size(), 4u);
  EXPECT_EQ(meta->people[0].name, "Frank");
  EXPECT_EQ(meta->people[0].sort, "Herbert, Frank");
  // Same position: ordered by the role word's text.
  EXPECT_EQ(meta->people[1].role, "editor");
  EXPECT_EQ(meta->people[2].role, "illustrator");
  EXPECT_EQ(meta->people[3].role, "translator");
  EXPECT_EQ(meta->tags, (std::vector<std::string>{"A", "b"}));
  ASSERT_EQ(meta->series.size(), 2u);
  EXPECT_EQ(meta->series[0].index, 2.0);
  EXPECT_FALSE(meta->series[1].index.has_value());
  ASSERT_EQ(meta->identifiers.size(), 3u);
  EXPECT_EQ(meta->identifiers[0].type, "asin");
  EXPECT_EQ(meta->identifiers[1].value, "1");
  EXPECT_EQ(meta->languages, (std::vector<std::string>{"en", "fr"}));
}

TEST(ReadBookMeta, OutOfRangeValuesReadAsDefaults) {
  struct Case {
    const char* name;
    const char* update;
    std::optional<int> rating;
    BookKind kind;
    bool original;
  };
  const Case cases[] = {
      {"rating 0", "rating = 0", std::nullopt, BookKind::book, false},
      {"rating 11", "rating = 11", std::nullopt, BookKind::book, false},
      {"kind in capitals", "kind = 'Comic'", std::nullopt, BookKind::book, false},
      {"rating 1", "rating = 1", 1, BookKind::book, false},
      {"rating 10", "rating = 10", 10, BookKind::book, false},
      {"comic", "kind = 'comic'", std::nullopt, BookKind::comic, false},
      {"language without title", "original_language = 'de'", std::nullopt, BookKind::book, false},
      {"original", "original_title = 'Orig', original_language = 'de'", std::nullopt, BookKind::book, true},
  };
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  // Values an older or damaged database may hold despite today's checks.
  fx.exec("PRAGMA ignore_check_constraints = ON");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = fx.add_book(c.name);
    fx.exec(fmt::format("UPDATE books SET {} WHERE id = {}", c.update, id));
    auto meta = read_book_meta(fx.db(), id);
    ASSERT_TRUE(meta.has_value()) << meta.error().display();
    EXPECT_EQ(meta->rating, c.rating);
    EXPECT_EQ(meta->kind, c.kind);
    EXPECT_EQ(meta->original.has_value(), c.original);
  }
  auto missing = read_book_meta(fx.db(), 9999);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "library.book_not_found");
}

TEST(ReadBook, WholeRecordWithFilesAndProvenance) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto id = fx.add_book("Dune");
  const auto f1 = fx.add_file(id, "a/Dune.epub");
  const auto f2 = fx.add_file(id, "a/Dune.pdf", "pdf");
  fx.exec(fmt::format("UPDATE files SET drm = 1, pdf_reflowable = 0 WHERE id = {}", f2));
  fx.exec(
      fmt::format("INSERT INTO provenance(book_id, field, source) VALUES ({0}, 'title', 'user'), "
                  "({0}, 'authors', 'file')",
                  id));
  auto record = read_book(fx.db(), id);
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ(record->id, id);
  EXPECT_EQ(record->revision, 1);
  EXPECT_TRUE(record->cover_crop);  // no cover
  EXPECT_FALSE(record->reading.has_value());
  ASSERT_EQ(record->files.size(), 2u);
  EXPECT_EQ(record->files[0].id, f1);
  EXPECT_FALSE(record->files[0].pdf_reflowable.has_value());
  EXPECT_TRUE(record->files[1].drm);
  EXPECT_EQ(record->files[1].pdf_reflowable, false);
  ASSERT_EQ(record->provenance.size(), 2u);
  EXPECT_EQ(record->provenance[0].field, "authors");
  EXPECT_EQ(record->provenance[0].source, ProvenanceSource::file);
  // A chosen cover without a crop fit is shown whole.
  fx.exec(fmt::format("UPDATE books SET cover = '{}' WHERE id = {}", std::string(64, 'b'), id));
  fx.exec(fmt::format("INSERT INTO provenance(book_id, field, source) VALUES ({}, 'cover', 'user')", id));
  EXPECT_FALSE(read_book(fx.db(), id)->cover_crop);
}

TEST(WriteReadingState, KeepsWhoReportedTheState) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  struct Case {
    const char* name;
    ReadingOrigin origin;
  };
  const Case cases[] = {
      {"here", {}},
      {"device", {ReadingOriginKind::device, "kobo-1", "Kobo Libra"}},
      {"service", {ReadingOriginKind::service, "gr", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = fx.add_book(c.name);
    ReadingState state;
    state.status = reading_status::reading;
    state.progress = 0.4;
    state.origin = c.origin;
    state.read_at = "2024-05-01T10:00:00.000Z";
    for (bool exact : {false, true}) {
      ASSERT_TRUE(write_reading_state(fx.db(), id, state, exact).has_value());
      auto back = read_reading_state(fx.db(), id);
      ASSERT_TRUE(back.has_value() && back->has_value());
      EXPECT_EQ((*back)->origin, c.origin);
    }
  }
  // An empty device name stays empty text, not NULL.
  auto st = fx.db().prepare("SELECT count(*) FROM reading_state WHERE origin = 'service' AND origin_name = ''");
  ASSERT_TRUE(st.has_value() && st->step().value_or(false));
  EXPECT_EQ(st->column_int(0), 1);
}

TEST(WriteReadingState, DerivedStartOfARereadTakesTheReportedTime) {
  LibraryFixture fx;
  ASSERT_TRUE(fx.ok());
  const auto id = fx.add_book("Dune");
  ReadingState state;
  state.status = reading_status::finished;
  state.started_at = "2024-01-01T00:00:00.000Z";
  ASSERT_TRUE(write_reading_state(fx.db(), id, state, true).has_value());
  state.status = reading_status::reading;
  state.started_at.reset();
  state.origin = {ReadingOriginKind::device, "d", "Reader"};
  state.read_at = "2024-05-01T10:00:00.000Z";
  ASSERT_TRUE(write_reading_state(fx.db(), id, state, false).has_value());
  auto back = read_reading_state(fx.db(), id);
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ((*back)->started_at, "2024-05-01T10:00:00.000Z");
}

TEST(WriteReadingState, TableWithoutStartLeavesThatColumnAlone) {
  auto db = sql::Database::open(":memory:");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec("CREATE TABLE reading_state(book_id INTEGER PRIMARY KEY, status TEXT NOT NULL DEFAULT 'unread',"
                       " progress REAL, last_opened_at TEXT, updated_at TEXT NOT NULL, finished_at TEXT,"
                       " origin TEXT NOT NULL DEFAULT 'here', origin_id TEXT, origin_name TEXT, read_at TEXT);")
                  .has_value());
  ReadingState state;
  state.status = reading_status::reading;
  state.progress = 1.7;
  state.origin = {ReadingOriginKind::device, "k", "Kindle"};
  state.started_at = "2024-01-01T00:00:00.000Z";
  auto written = write_reading_state(*db, 1, state, false);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  auto back = read_reading_state(*db, 1);
  ASSERT_TRUE(back.has_value() && back->has_value()) << (back ? "" : back.error().display());
  EXPECT_EQ((*back)->progress, 1.0);
  EXPECT_EQ((*back)->origin, state.origin);
  EXPECT_FALSE((*back)->started_at.has_value());
}

TEST(ReadBook, OlderSchemaFallsBackToConstants) {
  auto db = sql::Database::open(":memory:");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(
      db->exec("CREATE TABLE books(id INTEGER PRIMARY KEY, uid TEXT, title TEXT, title_sort TEXT, "
               "subtitle TEXT, description TEXT, publisher TEXT, published TEXT, favourite INTEGER, "
               "added_at TEXT, modified_at TEXT, trashed_at TEXT, revision INTEGER, cover TEXT, cover_fit TEXT);"
               "CREATE TABLE authors(id INTEGER PRIMARY KEY, name TEXT, sort TEXT, name_key TEXT);"
               "CREATE TABLE book_authors(book_id, author_id, role, position);"
               "CREATE TABLE series(id INTEGER PRIMARY KEY, name TEXT, name_key TEXT);"
               "CREATE TABLE book_series(book_id, series_id, idx, position);"
               "CREATE TABLE tags(id INTEGER PRIMARY KEY, name TEXT, name_key TEXT);"
               "CREATE TABLE book_tags(book_id, tag_id);"
               "CREATE TABLE book_languages(book_id, code, position);"
               "CREATE TABLE identifiers(book_id, type, value);"
               "CREATE TABLE files(id INTEGER PRIMARY KEY, uid TEXT, book_id INTEGER, format TEXT, path TEXT,"
               " size INTEGER, mtime_ms INTEGER, sha256 TEXT, missing INTEGER, origin_path TEXT,"
               " derived_from INTEGER, drm INTEGER);"
               "CREATE TABLE reading_state(book_id INTEGER PRIMARY KEY, status TEXT, progress REAL,"
               " last_opened_at TEXT, updated_at TEXT);"
               "CREATE TABLE provenance(book_id, field, source);"
               "INSERT INTO books VALUES (1, 'u', 'Old', NULL, NULL, NULL, NULL, NULL, 1, 'a', 'm', NULL, 3,"
               " NULL, NULL);"
               "INSERT INTO files VALUES (1, 'fu', 1, 'epub', 'x.epub', 1, 2, 'h', 0, NULL, NULL, 0);"
               "INSERT INTO reading_state VALUES (1, 'reading', 0.5, 'T', 'U');"
               "INSERT INTO provenance VALUES (1, 'title', 'addon');")
          .has_value());
  auto record = read_book(*db, 1);
  ASSERT_TRUE(record.has_value()) << record.error().display();
  EXPECT_EQ(record->meta.kind, BookKind::book);
  EXPECT_FALSE(record->meta.rating.has_value());
  EXPECT_TRUE(record->meta.favourite);
  EXPECT_FALSE(record->comic_rtl.has_value());
  ASSERT_EQ(record->files.size(), 1u);
  EXPECT_FALSE(record->files[0].has_cover);
  ASSERT_TRUE(record->reading.has_value());
  EXPECT_EQ(record->reading->status, reading_status::reading);
  EXPECT_EQ(record->reading->read_at, "T");
  ASSERT_EQ(record->provenance.size(), 1u);
  EXPECT_EQ(record->provenance[0].source, ProvenanceSource::user);  // an add-on row without id and time
}

TEST(ProvenanceRead, ToleratesRowsBreakingTheRules) {
  auto db = sql::Database::open(":memory:");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec("CREATE TABLE provenance(book_id, field, source, source_id, at);"
                       "INSERT INTO provenance VALUES (1, 'a', 'user', NULL, 'T1'), (1, 'b', 'addon', 'x.y', NULL),"
                       " (1, 'c', 'file', NULL, 'T2'), (1, 'd', 'User', NULL, NULL), (1, 'e', 'addon', 'x.y', 'T3'),"
                       " (1, 'f', 'weird', 'id', 'T4');")
                  .has_value());
  struct Case {
    ProvenanceSource source;
    std::optional<std::string> source_id;
    std::optional<std::string> at;
  };
  const Case expected[] = {
      {ProvenanceSource::user, std::nullopt, "T1"},
      {ProvenanceSource::user, std::nullopt, std::nullopt},
      {ProvenanceSource::file, std::nullopt, std::nullopt},
      {ProvenanceSource::user, std::nullopt, std::nullopt},
      {ProvenanceSource::addon, "x.y", "T3"},
      {ProvenanceSource::user, std::nullopt, "T4"},
  };
  auto rows = provenance_read(*db, 1);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), std::size(expected));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    SCOPED_TRACE((*rows)[i].field);
    EXPECT_EQ((*rows)[i].source, expected[i].source);
    EXPECT_EQ((*rows)[i].source_id, expected[i].source_id);
    EXPECT_EQ((*rows)[i].at, expected[i].at);
  }
  EXPECT_TRUE(clear_provenance_field(*db, 1, "zzz").has_value());
  EXPECT_TRUE(clear_provenance_field(*db, 1, "a").has_value());
  EXPECT_EQ(provenance_read(*db, 1)->size(), 5u);
}

TEST(BookMetaJson, RoundTripAndRefusals) {
  BookMeta meta;
  meta.title = "Dune";
  meta.subtitle = "Sub";
  meta.rating = 8;
  meta.people = {Contributor{"Frank Herbert", "author", "Herbert, Frank"}, Contributor{"T", "translator", {}}};
  meta.series = {SeriesRef{"Dune", 1.5}};
  meta.tags = {"sf"};
  meta.identifiers = {Identifier{"isbn", "1"}};
  meta.original = Original{"Orig", std::nullopt};
  meta.kind = BookKind::comic;
  const nlohmann::json j = book_meta_to_json(meta);
  EXPECT_EQ(j["kind"], "comic");
  EXPECT_FALSE(j["original"].contains("language"));
  auto back = book_meta_from_json_text(j.dump());
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_TRUE(book_meta_equal(*back, meta));

  BookMeta plain;
  plain.title = "T";
  EXPECT_FALSE(book_meta_to_json(plain).contains("kind"));
  auto minimal = book_meta_from_json_text(R"({"title":"T"})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_TRUE(book_meta_equal(*minimal, plain));

  struct Bad {
    const char* name;
    const char* text;
  };
  const Bad bad[] = {
      {"no title", R"({"authors":[]})"},
      {"not an object", R"([1])"},
      {"bad role", R"({"title":"T","authors":[{"name":"a","role":"boss"}]})"},
      {"bad kind", R"({"title":"T","kind":"Comic"})"},
      {"rating too big", R"({"title":"T","rating":256})"},
      {"rating negative", R"({"title":"T","rating":-1})"},
      {"rating fraction", R"({"title":"T","rating":2.5})"},
      {"duplicate key", R"({"title":"T","title":"U"})"},
      {"nested duplicate", R"({"title":"T","original":{"title":"a","title":"b"}})"},
      {"identifier without value", R"({"title":"T","identifiers":[{"type":"isbn"}]})"},
      {"series without name", R"({"title":"T","series":[{"index":1}]})"},
      {"truncated", R"({"title":"T")"},
      {"wrong type", R"({"title":5})"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    auto r = book_meta_from_json_text(b.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), "library.invalid");
  }
  auto person = book_meta_from_json_text(R"({"title":"T","authors":[{"name":"a"}],"x":1})");
  ASSERT_TRUE(person.has_value());
  EXPECT_EQ(person->people[0].role, "author");
}

}  // namespace
}  // namespace tarno::records
