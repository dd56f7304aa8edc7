#include "records/names.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/utf16.h>

#include "store/library_settings.h"
#include "textkey/unicode_text.h"

namespace tarno::records {
using namespace ::tarno::store;
}  // namespace tarno::records

namespace tarno::records {
namespace {

namespace tk = textkey::detail;

constexpr std::size_t kMaxNameIds = 10000;

// The ids as one compact JSON array text ("[1,2,3]"), bound as one parameter.
std::string id_array_json(const std::vector<std::int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

Result<std::vector<std::int64_t>> linked_book_ids(sql::Database& db, std::string_view sql_text,
                                                  const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> books;
  if (ids.empty()) return books;
  auto st = db.prepare(sql_text);
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, id_array_json(ids));
  while (true) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) break;
    books.push_back(st->column_int(0));
  }
  return books;
}

}  // namespace

std::string name_fold(std::string_view text) {
  const std::u16string nfc = tk::to_nfc_utf16(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < nfc.size()) {
    UChar32 c = 0;
    U16_NEXT(nfc.data(), i, nfc.size(), c);
    tk::lower_full(c, [&](UChar32 lower) { tk::append_utf8(out, lower); });
  }
  return out;
}

std::string trim_nfc(std::string_view text) {
  const std::u16string nfc = tk::to_nfc_utf16(text);
  std::size_t begin = 0;
  std::size_t end = nfc.size();
  while (begin < end) {
    std::size_t next = begin;
    UChar32 c = 0;
    U16_NEXT(nfc.data(), next, end, c);
    if (!tk::is_white_space(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::size_t prev = end;
    UChar32 c = 0;
    U16_PREV(nfc.data(), begin, prev, c);
    if (!tk::is_white_space(c)) break;
    end = prev;
  }
  return tk::to_utf8(std::u16string_view(nfc).substr(begin, end - begin));
}

Result<std::vector<std::int64_t>> name_ids_normalise(const std::vector<std::int64_t>& ids) {
  if (ids.size() > kMaxNameIds) return fail(LibraryError::invalid("too many names"));
  std::vector<std::int64_t> out = ids;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<NameAndSort> series_name_read(sql::Database& db, std::int64_t series_id) {
  auto st = db.prepare("SELECT name, sort FROM series WHERE id = ?1");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, series_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return fail(LibraryError::invalid("no such series"));
  return NameAndSort{st->column_text(0), st->column_optional_text(1)};
}

Result<std::vector<std::int64_t>> series_book_ids_read(sql::Database& db, const std::vector<std::int64_t>& ids) {
  return linked_book_ids(db,
                         "SELECT DISTINCT book_id FROM book_series\n"
                         "WHERE series_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id",
                         ids);
}

Result<std::vector<std::int64_t>> author_book_ids_read(sql::Database& db, const std::vector<std::int64_t>& ids) {
  return linked_book_ids(db,
                         "SELECT DISTINCT book_id FROM book_authors\n"
                         "WHERE author_id IN (SELECT value FROM json_each(?1)) ORDER BY book_id",
                         ids);
}

std::string ids_json(const std::vector<std::int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

}  // namespace tarno::records
