#include "records/book_record.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <unordered_map>

#include "store/library_settings.h"
#include "records/names.h"
#include "records/provenance.h"
#include "store/time_text.h"

#include <fmt/format.h>

namespace tarno::records {
using namespace ::tarno::book;
using namespace ::tarno::store;
}  // namespace tarno::records

namespace tarno::records {
namespace {

using nlohmann::json;

// The four forms of the metadata row, newest schema first.
constexpr std::array<std::string_view, 4> kMetaRowForms = {
    "SELECT title, title_sort, subtitle, description, publisher, published, favourite, original_title, "
    "original_language, kind, rating FROM books WHERE id = ?1",
    "SELECT title, title_sort, subtitle, description, publisher, published, favourite, original_title, "
    "original_language, kind, NULL FROM books WHERE id = ?1",
    "SELECT title, title_sort, subtitle, description, publisher, published, favourite, original_title, "
    "original_language, 'book', NULL FROM books WHERE id = ?1",
    "SELECT title, title_sort, subtitle, description, publisher, published, favourite, NULL, NULL, 'book', NULL "
    "FROM books WHERE id = ?1",
};

constexpr std::string_view kFileColumnsFull =
    "SELECT id, uid, book_id, format, path, size, mtime_ms, sha256, missing, origin_path, derived_from, drm, "
    "has_cover, pdf_reflowable FROM files ";
constexpr std::string_view kFileColumnsNoPdf =
    "SELECT id, uid, book_id, format, path, size, mtime_ms, sha256, missing, origin_path, derived_from, drm, "
    "has_cover, NULL AS pdf_reflowable FROM files ";
constexpr std::string_view kFileColumnsNoCover =
    "SELECT id, uid, book_id, format, path, size, mtime_ms, sha256, missing, origin_path, derived_from, drm, "
    "0 AS has_cover, NULL AS pdf_reflowable FROM files ";

// No stored cover, a "crop" fit, or a cover nobody chose: shown cropped.
constexpr std::string_view kBookRow =
    "SELECT uid, added_at, modified_at, trashed_at, revision, cover, "
    "(cover IS NULL OR cover_fit IS 'crop' OR NOT EXISTS (SELECT 1 FROM provenance p WHERE p.book_id = books.id "
    "AND p.field = 'cover')), comic_rtl, comic_pages FROM books WHERE id = ?1";
constexpr std::string_view kBookRowOld =
    "SELECT uid, added_at, modified_at, trashed_at, revision, cover, "
    "(cover IS NULL OR cover_fit IS 'crop' OR NOT EXISTS (SELECT 1 FROM provenance p WHERE p.book_id = books.id "
    "AND p.field = 'cover')), NULL, NULL FROM books WHERE id = ?1";

constexpr std::string_view kReadingFull =
    "SELECT status, progress, last_opened_at, finished_at, origin, origin_id, origin_name, read_at, started_at "
    "FROM reading_state WHERE book_id = ?1";
constexpr std::string_view kReadingNoStart =
    "SELECT status, progress, last_opened_at, finished_at, origin, origin_id, origin_name, read_at, NULL "
    "FROM reading_state WHERE book_id = ?1";
constexpr std::string_view kReadingOldest =
    "SELECT status, progress, last_opened_at, NULL, 'here', NULL, NULL, "
    "CASE WHEN progress IS NOT NULL THEN last_opened_at END, NULL FROM reading_state WHERE book_id = ?1";

bool names_missing_column(const std::string& message) {
  return message.find("no such column") != std::string::npos ||
         message.find("has no column named") != std::string::npos;
}

Result<bool> step(sql::Database& db, sql::Statement& st) {
  auto row = st.step();
  if (!row) return fail(sql_error(db, row.error()));
  return *row;
}

// Runs a one-column text select and collects every row.
Result<std::vector<std::string>> read_texts(sql::Database& db, std::string_view text, std::int64_t id) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  st->bind(1, id);
  std::vector<std::string> out;
  while (true) {
    auto row = step(db, *st);
    if (!row) return fail(row.error());
    if (!*row) return out;
    out.push_back(st->column_text(0));
  }
}

Result<void> read_meta_lists(sql::Database& db, std::int64_t id, BookMeta& meta) {
  auto people =
      prepare_cached(db,
                     "SELECT a.name, ba.role, a.sort FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
                     "WHERE ba.book_id = ?1 ORDER BY ba.position, ba.role");
  if (!people) return fail(people.error());
  people->bind(1, id);
  while (true) {
    auto row = step(db, *people);
    if (!row) return fail(row.error());
    if (!*row) break;
    Contributor c;
    c.name = people->column_text(0);
    c.role = std::string(contributor_role_word(contributor_role_parse(people->column_text(1))));
    c.sort = people->column_optional_text(2);
    meta.people.push_back(std::move(c));
  }
  auto series = prepare_cached(db,
                               "SELECT s.name, bs.idx FROM book_series bs JOIN series s ON s.id = bs.series_id "
                               "WHERE bs.book_id = ?1 ORDER BY bs.position, bs.series_id");
  if (!series) return fail(series.error());
  series->bind(1, id);
  while (true) {
    auto row = step(db, *series);
    if (!row) return fail(row.error());
    if (!*row) break;
    SeriesRef s;
    s.name = series->column_text(0);
    if (!series->column_is_null(1)) s.index = series->column_double(1);
    meta.series.push_back(std::move(s));
  }
  auto tags = read_texts(db,
                         "SELECT t.name FROM book_tags bt JOIN tags t ON t.id = bt.tag_id WHERE bt.book_id = ?1 "
                         "ORDER BY t.name_key",
                         id);
  if (!tags) return fail(tags.error());
  meta.tags = std::move(*tags);
  auto languages = read_texts(db, "SELECT code FROM book_languages WHERE book_id = ?1 ORDER BY position", id);
  if (!languages) return fail(languages.error());
  meta.languages = std::move(*languages);
  auto identifiers = prepare_cached(db, "SELECT type, value FROM identifiers WHERE book_id = ?1 ORDER BY type, value");
  if (!identifiers) return fail(identifiers.error());
  identifiers->bind(1, id);
  while (true) {
    auto row = step(db, *identifiers);
    if (!row) return fail(row.error());
    if (!*row) break;
    meta.identifiers.push_back(Identifier{identifiers->column_text(0), identifiers->column_text(1)});
  }
  return {};
}

// Columns as in kMetaRowForms.
BookMeta meta_row_decode(const sql::Statement& st) {
  BookMeta meta;
  meta.title = st.column_text(0);
  meta.title_sort = st.column_optional_text(1);
  meta.subtitle = st.column_optional_text(2);
  meta.description = st.column_optional_text(3);
  meta.publisher = st.column_optional_text(4);
  meta.published = st.column_optional_text(5);
  meta.favourite = st.column_int(6) != 0;
  if (!st.column_is_null(7)) meta.original = Original{st.column_text(7), st.column_optional_text(8)};
  meta.kind = st.column_optional_text(9) == std::optional<std::string>("comic") ? BookKind::comic : BookKind::book;
  if (!st.column_is_null(10)) {
    const std::int64_t rating = st.column_int(10);
    if (rating >= 1 && rating <= 10) meta.rating = static_cast<int>(rating);
  }
  return meta;
}

Result<CachedStatement> prepare_meta_row(sql::Database& db) {
  if (auto st = prepare_cached(db, kMetaRowForms[0])) return st;
  if (auto st = prepare_cached(db, kMetaRowForms[1])) return st;
  return prepare_cached_or_fallback(db, kMetaRowForms[2], kMetaRowForms[3]);
}

}  // namespace

