// The sidebar's kept counts: facet_tally holds, per space and per item, how
// many live books have it, and shared_keys the duplicate signal keys that
// more than one row holds. Triggers keep both exact on every change, so the
// sidebar reads a few hundred small rows instead of scanning whole indexes.
//
// Invariants:
//   1. After every statement, facet_tally's rows with n > 0 equal what
//      tally_fill_sql() computes from scratch; rows may remain with n = 0.
//   2. A book's contributions are counted only while it is live (not
//      trashed), under its current kind; "trash" counts the others.
//   3. Books leave the counts BEFORE DELETE: cascaded link deletes run after
//      the row is gone, when their own triggers find no live book to adjust.
//   4. Link triggers compare "had it before" with "has it now" for each
//      affected book, so updates that move a row between books or keys, and
//      REPLACE deletes (recursive triggers are on), stay exact.
//   5. While facet_tally_hold has its row, book_move does nothing: a bulk
//      move in or out of the trash moves the counts of its whole set with
//      one grouped statement (tally_trash_move_sql) and releases the hold
//      in the same transaction.
//   6. The schema version does not cover these objects: every writable open
//      checks them (tally_ensure) and, when one is missing or differs,
//      creates them again and counts afresh, so a library written meanwhile
//      by a build without them, or rebuilt by a migration, comes back exact.
#include "schema/migration_steps_tally.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

