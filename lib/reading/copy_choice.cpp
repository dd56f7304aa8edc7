#include "reading/copy_choice.h"

#include <algorithm>
#include <vector>

#include "query/query_rows.h"
#include "query/query_sql.h"
#include "records/book_paths.h"
#include "records/book_record.h"

namespace tarno::reading {
namespace {

struct FileRow {
  std::int64_t id = 0;
  std::string format, path;
  std::int64_t size = 0;
  bool missing = false, drm = false;
  std::optional<std::int64_t> derived_from;
};

Result<std::vector<FileRow>> files_of(sql::Database& db, std::int64_t book_id) {
  auto st = query::prepare_query(
      db, "SELECT id, format, path, size, missing, drm, derived_from FROM files WHERE book_id = ?1 ORDER BY id");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, book_id);
  std::vector<FileRow> out;
  for (;;) {
    auto more = query::step_row(db, *st);
    if (!more) return tl::unexpected(more.error());
    if (!*more) return out;
    FileRow f;
    auto id = query::column_integer(*st, 0);
    auto format = query::column_string(*st, 1);
    auto path = query::column_string(*st, 2);
    auto size = query::column_integer(*st, 3);
    auto derived = query::column_optional_integer(*st, 6);
    if (!id) return tl::unexpected(id.error());
    if (!format) return tl::unexpected(format.error());
    if (!path) return tl::unexpected(path.error());
    if (!size) return tl::unexpected(size.error());
    if (!derived) return tl::unexpected(derived.error());
    f.id = *id;
    f.format = std::move(*format);
    f.path = std::move(*path);
    f.size = *size;
    f.missing = st->column_int(4) != 0;
    f.drm = st->column_int(5) != 0;
    f.derived_from = *derived;
    out.push_back(std::move(f));
  }
}

CopyNameParts name_parts_of(const book::BookMeta& meta) {
  CopyNameParts p;
  p.title = meta.title;
  auto author = std::find_if(meta.people.begin(), meta.people.end(),
                             [](const book::BookPerson& x) { return x.role == "author"; });
  if (author != meta.people.end()) p.author = author->name;
  if (!meta.series.empty()) {
    p.series = meta.series.front().name;
    p.series_index = meta.series.front().index;
  }
  if (meta.published) p.year = published_year_text(*meta.published);
  return p;
}

std::string stem_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return records::strip_book_extension(slash == std::string::npos ? path : path.substr(slash + 1));
}

const char* target_word(TargetFormat t) {
  switch (t) {
    case TargetFormat::epub:
      return "epub";
    case TargetFormat::kepub:
      return "kepub";
    case TargetFormat::azw3:
      return "azw3";
    case TargetFormat::none:
      break;
  }
  return "";
}

}  // namespace

std::optional<std::string> published_year_text(std::string_view published) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto first = std::find_if(published.begin(), published.end(), digit);
  auto end = std::find_if_not(first, published.end(), digit);
  if (end - first != 4) return std::nullopt;
  return std::string(first, end);
}

Result<CopyChoice> book_files_for_copy(sql::Database& db, std::int64_t book_id, TargetFormat target,
                                       std::optional<std::int64_t> file_id) {
  auto meta = records::read_book_meta(db, book_id);
  if (!meta) return tl::unexpected(meta.error());
  auto files = files_of(db, book_id);
  if (!files) return tl::unexpected(files.error());
  CopyChoice c;
  c.name_parts = name_parts_of(*meta);
  c.title = meta->title;
  c.book_id = book_id;
  const auto missing = store::LibraryError::export_failure(store::ExportProblem::missing);

  auto chosen = [&](const FileRow& f, CopyRoute route) -> Result<CopyChoice> {
    if (f.missing) return tl::unexpected(missing);
    c.route = route;
    c.format = f.format;
    c.source_format = f.format;
    if (f.derived_from) {
      auto parent =
          std::find_if(files->begin(), files->end(), [&](const FileRow& g) { return g.id == *f.derived_from; });
      if (parent != files->end()) c.source_format = parent->format;
    }
    c.stem = stem_of(f.path);
    c.path = f.path;
    c.size = std::max<std::int64_t>(0, f.size);
    c.drm = f.drm;
    return c;
  };
  auto converted = [&](const FileRow& source, CopyRoute route) -> Result<CopyChoice> {
    c.route = route;
    c.source_format = source.format;
    c.format = target_word(target);
    c.stem = stem_of(source.path);
    c.size = std::max<std::int64_t>(0, source.size);
    c.target = target;
    return c;
  };

  if (file_id) {
    auto f = std::find_if(files->begin(), files->end(), [&](const FileRow& g) { return g.id == *file_id; });
    if (f == files->end()) return tl::unexpected(store::LibraryError::book_not_found());
    return chosen(*f, f->derived_from ? CopyRoute::derived : CopyRoute::base);
  }
  std::vector<const FileRow*> bases;
  for (const FileRow& f : *files)
    if (!f.derived_from) bases.push_back(&f);
  auto any_base = [&](CopyRoute route) -> Result<CopyChoice> {
    auto present = std::find_if(bases.begin(), bases.end(), [](const FileRow* f) { return !f->missing; });
    if (present != bases.end()) return chosen(**present, route);
    if (!bases.empty()) return chosen(*bases.front(), route);
    return tl::unexpected(missing);
  };
  if (target == TargetFormat::none) return any_base(CopyRoute::base);

  const std::string wanted = target_word(target);
  for (const FileRow* f : bases)
    if (f->format == wanted) return chosen(*f, CopyRoute::base);
  for (const FileRow& f : *files)
    if (f.derived_from && f.format == wanted && !f.missing) return chosen(f, CopyRoute::derived);
  const FileRow *epub = nullptr, *kepub = nullptr, *fb2 = nullptr;
  for (const FileRow* f : bases) {
    if (f->missing || f->drm) continue;
    if (!epub && f->format == "epub") epub = f;
    if (!kepub && f->format == "kepub") kepub = f;
    if (!fb2 && (f->format == "fb2" || f->format == "fb2.zip" || f->format == "fbz")) fb2 = f;
  }
  switch (target) {
    case TargetFormat::epub:
      if (fb2) return converted(*fb2, CopyRoute::convert);
      break;
    case TargetFormat::kepub:
      if (epub) return converted(*epub, CopyRoute::convert);
      if (fb2) return converted(*fb2, CopyRoute::convert_via_epub);
      break;
    case TargetFormat::azw3:
      if (epub) return converted(*epub, CopyRoute::convert);
      if (kepub) return converted(*kepub, CopyRoute::convert);
      if (fb2) return converted(*fb2, CopyRoute::convert_via_epub);
      break;
    case TargetFormat::none:
      break;
  }
  return any_base(CopyRoute::other_format);
}

}  // namespace tarno::reading