// ---- roles, words -----------------------------------------------------------

std::string_view reading_status_text(ReadingStatus status) {
  switch (static_cast<std::uint8_t>(status)) {
    case 1:
      return "reading";
    case 2:
      return "finished";
    case 3:
      return "set_aside";
    default:
      return "unread";
  }
}

std::string_view provenance_source_word(ProvenanceSource source) {
  switch (source) {
    case ProvenanceSource::file:
      return "file";
    case ProvenanceSource::filename:
      return "filename";
    case ProvenanceSource::calibre:
      return "calibre";
    case ProvenanceSource::export_:
      return "export";
    case ProvenanceSource::addon:
      return "addon";
    case ProvenanceSource::user:
      break;
  }
  return "user";
}

// ---- equality ---------------------------------------------------------------

namespace {

bool same_index(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;  // NaN never equals
}

}  // namespace

bool book_meta_equal(const BookMeta& a, const BookMeta& b) {
  if (a.title != b.title || a.title_sort != b.title_sort || a.subtitle != b.subtitle ||
      a.description != b.description || a.publisher != b.publisher || a.published != b.published ||
      a.rating != b.rating || a.favourite != b.favourite || a.kind != b.kind || a.tags != b.tags ||
      a.languages != b.languages) {
    return false;
  }
  auto same_person = [](const Contributor& x, const Contributor& y) {
    return x.name == y.name && x.role == y.role && x.sort == y.sort;
  };
  auto same_series = [](const SeriesRef& x, const SeriesRef& y) {
    return x.name == y.name && same_index(x.index, y.index);
  };
  auto same_identifier = [](const Identifier& x, const Identifier& y) {
    return x.type == y.type && x.value == y.value;
  };
  if (!std::equal(a.people.begin(), a.people.end(), b.people.begin(), b.people.end(), same_person)) return false;
  if (!std::equal(a.series.begin(), a.series.end(), b.series.begin(), b.series.end(), same_series)) return false;
  if (!std::equal(a.identifiers.begin(), a.identifiers.end(), b.identifiers.begin(), b.identifiers.end(),
                  same_identifier)) {
    return false;
  }
  if (a.original.has_value() != b.original.has_value()) return false;
  return !a.original || (a.original->title == b.original->title && a.original->language == b.original->language);
}

