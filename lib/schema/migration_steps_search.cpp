// The search text and sort-key machinery of the library database: two source
// views and the triggers that keep books_text (and through it the trigram
// index books_search) and the sort columns of books current. Invariants:
//   1. books_text holds exactly one row per book, equal to its row in
//      books_search_source, after every statement that changes a title,
//      publisher, link, name, other name or identifier.
//   2. title_key, author_key, series_key and series_idx equal the book's row
//      of books_sort_source after every such statement.
//   3. books_search mirrors books_text row for row (external content).
//   4. The triggers on books run only when a column they read changed.
#include <fmt/format.h>

#include "schema/migration_steps_detail.h"

namespace tarno::schema::detail {
namespace {

// Names of one group joined by line feeds, '' when there are none.
constexpr std::string_view kAuthorsText =
    "COALESCE((SELECT group_concat(a.name, char(10)) FROM book_authors ba "
    "JOIN authors a ON a.id = ba.author_id WHERE ba.book_id = b.id), '')";
constexpr std::string_view kOtherNamesText =
    "COALESCE(char(10) || (SELECT group_concat(an.name, char(10)) FROM book_authors ba "
    "JOIN author_names an ON an.author_id = ba.author_id WHERE ba.book_id = b.id), '')";
constexpr std::string_view kSeriesText =
    "COALESCE((SELECT group_concat(s.name, char(10)) FROM book_series bs "
    "JOIN series s ON s.id = bs.series_id WHERE bs.book_id = b.id), '')";
constexpr std::string_view kTagsText =
    "COALESCE((SELECT group_concat(t.name, char(10)) FROM book_tags bt "
    "JOIN tags t ON t.id = bt.tag_id WHERE bt.book_id = b.id), '')";
constexpr std::string_view kIdentifiersText =
    "COALESCE((SELECT group_concat(i.value, char(10)) FROM identifiers i WHERE i.book_id = b.id), '')";

std::string search_view(bool with_other_names) {
  return fmt::format(
      "CREATE VIEW books_search_source AS SELECT b.id AS id, tb_fold(b.title || char(10) || {}{} "
      "|| char(10) || {} || char(10) || {} || char(10) || COALESCE(b.publisher, '') || char(10) || {}) "
      "AS text FROM books b;\n",
      kAuthorsText, with_other_names ? fmt::format(" || {}", kOtherNamesText) : std::string(), kSeriesText, kTagsText,
      kIdentifiersText);
}

std::string set_author_key(std::string_view ids) {
  return fmt::format(
      "UPDATE books SET author_key = (SELECT s.author_key FROM books_sort_source s WHERE s.id = books.id) "
      "WHERE id {};\n",
      ids);
}

std::string set_series_keys(std::string_view ids) {
  return fmt::format(
      "UPDATE books SET (series_key, series_idx) = (SELECT s.series_key, s.series_idx FROM "
      "books_sort_source s WHERE s.id = books.id) WHERE id {};\n",
      ids);
}

std::string trigger(std::string_view name, std::string_view when, std::string_view body) {
  return fmt::format("CREATE TRIGGER {} {} BEGIN\n{}END;\n", name, when, body);
}

}  // namespace

std::string refresh_text(std::string_view ids) {
  return fmt::format(
      "DELETE FROM books_text WHERE id {0};\n"
      "INSERT INTO books_text(id, text) SELECT id, text FROM books_search_source WHERE id {0};\n",
      ids);
}

std::string search_source_view_v4() { return search_view(false); }
std::string search_source_view_final() { return search_view(true); }

std::string sort_source_view() {
  // The first person is the lowest position among authors, else among the
  // other roles; LEFT JOINs keep a link whose name row is missing, so its key
  // is NULL rather than the next link's.
  return "CREATE VIEW books_sort_source AS SELECT b.id AS id, "
         "tb_sort_key(COALESCE(b.title_sort, b.title)) AS title_key, "
         "(SELECT tb_author_key(a.name, a.sort) FROM book_authors ba LEFT JOIN authors a ON a.id = ba.author_id "
         "WHERE ba.book_id = b.id ORDER BY ba.role <> 'author', ba.position LIMIT 1) AS author_key, "
         "(SELECT tb_sort_key(COALESCE(s.sort, s.name)) FROM book_series bs LEFT JOIN series s ON s.id = "
         "bs.series_id WHERE bs.book_id = b.id ORDER BY bs.position, bs.series_id LIMIT 1) AS series_key, "
         "(SELECT bs.idx FROM book_series bs WHERE bs.book_id = b.id ORDER BY bs.position, bs.series_id "
         "LIMIT 1) AS series_idx FROM books b;\n";
}

// An UPDATE that names a column fires its triggers even when the value stays
// the same (every metadata write names the title), so both triggers run only
// when a column they depend on really changed.
std::string books_text_trigger() {
  return trigger("books_index_text",
                 "AFTER UPDATE OF title, publisher ON books "
                 "WHEN old.title IS NOT new.title OR old.publisher IS NOT new.publisher",
                 refresh_text("= new.id"));
}

std::string books_title_trigger() {
  return trigger("books_index_title",
                 "AFTER UPDATE OF title, title_sort ON books "
                 "WHEN old.title IS NOT new.title OR old.title_sort IS NOT new.title_sort",
                 "UPDATE books SET title_key = tb_sort_key(COALESCE(new.title_sort, new.title)) "
                 "WHERE id = new.id;\n");
}

std::vector<std::pair<std::string, std::string>> tag_text_triggers() {
  return {{"book_tags_index_link",
           trigger("book_tags_index_link", "AFTER INSERT ON book_tags", refresh_text("= new.book_id"))},
          {"book_tags_index_unlink",
           trigger("book_tags_index_unlink", "AFTER DELETE ON book_tags", refresh_text("= old.book_id"))}};
}

std::string search_triggers_v4() {
  const std::string books_of_author_new = "IN (SELECT book_id FROM book_authors WHERE author_id = new.id)";
  const std::string books_of_series_new = "IN (SELECT book_id FROM book_series WHERE series_id = new.id)";
  std::string out;
  out += trigger("books_text_insert", "AFTER INSERT ON books_text",
                 "INSERT INTO books_search(rowid, text) VALUES (new.id, new.text);\n");
  out += trigger("books_text_delete", "AFTER DELETE ON books_text",
                 "INSERT INTO books_search(books_search, rowid, text) VALUES ('delete', old.id, old.text);\n");
  out += trigger("books_index_insert", "AFTER INSERT ON books",
                 refresh_text("= new.id") +
                     "UPDATE books SET title_key = tb_sort_key(COALESCE(new.title_sort, new.title)) "
                     "WHERE id = new.id;\n");
  out += books_text_trigger();
  out += books_title_trigger();
  out += trigger("books_index_delete", "AFTER DELETE ON books", "DELETE FROM books_text WHERE id = old.id;\n");
  out += trigger("book_authors_index_link", "AFTER INSERT ON book_authors",
                 refresh_text("= new.book_id") + set_author_key("= new.book_id"));
  out += trigger("book_authors_index_unlink", "AFTER DELETE ON book_authors",
                 refresh_text("= old.book_id") + set_author_key("= old.book_id"));
  out += trigger("authors_index_rename", "AFTER UPDATE OF name, sort ON authors",
                 refresh_text(books_of_author_new) + set_author_key(books_of_author_new));
  out += trigger("book_series_index_link", "AFTER INSERT ON book_series",
                 refresh_text("= new.book_id") + set_series_keys("= new.book_id"));
  out += trigger("book_series_index_unlink", "AFTER DELETE ON book_series",
                 refresh_text("= old.book_id") + set_series_keys("= old.book_id"));
  out += trigger("book_series_index_move", "AFTER UPDATE OF idx, position ON book_series",
                 set_series_keys("= new.book_id"));
  out += trigger("series_index_rename", "AFTER UPDATE OF name, sort ON series",
                 refresh_text(books_of_series_new) + set_series_keys(books_of_series_new));
  for (const auto& [name, definition] : tag_text_triggers()) out += definition;
  out += trigger("tags_index_rename", "AFTER UPDATE OF name ON tags",
                 refresh_text("IN (SELECT book_id FROM book_tags WHERE tag_id = new.id)"));
  out += trigger("identifiers_index_link", "AFTER INSERT ON identifiers", refresh_text("= new.book_id"));
  out += trigger("identifiers_index_unlink", "AFTER DELETE ON identifiers", refresh_text("= old.book_id"));
  out += trigger("identifiers_index_change", "AFTER UPDATE ON identifiers",
                 refresh_text("= old.book_id") + refresh_text("= new.book_id"));
  out += reading_state_triggers(false);
  return out;
}

std::string reading_state_triggers(bool if_absent) {
  const std::string name_prefix = if_absent ? "IF NOT EXISTS " : "";
  std::string out;
  out += trigger(name_prefix + "reading_state_last_read", "AFTER INSERT ON reading_state",
                 "UPDATE books SET last_read_at = new.last_opened_at WHERE id = new.book_id;\n");
  out += trigger(name_prefix + "reading_state_last_read_change", "AFTER UPDATE OF last_opened_at ON reading_state",
                 "UPDATE books SET last_read_at = new.last_opened_at WHERE id = new.book_id;\n");
  out += trigger(name_prefix + "reading_state_last_read_gone", "AFTER DELETE ON reading_state",
                 "UPDATE books SET last_read_at = NULL WHERE id = old.book_id;\n");
  return out;
}

std::string author_names_triggers(bool if_absent) {
  const std::string name_prefix = if_absent ? "IF NOT EXISTS " : "";
  const std::string books_new = "IN (SELECT book_id FROM book_authors WHERE author_id = new.author_id)";
  const std::string books_old = "IN (SELECT book_id FROM book_authors WHERE author_id = old.author_id)";
  std::string out;
  out += trigger(name_prefix + "author_names_index_add", "AFTER INSERT ON author_names", refresh_text(books_new));
  out += trigger(name_prefix + "author_names_index_remove", "AFTER DELETE ON author_names", refresh_text(books_old));
  out += trigger(name_prefix + "author_names_index_change", "AFTER UPDATE ON author_names",
                 refresh_text(books_old) + refresh_text(books_new));
  return out;
}

}  // namespace tarno::schema::detail
