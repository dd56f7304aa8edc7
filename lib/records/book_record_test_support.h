// Test helpers for the book record code: a fresh library in a temporary
// folder and plain-SQL fixture rows (books, people, series, tags, files).
// Header-only; used by this area's tests and the edit benchmark.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/library.h"
#include "opening/store_open.h"
#include "store/test_folder.h"

// One testing namespace for the helpers of every library of the core.
namespace tarno::testing {

using namespace ::tarno::records;  // declared below the helpers' own includes

using opening::library_create_at;
using store::Library;
using store::LibraryNames;
using store::LibraryOpenOptions;

class LibraryFixture {
 public:
  explicit LibraryFixture(bool with_fallbacks = false) {
    std::optional<LibraryNames> names;
    if (with_fallbacks) names = LibraryNames{"Unknown Author", "Untitled"};
    auto lib = library_create_at(folder_.path() / "lib", LibraryOpenOptions{"1.0.0", LibraryOpenOptions::Mode::normal},
                                 names, false);
    if (!lib) {
      ADD_FAILURE() << "library create: " << lib.error().display();
      return;
    }
    library_ = std::move(*lib);
  }

  Library& library() { return *library_; }
  sql::Database& db() { return library_->writer(); }
  bool ok() const { return library_ != nullptr; }

  void exec(std::string_view statement) {
    auto r = db().exec(statement);
    ASSERT_TRUE(r.has_value()) << r.error().message << "\n" << statement;
  }

  // A live book row; returns its id.
  std::int64_t add_book(std::string_view title) {
    auto st = db().prepare(
        "INSERT INTO books(uid, title, added_at, modified_at) VALUES (lower(hex(randomblob(16))), ?1, "
        "'2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')");
    EXPECT_TRUE(st.has_value());
    st->bind(1, title);
    EXPECT_TRUE(st->run().has_value());
    return db().last_insert_rowid();
  }

  std::int64_t add_file(std::int64_t book_id, std::string_view path, std::string_view format = "epub") {
    auto st = db().prepare(
        "INSERT INTO files(uid, book_id, format, path, path_key, stem_key, size, mtime_ms, sha256, added_at) "
        "VALUES (lower(hex(randomblob(16))), ?1, ?2, ?3, lower(?3), lower(?3), 10, 1000, ?4, "
        "'2024-01-01T00:00:00.000Z')");
    EXPECT_TRUE(st.has_value());
    st->bind(1, book_id).bind(2, format).bind(3, path).bind(4, std::string(64, 'a'));
    EXPECT_TRUE(st->run().has_value());
    return db().last_insert_rowid();
  }

  std::int64_t scalar(std::string_view query) {
    auto st = db().prepare(query);
    EXPECT_TRUE(st.has_value()) << query;
    auto row = st->step();
    EXPECT_TRUE(row.has_value() && *row) << query;
    return st->column_int(0);
  }

  std::optional<std::string> text(std::string_view query) {
    auto st = db().prepare(query);
    EXPECT_TRUE(st.has_value()) << query;
    auto row = st->step();
    EXPECT_TRUE(row.has_value() && *row) << query;
    return st->column_optional_text(0);
  }

 private:
  TestFolder folder_;
  std::unique_ptr<Library> library_;
};

}  // namespace tarno::testing