// ---- JSON -------------------------------------------------------------------

namespace {

using nlohmann::json;

LibraryError json_invalid(std::string_view what) {
  return LibraryError::invalid(fmt::format("book metadata: {}", what));
}

Result<std::string> required_text(const json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end()) return fail(json_invalid(fmt::format("{} has no \"{}\"", where, key)));
  if (!it->is_string()) return fail(json_invalid(fmt::format("\"{}\" of {} is not text", key, where)));
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(json_invalid(fmt::format("\"{}\" is not text", key)));
  return std::optional<std::string>(it->get<std::string>());
}

Result<const json*> optional_array(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return static_cast<const json*>(nullptr);
  if (!it->is_array()) return fail(json_invalid(fmt::format("\"{}\" is not a list", key)));
  return &*it;
}

Result<void> read_people(const json& object, BookMeta& meta) {
  auto list = optional_array(object, "authors");
  if (!list) return fail(list.error());
  if (!*list) return {};
  for (const json& item : **list) {
    if (!item.is_object()) return fail(json_invalid("an author is not an object"));
    auto name = required_text(item, "name", "an author");
    if (!name) return fail(name.error());
    auto role = optional_text(item, "role");
    if (!role) return fail(role.error());
    if (*role && !contributor_role_word_valid(**role)) {
      return fail(json_invalid(fmt::format("unknown role \"{}\"", **role)));
    }
    auto sort = optional_text(item, "sort");
    if (!sort) return fail(sort.error());
    meta.people.push_back(Contributor{*name, role->value_or("author"), *sort});
  }
  return {};
}

Result<void> read_series(const json& object, BookMeta& meta) {
  auto list = optional_array(object, "series");
  if (!list) return fail(list.error());
  if (!*list) return {};
  for (const json& item : **list) {
    if (!item.is_object()) return fail(json_invalid("a series is not an object"));
    auto name = required_text(item, "name", "a series");
    if (!name) return fail(name.error());
    SeriesRef ref{*name, std::nullopt};
    if (auto it = item.find("index"); it != item.end() && !it->is_null()) {
      if (!it->is_number()) return fail(json_invalid("a series index is not a number"));
      ref.index = it->get<double>();
    }
    meta.series.push_back(std::move(ref));
  }
  return {};
}

