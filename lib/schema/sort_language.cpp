#include "schema/sort_language.h"

#include <unicode/uloc.h>

#include "store/library.h"
#include "store/library_settings.h"
#include "store/sql_functions.h"
#include "textkey/sort_key.h"

namespace tarno::schema {
using namespace ::tarno::store;
}  // namespace tarno::schema

namespace tarno::schema {
namespace {

// The key indexes exactly as the schema creates them (the sort-key step and
// the book-kinds step); a rebuild must leave the same definitions behind.
constexpr std::string_view kBaseIndexes[] = {
    "CREATE INDEX IF NOT EXISTS books_by_title ON books(title_key, id) WHERE trashed_at IS NULL",
    "CREATE INDEX IF NOT EXISTS books_by_author ON books(author_key IS NULL, author_key, series_key, series_idx, "
    "title_key, id)\n  WHERE trashed_at IS NULL",
    "CREATE INDEX IF NOT EXISTS books_by_series ON books(series_key IS NULL, series_key, series_idx, title_key, "
    "id)\n  WHERE trashed_at IS NULL",
};
constexpr std::string_view kKindIndexes[] = {
    "CREATE INDEX IF NOT EXISTS books_by_title_kind ON books(kind, title_key, id) WHERE trashed_at IS NULL",
    "CREATE INDEX IF NOT EXISTS books_by_author_kind\n  ON books(kind, author_key IS NULL, author_key, series_key, "
    "series_idx, title_key, id) WHERE trashed_at IS NULL",
    "CREATE INDEX IF NOT EXISTS books_by_series_kind\n  ON books(kind, series_key IS NULL, series_key, series_idx, "
    "title_key, id) WHERE trashed_at IS NULL",
};
constexpr std::string_view kRatingIndex =
    "CREATE INDEX IF NOT EXISTS books_by_rating_kind ON books(kind, COALESCE(rating, 0) DESC, title_key, id) "
    "WHERE trashed_at IS NULL";

Result<void> rebuild_in_transaction(sql::Database& db, std::string_view language, bool kinds, bool rating) {
  for (const char* name : {"books_by_title", "books_by_author", "books_by_series"}) {
    if (auto r = exec_sql(db, std::string("DROP INDEX IF EXISTS ") + name); !r) return r;
  }
  if (kinds) {
    for (const char* name : {"books_by_title_kind", "books_by_author_kind", "books_by_series_kind"}) {
      if (auto r = exec_sql(db, std::string("DROP INDEX IF EXISTS ") + name); !r) return r;
    }
  }
  if (rating) {
    if (auto r = exec_sql(db, "DROP INDEX IF EXISTS books_by_rating_kind"); !r) return r;
  }
  auto update = exec_sql(db,
                         "UPDATE books SET (title_key, author_key, series_key) =\n"
                         "(SELECT s.title_key, s.author_key, s.series_key FROM books_sort_source s "
                         "WHERE s.id = books.id)");
  if (!update) return update;
  for (std::string_view statement : kBaseIndexes) {
    if (auto r = exec_sql(db, statement); !r) return r;
  }
  if (kinds) {
    for (std::string_view statement : kKindIndexes) {
      if (auto r = exec_sql(db, statement); !r) return r;
    }
  }
  if (rating) {
    if (auto r = exec_sql(db, kRatingIndex); !r) return r;
  }
  auto pair = library_settings_write_pair(db, "sort_language", language, "sort_keys", collation_data_id());
  if (!pair) return pair;
  return exec_sql(db, "COMMIT");
}

}  // namespace

std::string normalize_sort_language(std::string_view language) {
  std::string text(language);
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  text = text.substr(start);
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  if (text.empty()) return "en";
  char locale[ULOC_FULLNAME_CAPACITY] = {};
  int32_t parsed = 0;
  UErrorCode status = U_ZERO_ERROR;
  uloc_forLanguageTag(text.c_str(), locale, sizeof locale, &parsed, &status);
  if (U_FAILURE(status) || parsed != static_cast<int32_t>(text.size()) || locale[0] == '\0') return "en";
  char tag[ULOC_FULLNAME_CAPACITY] = {};
  status = U_ZERO_ERROR;
  uloc_toLanguageTag(locale, tag, sizeof tag, true, &status);
  if (U_FAILURE(status) || tag[0] == '\0' || std::string_view(tag) == "und") return "en";
  return tag;
}

Result<bool> sort_keys_current(sql::Database& db, std::string_view language) {
  auto stored = library_setting_read(db, "sort_language");
  if (!stored) return fail(stored.error());
  auto keys = library_setting_read(db, "sort_keys");
  if (!keys) return fail(keys.error());
  return *stored == language && *keys == collation_data_id();
}

Result<void> sort_keys_rebuild(sql::Database& db, std::string_view language) {
  auto kinds_index = read_index_sql(db, "books_by_title_kind");
  if (!kinds_index) return fail(kinds_index.error());
  const bool kinds = kinds_index->has_value();
  bool rating = false;
  if (kinds) {
    auto kind_col = column_exists(db, "books", "kind");
    if (!kind_col) return fail(kind_col.error());
    auto rating_col = column_exists(db, "books", "rating");
    if (!rating_col) return fail(rating_col.error());
    rating = *kind_col && *rating_col;
  }
  if (auto begin = exec_sql(db, "BEGIN DEFERRED"); !begin) return begin;
  auto done = rebuild_in_transaction(db, language, kinds, rating);
  if (!done && sqlite3_get_autocommit(db.get()) == 0) (void)db.exec("ROLLBACK");
  return done;
}

Result<bool> sort_language_set(Library& library, std::string_view requested) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  sql::Database& db = library.writer();
  const std::string language = normalize_sort_language(requested);
  auto current = sort_keys_current(db, language);
  if (!current) return fail(current.error());
  if (*current) {
    if (auto r = sort_functions_register(db, language); !r) return fail(r.error());
    return false;
  }
  auto stored = library_setting_read(db, "sort_language");
  if (!stored) return fail(stored.error());
  const std::string old_language = stored->value_or("en");
  if (auto r = sort_functions_register(db, language); !r) return fail(r.error());
  auto keys = library_setting_read(db, "sort_keys");
  if (!keys) return fail(keys.error());
  if (*keys == collation_data_id() &&
      textkey::collators_agree(textkey::sort_collator_new(old_language), textkey::sort_collator_new(language))) {
    if (auto w = library_setting_write(db, "sort_language", language); !w) return fail(w.error());
    return false;
  }
  if (auto rebuilt = sort_keys_rebuild(db, language); !rebuilt) {
    (void)sort_functions_register(db, old_language);
    return fail(rebuilt.error());
  }
  return true;
}

}  // namespace tarno::schema
