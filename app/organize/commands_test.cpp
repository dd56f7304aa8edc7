// The organising commands through their entries against a real library made
// by the test: bad arguments answered before anything changes, the window
// and library checks, then the main paths with their announcements.

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/library/library_status.h"
#include "app/library/test_support.h"
#include "app/organize/commands.h"
#include "app/organize/duplicate_commands.h"
#include "opening/rename_journal.h"
#include "records/book_insert.h"
#include "records/book_meta.h"

namespace tarno::app::organize {
namespace {

namespace book = ::tarno::book;
namespace records = ::tarno::records;
using Json = nlohmann::json;
using library::testing::Fixture;

struct OrganizeFixture : Fixture {
  std::filesystem::path open_library() {
    auto root = Fixture::open_library();
    auto held = libs().writer();
    library::library_status_snapshot(libs(), *held);
    return root;
  }
  ipc::Answer run(const std::string& window, const std::string& name, Json body = Json::object()) {
    ipc::TestCall call(&app, window, name, std::move(body));
    for (const auto& row : organize_command_rows())
      if (row.name == name) row.entry(std::move(call.inv));
    auto answer = call.answer.get();
    settle();
    return answer;
  }
  ipc::Answer main(const std::string& name, Json body = Json::object()) { return run("main", name, std::move(body)); }

