#include "records/layout.h"

#include <charconv>
#include <cmath>

#include "store/library_settings.h"
#include "records/person_names.h"
#include "store/sanitize.h"
#include "store/time_text.h"

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
}  // namespace tarno::records

namespace tarno::records {
namespace {

std::optional<std::string> usable(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// A stored fallback name is made safe too: it came from a setting, not
// from this code, and must not reach the file system as a path.
std::optional<std::string> fallback_component(const std::optional<FallbackNames>& fallbacks,
                                              std::string FallbackNames::*field) {
  if (!fallbacks) return std::nullopt;
  return usable(sanitize_file_name((*fallbacks).*field));
}

}  // namespace

BookPlaceSource book_place_source(const BookMeta& meta) {
  BookPlaceSource source;
  source.title = meta.title;
  for (const Contributor& c : meta.people) {
    if (c.role == "author") {
      source.author = c.name;
      break;
    }
  }
  if (!meta.series.empty()) source.series = meta.series.front();
  source.kind = meta.kind;
  return source;
}

std::optional<std::string> series_number_text(double index) {
  if (!std::isfinite(index)) return std::nullopt;
  if (index == std::trunc(index) && std::fabs(index) < 1e15) {
    return std::to_string(static_cast<long long>(index));
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, index, std::chars_format::fixed);
  if (ec != std::errc()) return std::nullopt;
  return std::string(buffer, end);
}

std::optional<BookPlace> book_file_stem(const BookPlaceSource& source, const std::optional<FallbackNames>& fallbacks) {
  std::optional<std::string> title = usable(sanitize_file_name(source.title));
  if (!title) title = fallback_component(fallbacks, &FallbackNames::untitled);
  if (!title) return std::nullopt;
  std::optional<std::string> series;
  if (source.series) series = usable(sanitize_file_name(source.series->name));
  std::optional<std::string> author;
  if (source.author) author = usable(sanitize_file_name(natural_person_name(*source.author)));

  BookPlace place;
  std::optional<std::string> number;
  if (series && source.series->index) number = series_number_text(*source.series->index);
  place.stem = *title;
  if (number) {
    // The whole stem is cleaned again: the join can change what is at its ends.
    if (auto joined = usable(sanitize_file_name(*number + " \u2014 " + *title))) place.stem = *joined;
  }
  if (source.kind == BookKind::comic) {
    place.folders.push_back("Comics");
    if (series) {
      place.folders.push_back(*series);
    } else if (author) {
      place.folders.push_back(*author);
    }
    return place;
  }
  if (!author) author = fallback_component(fallbacks, &FallbackNames::unknown_author);
  if (!author) return std::nullopt;
  place.folders.push_back(*author);
  if (series) place.folders.push_back(*series);
  return place;
}

Result<bool> read_keep_in_order(Library& library) {
  sql::Database& db = library.writer();
  auto st = db.prepare("SELECT value FROM settings WHERE key = 'keep_in_order'");
  if (!st) return fail(sql_error(db, st.error()));
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return true;
  return st->column_optional_text(0) != std::optional<std::string>("0");
}

Result<void> enqueue_book_renames(sql::Database& db, std::int64_t book_id) {
  auto st = db.prepare(
      "INSERT INTO rename_jobs(file_id, created_at) SELECT id, ?2 FROM files WHERE book_id = ?1 AND missing = 0 "
      "ORDER BY id ON CONFLICT(file_id) DO UPDATE SET next_try_at = NULL");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, book_id).bind(2, now_timestamp());
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

}  // namespace tarno::records
