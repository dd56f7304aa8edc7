#include "store/sql_functions.h"

#include <memory>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "textkey/fold.h"
#include "textkey/sort_key.h"
#include "textkey/unicode_text.h"

namespace tarno::store {
namespace {

constexpr int kPureFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
constexpr int kSortFlags = SQLITE_UTF8 | SQLITE_INNOCUOUS;

// The text of a TEXT argument, or nothing for other types. Sets an SQL error
// and answers nothing when the text is not valid UTF-8.
bool text_arg(sqlite3_context* ctx, sqlite3_value* v, std::string_view& out, bool& is_text) {
  is_text = sqlite3_value_type(v) == SQLITE_TEXT;
  if (!is_text) return true;
  const auto* p = sqlite3_value_text(v);
  const int n = sqlite3_value_bytes(v);
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    const std::int32_t at = i;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      std::string msg = "invalid UTF-8 sequence at byte " + std::to_string(at);
      sqlite3_result_error(ctx, msg.c_str(), -1);
      return false;
    }
  }
  out = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
  return true;
}

void result_text(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text64(ctx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void result_blob(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_blob64(ctx, s.data(), s.size(), SQLITE_TRANSIENT);
}

void tb_fold(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string_view text;
  bool is_text = false;
  if (!text_arg(ctx, argv[0], text, is_text)) return;
  if (!is_text) return sqlite3_result_null(ctx);
  result_text(ctx, textkey::fold_text(text));
}

void delete_string(void* p) { delete static_cast<std::string*>(p); }

void tb_contains(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // The folded needle is kept as auxiliary data of argument 0, so a bound
  // needle is folded once per statement, not once per row.
  const auto* needle = static_cast<const std::string*>(sqlite3_get_auxdata(ctx, 0));
  std::string local;
  if (needle == nullptr) {
    std::string_view text;
    bool is_text = false;
    if (!text_arg(ctx, argv[0], text, is_text)) return;
    local = is_text ? textkey::fold_text(text) : std::string();
    sqlite3_set_auxdata(ctx, 0, new std::string(local), delete_string);
    needle = &local;
  }
  std::string_view hay;
  bool hay_text = false;
  if (!text_arg(ctx, argv[1], hay, hay_text)) return;
  sqlite3_result_int(ctx, hay_text && hay.find(*needle) != std::string_view::npos);
}

void tb_collation_data(sqlite3_context* ctx, int, sqlite3_value**) { result_text(ctx, collation_data_id()); }

textkey::SortCollator* collator_of(sqlite3_context* ctx) {
  return static_cast<textkey::SortCollator*>(sqlite3_user_data(ctx));
}

void tb_sort_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string_view text;
  bool is_text = false;
  if (!text_arg(ctx, argv[0], text, is_text)) return;
  if (!is_text) return sqlite3_result_null(ctx);
  result_blob(ctx, textkey::sort_key(*collator_of(ctx), text));
}

void tb_author_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string_view name, sort;
  bool name_text = false, sort_text = false;
  if (!text_arg(ctx, argv[0], name, name_text)) return;
  if (!name_text) return sqlite3_result_null(ctx);
  if (!text_arg(ctx, argv[1], sort, sort_text)) return;
  std::string_view trimmed = sort_text ? textkey::detail::trim_white_space(sort) : std::string_view();
  std::string_view source = trimmed.empty() ? name : trimmed;
  result_blob(ctx, textkey::sort_key(*collator_of(ctx), textkey::author_sort_form(source)));
}

void tb_sort_language(sqlite3_context* ctx, int, sqlite3_value**) {
  result_text(ctx, *static_cast<std::string*>(sqlite3_user_data(ctx)));
}

void delete_collator(void* p) { delete static_cast<textkey::SortCollator*>(p); }

using Fn = void (*)(sqlite3_context*, int, sqlite3_value**);

Result<void> create(sql::Database& db, const char* name, int args, int flags, void* data, Fn fn,
                    void (*destroy)(void*)) {
  int rc = sqlite3_create_function_v2(db.get(), name, args, flags, data, fn, nullptr, nullptr, destroy);
  if (rc != SQLITE_OK) return fail(library_error_from_sqlite(db.get()));
  return {};
}

}  // namespace

std::string collation_data_id() { return textkey::collation_data_version(); }

Result<void> sql_functions_register(sql::Database& db) {
  if (auto r = create(db, "tb_fold", 1, kPureFlags, nullptr, tb_fold, nullptr); !r) return r;
  if (auto r = create(db, "tb_contains", 2, kPureFlags, nullptr, tb_contains, nullptr); !r) return r;
  if (auto r = create(db, "tb_collation_data", 0, kPureFlags, nullptr, tb_collation_data, nullptr); !r) return r;
  return sort_functions_register(db, "en");
}

Result<void> sort_functions_register(sql::Database& db, std::string_view language) {
  // SQLite calls the destroy callback itself when registration fails, so the
  // owned values are handed over as raw pointers.
  auto* title = new textkey::SortCollator(textkey::sort_collator_new(language));
  if (auto r = create(db, "tb_sort_key", 1, kSortFlags, title, tb_sort_key, delete_collator); !r) return r;
  auto* author = new textkey::SortCollator(textkey::sort_collator_new(language));
  if (auto r = create(db, "tb_author_key", 2, kSortFlags, author, tb_author_key, delete_collator); !r) return r;
  auto* lang = new std::string(language);
  return create(db, "tb_sort_language", 0, kSortFlags, lang, tb_sort_language, delete_string);
}

}  // namespace tarno::store