  std::int64_t add_book(const std::string& title, const std::vector<std::string>& tags = {},
                        book::BookKind kind = book::BookKind::book, const std::string& isbn = "") {
    book::BookMeta meta;
    meta.title = title;
    meta.kind = kind;
    meta.tags = tags;
    meta.people.push_back({"Ann Writer", "author", std::nullopt});
    if (!isbn.empty()) meta.identifiers.push_back({"isbn", isbn});
    auto held = libs().writer();
    auto id = records::book_insert(held->library->writer(), meta, "user", {}, {});
    if (!id) throw std::runtime_error(id.error().display());
    return *id;
  }
  std::string text(const std::string& query) {
    auto held = libs().writer();
    auto st = held->library->writer().prepare(query);
    if (!st || !st->step().value_or(false)) throw std::runtime_error("query failed: " + query);
    return st->column_text(0);
  }
};

Json ids_of(std::size_t n) {
  Json out = Json::array();
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::int64_t>(i + 1));
  return out;
}

Json selection(Json include) { return {{"query", Json::object()}, {"include", std::move(include)}}; }

Json with(Json base, const std::string& key, Json value) {
  base[key] = std::move(value);
  return base;
}

Json refusal(const std::string& message) { return {{"code", "invalid_request"}, {"message", message}}; }

std::string arg_text(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

struct BadArgs {
  std::string command;
  Json valid;           // readable arguments
  std::string key;      // the argument taken away or mistyped
  Json wrong;           // a value of the wrong type for `key`
  Json oversized;       // one value over its limit; null when the command has none
  std::string refusal;  // the message of the oversized call
};

std::vector<BadArgs> bad_args_table() {
  const std::string long_text(2001, 'x');
  const Json q = {{"filters", Json::array({{{"kind", "favourite"}}})}};
  Json many = Json::array();
  for (int i = 0; i < 257; ++i) many.push_back({{"kind", "favourite"}});
  return {
      {"tags_rename", {{"id", 1}, {"name", "a"}}, "id", "1", {{"id", 1}, {"name", long_text}}, "text too long"},
      {"tags_rename", {{"id", 1}, {"name", "a"}}, "name", 5, nullptr, ""},
      {"tags_merge",
       {{"ids", {1}}, {"into", 1}},
       "ids",
       Json::array({1.5}),
       {{"ids", ids_of(10001)}, {"into", 1}},
       "wrong number of ids"},
      {"tags_merge",
       {{"ids", {1}}, {"into", 1}},
       "into",
       nullptr,
       {{"ids", Json::array()}, {"into", 1}},
       "wrong number of ids"},
      {"tags_delete", {{"ids", {1}}}, "ids", "1", {{"ids", Json::array()}}, "wrong number of ids"},
      {"authors_rename",
       {{"id", 1}, {"name", "a"}},
       "name",
       Json::array(),
       {{"id", 1}, {"name", long_text}},
       "text too long"},
      {"authors_merge",
       {{"ids", {1}}, {"into", 1}},
       "into",
       "1",
       {{"ids", ids_of(10001)}, {"into", 1}},
       "wrong number of ids"},
      {"series_rename", {{"id", 1}, {"name", "a"}}, "id", 2.5, {{"id", 1}, {"name", long_text}}, "text too long"},
      {"series_merge",
       {{"ids", {1}}, {"into", 1}},
       "ids",
       Json::object(),
       {{"ids", Json::array()}, {"into", 1}},
       "wrong number of ids"},
      {"collections_create", {{"name", "a"}}, "name", 1, {{"name", long_text}}, "text too long"},
      {"collections_create", {{"name", "a"}, {"kind", "book"}}, "kind", "Book", nullptr, ""},
      {"collections_rename",
       {{"id", 1}, {"name", "a"}},
       "name",
       true,
       {{"id", 1}, {"name", long_text}},
       "text too long"},
      {"collections_set_mark",
       {{"id", 1}, {"cloth", 1}, {"glyph", "star"}},
       "cloth",
       256,
       {{"id", 1}, {"glyph", std::string(33, 'g')}},
       "text too long"},
      {"collections_set_mark", {{"id", 1}, {"cloth", 1}, {"glyph", "star"}}, "glyph", 3, nullptr, ""},
      {"collections_delete", {{"id", 1}}, "id", "one", nullptr, ""},
      {"collections_add",
       {{"id", 1}, {"selection", selection({1})}},
       "selection",
       "all",
       {{"id", 1}, {"selection", selection(ids_of(100001))}},
       "selection too large"},
      {"collections_remove",
       {{"id", 1}, {"selection", selection({1})}},
       "id",
       Json::array(),
       {{"id", 1}, {"selection", selection(ids_of(100001))}},
       "selection too large"},
      {"collections_for_books", {{"bookIds", {1}}}, "bookIds", 1, {{"bookIds", ids_of(100001)}}, "too many books"},
      {"smart_collections_create",
       {{"name", "a"}, {"query", q}},
       "query",
       "rules",
       {{"name", "a"}, {"query", {{"filters", many}}}},
       "too many filters"},
      {"smart_collections_create",
       {{"name", "a"}, {"query", q}},
       "glyph",
       1,
       {{"name", "a"}, {"query", q}, {"glyph", std::string(33, 'g')}},
       "text too long"},
      {"smart_collections_update",
       {{"id", 1}, {"name", "a"}, {"query", q}},
       "name",
       1,
       {{"id", 1}, {"name", "a"}, {"query", {{"search", std::string(501, 's')}}}},
       "search too long"},
      {"duplicates_list", {{"kind", "book"}}, "kind", 0, nullptr, ""},
      {"duplicates_dismissed", {{"kind", "comic"}}, "kind", "comics", nullptr, ""},
      {"duplicates_dismiss", {{"ids", {1, 2}}}, "ids", "1,2", {{"ids", ids_of(501)}}, "wrong number of ids"},
      {"duplicates_restore",
       {{"ids", {1, 2}}},
       "ids",
       Json::array({"1"}),
       {{"ids", Json::array()}},
       "wrong number of ids"},
      {"books_merge",
       {{"ids", {1, 2}}, {"pick", Json::object()}},
       "pick",
       {{"title", -1}},
       {{"ids", ids_of(11)}, {"pick", Json::object()}},
       "wrong number of ids"},
      {"books_merge", {{"ids", {1, 2}}, {"pick", Json::object()}}, "ids", 1, nullptr, ""},
  };
}

bool optional_key(const BadArgs& c) { return c.key == "kind" || c.key == "glyph" || c.key == "cloth"; }

TEST(OrganizeCommands, EveryCommandRefusesBadArgumentsAndChangesNothing) {
  OrganizeFixture f;
  f.open_library();
  const std::int64_t book = f.add_book("Kept", {"sf"});
  const std::int64_t revision = f.sql_int(fmt::format("SELECT revision FROM books WHERE id = {}", book));
  std::set<std::string> covered;
  for (const BadArgs& c : bad_args_table()) {
    SCOPED_TRACE(c.command + " " + c.key);
    covered.insert(c.command);
    if (!optional_key(c)) {
      Json missing = c.valid;
      missing.erase(c.key);
      ipc::Answer a = f.main(c.command, missing);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, arg_text(c.key, c.command, "command " + c.command + " missing required key " + c.key));
    }
    ipc::Answer a = f.main(c.command, with(c.valid, c.key, c.wrong));
    EXPECT_FALSE(a.ok);
    ASSERT_TRUE(a.value.is_string()) << a.value.dump();
    EXPECT_EQ(a.value.get<std::string>().rfind(arg_text(c.key, c.command, ""), 0), 0u) << a.value.dump();
    if (!c.oversized.is_null()) {
      a = f.main(c.command, c.oversized);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, refusal(c.refusal));
      // The window is checked before any limit.
      a = f.run("settings", c.command, c.oversized);
      EXPECT_EQ(a.value, refusal("main window only"));
    }
    a = f.run("reader-1", c.command, c.valid);
    EXPECT_EQ(a.value, refusal("main window only"));
  }
  EXPECT_EQ(covered.size(), 21u);
  EXPECT_EQ(organize_command_rows().size(), 21u);
  EXPECT_EQ(f.sql_int(fmt::format("SELECT revision FROM books WHERE id = {}", book)), revision);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM collections"), 0);
  EXPECT_TRUE(f.events("books-changed").empty());
}

