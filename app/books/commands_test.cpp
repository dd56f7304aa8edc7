// The book commands through the dispatcher's entries against a real library
// made by the test: bad arguments (missing, wrong type, oversized) answered
// with the fixed texts and nothing changed, then the main paths.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/books/annotation_export.h"
#include "app/books/commands.h"
#include "app/books/file_actions.h"
#include "app/books/selection.h"
#include "app/books/unwrapped_png.h"
#include "records/book_insert.h"
#include "app/library/library_status.h"
#include "app/library/test_support.h"

namespace tarno::app::books {
namespace {

namespace book = ::tarno::book;

namespace records = ::tarno::records;
using Json = nlohmann::json;
using library::testing::Fixture;

struct BooksFixture : Fixture {
  // The open library with its status kept, as an open through the window leaves it.
  std::filesystem::path open_library() {
    auto root = Fixture::open_library();
    auto held = libs().writer();
    library::library_status_snapshot(libs(), *held);
    return root;
  }
  ipc::Answer books(const std::string& window, const std::string& name, Json body = Json::object()) {
    ipc::TestCall call(&app, window, name, std::move(body));
    for (const auto& row : books_command_rows())
      if (row.name == name) row.entry(std::move(call.inv));
    return call.answer.get();
  }
  ipc::Answer main(const std::string& name, Json body = Json::object()) { return books("main", name, std::move(body)); }

  std::int64_t add_book(const std::string& title, const std::vector<std::string>& authors = {},
                        book::BookKind kind = book::BookKind::book) {
    book::BookMeta meta;
    meta.title = title;
    meta.kind = kind;
    for (const auto& a : authors) meta.people.push_back({a, "author", std::nullopt});
    auto held = libs().writer();
    auto id = records::book_insert(held->library->writer(), meta, "user", {}, {});
    if (!id) throw std::runtime_error(id.error().display());
    return *id;
  }
  std::int64_t add_file(std::int64_t book, const std::string& format, const std::string& path, bool missing = false) {
    records::NewFile file;
    file.format = format;
    file.path = path;
    file.sha256 = std::string(64, 'a');
    file.size = 10;
    std::int64_t id = 0;
    {
      auto held = libs().writer();
      auto inserted = records::file_row_insert(held->library->writer(), book, file);
      if (!inserted) throw std::runtime_error(inserted.error().display());
      id = *inserted;
    }
    if (missing) sql(fmt::format("UPDATE files SET missing = 1 WHERE id = {}", id));
    return id;
  }
  std::int64_t add_annotation(std::int64_t book, const std::string& excerpt, const std::string& created) {
    sql(fmt::format(
        "INSERT INTO annotations(book_id, text_excerpt, created_at, updated_at) VALUES ({}, '{}', '{}', '{}')", book,
        excerpt, created, created));
    return sql_int("SELECT max(id) FROM annotations");
  }
};

Json ids_of(std::size_t n) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::int64_t>(i + 1));
  return out;
}

Json selection(Json include = Json::array()) { return {{"query", Json::object()}, {"include", include}}; }