Result<std::vector<std::string>> read_text_list(const json& object, const char* key) {
  std::vector<std::string> out;
  auto list = optional_array(object, key);
  if (!list) return fail(list.error());
  if (!*list) return out;
  for (const json& item : **list) {
    if (!item.is_string()) return fail(json_invalid(fmt::format("an entry of \"{}\" is not text", key)));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<void> read_identifiers(const json& object, BookMeta& meta) {
  auto list = optional_array(object, "identifiers");
  if (!list) return fail(list.error());
  if (!*list) return {};
  for (const json& item : **list) {
    if (!item.is_object()) return fail(json_invalid("an identifier is not an object"));
    auto type = required_text(item, "type", "an identifier");
    if (!type) return fail(type.error());
    auto value = required_text(item, "value", "an identifier");
    if (!value) return fail(value.error());
    meta.identifiers.push_back(Identifier{*type, *value});
  }
  return {};
}

Result<void> read_scalars(const json& object, BookMeta& meta) {
  struct Slot {
    const char* key;
    std::optional<std::string> BookMeta::*field;
  };
  static constexpr Slot kSlots[] = {{"title_sort", &BookMeta::title_sort},
                                    {"subtitle", &BookMeta::subtitle},
                                    {"description", &BookMeta::description},
                                    {"publisher", &BookMeta::publisher},
                                    {"published", &BookMeta::published}};
  for (const Slot& slot : kSlots) {
    auto text = optional_text(object, slot.key);
    if (!text) return fail(text.error());
    meta.*slot.field = std::move(*text);
  }
  if (auto it = object.find("rating"); it != object.end() && !it->is_null()) {
    const bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
    if (!whole || it->get<std::uint64_t>() > 255) return fail(json_invalid("rating is not a whole number 0-255"));
    meta.rating = static_cast<int>(it->get<std::uint64_t>());
  }
  if (auto it = object.find("favourite"); it != object.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail(json_invalid("favourite is not true or false"));
    meta.favourite = it->get<bool>();
  }
  if (auto it = object.find("kind"); it != object.end() && !it->is_null()) {
    if (!it->is_string() || (*it != "book" && *it != "comic")) return fail(json_invalid("unknown kind"));
    meta.kind = *it == "comic" ? BookKind::comic : BookKind::book;
  }
  if (auto it = object.find("original"); it != object.end() && !it->is_null()) {
    if (!it->is_object()) return fail(json_invalid("original is not an object"));
    auto title = required_text(*it, "title", "the original");
    if (!title) return fail(title.error());
    auto language = optional_text(*it, "language");
    if (!language) return fail(language.error());
    meta.original = Original{*title, *language};
  }
  return {};
}

}  // namespace

nlohmann::json book_meta_to_json(const BookMeta& meta) {
  json out = json::object();
  out["title"] = meta.title;
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
  };
  put("title_sort", meta.title_sort);
  put("subtitle", meta.subtitle);
  put("description", meta.description);
  put("publisher", meta.publisher);
  put("published", meta.published);
  if (meta.rating) out["rating"] = *meta.rating;
  out["favourite"] = meta.favourite;
  json people = json::array();
  for (const Contributor& c : meta.people) {
    json p = {{"name", c.name}, {"role", std::string(contributor_role_word(contributor_role_parse(c.role)))}};
    if (c.sort) p["sort"] = *c.sort;
    people.push_back(std::move(p));
  }
  out["authors"] = std::move(people);
  json series = json::array();
  for (const SeriesRef& s : meta.series) {
    json item = {{"name", s.name}};
    if (s.index && std::isfinite(*s.index)) item["index"] = *s.index;
    series.push_back(std::move(item));
  }
  out["series"] = std::move(series);
  out["tags"] = meta.tags;
  out["languages"] = meta.languages;
  json identifiers = json::array();
  for (const Identifier& i : meta.identifiers) identifiers.push_back({{"type", i.type}, {"value", i.value}});
  out["identifiers"] = std::move(identifiers);
  if (meta.original && meta.original->title) {
    json original = {{"title", *meta.original->title}};
    if (meta.original->language) original["language"] = *meta.original->language;
    out["original"] = std::move(original);
  }
  if (meta.kind == BookKind::comic) out["kind"] = "comic";
  return out;
}

Result<BookMeta> book_meta_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return fail(json_invalid("not an object"));
  BookMeta meta;
  auto title = required_text(value, "title", "the book");
  if (!title) return fail(title.error());
  meta.title = std::move(*title);
  if (auto r = read_scalars(value, meta); !r) return fail(r.error());
  if (auto r = read_people(value, meta); !r) return fail(r.error());
  if (auto r = read_series(value, meta); !r) return fail(r.error());
  auto tags = read_text_list(value, "tags");
  if (!tags) return fail(tags.error());
  meta.tags = std::move(*tags);
  auto languages = read_text_list(value, "languages");
  if (!languages) return fail(languages.error());
  meta.languages = std::move(*languages);
  if (auto r = read_identifiers(value, meta); !r) return fail(r.error());
  return meta;
}

