// Page figures of books and the authors of listed books, for the statistics.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "query/query_rows.h"
#include "query/query_sql.h"
#include "reading/stats.h"
#include "reading/stats_figures.h"
#include "records/names.h"
#include "records/person_names.h"

namespace tarno::reading {
namespace {

struct BytesPerPage {
  std::string_view format;
  double bytes;
};
// Rough bytes of one printed page per stored form; compressed forms hold more per byte.
constexpr BytesPerPage kBytesPerPage[] = {
    {"fb2", 3800},  {"fbz", 1200},  {"fb2.zip", 1200}, {"kf8", 2200},    {"mobi", 2200},   {"azw3", 2200},
    {"txt", 1800},  {"pdf", 12000}, {"epub", 2000},    {"kepub", 2000},  {"djvu", 18000},
};
constexpr double kDefaultBytesPerPage = 2500;
constexpr double kMaxEstimatedPages = 2500;

double bytes_per_page(std::string_view format) {
  std::string lower(format);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const BytesPerPage& b : kBytesPerPage)
    if (b.format == lower) return b.bytes;
  return kDefaultBytesPerPage;
}

std::uint32_t clamp_round(double value) {
  const double r = std::round(value);  // half away from zero
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace

std::uint32_t page_figure(std::optional<std::int64_t> page_count, std::optional<std::int64_t> word_count,
                          std::int64_t size, std::string_view format) {
  if (page_count && *page_count > 0) return clamp_u32(*page_count);
  if (word_count && *word_count > 0) return std::max<std::uint32_t>(1, clamp_round(static_cast<double>(*word_count) / 275.0));
  if (size < 1) return 0;
  const double pages = std::round(static_cast<double>(size) / bytes_per_page(format));
  if (!std::isfinite(pages) || pages < 1) return 1;
  if (pages > kMaxEstimatedPages) return static_cast<std::uint32_t>(kMaxEstimatedPages);
  return static_cast<std::uint32_t>(pages);
}

Result<ShelfPages> book_pages_read(sql::Database& db, bool has_page_count, std::string_view kind_condition) {
  std::string sql;
  if (!has_page_count) {
    sql = fmt::format(
        "SELECT book_id, format, sha256, format, size, NULL, NULL FROM (SELECT f.book_id, f.format, f.sha256, f.size, "
        "ROW_NUMBER() OVER (PARTITION BY f.book_id ORDER BY (f.derived_from IS NOT NULL), f.id) AS n "
        "FROM files f JOIN books b ON b.id = f.book_id WHERE b.trashed_at IS NULL{}) WHERE n = 1",
        kind_condition);
  } else {
    sql = fmt::format(
        "WITH ranked AS (SELECT f.book_id, f.format, f.sha256, f.size, f.page_count, f.word_count, "
        "ROW_NUMBER() OVER (PARTITION BY f.book_id ORDER BY (f.page_count IS NULL), (f.word_count IS NULL), "
        "(f.derived_from IS NOT NULL), f.id) AS len_n, "
        "ROW_NUMBER() OVER (PARTITION BY f.book_id ORDER BY (f.derived_from IS NOT NULL), f.id) AS main_n "
        "FROM files f JOIN books b ON b.id = f.book_id WHERE b.trashed_at IS NULL{}) "
        "SELECT m.book_id, m.format, m.sha256, l.format, l.size, l.page_count, l.word_count "
        "FROM ranked m JOIN ranked l ON l.book_id = m.book_id AND l.len_n = 1 WHERE m.main_n = 1",
        kind_condition);
  }
  auto st = query::prepare_query(db, sql);
  if (!st) return tl::unexpected(st.error());
  ShelfPages out;
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return out;
    auto id = query::column_integer(*st, 0);
    auto format = query::column_string(*st, 1);
    auto sha = query::column_string(*st, 2);
    auto length_format = query::column_string(*st, 3);
    auto size = query::column_integer(*st, 4);
    auto pages = query::column_optional_integer(*st, 5);
    auto words = query::column_optional_integer(*st, 6);
    if (!id) return tl::unexpected(id.error());
    if (!format) return tl::unexpected(format.error());
    if (!sha) return tl::unexpected(sha.error());
    if (!length_format) return tl::unexpected(length_format.error());
    if (!size) return tl::unexpected(size.error());
    if (!pages) return tl::unexpected(pages.error());
    if (!words) return tl::unexpected(words.error());
    const std::uint32_t figure = page_figure(*pages, *words, *size, *length_format);
    out.books[*id] = BookPages{*format, *sha, figure};
    out.shelf_pages = saturating_add(out.shelf_pages, figure);
  }
}

Result<AuthorsMap> book_authors_of(sql::Database& db, const std::vector<std::int64_t>& ids) {
  AuthorsMap out;
  if (ids.empty()) return out;
  auto st = query::prepare_query(
      db,
      "SELECT ba.book_id, a.id, a.name FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
      "WHERE ba.role = 'author' AND ba.book_id IN (SELECT value FROM json_each(?1)) ORDER BY ba.book_id, ba.position");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, records::ids_json(ids));
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return out;
    auto book = query::column_integer(*st, 0);
    auto author = query::column_integer(*st, 1);
    auto name = query::column_string(*st, 2);
    if (!book) return tl::unexpected(book.error());
    if (!author) return tl::unexpected(author.error());
    if (!name) return tl::unexpected(name.error());
    out[*book].emplace_back(*author, records::natural_person_name(*name));
  }
}

}  // namespace tarno::reading