TEST(OrganizeCommands, WithoutLibraryEveryCommandSaysSo) {
  OrganizeFixture f;
  const Json expected = {{"code", "conflict"}, {"message", "no library is open"}, {"detail", "library_not_open"}};
  for (const BadArgs& c : bad_args_table()) {
    SCOPED_TRACE(c.command);
    ipc::Answer a = f.main(c.command, c.valid);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, expected);
  }
  EXPECT_TRUE(f.events("books-changed").empty());
}

TEST(OrganizeCommands, TagRenameAnnouncesBeforeAnswering) {
  OrganizeFixture f;
  f.open_library();
  const std::int64_t a = f.add_book("A", {"sf"}), b = f.add_book("B", {"sf", "Space"});
  const std::int64_t sf = f.sql_int("SELECT id FROM tags WHERE name = 'sf'");
  ipc::Answer same = f.main("tags_rename", {{"id", sf}, {"name", " sf "}});
  ASSERT_TRUE(same.ok) << same.value.dump();
  EXPECT_EQ(same.value, (Json{{"count", 0}}));
  EXPECT_TRUE(f.events("books-changed").empty());

  ipc::Answer merged = f.main("tags_rename", {{"id", sf}, {"name", "SPACE"}});
  ASSERT_TRUE(merged.ok) << merged.value.dump();
  EXPECT_EQ(merged.value["count"], 2);
  EXPECT_TRUE(merged.value.contains("command"));
  auto changed = f.events("books-changed");
  ASSERT_EQ(changed.size(), 1u);
  ASSERT_EQ(changed[0]["changes"].size(), 2u);
  EXPECT_EQ(changed[0]["changes"][0]["id"], a);
  EXPECT_EQ(changed[0]["changes"][0]["kind"], "updated");
  EXPECT_EQ(changed[0]["changes"][1]["id"], b);
  EXPECT_EQ(f.text(fmt::format("SELECT group_concat(t.name) FROM book_tags bt JOIN tags t ON t.id = bt.tag_id "
                               "WHERE bt.book_id = {}",
                               a)),
            "Space");

  ipc::Answer unknown = f.main("tags_delete", {{"ids", {sf, 999}}});
  EXPECT_EQ(unknown.value, refusal("library.invalid: no such tag"));
}