Result<BookMeta> book_meta_from_json_text(std::string_view text) {
  // nlohmann keeps the last of two equal keys silently; the callback sees
  // every key of every object, so repeats are caught here.
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == json::parse_event_t::key && !open_objects.empty()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
    }
    return true;
  };
  json value = json::parse(text.begin(), text.end(), watch, false);
  if (value.is_discarded()) return fail(json_invalid("not valid JSON"));
  if (repeated) return fail(json_invalid("a key is given twice"));
  return book_meta_from_json(value);
}

// ---- statements ---------------------------------------------------------------

Result<CachedStatement> prepare_cached_or_fallback(sql::Database& db, std::string_view statement,
                                                   std::string_view fallback) {
  auto st = prepare_cached(db, statement);
  if (st) return st;
  if (!names_missing_column(st.error().detail)) return fail(st.error());
  return prepare_cached(db, fallback);
}

Result<CachedStatement> prepare_file_select(sql::Database& db, std::string_view tail) {
  auto full = prepare_cached_or_fallback(db, fmt::format("{}{}", kFileColumnsFull, tail),
                                         fmt::format("{}{}", kFileColumnsNoPdf, tail));
  if (full) return full;
  if (full.error().kind != LibraryErrorKind::internal || !names_missing_column(full.error().detail)) {
    return fail(full.error());
  }
  return prepare_cached(db, fmt::format("{}{}", kFileColumnsNoCover, tail));
}

namespace {

bool is_type(const sql::Statement& row, int column, int type) { return sqlite3_column_type(row.get(), column) == type; }

}  // namespace

Result<BookFileRecord> file_record_from_row(sql::Database& db, const sql::Statement& row) {
  (void)db;
  for (int column : {0, 2, 5, 6}) {
    if (!is_type(row, column, SQLITE_INTEGER)) {
      return fail(LibraryError::internal(fmt::format("files column {} is not an integer", column)));
    }
  }
  for (int column : {1, 3, 4, 7}) {
    if (!is_type(row, column, SQLITE_TEXT)) {
      return fail(LibraryError::internal(fmt::format("files column {} is not text", column)));
    }
  }
  BookFileRecord f;
  f.id = row.column_int(0);
  f.uid = row.column_text(1);
  f.book_id = row.column_int(2);
  f.format = row.column_text(3);
  f.path = row.column_text(4);
  f.size = row.column_int(5);
  f.mtime_ms = row.column_int(6);
  f.sha256 = row.column_text(7);
  f.missing = row.column_int(8) != 0;
  f.origin_path = row.column_optional_text(9);
  if (!row.column_is_null(10)) f.derived_from = row.column_int(10);
  f.drm = row.column_int(11) != 0;
  f.has_cover = row.column_int(12) != 0;
  if (!row.column_is_null(13)) f.pdf_reflowable = row.column_int(13) != 0;
  return f;
}

ReadingState reading_state_from_row(const sql::Statement& row) {
  ReadingState state;
  const std::string status = row.column_text(0);
  if (status == "reading") state.status = reading_status::reading;
  if (status == "finished") state.status = reading_status::finished;
  if (status == "set_aside") state.status = reading_status::set_aside;
  if (!row.column_is_null(1)) state.progress = row.column_double(1);
  state.last_opened_at = row.column_optional_text(2);
  state.finished_at = row.column_optional_text(3);
  const std::string origin = row.column_text(4);
  if (origin == "service" || origin == "device") {
    state.origin.kind = origin == "service" ? ReadingOriginKind::service : ReadingOriginKind::device;
    state.origin.id = row.column_optional_text(5).value_or("");
    state.origin.name = row.column_optional_text(6).value_or("");
  }
  state.read_at = row.column_optional_text(7);
  state.started_at = row.column_optional_text(8);
  return state;
}

// ---- readers ----------------------------------------------------------------

Result<BookMeta> read_book_meta(sql::Database& db, std::int64_t book_id) {
  auto st = prepare_meta_row(db);
  if (!st) return fail(st.error());
  st->bind(1, book_id);
  auto row = step(db, *st);
  if (!row) return fail(row.error());
  if (!*row) return fail(LibraryError::book_not_found());
  BookMeta meta = meta_row_decode(*st);
  if (auto lists = read_meta_lists(db, book_id, meta); !lists) return fail(lists.error());
  return meta;
}