namespace tarno::schema::detail {
namespace {

constexpr std::string_view kTallyTables = R"sql(
CREATE TABLE IF NOT EXISTS facet_tally (
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  key NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (kind, name, key)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS shared_keys (
  reason TEXT NOT NULL,
  key TEXT NOT NULL,
  PRIMARY KEY (reason, key)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS facet_tally_hold (
  held INTEGER PRIMARY KEY CHECK (held = 1)
);
CREATE INDEX IF NOT EXISTS books_author_key_kind ON books(kind, author_key) WHERE trashed_at IS NULL AND author_key IS NOT NULL;
)sql";

constexpr std::string_view kTallyUpsert = " ON CONFLICT(kind, name, key) DO UPDATE SET n = n + excluded.n;\n";

// Adds `delta` to (kind of live book `book`, name, key) when `when` holds.
std::string tally_bump(std::string_view book, std::string_view name, std::string_view key, std::string_view delta,
                       std::string_view when = "1") {
  return fmt::format(
      "INSERT INTO facet_tally(kind, name, key, n) SELECT b.kind, {}, {}, {} FROM books b\n"
      "  WHERE b.id = {} AND b.trashed_at IS NULL AND ({}) AND ({}) <> 0{}",
      name, key, delta, book, when, delta, kTallyUpsert);
}

// Every (name, key) book `r` (NEW or OLD) adds while live: its own fields
// from `r`, its links from the tables as they are now.
std::string contributions(std::string_view r) {
  return fmt::format(
      "SELECT 'live' AS name, '' AS key\n"
      "  UNION ALL SELECT 'favourite', '' WHERE {0}.favourite = 1\n"
      "  UNION ALL SELECT 'no_description', '' WHERE {0}.description IS NULL OR {0}.description = ''\n"
      "  UNION ALL SELECT 'no_series', '' WHERE {0}.series_key IS NULL\n"
      "  UNION ALL SELECT 'no_cover', '' WHERE {0}.cover IS NULL\n"
      "    AND NOT EXISTS (SELECT 1 FROM files WHERE book_id = {0}.id AND has_cover = 1)\n"
      "  UNION ALL SELECT 'with_isbn', '' WHERE EXISTS (SELECT 1 FROM identifiers WHERE book_id = {0}.id AND type = "
      "'isbn')\n"
      "  UNION ALL SELECT 'with_author', '' WHERE EXISTS (SELECT 1 FROM book_authors WHERE book_id = {0}.id AND role = "
      "'author')\n"
      "  UNION ALL SELECT 'with_language', '' WHERE EXISTS (SELECT 1 FROM book_languages WHERE book_id = {0}.id)\n"
      "  UNION ALL SELECT 'status', status FROM reading_state WHERE book_id = {0}.id AND status <> 'unread'\n"
      "  UNION ALL SELECT DISTINCT 'author', author_id FROM book_authors WHERE book_id = {0}.id\n"
      "  UNION ALL SELECT 'series', series_id FROM book_series WHERE book_id = {0}.id\n"
      "  UNION ALL SELECT 'tag', tag_id FROM book_tags WHERE book_id = {0}.id\n"
      "  UNION ALL SELECT DISTINCT 'format', format FROM files WHERE book_id = {0}.id\n"
      "  UNION ALL SELECT 'language', code FROM book_languages WHERE book_id = {0}.id",
      r);
}

// Book `r` entering (sign 1) or leaving (sign -1) the counts of its kind.
std::string book_counts(std::string_view r, int sign) {
  return fmt::format(
      "INSERT INTO facet_tally(kind, name, key, n) SELECT {0}.kind, c.name, c.key, {1} FROM ({2}) c\n"
      "  WHERE {0}.trashed_at IS NULL{3}"
      "INSERT INTO facet_tally(kind, name, key, n) SELECT {0}.kind, 'trash', '', {1} WHERE {0}.trashed_at IS NOT "
      "NULL{3}",
      r, sign, contributions(r), kTallyUpsert);
}

std::string tally_trigger(std::string_view name, std::string_view when, const std::string& body) {
  return fmt::format("CREATE TRIGGER IF NOT EXISTS facet_tally_{} {} BEGIN\n{}END;\n", name, when, body);
}

// A per-book "has any" count (with_isbn, with_language, with_author, and
// no_cover inverted): `now` is whether book `book` has it now, `before`
// whether it had it before the change; the count moves by the difference.
std::string has_change(std::string_view book, std::string_view name, std::string_view now, std::string_view before) {
  return tally_bump(book, fmt::format("'{}'", name), "''", fmt::format("({}) - ({})", now, before));
}

std::string books_triggers() {
  std::string out;
  out += tally_trigger("book_insert", "AFTER INSERT ON books", book_counts("NEW", 1));
  out += tally_trigger("book_delete", "BEFORE DELETE ON books", book_counts("OLD", -1));
  out += tally_trigger("book_move",
                       "AFTER UPDATE OF trashed_at, kind ON books\n"
                       "WHEN ((OLD.trashed_at IS NULL) <> (NEW.trashed_at IS NULL) OR OLD.kind <> NEW.kind)\n"
                       "  AND NOT EXISTS (SELECT 1 FROM facet_tally_hold)",
                       book_counts("OLD", -1) + book_counts("NEW", 1));
  const std::string fields =
      "INSERT INTO facet_tally(kind, name, key, n) SELECT NEW.kind, d.name, '', d.n FROM (\n"
      "  SELECT 'favourite' AS name, (NEW.favourite = 1) - (OLD.favourite = 1) AS n\n"
      "  UNION ALL SELECT 'no_description', (NEW.description IS NULL OR NEW.description = '')\n"
      "    - (OLD.description IS NULL OR OLD.description = '')\n"
      "  UNION ALL SELECT 'no_series', (NEW.series_key IS NULL) - (OLD.series_key IS NULL)\n"
      "  UNION ALL SELECT 'no_cover', ((NEW.cover IS NULL) - (OLD.cover IS NULL))\n"
      "    * NOT EXISTS (SELECT 1 FROM files WHERE book_id = NEW.id AND has_cover = 1)) d\n"
      "WHERE d.n <> 0" +
      std::string(kTallyUpsert);
  out += tally_trigger("book_fields",
                       "AFTER UPDATE OF favourite, description, series_key, cover ON books\n"
                       "WHEN OLD.trashed_at IS NULL AND NEW.trashed_at IS NULL AND OLD.kind = NEW.kind",
                       fields);
  return out;
}

// Tables whose rows each count once for their key (a book has a series,
// tag or language at most once): -1 for the old row's book, +1 for the new.
std::string keyed_triggers(std::string_view table, std::string_view name, std::string_view column) {
  const std::string quoted = fmt::format("'{}'", name);
  std::string out;
  out += tally_trigger(fmt::format("{}_insert", table), fmt::format("AFTER INSERT ON {}", table),
                       tally_bump("NEW.book_id", quoted, fmt::format("NEW.{}", column), "1"));
  out += tally_trigger(fmt::format("{}_delete", table), fmt::format("AFTER DELETE ON {}", table),
                       tally_bump("OLD.book_id", quoted, fmt::format("OLD.{}", column), "-1"));
  out +=
      tally_trigger(fmt::format("{}_update", table),
                    fmt::format("AFTER UPDATE OF book_id, {0} ON {1} WHEN OLD.book_id <> NEW.book_id OR OLD.{0} IS NOT "
                                "NEW.{0}",
                                column, table),
                    tally_bump("OLD.book_id", quoted, fmt::format("OLD.{}", column), "-1") +
                        tally_bump("NEW.book_id", quoted, fmt::format("NEW.{}", column), "1"));
  return out;
}

std::string languages_triggers() {
  std::string out = keyed_triggers("book_languages", "language", "code");
  const auto has = [](std::string_view book) {
    return fmt::format("EXISTS (SELECT 1 FROM book_languages WHERE book_id = {})", book);
  };
  out += tally_trigger(
      "book_languages_has_insert", "AFTER INSERT ON book_languages",
      has_change("NEW.book_id", "with_language", "1",
                 "EXISTS (SELECT 1 FROM book_languages WHERE book_id = NEW.book_id AND code <> NEW.code)"));
  out += tally_trigger("book_languages_has_delete", "AFTER DELETE ON book_languages",
                       has_change("OLD.book_id", "with_language", has("OLD.book_id"), "1"));
  out += tally_trigger("book_languages_has_update",
                       "AFTER UPDATE OF book_id ON book_languages WHEN OLD.book_id <> NEW.book_id",
                       has_change("OLD.book_id", "with_language", has("OLD.book_id"), "1") +
                           has_change("NEW.book_id", "with_language", "1",
                                      "EXISTS (SELECT 1 FROM book_languages WHERE book_id = NEW.book_id AND code <> "
                                      "NEW.code)"));
  return out;
}

// A person counts once per book whatever the roles; "with_author" counts
// books with someone in the role "author". Rows are keyed by
// (book_id, role, position); `other` excludes the new row itself.
std::string authors_triggers() {
  constexpr std::string_view kOther = "NOT (role = NEW.role AND position = NEW.position)";
  const auto person_before = fmt::format(
      "EXISTS (SELECT 1 FROM book_authors WHERE book_id = NEW.book_id AND author_id = NEW.author_id AND {})", kOther);
  const auto author_before =
      fmt::format("EXISTS (SELECT 1 FROM book_authors WHERE book_id = NEW.book_id AND role = 'author' AND {})", kOther);
  const std::string person_now_old =
      "EXISTS (SELECT 1 FROM book_authors WHERE book_id = OLD.book_id AND author_id = OLD.author_id)";
  const std::string author_now_old =
      "EXISTS (SELECT 1 FROM book_authors WHERE book_id = OLD.book_id AND role = 'author')";
  const std::string add_new_exact =
      tally_bump("NEW.book_id", "'author'", "NEW.author_id", fmt::format("1 - ({})", person_before)) +
      tally_bump("NEW.book_id", "'with_author'", "''", fmt::format("NEW.role = 'author' AND NOT ({})", author_before));
  const std::string drop_old =
      tally_bump("OLD.book_id", "'author'", "OLD.author_id", fmt::format("({}) - 1", person_now_old)) +
      tally_bump("OLD.book_id", "'with_author'", "''",
                 fmt::format("-(OLD.role = 'author' AND NOT ({}))", author_now_old));
  std::string out;
  out += tally_trigger("book_authors_insert", "AFTER INSERT ON book_authors", add_new_exact);
  out += tally_trigger("book_authors_delete", "AFTER DELETE ON book_authors", drop_old);
  // An update is taken as the old row leaving and the new one arriving; the
  // new row is present during the first half, so the old half checks
  // "now" with it and the new half checks "before" without it.
  const std::string drop_old_in_update =
      tally_bump(
          "OLD.book_id", "'author'", "OLD.author_id",
          "(EXISTS (SELECT 1 FROM book_authors WHERE book_id = OLD.book_id AND author_id = OLD.author_id AND NOT "
          "(book_id = NEW.book_id AND role = NEW.role AND position = NEW.position))) - 1") +
      tally_bump(
          "OLD.book_id", "'with_author'", "''",
          "-(OLD.role = 'author' AND NOT EXISTS (SELECT 1 FROM book_authors WHERE book_id = OLD.book_id AND role = "
          "'author' AND NOT (book_id = NEW.book_id AND role = NEW.role AND position = NEW.position)))");
  out += tally_trigger("book_authors_update",
                       "AFTER UPDATE OF book_id, author_id, role, position ON book_authors\n"
                       "WHEN OLD.book_id <> NEW.book_id OR OLD.author_id <> NEW.author_id OR OLD.role <> NEW.role",
                       drop_old_in_update + add_new_exact);
  return out;
}

// Formats count once per book; a file with a cover takes the book out of
// "no_cover" while the book has no cover of its own.
std::string files_triggers() {
  const auto format_before = [](std::string_view except_new) {
    return fmt::format("EXISTS (SELECT 1 FROM files WHERE book_id = NEW.book_id AND format = NEW.format{})",
                       except_new);
  };
  const std::string cover_new =
      "-(NEW.has_cover = 1 AND NOT EXISTS (SELECT 1 FROM files WHERE book_id = NEW.book_id AND has_cover = 1 AND id "
      "<> NEW.id))";
  const auto cover_old = [](std::string_view except_new) {
    return fmt::format(
        "OLD.has_cover = 1 AND NOT EXISTS (SELECT 1 FROM files WHERE book_id = OLD.book_id AND has_cover = 1{})",
        except_new);
  };
  const std::string add_new =
      tally_bump("NEW.book_id", "'format'", "NEW.format", fmt::format("1 - ({})", format_before(" AND id <> NEW.id"))) +
      tally_bump("NEW.book_id", "'no_cover'", "''", cover_new, "b.cover IS NULL");
  std::string out;
  out += tally_trigger("files_insert", "AFTER INSERT ON files", add_new);
  out += tally_trigger(
      "files_delete", "AFTER DELETE ON files",
      tally_bump("OLD.book_id", "'format'", "OLD.format",
                 "(EXISTS (SELECT 1 FROM files WHERE book_id = OLD.book_id AND format = OLD.format)) - 1") +
          tally_bump("OLD.book_id", "'no_cover'", "''", cover_old(""), "b.cover IS NULL"));
  out += tally_trigger(
      "files_update",
      "AFTER UPDATE OF book_id, format, has_cover ON files\n"
      "WHEN OLD.book_id <> NEW.book_id OR OLD.format <> NEW.format OR OLD.has_cover <> NEW.has_cover",
      tally_bump("OLD.book_id", "'format'", "OLD.format",
                 "(EXISTS (SELECT 1 FROM files WHERE book_id = OLD.book_id AND format = OLD.format AND id <> "
                 "NEW.id)) - 1") +
          tally_bump("OLD.book_id", "'no_cover'", "''", cover_old(" AND id <> NEW.id"), "b.cover IS NULL") + add_new);
  return out;
}

// "with_isbn": books with at least one identifier of type "isbn". Rows are
// keyed by (book_id, type, value).
std::string identifiers_triggers() {
  const std::string before_new =
      "EXISTS (SELECT 1 FROM identifiers WHERE book_id = NEW.book_id AND type = 'isbn' AND value <> NEW.value)";
  const std::string add_new =
      tally_bump("NEW.book_id", "'with_isbn'", "''", fmt::format("NEW.type = 'isbn' AND NOT ({})", before_new));
  const auto drop_old = [](std::string_view except_new) {
    return tally_bump(
        "OLD.book_id", "'with_isbn'", "''",
        fmt::format("-(OLD.type = 'isbn' AND NOT EXISTS (SELECT 1 FROM identifiers WHERE book_id = OLD.book_id "
                    "AND type = 'isbn'{}))",
                    except_new));
  };
  std::string out;
  out += tally_trigger("identifiers_insert", "AFTER INSERT ON identifiers", add_new);
  out += tally_trigger("identifiers_delete", "AFTER DELETE ON identifiers", drop_old(""));
  out +=
      tally_trigger("identifiers_update",
                    "AFTER UPDATE OF book_id, type, value ON identifiers\n"
                    "WHEN OLD.book_id <> NEW.book_id OR OLD.type <> NEW.type OR OLD.value <> NEW.value",
                    drop_old(" AND NOT (book_id = NEW.book_id AND type = NEW.type AND value = NEW.value)") + add_new);
  return out;
}

std::string status_triggers() {
  std::string out;
  out += tally_trigger("reading_state_insert", "AFTER INSERT ON reading_state WHEN NEW.status <> 'unread'",
                       tally_bump("NEW.book_id", "'status'", "NEW.status", "1"));
  out += tally_trigger("reading_state_delete", "AFTER DELETE ON reading_state WHEN OLD.status <> 'unread'",
                       tally_bump("OLD.book_id", "'status'", "OLD.status", "-1"));
  out += tally_trigger("reading_state_update",
                       "AFTER UPDATE OF book_id, status ON reading_state\n"
                       "WHEN OLD.book_id <> NEW.book_id OR OLD.status <> NEW.status",
                       tally_bump("OLD.book_id", "'status'", "OLD.status", "-1", "OLD.status <> 'unread'") +
                           tally_bump("NEW.book_id", "'status'", "NEW.status", "1", "NEW.status <> 'unread'"));
  return out;
}

// shared_keys: a key is listed while at least two rows hold it (any book,
// trashed or not: the readers filter live books of the space themselves).
struct SharedSource {
  std::string_view reason;
  std::string_view table;
  std::string_view column;
  std::string_view row_filter;  // "" or " AND type = 'isbn'"
  std::string_view when_new;    // trigger condition on NEW
  std::string_view when_old;
};

constexpr std::array<SharedSource, 3> kTallySharedSources = {{
    {"same_file", "files", "sha256", "", "1", "1"},
    {"isbn", "identifiers", "value", " AND type = 'isbn'", "NEW.type = 'isbn'", "OLD.type = 'isbn'"},
    {"title_author", "books", "match_key", "", "NEW.match_key IS NOT NULL", "OLD.match_key IS NOT NULL"},
}};

std::string shared_triggers() {
  std::string out;
  for (const SharedSource& s : kTallySharedSources) {
    const std::string add = fmt::format(
        "INSERT OR IGNORE INTO shared_keys(reason, key) SELECT '{0}', NEW.{2} WHERE {4} AND\n"
        "  (SELECT count(*) FROM (SELECT 1 FROM {1} WHERE {2} = NEW.{2}{3} LIMIT 2)) = 2;\n",
        s.reason, s.table, s.column, s.row_filter, s.when_new);
    const std::string drop = fmt::format(
        "DELETE FROM shared_keys WHERE reason = '{0}' AND key = OLD.{2} AND {4} AND\n"
        "  (SELECT count(*) FROM (SELECT 1 FROM {1} WHERE {2} = OLD.{2}{3} LIMIT 2)) < 2;\n",
        s.reason, s.table, s.column, s.row_filter, s.when_old);
    const std::string what = fmt::format("shared_{}", s.reason);
    out += tally_trigger(what + "_insert", fmt::format("AFTER INSERT ON {}", s.table), add);
    out += tally_trigger(what + "_delete", fmt::format("AFTER DELETE ON {}", s.table), drop);
    const std::string columns = s.table == "identifiers" ? "type, value" : std::string(s.column);
    out += tally_trigger(what + "_update", fmt::format("AFTER UPDATE OF {} ON {}", columns, s.table), drop + add);
  }
  return out;
}

}  // namespace

namespace {

// Every kept count except "trash" over the books that `filter` (on books b)
// admits, grouped by kind: the fresh count when the filter is "live", the
// change a set of books makes when it names the set.
std::string counts_select(std::string_view filter) {
  // The books' own counts in one pass over the books.
  return fmt::format(R"sql(
WITH own AS MATERIALIZED (SELECT b.kind AS kind, count(*) AS live, sum(b.favourite = 1) AS favourite,
    sum(b.description IS NULL OR b.description = '') AS no_description, sum(b.series_key IS NULL) AS no_series,
    sum(b.cover IS NULL AND NOT EXISTS (SELECT 1 FROM files f WHERE f.book_id = b.id AND f.has_cover = 1))
      AS no_cover,
    sum(EXISTS (SELECT 1 FROM identifiers i WHERE i.book_id = b.id AND i.type = 'isbn')) AS with_isbn,
    sum(EXISTS (SELECT 1 FROM book_authors ba WHERE ba.book_id = b.id AND ba.role = 'author')) AS with_author,
    sum(EXISTS (SELECT 1 FROM book_languages l WHERE l.book_id = b.id)) AS with_language
  FROM books b WHERE {0} GROUP BY b.kind)
SELECT kind, 'live' AS name, '' AS key, live AS n FROM own
UNION ALL SELECT kind, 'favourite', '', favourite FROM own WHERE favourite <> 0
UNION ALL SELECT kind, 'no_description', '', no_description FROM own WHERE no_description <> 0
UNION ALL SELECT kind, 'no_series', '', no_series FROM own WHERE no_series <> 0
UNION ALL SELECT kind, 'no_cover', '', no_cover FROM own WHERE no_cover <> 0
UNION ALL SELECT kind, 'with_isbn', '', with_isbn FROM own WHERE with_isbn <> 0
UNION ALL SELECT kind, 'with_author', '', with_author FROM own WHERE with_author <> 0
UNION ALL SELECT kind, 'with_language', '', with_language FROM own WHERE with_language <> 0
UNION ALL SELECT b.kind, 'status', r.status, count(*) FROM reading_state r JOIN books b ON b.id = r.book_id
  WHERE {0} AND r.status <> 'unread' GROUP BY b.kind, r.status
UNION ALL SELECT b.kind, 'author', ba.author_id, count(DISTINCT ba.book_id) FROM book_authors ba
  JOIN books b ON b.id = ba.book_id WHERE {0} GROUP BY b.kind, ba.author_id
UNION ALL SELECT b.kind, 'series', bs.series_id, count(*) FROM book_series bs
  JOIN books b ON b.id = bs.book_id WHERE {0} GROUP BY b.kind, bs.series_id
UNION ALL SELECT b.kind, 'tag', bt.tag_id, count(*) FROM book_tags bt
  JOIN books b ON b.id = bt.book_id WHERE {0} GROUP BY b.kind, bt.tag_id
UNION ALL SELECT b.kind, 'format', f.format, count(DISTINCT f.book_id) FROM files f
  JOIN books b ON b.id = f.book_id WHERE {0} GROUP BY b.kind, f.format
UNION ALL SELECT b.kind, 'language', l.code, count(*) FROM book_languages l
  JOIN books b ON b.id = l.book_id WHERE {0} GROUP BY b.kind, l.code)sql",
                     filter);
}

}  // namespace

namespace {

std::string fresh_counts_select() {
  return counts_select("b.trashed_at IS NULL") +
         "\nUNION ALL SELECT kind, 'trash', '', count(*) FROM books WHERE trashed_at IS NOT NULL GROUP BY kind";
}

constexpr std::string_view kFreshShared = R"sql(
SELECT 'same_file' AS reason, sha256 AS key FROM files GROUP BY sha256 HAVING count(*) > 1
UNION ALL SELECT 'isbn', value FROM identifiers WHERE type = 'isbn' GROUP BY value HAVING count(*) > 1
UNION ALL SELECT 'title_author', match_key FROM books WHERE match_key IS NOT NULL GROUP BY match_key HAVING count(*) > 1)sql";

}  // namespace

