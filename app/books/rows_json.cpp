#include "app/books/rows_json.h"

#include <array>
#include <cmath>

namespace tarno::app::books {
namespace query = ::tarno::query;
using Json = nlohmann::json;

namespace {
constexpr std::array<std::string_view, 7> kReadable = {"epub", "kepub", "pdf", "cbz", "fb2", "fbz", "fb2.zip"};

Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
}  // namespace

bool format_readable(std::string_view format) {
  for (std::string_view r : kReadable)
    if (r == format) return true;
  return false;
}

Json book_row_to_json(const query::BookListRow& row) {
  Json out = Json::object();
  out["id"] = row.id;
  out["revision"] = row.revision;
  out["title"] = row.title;
  out["authors"] = row.authors;
  out["formats"] = row.formats;
  bool readable = false;
  // A reader format whose only file is missing cannot be opened.
  for (const auto& f : row.present_formats) readable = readable || format_readable(f);
  out["readable"] = readable;
  out["size"] = row.size;
  out["favourite"] = row.favourite;
  if (row.rating) out["rating"] = *row.rating;
  out["status"] = query::reading_status_word(row.status);
  if (row.progress) out["progress"] = number(*row.progress);
  out["addedAt"] = row.added_at;
  if (row.last_read_at) out["lastReadAt"] = *row.last_read_at;
  if (row.cover) out["cover"] = *row.cover;
  out["coverCrop"] = row.cover_crop;
  out["languages"] = row.languages;
  if (row.trashed_at) out["trashedAt"] = *row.trashed_at;
  out["kind"] = query::book_kind_word(row.kind);
  if (row.comic_rtl) out["comicRtl"] = *row.comic_rtl;
  if (row.comic_pages) out["comicPages"] = *row.comic_pages;
  if (row.rel_path) out["relPath"] = *row.rel_path;
  if (row.series) {
    Json series = {{"id", row.series->id}, {"name", row.series->name}};
    if (row.series->index) series["index"] = number(*row.series->index);
    out["series"] = std::move(series);
  }
  return out;
}

Json book_rows_to_json(const std::vector<query::BookListRow>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(book_row_to_json(row));
  return out;
}

}  // namespace tarno::app::books
