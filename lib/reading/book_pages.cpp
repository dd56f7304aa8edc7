// Page figures of books and the authors of listed books, for the statistics.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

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
    {"fb2", 3800}, {"fbz", 1200},  {"fb2.zip", 1200}, {"kf8", 2200},   {"mobi", 2200},  {"azw3", 2200},
    {"txt", 1800}, {"pdf", 12000}, {"epub", 2000},    {"kepub", 2000}, {"djvu", 18000},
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
  if (r >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace

std::uint32_t page_figure(std::optional<std::int64_t> page_count, std::optional<std::int64_t> word_count,
                          std::int64_t size, std::string_view format) {
  if (page_count && *page_count > 0) return clamp_u32(*page_count);
  if (word_count && *word_count > 0)
    return std::max<std::uint32_t>(1, clamp_round(static_cast<double>(*word_count) / 275.0));
  if (size < 1) return 0;
  const double pages = std::round(static_cast<double>(size) / bytes_per_page(format));
  if (!std::isfinite(pages) || pages < 1) return 1;
  if (pages > kMaxEstimatedPages) return static_cast<std::uint32_t>(kMaxEstimatedPages);
  return static_cast<std::uint32_t>(pages);
}

namespace {

// One file of a book as the pick needs it.
struct PagesFile {
  std::int64_t id = 0;
  bool derived = false;
  std::string format, sha256;
  std::int64_t size = 0;
  std::optional<std::int64_t> page_count, word_count;
};

// The main file: the first by (derived, id). The file whose counts give the
// page figure: the first by (no page count, no word count, derived, id).
struct BookFiles {
  PagesFile main;
  std::optional<PagesFile> length;         // none: the main file
  std::string first_format;                // of the first file read
  std::vector<std::string> other_formats;  // of its other files, each once (rarely any)
};

// The books of each format, as count(DISTINCT book_id) GROUP BY format
// ORDER BY count DESC, format ASC would list them.
std::vector<PortraitEntry> format_entries(const std::map<std::string, std::uint64_t>& books) {
  std::vector<PortraitEntry> out;
  for (const auto& [format, count] : books)
    out.push_back(PortraitEntry{format, format, clamp_u32(static_cast<std::int64_t>(count)), std::nullopt});
  std::stable_sort(out.begin(), out.end(),
                   [](const PortraitEntry& a, const PortraitEntry& b) { return a.count > b.count; });
  return out;
}

// Counts the book for `format` unless one of its files already did; a book
// of one file (nearly all) allocates nothing here.
void format_note(BookFiles& b, const std::string& format, bool fresh, std::map<std::string, std::uint64_t>& books) {
  if (fresh) {
    b.first_format = format;
  } else if (format == b.first_format ||
             std::find(b.other_formats.begin(), b.other_formats.end(), format) != b.other_formats.end()) {
    return;
  } else {
    b.other_formats.push_back(format);
  }
  auto found = books.find(format);
  if (found == books.end()) found = books.emplace(format, 0).first;
  ++found->second;
}

auto main_key(const PagesFile& f) { return std::make_tuple(f.derived, f.id); }
auto length_key(const PagesFile& f) {
  return std::make_tuple(!f.page_count.has_value(), !f.word_count.has_value(), f.derived, f.id);
}

Result<PagesFile> pages_file_of(const sql::Statement& st) {
  PagesFile f;
  auto id = query::column_integer(st, 1);
  auto derived = query::column_integer(st, 2);
  auto format = query::column_string(st, 3);
  auto sha = query::column_string(st, 4);
  auto size = query::column_integer(st, 5);
  auto pages = query::column_optional_integer(st, 6);
  auto words = query::column_optional_integer(st, 7);
  if (!id) return tl::unexpected(id.error());
  if (!derived) return tl::unexpected(derived.error());
  if (!format) return tl::unexpected(format.error());
  if (!sha) return tl::unexpected(sha.error());
  if (!size) return tl::unexpected(size.error());
  if (!pages) return tl::unexpected(pages.error());
  if (!words) return tl::unexpected(words.error());
  return PagesFile{*id, *derived != 0, std::move(*format), std::move(*sha), *size, *pages, *words};
}

}  // namespace

// One pass over the live books' files, picking each book's two files here:
// ranking every file in SQL with window functions sorted all files twice and
// joined the ranking to itself, which took most of the statistics' time.
Result<ShelfPages> book_pages_read(sql::Database& db, bool has_page_count, std::string_view kind_condition,
                                   bool live_filter) {
  // Files first, then (without the filter) their book by its key: driven
  // from books, SQLite walks an index of the books and fetches the files book
  // by book.
  const std::string sql = fmt::format(
      "SELECT f.book_id, f.id, f.derived_from IS NOT NULL, f.format, f.sha256, f.size, {} FROM files f {}",
      has_page_count ? "f.page_count, f.word_count" : "NULL, NULL",
      live_filter ? std::string("WHERE tb_live_book(f.book_id)")
                  : fmt::format("CROSS JOIN books b ON b.id = f.book_id WHERE b.trashed_at IS NULL{}", kind_condition));
  auto st = query::prepare_query(db, sql);
  if (!st) return tl::unexpected(st.error());
  std::unordered_map<std::int64_t, BookFiles> picked;
  std::map<std::string, std::uint64_t> format_books;
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) break;
    auto book = query::column_integer(*st, 0);
    if (!book) return tl::unexpected(book.error());
    auto file = pages_file_of(*st);
    if (!file) return tl::unexpected(file.error());
    auto [it, fresh] = picked.try_emplace(*book);
    BookFiles& b = it->second;
    format_note(b, file->format, fresh, format_books);
    if (fresh) {
      b.main = std::move(*file);
      continue;
    }
    const PagesFile& length = b.length ? *b.length : b.main;
    if (length_key(*file) < length_key(length)) b.length = *file;
    if (main_key(*file) < main_key(b.main)) {
      if (!b.length) b.length = std::move(b.main);
      b.main = std::move(*file);
    }
  }
  ShelfPages out;
  out.formats = format_entries(format_books);
  for (auto& [book, files] : picked) {
    const PagesFile& l = files.length ? *files.length : files.main;
    const std::uint32_t figure = page_figure(l.page_count, l.word_count, l.size, l.format);
    out.books.emplace_hint(out.books.end(), book,
                           BookPages{std::move(files.main.format), std::move(files.main.sha256), figure});
    out.shelf_pages = saturating_add(out.shelf_pages, figure);
  }
  return out;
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