std::string tally_fill_sql() {
  return "DELETE FROM facet_tally;\nINSERT INTO facet_tally(kind, name, key, n)" + fresh_counts_select() +
         ";\nDELETE FROM shared_keys;\nINSERT OR IGNORE INTO shared_keys(reason, key)" + std::string(kFreshShared) +
         ";\n";
}

std::string tally_pending_sql() {
  return fmt::format("DELETE FROM facet_tally;\nDELETE FROM shared_keys;\n{};\n", kTallyPendingInsert);
}

std::string tally_fresh_sql() {
  return "DROP TABLE IF EXISTS temp.tally_fresh;\nDROP TABLE IF EXISTS temp.tally_fresh_shared;\n"
         "CREATE TEMP TABLE tally_fresh AS" +
         fresh_counts_select() + ";\nCREATE TEMP TABLE tally_fresh_shared AS" + std::string(kFreshShared) + ";\n";
}

std::string tally_fresh_apply_sql() {
  return fmt::format(R"sql(DELETE FROM main.facet_tally WHERE {0};
INSERT INTO main.facet_tally(kind, name, key, n) SELECT kind, name, key, n FROM temp.tally_fresh WHERE n <> 0{1}INSERT OR IGNORE INTO main.shared_keys(reason, key) SELECT reason, key FROM temp.tally_fresh_shared s WHERE
  (SELECT count(*) FROM (SELECT 1 FROM main.files WHERE s.reason = 'same_file' AND sha256 = s.key LIMIT 2)) = 2
  OR (SELECT count(*) FROM (SELECT 1 FROM main.identifiers WHERE s.reason = 'isbn' AND type = 'isbn' AND value = s.key
      LIMIT 2)) = 2
  OR (SELECT count(*) FROM (SELECT 1 FROM main.books WHERE s.reason = 'title_author' AND match_key = s.key LIMIT 2)) = 2;
DROP TABLE temp.tally_fresh;
DROP TABLE temp.tally_fresh_shared;
)sql",
                     kTallyPendingRow, kTallyUpsert);
}