Result<BookRecord> read_book(sql::Database& db, std::int64_t book_id) {
  auto meta = read_book_meta(db, book_id);
  if (!meta) return fail(meta.error());
  BookRecord record;
  record.id = book_id;
  record.meta = std::move(*meta);
  auto st = prepare_cached_or_fallback(db, kBookRow, kBookRowOld);
  if (!st) return fail(st.error());
  st->bind(1, book_id);
  auto row = step(db, *st);
  if (!row) return fail(row.error());
  if (!*row) return fail(LibraryError::internal("no row"));
  record.uid = st->column_text(0);
  record.added_at = st->column_text(1);
  record.modified_at = st->column_text(2);
  record.trashed_at = st->column_optional_text(3);
  record.revision = st->column_int(4);
  record.cover = st->column_optional_text(5);
  record.cover_crop = st->column_int(6) != 0;
  if (!st->column_is_null(7)) record.comic_rtl = st->column_int(7) != 0;
  if (!st->column_is_null(8)) record.comic_pages = st->column_int(8);
  auto files = prepare_file_select(db, "WHERE book_id = ?1 ORDER BY id");
  if (!files) return fail(files.error());
  files->bind(1, book_id);
  while (true) {
    auto file_row = step(db, *files);
    if (!file_row) return fail(file_row.error());
    if (!*file_row) break;
    auto file = file_record_from_row(db, *files);
    if (!file) return fail(file.error());
    record.files.push_back(std::move(*file));
  }
  auto reading = read_reading_state(db, book_id);
  if (!reading) return fail(reading.error());
  record.reading = std::move(*reading);
  auto provenance = provenance_read(db, book_id);
  if (!provenance) return fail(provenance.error());
  record.provenance = std::move(*provenance);
  return record;
}

Result<std::optional<ReadingState>> read_reading_state(sql::Database& db, std::int64_t book_id) {
  auto newer = prepare_cached_or_fallback(db, kReadingFull, kReadingNoStart);
  const bool oldest =
      !newer && newer.error().kind == LibraryErrorKind::internal && names_missing_column(newer.error().detail);
  auto st = oldest ? prepare_cached(db, kReadingOldest) : std::move(newer);
  if (!st) return fail(st.error());
  st->bind(1, book_id);
  auto row = step(db, *st);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ReadingState>();
  return std::optional<ReadingState>(reading_state_from_row(*st));
}

namespace {

constexpr std::string_view kReadingUpsert =
    "INSERT INTO reading_state(book_id, status, progress, last_opened_at, finished_at, origin, origin_id, origin_name, "
    "updated_at, read_at{}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10{}) ON CONFLICT(book_id) DO UPDATE SET "
    "status = excluded.status, read_at = excluded.read_at, progress = excluded.progress, "
    "last_opened_at = excluded.last_opened_at, finished_at = excluded.finished_at, origin = excluded.origin, "
    "origin_id = excluded.origin_id, origin_name = excluded.origin_name, updated_at = excluded.updated_at{}";

// A missing started_at is worked out from the stored row: none for unread;
// a finished book read again starts when the outside report says (or now); a
// stored start is kept; a book that starts reading takes its read, opened or
// update time.
constexpr std::string_view kDerivedStartInsert =
    ", CASE WHEN ?2 = 'unread' THEN NULL WHEN ?11 IS NOT NULL THEN ?11 "
    "WHEN ?2 = 'reading' OR (?2 <> 'finished' AND ?3 IS NOT NULL AND ?3 > 0.01) THEN COALESCE(?10, ?4, ?9) END";
constexpr std::string_view kDerivedStartUpdate =
    ", started_at = CASE WHEN excluded.status = 'unread' THEN NULL WHEN ?11 IS NOT NULL THEN ?11 "
    "WHEN reading_state.status = 'finished' AND excluded.status = 'reading' THEN "
    "(CASE WHEN excluded.origin <> 'here' THEN COALESCE(excluded.read_at, excluded.updated_at) "
    "ELSE excluded.updated_at END) "
    "WHEN excluded.status = 'reading' OR (reading_state.status = 'unread' AND excluded.status <> 'finished' AND "
    "excluded.progress IS NOT NULL AND excluded.progress > 0.01) "
    "THEN COALESCE(reading_state.started_at, excluded.read_at, excluded.last_opened_at, excluded.updated_at) "
    "ELSE reading_state.started_at END";

const std::string& reading_upsert_sql(bool exact) {
  static const std::string exact_form =
      fmt::format(fmt::runtime(kReadingUpsert), ", started_at", ", ?11", ", started_at = ?11");
  static const std::string derived_form =
      fmt::format(fmt::runtime(kReadingUpsert), ", started_at", kDerivedStartInsert, kDerivedStartUpdate);
  return exact ? exact_form : derived_form;
}

// Libraries from before started_at: the column is neither read nor written.
const std::string& reading_upsert_without_start_sql() {
  static const std::string text = fmt::format(fmt::runtime(kReadingUpsert), "", "", "");
  return text;
}

}  // namespace