std::string arg_text(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// ---- every command's argument errors ------------------------------------------

struct BadArgs {
  std::string command;
  Json valid;           // a readable argument object
  std::string key;      // the argument taken away / mistyped
  Json wrong;           // a value of the wrong type for `key`
  Json oversized;       // the argument object with one value over its limit; null when none
  std::string refusal;  // the message of the oversized call
};

Json with(Json base, const std::string& key, Json value) {
  base[key] = std::move(value);
  return base;
}

std::vector<BadArgs> bad_args_table() {
  const Json query = Json::object();
  const Json window = {{"query", query}, {"offset", 0}, {"limit", 10}};
  Json deep = {{"kind", "favourite"}};
  for (int i = 0; i < 8; ++i) deep = {{"kind", "not"}, {"value", deep}};
  Json many = Json::array();
  for (int i = 0; i < 257; ++i) many.push_back({{"kind", "favourite"}});
  return {
      {"books_window", window, "limit", 3.5, with(window, "limit", 1001), "window out of range"},
      {"books_window", window, "query", "title", with(window, "query", {{"filters", many}}), "too many filters"},
      {"books_ids", window, "offset", "0", with(window, "offset", -1), "window out of range"},
      {"books_ids", window, "query", 1, with(window, "query", {{"filters", Json::array({deep})}}), "filter too deep"},
      {"books_position",
       {{"query", query}, {"prefix", "a"}},
       "prefix",
       7,
       {{"query", query}, {"prefix", "abcdefghi"}},
       "prefix too long"},
      {"books_position",
       {{"query", query}, {"prefix", "a"}},
       "query",
       Json::array(),
       {{"query", {{"search", std::string(501, 'x')}}}, {"prefix", "a"}},
       "search too long"},
      {"books_facets", Json::object(), "kind", "Book", nullptr, ""},
      {"books_totals", Json::object(), "kind", 1, nullptr, ""},
      {"books_selection_count",
       {{"selection", selection()}},
       "selection",
       "all",
       {{"selection", selection(ids_of(100'001))}},
       "selection too large"},
      {"books_shared",
       {{"selection", selection()}},
       "selection",
       Json::array(),
       {{"selection", {{"query", query}, {"all", true}, {"exclude", ids_of(100'001)}}}},
       "selection too large"},
      {"books_details", {{"id", 1}}, "id", "1", nullptr, ""},
      {"books_rows_of", {{"ids", Json::array()}}, "ids", Json::array({1.5}), {{"ids", ids_of(1001)}}, "too many books"},
      {"books_reorder",
       {{"ids", {1}}, {"afterId", 2}},
       "ids",
       "1",
       {{"ids", ids_of(10'001)}},
       "invalid reorder selection"},
      {"books_set_sort_language",
       {{"language", "de"}},
       "language",
       5,
       {{"language", std::string(36, 'a')}},
       "language tag expected"},
      {"books_read", {{"id", 1}}, "id", true, nullptr, ""},
      {"books_set_comic_rtl", {{"id", 1}, {"rtl", true}}, "rtl", "yes", nullptr, ""},
      {"books_set_comic_rtl_batch",
       {{"ids", {1}}, {"rtl", true}},
       "ids",
       Json::object(),
       {{"ids", ids_of(100'001)}, {"rtl", true}},
       "too many books"},
      {"books_reveal", {{"id", 1}}, "id", 1.25, nullptr, ""},
      {"books_open_system", {{"id", 1}, {"file", 1}}, "file", "1", nullptr, ""},
      {"books_annotations", {{"id", 1}}, "id", Json::array(), {{"id", 0}}, "invalid book id"},
      {"books_annotations_count",
       {{"selection", selection()}},
       "selection",
       1,
       {{"selection", selection(ids_of(100'001))}},
       "selection too large"},
      {"books_annotation_update",
       {{"id", 1}, {"patch", Json::object()}},
       "patch",
       "red",
       {{"id", 1}, {"patch", {{"note", std::string(65537, 'n')}}}},
       "note too long"},
      {"books_annotation_delete", {{"id", 1}}, "id", 18446744073709551615ull, {{"id", 0}}, "invalid annotation id"},
      {"books_annotations_export",
       {{"selection", selection()}, {"format", "markdown"}, {"filter", "M"}, {"defaultName", "n"}},
       "defaultName",
       3,
       {{"selection", selection(ids_of(100'001))}, {"format", "markdown"}, {"filter", "M"}, {"defaultName", "n"}},
       "selection too large"},
      {"books_reading_stats", {{"kind", "book"}}, "kind", "Book", {{"year", 10000}}, "year out of range"},
  };
}

TEST(BooksCommands, EveryCommandRefusesBadArgumentsAndChangesNothing) {
  BooksFixture f;
  f.open_library();
  const std::int64_t book = f.add_book("Kept");
  const std::int64_t revision = f.sql_int(fmt::format("SELECT revision FROM books WHERE id = {}", book));
  for (const BadArgs& c : bad_args_table()) {
    SCOPED_TRACE(c.command + " " + c.key);
    Json missing = c.valid;
    missing.erase(c.key);
    ipc::Answer a = f.main(c.command, missing);
    if (c.key == "kind") {  // optional: absent is the books space
      EXPECT_TRUE(a.ok) << a.value.dump();
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, arg_text(c.key, c.command, "command " + c.command + " missing required key " + c.key))
          << a.value.dump();
    }
    a = f.main(c.command, with(c.valid, c.key, c.wrong));
    EXPECT_FALSE(a.ok);
    ASSERT_TRUE(a.value.is_string()) << a.value.dump();
    EXPECT_EQ(a.value.get<std::string>().rfind(arg_text(c.key, c.command, ""), 0), 0u) << a.value.dump();
    if (!c.oversized.is_null()) {
      a = f.main(c.command, c.oversized);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, (Json{{"code", "invalid_request"}, {"message", c.refusal}})) << a.value.dump();
    }
    a = f.books("settings", c.command, c.valid);
    EXPECT_EQ(a.value, (Json{{"code", "invalid_request"}, {"message", "main window only"}})) << a.value.dump();
  }
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM books"), 1);
  EXPECT_EQ(f.sql_int(fmt::format("SELECT revision FROM books WHERE id = {}", book)), revision);
  EXPECT_TRUE(f.events("books-changed").empty());
}

TEST(BooksCommands, OptionalKindTakesNullAbsentOrTheTwoWords) {
  BooksFixture f;
  f.open_library();
  f.add_book("One");
  for (Json kind : {Json(nullptr), Json("book"), Json({{"book", nullptr}})}) {
    SCOPED_TRACE(kind.dump());
    ipc::Answer a = f.main("books_totals", {{"kind", kind}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["all"], 1);
  }
  EXPECT_EQ(f.main("books_totals", {{"kind", "comic"}}).value["all"], 0);
}

TEST(BooksCommands, SelectionLimitsAndForms) {
  struct Case {
    std::string name;
    Json value;
    std::optional<std::string> refusal;  // none: accepted
  };
  Json not7 = {{"kind", "favourite"}};
  for (int i = 0; i < 7; ++i) not7 = {{"kind", "not"}, {"value", not7}};
  Json filters256 = Json::array();
  for (int i = 0; i < 256; ++i) filters256.push_back({{"kind", "favourite"}});
  const std::vector<Case> cases = {
      {"empty", {{"query", Json::object()}}, std::nullopt},
      {"array form", Json::array({Json::object(), true, Json::array(), Json::array({3})}), std::nullopt},
      {"100000 ids", selection(ids_of(100'000)), std::nullopt},
      {"100001 ids with a bad query",
       {{"query", {{"search", std::string(600, 'a')}}}, {"include", ids_of(100'001)}},
       "selection too large"},
      {"depth 7", {{"query", {{"filters", Json::array({not7})}}}}, std::nullopt},
      {"256 nodes", {{"query", {{"filters", filters256}}}}, std::nullopt},
      {"empty any",
       {{"query", {{"filters", Json::array({{{"kind", "any"}, {"value", Json::array()}}})}}}},
       std::nullopt},
      {"500 bytes", {{"query", {{"search", std::string(500, 'a')}}}}, std::nullopt},
      {"250 two-byte letters",
       {{"query",
         {{"search",
           [] {
             std::string s;
             for (int i = 0; i < 250; ++i) s += "é";
             return s;
           }()}}}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = book_selection_from_value(c.value);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(selection_check(*read), c.refusal);
  }
  EXPECT_FALSE(book_selection_from_value(Json::array()).has_value());
  EXPECT_FALSE(book_selection_from_value(Json::array({Json::object(), false, {}, {}, {}})).has_value());
  EXPECT_FALSE(book_selection_from_value({{"query", Json::object()}, {"all", nullptr}}).has_value());
  EXPECT_FALSE(book_selection_from_value(Json("x")).has_value());
}

// ---- main paths ---------------------------------------------------------------

TEST(BooksCommands, WindowIdsRowsAndPosition) {
  BooksFixture f;
  f.open_library();
  const std::int64_t b = f.add_book("Banana", {"Zed"});
  const std::int64_t a = f.add_book("apple", {"Young"});
  const std::int64_t c = f.add_book("Cherry");
  ipc::Answer w = f.main("books_window", {{"query", {{"sort", "title"}}}, {"offset", 0}, {"limit", 2}});
  ASSERT_TRUE(w.ok) << w.value.dump();
  EXPECT_EQ(w.value["count"], 3);
  EXPECT_EQ(w.value["offset"], 0);
  ASSERT_EQ(w.value["rows"].size(), 2u);
  EXPECT_EQ(w.value["rows"][0]["id"], a);
  EXPECT_EQ(w.value["rows"][1]["title"], "Banana");
  EXPECT_EQ(f.main("books_window", {{"query", Json::object()}, {"offset", 5}, {"limit", 1000}}).value["rows"],
            Json::array());
  EXPECT_EQ(f.main("books_ids", {{"query", Json::object()}, {"offset", 1}, {"limit", 0}}).value, Json::array());
  EXPECT_EQ(f.main("books_ids", {{"query", {{"reverse", true}}}, {"offset", 0}, {"limit", 5}}).value, Json({c, b, a}));
  EXPECT_EQ(f.main("books_rows_of", {{"ids", {c, a, c, 999}}}).value.size(), 2u);
  struct Case {
    Json query;
    std::string prefix;
    Json expected;
  };
  const std::vector<Case> cases = {
      {{{"sort", "title"}}, "b", 1},
      {{{"sort", "title"}}, "B", 1},
      {{{"sort", "title"}}, "zz", 3},
      {{{"sort", "title"}}, "", nullptr},
      {{{"sort", "added"}}, "b", nullptr},
      {{{"sort", "author"}}, "z", 1},
      {{{"sort", "author"}, {"reverse", true}}, "zz", 1},
      {{{"sort", "title"}, {"trash", true}}, "b", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query.dump() + " " + k.prefix);
    ipc::Answer p = f.main("books_position", {{"query", k.query}, {"prefix", k.prefix}});
    ASSERT_TRUE(p.ok) << p.value.dump();
    EXPECT_EQ(p.value, k.expected);
  }
  EXPECT_TRUE(f.main("books_position", {{"query", Json::object()}, {"prefix", "абвгдежз"}}).ok);
}

TEST(BooksCommands, NoLibraryIsAConflictButEmptyListsNeedNone) {
  BooksFixture f;
  const Json conflict = {{"code", "conflict"}, {"message", "no library is open"}, {"detail", "library_not_open"}};
  EXPECT_EQ(f.main("books_window", {{"query", Json::object()}, {"offset", 0}, {"limit", 1}}).value, conflict);
  EXPECT_EQ(f.main("books_facets").value, conflict);
  EXPECT_EQ(f.main("books_shared", {{"selection", selection()}}).value, conflict);
  EXPECT_EQ(f.main("books_rows_of", {{"ids", Json::array()}}).value, Json::array());
  EXPECT_EQ(f.main("books_set_comic_rtl_batch", {{"ids", Json::array()}, {"rtl", true}}).value, nullptr);
  EXPECT_EQ(f.main("books_set_sort_language", {{"language", "de"}}).value, false);
}

TEST(BooksCommands, ReadingStatsOfASpaceAndYear) {
  BooksFixture f;
  const Json conflict = {{"code", "conflict"}, {"message", "no library is open"}, {"detail", "library_not_open"}};
  EXPECT_EQ(f.main("books_reading_stats").value, conflict);
  f.open_library();
  const std::int64_t read = f.add_book("Read", {"Ann Author"});
  f.add_book("Panels", {}, book::BookKind::comic);
  f.sql(
      fmt::format("INSERT INTO reading_state(book_id, status, finished_at, updated_at) "
                  "VALUES ({}, 'finished', '2024-06-01T12:00:00.000Z', '2024-06-01T12:00:00.000Z')",
                  read));
  for (Json year : {Json(1969), Json(10000)})
    EXPECT_EQ(f.main("books_reading_stats", {{"year", year}}).value,
              (Json{{"code", "invalid_request"}, {"message", "year out of range"}}));
  for (Json year : {Json(1970), Json(9999)}) EXPECT_TRUE(f.main("books_reading_stats", {{"year", year}}).ok);
  ipc::Answer all = f.main("books_reading_stats", {{"year", nullptr}, {"kind", nullptr}});
  ASSERT_TRUE(all.ok) << all.value.dump();
  EXPECT_EQ(all.value, f.main("books_reading_stats").value);
  EXPECT_EQ(all.value["summary"]["totalBooks"], 1);
  ASSERT_EQ(all.value["finished"].size(), 1u);
  EXPECT_EQ(all.value["finished"][0]["authors"], Json::array({"Ann Author"}));
  EXPECT_EQ(f.main("books_reading_stats", {{"year", 2023}}).value["finished"], Json::array());
  EXPECT_EQ(f.main("books_reading_stats", {{"year", 2024}}).value["summary"]["finishedCount"], 1);
  EXPECT_EQ(f.main("books_reading_stats", {{"kind", "comic"}}).value["summary"]["totalBooks"], 1);
  EXPECT_EQ(f.books("reader-1", "books_reading_stats").value,
            (Json{{"code", "invalid_request"}, {"message", "main window only"}}));
}

TEST(BooksCommands, FacetsTotalsAndSelectionCount) {
  BooksFixture f;
  f.open_library();
  const std::int64_t a = f.add_book("A", {"Tolkien, J. R. R."});
  const std::int64_t b = f.add_book("B");
  f.add_book("Comic", {}, book::BookKind::comic);
  f.sql(fmt::format("UPDATE books SET trashed_at = '2024-01-01T00:00:00.000Z' WHERE id = {}", b));
  ipc::Answer facets = f.main("books_facets");
  ASSERT_TRUE(facets.ok) << facets.value.dump();
  EXPECT_EQ(facets.value["totals"]["all"], 1);
  EXPECT_EQ(facets.value["totals"]["trash"], 1);
  EXPECT_EQ(facets.value["totals"]["comicsTotal"], 1);
  EXPECT_EQ(facets.value["totals"]["totalAcrossSpaces"], 3);
  ASSERT_EQ(facets.value["authors"].size(), 1u);
  EXPECT_EQ(facets.value["authors"][0]["name"], "J. R. R. Tolkien");
  EXPECT_EQ(facets.value["missing"]["author"], 0);
  EXPECT_EQ(f.main("books_totals").value, facets.value["totals"]);
  EXPECT_EQ(f.main("books_selection_count", {{"selection", selection({a, a, b})}}).value, 1);
  EXPECT_EQ(
      f.main("books_selection_count", {{"selection", {{"query", Json::object()}, {"all", true}, {"exclude", {b}}}}})
          .value,
      1);
}

TEST(BooksCommands, DetailsAndSharedFields) {
  BooksFixture f;
  f.open_library();
  const std::int64_t a = f.add_book("A", {"Doe, Jane"});
  const std::int64_t b = f.add_book("B", {"Doe, Jane"});
  f.add_file(a, "epub", "Jane Doe/A/A.epub");
  ipc::Answer d = f.main("books_details", {{"id", a}});
  ASSERT_TRUE(d.ok) << d.value.dump();
  EXPECT_EQ(d.value["authors"], Json::array({{{"name", "Jane Doe"}, {"role", "author"}}}));
  EXPECT_EQ(d.value["status"], "unread");
  EXPECT_EQ(d.value["annotationCount"], 0);
  EXPECT_EQ(d.value["customCover"], false);
  EXPECT_EQ(d.value["cover"], std::string(64, 'a'));
  EXPECT_EQ(d.value["files"][0]["readable"], true);
  EXPECT_FALSE(d.value.contains("rating"));
  EXPECT_EQ(f.main("books_details", {{"id", 9999}}).value,
            (Json{{"code", "not_found"}, {"message", "library.book_not_found"}}));
  ipc::Answer s = f.main("books_shared", {{"selection", selection({a, b})}});
  ASSERT_TRUE(s.ok) << s.value.dump();
  EXPECT_EQ(s.value["count"], 2);
  EXPECT_EQ(s.value["authors"], Json::array({{{"name", "Jane Doe"}, {"role", "author"}}}));
  EXPECT_EQ(s.value["publisher"], "");
  EXPECT_EQ(s.value["first"].size(), 2u);
  EXPECT_FALSE(s.value.contains("last"));
  ipc::Answer none = f.main("books_shared", {{"selection", selection()}});
  EXPECT_EQ(
      none.value,
      (Json{{"count", 0}, {"tags", Json::array()}, {"formats", Json::array()}, {"size", 0}, {"first", Json::array()}}));
}

TEST(BooksCommands, ReorderPlacesBetweenAnchors) {
  BooksFixture f;
  f.open_library();
  std::vector<std::int64_t> ids;
  for (const char* t : {"a", "b", "c", "d", "e"}) ids.push_back(f.add_book(t));
  f.sql(
      fmt::format("UPDATE books SET sort_pos = 1024.0 WHERE id = {}; UPDATE books SET sort_pos = 2048.0 WHERE id = {}",
                  ids[0], ids[1]));
  ipc::Answer r =
      f.main("books_reorder", {{"ids", {ids[2], ids[3], ids[4], ids[0]}}, {"afterId", ids[0]}, {"beforeId", ids[1]}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(f.sql_int(fmt::format("SELECT sort_pos * 4 FROM books WHERE id = {}", ids[2])), 1280 * 4);
  EXPECT_EQ(f.sql_int(fmt::format("SELECT sort_pos FROM books WHERE id = {}", ids[4])), 1792);
  EXPECT_EQ(f.sql_int(fmt::format("SELECT sort_pos FROM books WHERE id = {}", ids[0])), 1024);
}

TEST(BooksCommands, ComicDirectionChangesComicsOnly) {
  BooksFixture f;
  f.open_library();
  const std::int64_t comic = f.add_book("C", {}, book::BookKind::comic);
  const std::int64_t book = f.add_book("B");
  ipc::Answer refused = f.main("books_set_comic_rtl_batch", {{"ids", {comic, book}}, {"rtl", true}});
  EXPECT_EQ(refused.value["message"], "library.invalid: not a comic");
  EXPECT_EQ(f.sql_int(fmt::format("SELECT coalesce(comic_rtl, 0) FROM books WHERE id = {}", comic)), 0);
  ipc::Answer ok = f.main("books_set_comic_rtl_batch", {{"ids", {comic, comic}}, {"rtl", true}});
  ASSERT_TRUE(ok.ok) << ok.value.dump();
  EXPECT_EQ(f.sql_int(fmt::format("SELECT comic_rtl FROM books WHERE id = {}", comic)), 1);
  auto changed = f.events("books-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["changes"].size(), 1u);
  EXPECT_EQ(f.main("books_set_comic_rtl", {{"id", 999}, {"rtl", false}}).value["code"], "not_found");
}

TEST(BooksCommands, AnnotationsListUpdateAndDelete) {
  BooksFixture f;
  f.open_library();
  const std::int64_t book = f.add_book("Noted");
  const std::int64_t second = f.add_annotation(book, "two", "2024-01-02T00:00:00.000Z");
  const std::int64_t first = f.add_annotation(book, "one", "2024-01-01T00:00:00.000Z");
  ipc::Answer list = f.main("books_annotations", {{"id", book}});
  ASSERT_TRUE(list.ok) << list.value.dump();
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_EQ(list.value[0]["id"], first);
  EXPECT_FALSE(list.value[0].contains("cfi"));
  EXPECT_EQ(list.value[0]["note"], "");
  EXPECT_EQ(list.value[0].size(), 11u);
  EXPECT_EQ(f.main("books_annotations_count", {{"selection", selection({book})}}).value, 2);
  ipc::Answer same = f.main("books_annotation_update", {{"id", first}, {"patch", Json::object()}});
  ASSERT_TRUE(same.ok) << same.value.dump();
  EXPECT_FALSE(same.value.contains("command"));
  ipc::Answer changed =
      f.main("books_annotation_update", {{"id", first}, {"patch", {{"color", "rose"}, {"note", "hm"}}}});
  ASSERT_TRUE(changed.ok) << changed.value.dump();
  EXPECT_EQ(changed.value["annotation"]["color"], "rose");
  EXPECT_TRUE(changed.value.contains("command"));
  EXPECT_EQ(f.main("books_annotation_update", {{"id", 999}, {"patch", Json::object()}}).value["code"], "not_found");
  EXPECT_EQ(f.main("books_annotation_delete", {{"id", 999}}).value, (Json{{"count", 0}}));
  ipc::Answer deleted = f.main("books_annotation_delete", {{"id", second}});
  EXPECT_EQ(deleted.value["count"], 1);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM annotations"), 1);
  EXPECT_EQ(f.events("books-changed").size(), 2u);
}

TEST(BooksCommands, OpenSystemLaunchesOnlyLibraryFilesByTheirBookType) {
  BooksFixture f;
  const auto root = f.open_library();
  const std::int64_t book = f.add_book("Open");
  library::testing::write_file(root / "Open" / "Open.epub", "PK");
  const std::int64_t file = f.add_file(book, "epub", "Open/Open.epub");
  const std::int64_t gone = f.add_file(book, "pdf", "Open/Open.pdf", true);
  const std::int64_t escape = f.add_file(book, "pdf", "Open/outside.pdf");
  f.sql(fmt::format("UPDATE files SET path = 'Open/../../outside.pdf' WHERE id = {}", escape));
  ipc::Answer a = f.main("books_open_system", {{"id", book}, {"file", file}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(f.shell.opened_with_app.size(), 1u);
  EXPECT_EQ(f.shell.opened_with_app[0].second, "application/epub+zip");
  EXPECT_EQ(f.main("books_open_system", {{"id", book}, {"file", gone}}).value["message"], "no such file");
  EXPECT_EQ(f.main("books_open_system", {{"id", book}, {"file", escape}}).value["message"], "not a library path");
  ipc::Answer shown = f.main("books_reveal", {{"id", book}});
  ASSERT_TRUE(shown.ok) << shown.value.dump();
  EXPECT_EQ(f.shell.shown_in_file_manager.size(), 1u);
  EXPECT_EQ(f.main("books_read", {{"id", book}, {"file", gone + 100}}).value["detail"], "reader_unsupported");
}

TEST(BooksCommands, ReadingABookAnnouncesThatBookOnly) {
  BooksFixture f;
  const auto root = f.open_library();
  const std::int64_t book = f.add_book("Read me");
  library::testing::write_file(root / "R" / "R.epub", "PK");
  f.add_file(book, "epub", "R/R.epub");
  std::vector<ReaderOpenRequest> asked;
  reader_opener_set([&](ipc::App&, const ReaderOpenRequest& r) -> IpcResult<bool> {
    asked.push_back(r);
    return true;
  });
  ipc::Answer a = f.main("books_read", {{"id", book}});
  reader_opener_set({});
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, root / "R" / "R.epub");
  EXPECT_EQ(f.main("books_details", {{"id", book}}).value["status"], "reading");
  auto changed = f.events("books-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["changes"][0]["id"], book);
  EXPECT_TRUE(f.events("library-invalidated").empty());
}

TEST(BooksCommands, ExportFileNames) {
  struct Case {
    std::string name, extension, proposed;
  };
  const std::vector<Case> cases = {
      {"A/B: C?.md", "md", "A B C.md"},
      {"A/B: C?.md", "txt", "A B C .md.txt"},
      {"Notes.MD", "md", "Notes.MD.md"},
      {"", "md", "notes.md"},
      {"  ", "txt", "notes.txt"},
      {"?*|", "md", "notes.md"},
      {std::string(150, 'x'), "md", std::string(120, 'x') + ".md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(export_default_file_name(c.name, c.extension), c.proposed);
  }
}

TEST(BooksCommands, ExportWritesTheChosenFileOrNothing) {
  BooksFixture f;
  f.open_library();
  const std::int64_t book = f.add_book("Noted", {"Doe, Jane"});
  const std::int64_t bare = f.add_book("Bare");
  f.add_annotation(book, "a line", "2024-01-01T00:00:00.000Z");
  const Json args = {{"selection", selection({bare, book})},
                     {"format", "markdown"},
                     {"filter", " Markdown "},
                     {"defaultName", "Noted"}};
  for (const std::string& bad : std::vector<std::string>{"   ", std::string(201, 'a'), "a\tb"}) {
    EXPECT_EQ(f.main("books_annotations_export", with(args, "filter", bad)).value["message"], "invalid dialog text");
  }
  EXPECT_TRUE(f.main("books_annotations_export", with(args, "format", "pdf")).value.is_string());
  EXPECT_EQ(f.main("books_annotations_export", with(args, "selection", selection({bare}))).value,
            (Json{{"code", "not_found"}, {"message", "no annotations"}}));
  EXPECT_TRUE(f.shell.save_proposals.empty());
  EXPECT_EQ(f.main("books_annotations_export", args).value, nullptr);  // chooser cancelled
  const auto target = f.dir.path() / "out.md";
  f.shell.save_answer = target.string();
  ipc::Answer a = f.main("books_annotations_export", args);
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, (Json{{"fileName", "out.md"}, {"count", 1}, {"books", 1}}));
  EXPECT_EQ(f.shell.save_proposals.back(), "Markdown|md|Noted.md");
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# Noted\n*Jane Doe*\n\n> a line\n");
}

TEST(BooksCommands, SummaryCardNames) {
  struct Case {
    std::string suggested, proposed;
  };
  const std::string d(kDefaultPngName);
  const std::vector<Case> cases = {
      {"tarno-books-unwrapped-2025.png", "tarno-books-unwrapped-2025.png"},
      {"My Card 2025.PNG", "MyCard2025.png"},
      {"../../card.png", d},
      {"a..png", d},
      {"a. .png", d},
      {".hidden.png", "hidden.png"},
      {".png", d},
      {"x.png", "x.png"},
      {"card", d},
      {"card.jpg", d},
      {"", d},
      {"con.png", d},
      {"Con.backup.png", d},
      {"lpt9.png", d},
      {"com10.png", "com10.png"},
      {"console.png", "console.png"},
      {std::string(200, 'a') + ".png", std::string(116, 'a') + ".png"},
      {std::string(115, 'a') + "." + std::string(10, 'b') + ".png", std::string(115, 'a') + ".png"},
      {"\xc3\x9cnwrapped.png", "nwrapped.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    EXPECT_EQ(unwrapped_png_file_name(c.suggested), c.proposed);
  }
}

TEST(BooksCommands, SummaryCardTravelsAsRawBytes) {
  BooksFixture f;
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  EXPECT_TRUE(png_payload_ok(signature + std::string(kMaxPngBytes - 8, 'x')));
  EXPECT_FALSE(png_payload_ok(signature + std::string(kMaxPngBytes - 7, 'x')));
  EXPECT_FALSE(png_payload_ok(signature.substr(0, 7)));
  EXPECT_FALSE(png_payload_ok("\xff\xd8\xff\xe0jpegdata"));
  const auto target = f.dir.path() / "card.png";
  f.shell.save_answer = target.string();
  ipc::TestCall raw(&f.app, "main", "books_save_unwrapped_png");
  raw.inv.body = signature + "body";
  raw.inv.headers = {{std::string(kPngNameHeader), "tarno-books-unwrapped-2025.png"}};
  for (const auto& row : books_command_rows())
    if (row.name == "books_save_unwrapped_png") row.entry(std::move(raw.inv));
  ipc::Answer a = raw.answer.get();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["fileName"], "card.png");
  EXPECT_EQ(f.shell.save_proposals.back(), "PNG|png|tarno-books-unwrapped-2025.png");
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), signature + "body");
  EXPECT_EQ(f.main("books_save_unwrapped_png", {{"pngBytes", {137, 80}}}).value["message"], "invalid png payload");
  f.shell.save_answer.reset();
  ipc::TestCall cancelled(&f.app, "main", "books_save_unwrapped_png");
  cancelled.inv.body = signature;
  for (const auto& row : books_command_rows())
    if (row.name == "books_save_unwrapped_png") row.entry(std::move(cancelled.inv));
  EXPECT_EQ(cancelled.answer.get().value, nullptr);
}

}  // namespace
}  // namespace tarno::app::books
