// Test support: registers on a connection the tb_ SQL functions that the
// schema's views and triggers call, computed with the text keys, so schema
// tests run without the store's connection set-up. Header-only.
#pragma once

#include <memory>
#include <string>

#include <sqlite3.h>

#include "textkey/fold.h"
#include "textkey/sort_key.h"

// One testing namespace for the helpers of every library of the core.
namespace tarno::testing {

using namespace ::tarno::schema;  // declared below the helpers' own includes
namespace detail {

inline std::string text_arg(sqlite3_value* value) {
  const auto* text = sqlite3_value_text(value);
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(value)));
}

inline void result_blob(sqlite3_context* context, const std::string& bytes) {
  sqlite3_result_blob(context, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

inline void fold(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_null(context);
  const std::string folded = textkey::fold_text(text_arg(argv[0]));
  sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
}

inline void sort_key(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_null(context);
  const auto* collator = static_cast<textkey::SortCollator*>(sqlite3_user_data(context));
  result_blob(context, textkey::sort_key(*collator, text_arg(argv[0])));
}

inline void author_key(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) return sqlite3_result_null(context);
  std::string name = text_arg(argv[0]);
  if (sqlite3_value_type(argv[1]) == SQLITE_TEXT) {
    std::string sort = textkey::author_sort_form(text_arg(argv[1]));  // trims white space
    if (!sort.empty()) name = text_arg(argv[1]);
  }
  const auto* collator = static_cast<textkey::SortCollator*>(sqlite3_user_data(context));
  result_blob(context, textkey::sort_key(*collator, textkey::author_sort_form(name)));
}

inline void language(sqlite3_context* context, int, sqlite3_value**) {
  const auto* collator = static_cast<textkey::SortCollator*>(sqlite3_user_data(context));
  sqlite3_result_text(context, collator->tag().c_str(), -1, SQLITE_TRANSIENT);
}

inline void collation_data(sqlite3_context* context, int, sqlite3_value**) {
  const std::string& version = textkey::collation_data_version();
  sqlite3_result_text(context, version.c_str(), -1, SQLITE_TRANSIENT);
}

inline void destroy(void* collator) { delete static_cast<textkey::SortCollator*>(collator); }

}  // namespace detail

inline void register_key_functions(sqlite3* db, const std::string& language = "en") {
  constexpr int kText = SQLITE_UTF8 | SQLITE_INNOCUOUS;
  sqlite3_create_function_v2(db, "tb_fold", 1, kText | SQLITE_DETERMINISTIC, nullptr, detail::fold, nullptr, nullptr,
                             nullptr);
  sqlite3_create_function_v2(db, "tb_collation_data", 0, kText | SQLITE_DETERMINISTIC, nullptr, detail::collation_data,
                             nullptr, nullptr, nullptr);
  auto own = [&] { return new textkey::SortCollator(textkey::sort_collator_new(language)); };
  sqlite3_create_function_v2(db, "tb_sort_key", 1, kText, own(), detail::sort_key, nullptr, nullptr, detail::destroy);
  sqlite3_create_function_v2(db, "tb_author_key", 2, kText, own(), detail::author_key, nullptr, nullptr,
                             detail::destroy);
  sqlite3_create_function_v2(db, "tb_sort_language", 0, kText, own(), detail::language, nullptr, nullptr,
                             detail::destroy);
}

}  // namespace tarno::testing
