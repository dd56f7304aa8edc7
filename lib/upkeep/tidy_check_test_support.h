// Test helpers for the tidy-up changes: a library with a few authors,
// tags and series of known ids, and books made with given lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "records/book_record.h"
#include "records/book_record_test_support.h"
#include "records/write_meta.h"

// One testing namespace for the helpers of every library of the core.
namespace tarno::testing {

using namespace ::tarno::upkeep;  // declared below the helpers' own includes

using book::BookMeta;
using book::BookPerson;
using book::BookSeriesRef;
using records::read_book_meta;
using records::write_book_meta;

struct TidyFixture : LibraryFixture {
  TidyFixture() {
    if (!ok()) return;
    exec(
        "INSERT INTO authors(id, name, sort, name_key) VALUES (1, 'Leo Tolstoy', 'Tolstoy, Leo', 'leo tolstoy'),"
        " (2, 'Лев Толстой', NULL, 'лев толстой'), (3, 'L. Tolstoy', NULL, 'l. tolstoy'),"
        " (4, 'Ilf and Petrov', NULL, 'ilf and petrov'), (5, 'Ilya Ilf', 'Ilf, Ilya', 'ilya ilf'),"
        " (7, 'Seven', NULL, 'seven'), (8, 'Eight', NULL, 'eight')");
    exec("INSERT INTO tags(id, name, name_key) VALUES (3, 'sf', 'sf'), (5, 'Science Fiction', 'science fiction')");
    exec("INSERT INTO series(id, name, name_key) VALUES (3, 'Dune Saga', 'dune saga'), (5, 'Dune', 'dune')");
  }
  std::int64_t book_with(std::string_view title, std::vector<BookPerson> people, std::vector<std::string> tags = {},
                         std::vector<BookSeriesRef> series = {}, std::string_view kind = "book") {
    const auto id = add_book(title);
    exec(fmt::format("UPDATE books SET kind = '{}' WHERE id = {}", kind, id));
    auto stored = read_book_meta(db(), id);
    EXPECT_TRUE(stored.has_value());
    BookMeta edited = *stored;
    edited.people = std::move(people);
    edited.tags = std::move(tags);
    edited.series = std::move(series);
    auto w = write_book_meta(db(), id, *stored, edited, false, std::nullopt);
    EXPECT_TRUE(w.has_value()) << w.error().display();
    return id;
  }
};

}  // namespace tarno::testing
