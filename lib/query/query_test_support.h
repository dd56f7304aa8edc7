// Test support for the query modules: a library database in memory with the
// full schema and the tb_ SQL functions, and plain-SQL helpers that add
// books, people, series, tags, files and collections. Header-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "schema/schema.h"
#include "store/sql_functions.h"
#include "sql/sql.h"

// One testing namespace for the helpers of every library of the core.
namespace tarno::testing {

using namespace ::tarno::query;  // declared below the helpers' own includes

using schema::create_library_schema;
using store::sql_functions_register;

struct BookSpec {
  std::string title;
  std::string kind = "book";
  std::optional<std::string> trashed_at;
  std::string added_at = "2024-01-01T00:00:00.000Z";
  std::optional<int> rating;
  bool favourite = false;
  std::optional<std::string> match_key;
  std::optional<std::string> last_read_at;
};

class QueryDb {
 public:
  QueryDb() {
    auto opened = sql::Database::open(":memory:");
    EXPECT_TRUE(opened.has_value());
    db = std::move(*opened);
    EXPECT_TRUE(sql_functions_register(db).has_value());
    EXPECT_TRUE(db.exec("PRAGMA foreign_keys = ON").has_value());
    auto created = create_library_schema(db);
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().message);
  }

  void exec(const std::string& text) {
    auto done = db.exec(text);
    ASSERT_TRUE(done.has_value()) << done.error().message << "\n" << text;
  }

  std::int64_t add_book(const BookSpec& spec) {
    auto st = db.prepare(
        "INSERT INTO books(uid, title, added_at, modified_at, trashed_at, kind, rating, favourite, match_key, "
        "title_key, last_read_at) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7, ?8, tb_sort_key(?2), ?9)");
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
    st->bind(1, fmt::format("uid-{}", ++uid_));
    st->bind(2, std::string_view(spec.title));
    st->bind(3, std::string_view(spec.added_at));
    st->bind(4, spec.trashed_at);
    st->bind(5, std::string_view(spec.kind));
    st->bind(6, spec.rating);
    st->bind(7, spec.favourite ? 1 : 0);
    st->bind(8, spec.match_key);
    st->bind(9, spec.last_read_at);
    auto done = st->run();
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message);
    return db.last_insert_rowid();
  }

  std::int64_t add_book(const std::string& title) { return add_book(BookSpec{.title = title}); }

  std::int64_t add_author(std::int64_t book, const std::string& name, int position = 0,
                          const std::string& role = "author") {
    auto st = db.prepare(
        "INSERT INTO authors(name, name_key) VALUES (?1, ?1) ON CONFLICT(name_key) DO UPDATE SET name = name "
        "RETURNING id");
    st->bind(1, std::string_view(name));
    EXPECT_TRUE(*st->step());
    const std::int64_t author = st->column_int(0);
    exec(fmt::format("INSERT INTO book_authors(book_id, author_id, role, position) VALUES ({}, {}, '{}', {})", book,
                     author, role, position));
    return author;
  }

  std::int64_t add_file(std::int64_t book, const std::string& format, const std::string& sha = "",
                        std::int64_t size = 100, bool missing = false) {
    const int n = ++uid_;
    exec(fmt::format(
        "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, missing, "
        "added_at) VALUES ('f{0}', {1}, '{2}', 'p/{0}.{2}', 'p/{0}.{2}', 's{0}', {3}, 0, '{4}', {5}, 'x')",
        n, book, format, size, sha.empty() ? fmt::format("sha{}", n) : sha, missing ? 1 : 0));
    return db.last_insert_rowid();
  }

  std::int64_t add_collection(const std::string& name, const std::string& kind = "manual",
                              const std::optional<std::string>& query = std::nullopt) {
    auto st = db.prepare("INSERT INTO collections(uid, name, kind, query, created_at) VALUES (?1, ?2, ?3, ?4, 'x')");
    st->bind(1, fmt::format("c{}", ++uid_));
    st->bind(2, std::string_view(name));
    st->bind(3, std::string_view(kind));
    st->bind(4, query);
    auto done = st->run();
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message);
    return db.last_insert_rowid();
  }

  std::vector<std::int64_t> ids(const std::string& text) {
    std::vector<std::int64_t> out;
    auto st = db.prepare(text);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
    while (*st->step()) out.push_back(st->column_int(0));
    return out;
  }

  sql::Database db;

 private:
  int uid_ = 0;
};

}  // namespace tarno::testing