std::string tally_trash_move_sql(std::string_view set, bool trash) {
  const int live = trash ? -1 : 1;
  const std::string in_set = fmt::format("b.id IN (SELECT id FROM {})", set);
  return fmt::format(
      "INSERT INTO facet_tally(kind, name, key, n) SELECT kind, name, key, {0} * n FROM ({1}\n"
      "UNION ALL SELECT b.kind, 'trash', '', -count(*) FROM books b WHERE {2} GROUP BY b.kind) WHERE n <> 0{3}",
      live, counts_select(in_set), in_set, kTallyUpsert);
}

std::string tally_schema_sql() {
  return std::string(kTallyTables) + books_triggers() + authors_triggers() +
         keyed_triggers("book_series", "series", "series_id") + keyed_triggers("book_tags", "tag", "tag_id") +
         languages_triggers() + files_triggers() + identifiers_triggers() + status_triggers() + shared_triggers();
}

namespace {

// Every object of tally_schema_sql starts a line with "CREATE <TYPE> IF NOT
// EXISTS <name>"; trigger bodies hold no CREATE, so the text splits there.
std::vector<TallyObject> tally_objects_split(const std::string& text) {
  constexpr std::string_view kIfAbsent = " IF NOT EXISTS ";
  std::vector<TallyObject> out;
  std::size_t at = text.find("CREATE ");
  while (at != std::string::npos) {
    std::size_t next = text.find("\nCREATE ", at);
    const std::size_t end = next == std::string::npos ? text.size() : next + 1;
    TallyObject object;
    object.sql = text.substr(at, end - at);
    const std::size_t type_at = std::string_view("CREATE ").size();
    const std::size_t type_end = object.sql.find(kIfAbsent);
    for (std::size_t i = type_at; i < type_end; ++i) {
      object.type.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(object.sql[i]))));
    }
    const std::size_t name_at = type_end + kIfAbsent.size();
    std::size_t name_end = name_at;
    while (name_end < object.sql.size() && object.sql[name_end] != ' ' && object.sql[name_end] != '(' &&
           object.sql[name_end] != '\n') {
      ++name_end;
    }
    object.name = object.sql.substr(name_at, name_end - name_at);
    out.push_back(std::move(object));
    at = next == std::string::npos ? next : next + 1;
  }
  return out;
}

}  // namespace

const std::vector<TallyObject>& tally_objects() {
  static const std::vector<TallyObject> objects = tally_objects_split(tally_schema_sql());
  return objects;
}

}  // namespace tarno::schema::detail