std::string_view reading_origin_word(ReadingOriginKind kind) {
  switch (kind) {
    case ReadingOriginKind::device:
      return "device";
    case ReadingOriginKind::service:
      return "service";
    case ReadingOriginKind::here:
      break;
  }
  return "here";
}

Result<void> write_reading_state(sql::Database& db, std::int64_t book_id, const std::optional<ReadingState>& state,
                                 bool exact) {
  if (!state) {
    auto st = prepare_cached(db, "DELETE FROM reading_state WHERE book_id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, book_id);
    if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
    return {};
  }
  bool with_start = true;
  auto st = [&]() -> Result<CachedStatement> {
    auto current = prepare_cached(db, reading_upsert_sql(exact));
    if (current || !names_missing_column(current.error().detail)) return current;
    with_start = false;
    return prepare_cached(db, reading_upsert_without_start_sql());
  }();
  if (!st) return fail(st.error());
  std::optional<double> progress;
  if (state->progress && std::isfinite(*state->progress)) progress = std::clamp(*state->progress, 0.0, 1.0);
  st->bind(1, book_id).bind(2, reading_status_text(state->status)).bind(3, progress);
  st->bind(4, state->last_opened_at).bind(5, state->finished_at).bind(6, reading_origin_word(state->origin.kind));
  if (state->origin.kind == ReadingOriginKind::here) {
    st->bind_null(7).bind_null(8);
  } else {
    st->bind(7, state->origin.id).bind(8, state->origin.name);
  }
  st->bind(9, now_timestamp()).bind(10, state->read_at);
  if (with_start) st->bind(11, state->started_at);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

// ---- many books at once -------------------------------------------------------

namespace {

// The many-books form of a one-book statement "SELECT <columns> FROM <table>
// WHERE <key> = ?1": the key column added after the others, and the ids
// taken from the JSON array bound to ?1.
std::string batch_form(std::string_view single, std::string_view key) {
  const std::size_t from = single.rfind(" FROM ");
  const std::size_t where = single.rfind(" WHERE ");
  return fmt::format("{}, {}{} WHERE {} IN (SELECT value FROM json_each(?1))", single.substr(0, from), key,
                     single.substr(from, where - from), key);
}

// Calls `take` on each row of the stepped statement.
template <class Take>
Result<void> rows_each(sql::Database& db, sql::Statement& st, Take take) {
  while (true) {
    auto row = step(db, st);
    if (!row) return fail(row.error());
    if (!*row) return {};
    take();
  }
}

Result<CachedStatement> prepare_meta_rows(sql::Database& db) {
  static const std::array<std::string, 4> forms = {
      batch_form(kMetaRowForms[0], "id"), batch_form(kMetaRowForms[1], "id"), batch_form(kMetaRowForms[2], "id"),
      batch_form(kMetaRowForms[3], "id")};
  if (auto st = prepare_cached(db, forms[0])) return st;
  if (auto st = prepare_cached(db, forms[1])) return st;
  return prepare_cached_or_fallback(db, forms[2], forms[3]);
}

// Runs a list statement over the books of `metas` (ids bound as `list`); the
// book id is the statement's column `id_column`; rows of other books are
// skipped.
template <class Add>
Result<void> meta_list_rows(sql::Database& db, std::string_view text, const std::string& list, int id_column,
                            std::unordered_map<std::int64_t, BookMeta>& metas, Add add) {
  auto st = prepare_cached(db, text);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(list));
  return rows_each(db, *st, [&] {
    const auto found = metas.find(st->column_int(id_column));
    if (found != metas.end()) add(*st, found->second);
  });
}

Result<void> read_meta_lists_of(sql::Database& db, const std::string& list,
                                std::unordered_map<std::int64_t, BookMeta>& metas) {
  auto people = meta_list_rows(
      db,
      "SELECT a.name, ba.role, a.sort, ba.book_id FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
      "WHERE ba.book_id IN (SELECT value FROM json_each(?1)) ORDER BY ba.book_id, ba.position, ba.role",
      list, 3, metas, [](const sql::Statement& st, BookMeta& meta) {
        Contributor c;
        c.name = st.column_text(0);
        c.role = std::string(contributor_role_word(contributor_role_parse(st.column_text(1))));
        c.sort = st.column_optional_text(2);
        meta.people.push_back(std::move(c));
      });
  if (!people) return people;
  auto series = meta_list_rows(
      db,
      "SELECT s.name, bs.idx, bs.book_id FROM book_series bs JOIN series s ON s.id = bs.series_id "
      "WHERE bs.book_id IN (SELECT value FROM json_each(?1)) ORDER BY bs.book_id, bs.position, bs.series_id",
      list, 2, metas, [](const sql::Statement& st, BookMeta& meta) {
        SeriesRef s;
        s.name = st.column_text(0);
        if (!st.column_is_null(1)) s.index = st.column_double(1);
        meta.series.push_back(std::move(s));
      });
  if (!series) return series;
  auto tags = meta_list_rows(db,
                             "SELECT t.name, bt.book_id FROM book_tags bt JOIN tags t ON t.id = bt.tag_id "
                             "WHERE bt.book_id IN (SELECT value FROM json_each(?1)) ORDER BY bt.book_id, t.name_key",
                             list, 1, metas,
                             [](const sql::Statement& st, BookMeta& meta) { meta.tags.push_back(st.column_text(0)); });
  if (!tags) return tags;
  auto languages = meta_list_rows(
      db,
      "SELECT code, book_id FROM book_languages WHERE book_id IN (SELECT value FROM json_each(?1)) "
      "ORDER BY book_id, position",
      list, 1, metas, [](const sql::Statement& st, BookMeta& meta) { meta.languages.push_back(st.column_text(0)); });
  if (!languages) return languages;
  return meta_list_rows(
      db,
      "SELECT type, value, book_id FROM identifiers WHERE book_id IN (SELECT value FROM json_each(?1)) "
      "ORDER BY book_id, type, value",
      list, 2, metas, [](const sql::Statement& st, BookMeta& meta) {
        meta.identifiers.push_back(Identifier{st.column_text(0), st.column_text(1)});
      });
}

}  // namespace

Result<std::unordered_map<std::int64_t, BookMeta>> read_book_metas(sql::Database& db,
                                                                   const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, BookMeta> metas;
  if (ids.empty()) return metas;
  const std::string list = ids_json(ids);
  auto st = prepare_meta_rows(db);
  if (!st) return fail(st.error());
  st->bind(1, std::string_view(list));
  auto rows = rows_each(db, *st, [&] { metas.insert_or_assign(st->column_int(11), meta_row_decode(*st)); });
  if (!rows) return fail(rows.error());
  if (auto lists = read_meta_lists_of(db, list, metas); !lists) return fail(lists.error());
  return metas;
}

Result<std::unordered_map<std::int64_t, ReadingState>> read_reading_states(sql::Database& db,
                                                                           const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, ReadingState> states;
  if (ids.empty()) return states;
  static const std::string full = batch_form(kReadingFull, "book_id");
  static const std::string no_start = batch_form(kReadingNoStart, "book_id");
  static const std::string oldest_form = batch_form(kReadingOldest, "book_id");
  auto newer = prepare_cached_or_fallback(db, full, no_start);
  const bool oldest =
      !newer && newer.error().kind == LibraryErrorKind::internal && names_missing_column(newer.error().detail);
  auto st = oldest ? prepare_cached(db, oldest_form) : std::move(newer);
  if (!st) return fail(st.error());
  const std::string list = ids_json(ids);
  st->bind(1, std::string_view(list));
  auto rows = rows_each(db, *st, [&] { states.insert_or_assign(st->column_int(9), reading_state_from_row(*st)); });
  if (!rows) return fail(rows.error());
  return states;
}

}  // namespace tarno::records
