#include "store/library_settings.h"

#include "store/statement_cache.h"

namespace tarno::store {

LibraryError sql_error(sql::Database& db, const base::Error& error) { return library_error_from_sql(db.get(), error); }

Result<void> exec_sql(sql::Database& db, std::string_view statement) {
  if (auto r = db.exec(statement); !r) return fail(sql_error(db, r.error()));
  return {};
}

namespace {

Result<bool> step(sql::Database& db, sql::Statement& st) {
  auto row = st.step();
  if (!row) return fail(sql_error(db, row.error()));
  return *row;
}

Result<bool> exists_query(sql::Database& db, std::string_view text, std::string_view a,
                          std::optional<std::string_view> b = std::nullopt) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  st->bind(1, a);
  if (b) st->bind(2, *b);
  auto row = step(db, *st);
  if (!row) return fail(row.error());
  return *row && st->column_int(0) != 0;
}

}  // namespace

Result<std::optional<std::string>> library_setting_read(sql::Database& db, std::string_view key) {
  auto st = prepare_cached(db, "SELECT value FROM settings WHERE key = ?1");
  if (!st) return fail(st.error());
  st->bind(1, key);
  auto row = step(db, *st);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  if (st->column_is_null(0)) return fail(LibraryError::internal("setting value is not text"));
  return std::optional<std::string>(st->column_text(0));
}

Result<void> library_setting_write(sql::Database& db, std::string_view key, std::string_view value) {
  auto st = prepare_cached(db,
                           "INSERT INTO settings(key, value) VALUES (?1, ?2)\n"
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return fail(st.error());
  st->bind(1, key).bind(2, value);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

Result<void> library_settings_write_pair(sql::Database& db, std::string_view key1, std::string_view value1,
                                         std::string_view key2, std::string_view value2) {
  auto st = prepare_cached(db,
                           "INSERT INTO settings(key, value) VALUES (?1, ?2), (?3, ?4)\n"
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!st) return fail(st.error());
  st->bind(1, key1).bind(2, value1).bind(3, key2).bind(4, value2);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

Result<std::string> read_library_uid(sql::Database& db) {
  auto st = prepare_cached(db, "SELECT value FROM meta WHERE key = 'library_uid'");
  if (!st) return fail(st.error());
  auto row = step(db, *st);
  if (!row) return fail(row.error());
  if (!*row) return fail(LibraryError::internal("no library_uid row in meta"));
  return st->column_text(0);
}

Result<bool> table_exists(sql::Database& db, std::string_view table) {
  return exists_query(db, "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1)", table);
}

Result<bool> column_exists(sql::Database& db, std::string_view table, std::string_view column) {
  return exists_query(db, "SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)", table, column);
}

Result<std::optional<std::optional<std::string>>> read_index_sql(sql::Database& db, std::string_view index) {
  auto st = prepare_cached(db, "SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = ?1");
  if (!st) return fail(st.error());
  st->bind(1, index);
  auto row = step(db, *st);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::optional<std::string>>();
  return std::optional<std::optional<std::string>>(st->column_optional_text(0));
}

Result<void> check_library_path(std::string_view relative) {
  bool bad = relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos ||
             relative.find('\\') != std::string_view::npos;
  std::size_t start = 0;
  while (!bad && start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(start, end - start) == "..") bad = true;
    start = end + 1;
  }
  if (bad) return fail(LibraryError::invalid("unsafe library path"));
  return {};
}

Result<std::filesystem::path> resolve_library_path(const std::filesystem::path& root, std::string_view relative) {
  if (auto ok = check_library_path(relative); !ok) return fail(ok.error());
  std::filesystem::path out = root;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (end > start) out /= std::string(relative.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace tarno::store
