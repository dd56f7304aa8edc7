#include "schema/migration.h"

#include <map>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "schema/migration_steps_detail.h"
#include "schema/migration_steps_tally.h"
#include "schema/schema.h"
#include "store/library_settings.h"
#include "schema/sort_language.h"
#include "store/sql_functions.h"

namespace tarno::schema {
using namespace ::tarno::store;
}  // namespace tarno::schema

namespace tarno::schema {
namespace {

std::string squeeze(std::string_view text) {
  std::string lower;
  for (char c : text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  for (std::size_t at; (at = lower.find("if not exists")) != std::string::npos;) lower.erase(at, 13);
  std::string out;
  for (char c : lower) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') out.push_back(c);
  }
  return out;
}

Result<void> ensure_index(sql::Database& db, std::string_view name, std::string_view definition) {
  auto stored = read_index_sql(db, name);
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return exec_sql(db, definition);
  if (stored->value().has_value() && sql_text_equal(*stored->value(), definition)) return {};
  return exec_sql(db, "DROP INDEX " + std::string(name) + "; " + std::string(definition) + ";");
}

// The stored text of a trigger has no closing semicolon.
std::string_view without_semicolon(std::string_view text) {
  while (!text.empty() && (text.back() == ';' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

Result<std::optional<std::string>> read_trigger_sql(sql::Database& db, std::string_view name) {
  auto st = db.prepare("SELECT sql FROM sqlite_schema WHERE type = 'trigger' AND name = ?1");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, name);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<std::string>();
  return st->column_optional_text(0);
}

// Drops and re-creates the trigger inside a savepoint, so that a failure
// never leaves the library without it.
Result<void> trigger_replace(sql::Database& db, std::string_view name, std::string_view definition) {
  if (auto r = exec_sql(db, "SAVEPOINT trigger_replace"); !r) return r;
  auto done = exec_sql(db, fmt::format("DROP TRIGGER {};\n{}", name, definition));
  if (!done) {
    (void)db.exec("ROLLBACK TO trigger_replace");
    (void)db.exec("RELEASE trigger_replace");
    return done;
  }
  return exec_sql(db, "RELEASE trigger_replace");
}

// Every column a statistics index names, so that a library older than one
// of them keeps working without that index.
Result<bool> columns_exist(sql::Database& db, std::string_view table, std::span<const std::string_view> columns) {
  for (std::string_view column : columns) {
    auto found = column_exists(db, table, column);
    if (!found) return fail(found.error());
    if (!*found) return false;
  }
  return true;
}

}  // namespace

// The reading statistics scan every activity row and group the reading
// states by origin; these covering indexes hold just what they read, in the
// order they group by, so neither scan reads the tables or sorts. The
// statistics read the same answers without them.
Result<void> stats_indexes_ensure(sql::Database& db) {
  static constexpr std::string_view kActivityColumns[] = {"day", "kind", "narrator", "seconds", "events", "book_id"};
  static constexpr std::string_view kStateColumns[] = {"origin",     "origin_id", "origin_name", "read_at",
                                                       "updated_at", "book_id",   "status"};
  struct Wanted {
    std::string_view table, name, definition;
    std::span<const std::string_view> columns;
  };
  const Wanted wanted[] = {
      {"reading_activity", "reading_activity_stats",
       "CREATE INDEX IF NOT EXISTS reading_activity_stats ON "
       "reading_activity(day, kind, narrator, seconds, events, book_id)",
       kActivityColumns},
      {"reading_state", "reading_state_origin",
       "CREATE INDEX IF NOT EXISTS reading_state_origin ON "
       "reading_state(origin, origin_id, origin_name, read_at, updated_at, book_id) WHERE status <> 'unread'",
       kStateColumns},
  };
  for (const Wanted& w : wanted) {
    auto present = columns_exist(db, w.table, w.columns);
    if (!present) return fail(present.error());
    if (!*present) continue;
    if (auto r = ensure_index(db, w.name, w.definition); !r) return r;
  }
  return {};
}

Result<bool> search_triggers_ensure(sql::Database& db) {
  struct Wanted {
    std::string_view name;
    std::string definition;
  };
  const Wanted wanted[] = {{"books_index_text", detail::books_text_trigger()},
                           {"books_index_title", detail::books_title_trigger()}};
  bool replaced = false;
  for (const Wanted& w : wanted) {
    auto stored = read_trigger_sql(db, w.name);
    if (!stored) return fail(stored.error());
    // A library too old to have the trigger gets it from its migration steps.
    if (!*stored || sql_text_equal(without_semicolon(**stored), without_semicolon(w.definition))) continue;
    if (auto r = trigger_replace(db, w.name, w.definition); !r) return fail(r.error());
    replaced = true;
  }
  return replaced;
}

namespace {

// The stored text of every kept-count object, and of any stray
// "facet_tally_*" trigger, by name.
Result<std::map<std::string, std::pair<std::string, std::string>>> tally_stored(sql::Database& db) {
  auto st = db.prepare(
      "SELECT name, type, sql FROM sqlite_schema WHERE name IN ('facet_tally', 'shared_keys', "
      "'facet_tally_hold', 'books_author_key_kind') OR (type = 'trigger' AND name GLOB 'facet_tally_*')");
  if (!st) return fail(sql_error(db, st.error()));
  std::map<std::string, std::pair<std::string, std::string>> stored;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) break;
    stored[st->column_text(0)] = {st->column_text(1), st->column_optional_text(2).value_or("")};
  }
  return stored;
}

// Drops what differs or does not belong, creates what is missing and counts
// both tables afresh (or marks them to be counted), all in one savepoint.
Result<void> tally_rebuild(sql::Database& db, const std::map<std::string, std::pair<std::string, std::string>>& stored,
                           TallyFill fill) {
  std::string script = "SAVEPOINT tally_ensure;\n";
  std::map<std::string, const detail::TallyObject*> wanted;
  for (const detail::TallyObject& object : detail::tally_objects()) wanted[object.name] = &object;
  for (const auto& [name, found] : stored) {
    auto it = wanted.find(name);
    const bool same = it != wanted.end() && found.first == it->second->type &&
                      sql_text_equal(without_semicolon(found.second), without_semicolon(it->second->sql));
    if (!same) script += fmt::format("DROP {} {};\n", found.first, name);
  }
  script += detail::tally_schema_sql() + "DELETE FROM facet_tally_hold;\n" +
            (fill == TallyFill::now ? detail::tally_fill_sql() : detail::tally_pending_sql()) +
            "RELEASE tally_ensure;\n";
  auto done = exec_sql(db, script);
  if (!done && sqlite3_get_autocommit(db.get()) == 0) {
    (void)db.exec("ROLLBACK TO tally_ensure");
    (void)db.exec("RELEASE tally_ensure");
  }
  return done;
}

}  // namespace

Result<bool> tally_ensure(sql::Database& db, TallyFill fill) {
  auto stored = tally_stored(db);
  if (!stored) return fail(stored.error());
  bool current = stored->size() == detail::tally_objects().size();
  for (const detail::TallyObject& object : detail::tally_objects()) {
    if (!current) break;
    auto it = stored->find(object.name);
    current = it != stored->end() && it->second.first == object.type &&
              sql_text_equal(without_semicolon(it->second.second), without_semicolon(object.sql));
  }
  if (current) {
    // A hold is only ever taken inside one transaction; one found here was
    // left by a faulty writer, and the counts it skipped are unknown.
    // Counts still marked pending are made again: the snapshot they were
    // to be read from is gone.
    auto held = db.prepare(
        fmt::format("SELECT EXISTS (SELECT 1 FROM facet_tally_hold) OR EXISTS (SELECT 1 FROM facet_tally WHERE {})",
                    detail::kTallyPendingRow));
    if (!held) return fail(sql_error(db, held.error()));
    auto row = held->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (*row && held->column_int(0) == 0) return false;
  }
  if (auto r = tally_rebuild(db, *stored, fill); !r) return fail(r.error());
  return true;
}

std::vector<std::pair<std::string, std::string>> tag_text_triggers() { return detail::tag_text_triggers(); }

std::string search_text_refresh(std::string_view ids) { return detail::refresh_text(ids); }

bool sql_text_equal(std::string_view a, std::string_view b) { return squeeze(a) == squeeze(b); }

Result<void> schema_migrate(sql::Database& db, std::int64_t stored_version, std::span<const MigrationStep> steps) {
  if (auto begin = exec_sql(db, "BEGIN IMMEDIATE"); !begin) return begin;
  auto run = [&]() -> Result<void> {
    for (const MigrationStep& step : steps) {
      if (step.version <= stored_version) continue;
      if (auto r = step.run(db); !r) return fail(library_error_from_sql(db.get(), r.error()));
    }
    const int last = steps.empty() ? static_cast<int>(stored_version) : steps.back().version;
    if (auto r = exec_sql(db, "PRAGMA user_version = " + std::to_string(last)); !r) return r;
    return exec_sql(db, "COMMIT");
  };
  auto outcome = run();
  if (!outcome && sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
  return outcome;
}

Result<bool> library_indexes_ensure(sql::Database& db, TallyFill fill) {
  auto books = table_exists(db, "books");
  if (!books) return fail(books.error());
  if (!*books) return false;
  auto live =
      ensure_index(db, "books_live", "CREATE INDEX IF NOT EXISTS books_live ON books(id) WHERE trashed_at IS NULL");
  if (!live) return fail(live.error());
  // The sidebar counts books per language code; the table is keyed by book,
  // so without this index each count sorts every row.
  auto languages = table_exists(db, "book_languages");
  if (!languages) return fail(languages.error());
  if (*languages) {
    auto by_code = ensure_index(db, "book_languages_code",
                                "CREATE INDEX IF NOT EXISTS book_languages_code ON book_languages(code)");
    if (!by_code) return fail(by_code.error());
  }
  if (auto triggers = search_triggers_ensure(db); !triggers) return fail(triggers.error());
  if (auto stats = stats_indexes_ensure(db); !stats) return fail(stats.error());
  auto kind = column_exists(db, "books", "kind");
  if (!kind) return fail(kind.error());
  if (!*kind) return false;
  auto by_kind = ensure_index(db, "books_live_kind",
                              "CREATE INDEX IF NOT EXISTS books_live_kind ON books(kind, id) WHERE trashed_at IS NULL");
  if (!by_kind) return fail(by_kind.error());
  // The kept counts read columns of the current format; an older library
  // gets them once its migration has run.
  auto version = db.prepare("PRAGMA user_version");
  if (!version) return fail(sql_error(db, version.error()));
  auto row = version->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row || version->column_int(0) != kSchemaVersion) return false;
  auto tally = tally_ensure(db, fill);
  if (!tally) return fail(tally.error());
  return fill == TallyFill::later && *tally;
}

Result<void> sort_language_apply(sql::Database& db) {
  auto stored = library_setting_read(db, "sort_language");
  if (!stored) return fail(stored.error());
  return sort_functions_register(db, stored->value_or("en"));
}

Result<bool> sort_keys_refresh(sql::Database& db) {
  auto stored = library_setting_read(db, "sort_language");
  if (!stored) return fail(stored.error());
  const std::string language = stored->value_or("en");
  auto current = sort_keys_current(db, language);
  if (!current) return fail(current.error());
  if (*current) return false;
  if (auto r = sort_keys_rebuild(db, language); !r) return fail(r.error());
  return true;
}

}  // namespace tarno::schema