TEST(OrganizeCommands, AuthorRenameRewritesBooks) {
  OrganizeFixture f;
  f.open_library();
  f.add_book("A");
  const std::int64_t author = f.sql_int("SELECT id FROM authors WHERE name = 'Ann Writer'");
  ipc::Answer a = f.main("authors_rename", {{"id", author}, {"name", "Ann  Writer-Smith"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["count"], 1);
  EXPECT_EQ(f.text(fmt::format("SELECT name FROM authors WHERE id = {}", author)), "Ann  Writer-Smith");
  EXPECT_EQ(f.events("books-changed").size(), 1u);
  ipc::Answer blank = f.main("authors_rename", {{"id", 999}, {"name", "  "}});
  EXPECT_EQ(blank.value, refusal("library.invalid: empty author name"));
}

TEST(OrganizeCommands, AuthorRenameMovesFilesOfAKeptInOrderLibrary) {
  OrganizeFixture f;
  const auto root = f.open_library();
  const std::int64_t book = f.add_book("Dune");
  library::testing::write_file(root / "loose.epub", "epub bytes");
  {
    auto held = f.libs().writer();
    auto& library = *held->library;
    records::NewFile file{"epub", "loose.epub", std::string(64, 'b'), 10, 0, std::nullopt, std::nullopt, std::nullopt};
    ASSERT_TRUE(records::file_row_insert(library.writer(), book, file));
    ASSERT_TRUE(::tarno::opening::set_keep_in_order(library, true));
    ASSERT_TRUE(::tarno::opening::run_rename_jobs(library));
  }
  const std::string placed = f.text(fmt::format("SELECT path FROM files WHERE book_id = {}", book));
  ASSERT_NE(placed.find("Ann Writer"), std::string::npos) << placed;
  const std::int64_t author = f.sql_int("SELECT id FROM authors WHERE name = 'Ann Writer'");
  ipc::Answer a = f.main("authors_rename", {{"id", author}, {"name", "Anna Writer"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  // The pass started after the announcement has run once the call settled.
  const std::string moved = f.text(fmt::format("SELECT path FROM files WHERE book_id = {}", book));
  EXPECT_NE(moved.find("Anna Writer"), std::string::npos) << moved;
  EXPECT_TRUE(std::filesystem::exists(root / moved));
  EXPECT_FALSE(std::filesystem::exists(root / placed));
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM rename_jobs"), 0);
}

TEST(OrganizeCommands, CollectionsLifeCycle) {
  OrganizeFixture f;
  f.open_library();
  const std::int64_t a = f.add_book("A"), b = f.add_book("B");
  const std::int64_t comic = f.add_book("C", {}, book::BookKind::comic);
  ipc::Answer made = f.main("collections_create", {{"name", "  Shelf "}, {"kind", nullptr}});
  ASSERT_TRUE(made.ok) << made.value.dump();
  const std::int64_t id = made.value.get<std::int64_t>();
  EXPECT_EQ(f.text(fmt::format("SELECT name FROM collections WHERE id = {}", id)), "Shelf");

  const Json comics = {{"query", {{"kind", "comic"}}}, {"include", {comic}}};
  ipc::Answer mixed = f.main("collections_add", {{"id", id}, {"selection", comics}});
  EXPECT_EQ(mixed.value, refusal("library.invalid: cannot add books and comics to the same collection"));
  ipc::Answer added = f.main("collections_add", {{"id", id}, {"selection", selection({a, b, a})}});
  ASSERT_TRUE(added.ok) << added.value.dump();
  EXPECT_EQ(added.value["count"], 2);
  EXPECT_TRUE(added.value.contains("command"));
  ipc::Answer again = f.main("collections_add", {{"id", id}, {"selection", selection({a})}});
  EXPECT_EQ(again.value, (Json{{"count", 0}}));
  EXPECT_EQ(f.events("books-changed").size(), 1u);

  ipc::Answer held = f.main("collections_for_books", {{"bookIds", {a, comic, a}}});
  EXPECT_EQ(held.value, (Json::array({{{"collectionId", id}, {"count", 1}}})));
  EXPECT_EQ(f.main("collections_for_books", {{"bookIds", Json::array()}}).value, Json::array());

  ipc::Answer renamed = f.main("collections_rename", {{"id", id}, {"name", "Best"}});
  ASSERT_TRUE(renamed.ok);
  EXPECT_EQ(renamed.value["count"], 0);
  EXPECT_TRUE(renamed.value.contains("command"));
  ipc::Answer mark = f.main("collections_set_mark", {{"id", id}, {"cloth", 9}});
  EXPECT_EQ(mark.value, refusal("library.invalid: no such cloth"));
  mark = f.main("collections_set_mark", {{"id", id}, {"cloth", 1}, {"glyph", "next"}});
  ASSERT_TRUE(mark.ok) << mark.value.dump();
  EXPECT_TRUE(mark.value.contains("command"));

  ipc::Answer removed = f.main("collections_remove", {{"id", id}, {"selection", selection({b})}});
  EXPECT_EQ(removed.value["count"], 1);
  ipc::Answer deleted = f.main("collections_delete", {{"id", id}});
  ASSERT_TRUE(deleted.ok) << deleted.value.dump();
  EXPECT_EQ(deleted.value["count"], 1);
  EXPECT_EQ(f.events("books-changed").size(), 3u);
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM books"), 3);
  EXPECT_EQ(f.main("collections_delete", {{"id", id}}).value, refusal("library.invalid: no such collection"));
}

TEST(OrganizeCommands, SmartCollections) {
  OrganizeFixture f;
  f.open_library();
  const Json q = {{"kind", "book"}, {"filters", Json::array({{{"kind", "favourite"}}})}, {"sort", "title"}};
  ipc::Answer made = f.main("smart_collections_create",
                            {{"name", "Loved"}, {"query", q}, {"cloth", 2}, {"glyph", "heart"}, {"kind", "comic"}});
  ASSERT_TRUE(made.ok) << made.value.dump();
  const std::int64_t id = made.value["id"];
  EXPECT_TRUE(made.value.contains("command"));
  EXPECT_EQ(f.text(fmt::format("SELECT book_kind || json_extract(query, '$.kind') FROM collections WHERE id = {}", id)),
            "comiccomic");
  ipc::Answer same = f.main("smart_collections_update", {{"id", id}, {"name", "Loved"}, {"query", q}});
  EXPECT_EQ(same.value, (Json{{"count", 0}}));
  ipc::Answer none = f.main("smart_collections_create", {{"name", "x"}, {"query", Json::object()}});
  EXPECT_EQ(none.value, refusal("library.invalid: smart collection needs at least one rule"));
  ipc::Answer add = f.main("collections_add", {{"id", id}, {"selection", selection({1})}});
  EXPECT_EQ(add.value, refusal("library.invalid: smart collection"));
  EXPECT_TRUE(f.events("books-changed").empty());
}

TEST(OrganizeCommands, DuplicateReviewAndMerge) {
  OrganizeFixture f;
  f.open_library();
  const std::int64_t a = f.add_book("Dune", {}, book::BookKind::book, "9780441013593");
  const std::int64_t b = f.add_book("Dune (copy)", {}, book::BookKind::book, "9780441013593");
  ipc::Answer list = f.main("duplicates_list", {{"kind", nullptr}});
  ASSERT_TRUE(list.ok) << list.value.dump();
  EXPECT_EQ(list.value["total"], 1);
  ASSERT_EQ(list.value["groups"].size(), 1u);
  const Json& group = list.value["groups"][0];
  EXPECT_EQ(group["reason"], "isbn");
  EXPECT_EQ(group["books"][0]["book"]["id"], a);
  EXPECT_EQ(group["books"][0]["book"]["kind"], "book");
  EXPECT_FALSE(group["books"][0].contains("source"));

  ipc::Answer one = f.main("duplicates_dismiss", {{"ids", {a, a}}});
  EXPECT_EQ(one.value, refusal("library.invalid: 2 to 500 books"));
  ipc::Answer dismissed = f.main("duplicates_dismiss", {{"ids", {b, a}}});
  ASSERT_TRUE(dismissed.ok) << dismissed.value.dump();
  EXPECT_EQ(dismissed.value["count"], 0);
  EXPECT_TRUE(dismissed.value.contains("command"));
  EXPECT_EQ(f.main("duplicates_list").value["dismissed"], 1);
  EXPECT_EQ(f.main("duplicates_dismissed").value.size(), 1u);
  EXPECT_EQ(f.main("duplicates_restore", {{"ids", {a, b}}}).value, nullptr);
  EXPECT_EQ(f.main("duplicates_list").value["total"], 1);
  EXPECT_TRUE(f.events("books-changed").empty());

  EXPECT_EQ(f.main("books_merge", {{"ids", {a}}, {"pick", Json::object()}}).value,
            refusal("library.invalid: merge takes 2 to 10 different books"));
  EXPECT_EQ(f.main("books_merge", {{"ids", {a, b}}, {"pick", {{"title", 2}}}}).value,
            refusal("library.invalid: pick out of range"));
  ipc::Answer merged = f.main("books_merge", {{"ids", {a, b}}, {"pick", {{"title", 1}, {"other", "x"}}}});
  ASSERT_TRUE(merged.ok) << merged.value.dump();
  EXPECT_EQ(merged.value["count"], 2);
  EXPECT_TRUE(merged.value.contains("command"));
  auto changed = f.events("books-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["changes"][0],
            (Json{{"id", a}, {"revision", changed[0]["changes"][0]["revision"]}, {"kind", "updated"}}));
  EXPECT_EQ(changed[0]["changes"][1]["kind"], "removed");
  EXPECT_EQ(f.text(fmt::format("SELECT title FROM books WHERE id = {}", a)), "Dune (copy)");
  EXPECT_EQ(f.sql_int("SELECT count(*) FROM books"), 1);
}

TEST(OrganizeCommands, ReadOnlyLibraryRefusesWrites) {
  OrganizeFixture f;
  f.Fixture::open_library("Lib", ::tarno::store::LibraryOpenOptions::Mode::read_only);
  const Json expected = {{"code", "read_only"}, {"message", "library.read_only"}, {"detail", "library_read_only"}};
  EXPECT_EQ(f.main("tags_rename", {{"id", 1}, {"name", "x"}}).value, expected);
  EXPECT_EQ(f.main("collections_add", {{"id", 99}, {"selection", selection({1})}}).value, expected);
  EXPECT_TRUE(f.main("collections_for_books", {{"bookIds", {1}}}).ok);
}

::tarno::query::BookListRow plain_row() {
  ::tarno::query::BookListRow row;
  row.id = 7;
  row.revision = 3;
  row.title = "Dune";
  row.added_at = "2024-01-01T00:00:00.000Z";
  row.formats = {"epub"};
  row.present_formats = {"epub"};
  row.cover = "abc";
  row.size = 10;
  row.rel_path = "Frank Herbert/Dune.epub";
  return row;
}

Json member_book(const ::tarno::query::BookListRow& row) {
  ::tarno::query::DuplicateGroup group;
  group.books.push_back({row, {"kepub"}, std::nullopt, false});
  Json out = duplicate_group_json(group);
  EXPECT_EQ(out["reason"], "title_author");
  EXPECT_EQ(out["books"][0]["derived"], Json::array({"kepub"}));
  EXPECT_FALSE(out["books"][0].contains("source"));
  return out["books"][0]["book"];
}

TEST(BookRowPayload, OptionalKeysLeftOutAndReadableNeedsAPresentFile) {
  std::set<std::string> keys;
  const Json plain = member_book(plain_row());
  for (const auto& [k, v] : plain.items()) keys.insert(k);
  EXPECT_EQ(keys,
            (std::set<std::string>{"id", "revision", "title", "authors", "formats", "readable", "size", "favourite",
                                   "status", "addedAt", "cover", "coverCrop", "languages", "kind", "relPath"}));

  auto missing = plain_row();
  missing.formats = {"epub", "mobi"};
  missing.present_formats = {"mobi"};
  Json row = member_book(missing);
  EXPECT_EQ(row["readable"], false);
  EXPECT_EQ(row["formats"], Json::array({"epub", "mobi"}));

  auto comic = plain_row();
  comic.kind = book::BookKind::comic;
  comic.comic_rtl = true;
  comic.series = ::tarno::query::BookListSeries{4, "Saga", std::nullopt};
  row = member_book(comic);
  EXPECT_EQ(row["kind"], "comic");
  EXPECT_EQ(row["comicRtl"], true);
  EXPECT_EQ(row["series"], (Json{{"id", 4}, {"name", "Saga"}}));
  EXPECT_EQ(row["readable"], true);
}

}  // namespace
}  // namespace tarno::app::organize
