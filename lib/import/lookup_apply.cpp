#include "import/lookup_apply.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "records/changed_fields.h"
#include "edit/cover_files.h"
#include "edit/cover_sweep_library.h"
#include "store/fsutil.h"
#include "import/import_hints.h"
#include "records/layout.h"
#include "store/library_settings.h"
#include "records/names.h"
#include "records/other_names.h"
#include "store/statement_cache.h"
#include "store/time_text.h"
#include "records/write_meta.h"

namespace tarno::import {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
using namespace ::tarno::edit;
}  // namespace tarno::import

namespace tarno::import {
namespace {

constexpr std::size_t kLookupCoverMaxBytes = 20'000'000;

Result<void> source_check(const LookupSource& source) {
  if (!addon_id_valid(source.addon)) return fail(LibraryError::invalid("not an add-on id"));
  if (!is_utc_timestamp(source.at)) return fail(LibraryError::invalid("not a time"));
  return {};
}

Result<void> cover_check(const LookupCover& cover) {
  if (cover.bytes.size() > kLookupCoverMaxBytes) return fail(LibraryError::cover_problem(CoverProblem::too_big));
  auto sniffed = image_mime_of(cover.bytes);
  if (cover.bytes.size() < 3 || !sniffed || *sniffed != cover.media_type) {
    return fail(LibraryError::cover_problem(CoverProblem::unsupported));
  }
  return {};
}

Result<void> items_check(const LookupSource& run_source, const std::vector<LookupApplyItem>& items) {
  if (auto r = source_check(run_source); !r) return r;
  for (const LookupApplyItem& item : items) {
    if (!item.source) continue;
    if (auto r = source_check(*item.source); !r) return r;
  }
  for (const LookupApplyItem& item : items) {
    if (auto r = book_edit_check(item.fields); !r) return r;
    if (!item.cover) continue;
    if (auto r = cover_check(*item.cover); !r) return r;
  }
  return {};
}

// The cover files this call created; removed again unless the call succeeds.
class NewCoverFiles {
 public:
  NewCoverFiles() = default;
  NewCoverFiles(const NewCoverFiles&) = delete;
  NewCoverFiles& operator=(const NewCoverFiles&) = delete;
  ~NewCoverFiles() {
    for (const std::filesystem::path& path : paths_) {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }
  void add(std::filesystem::path path) { paths_.push_back(std::move(path)); }
  void keep() { paths_.clear(); }

 private:
  std::vector<std::filesystem::path> paths_;
};

// The cover key of each item (none for an item without a cover).
Result<std::vector<std::optional<std::string>>> cover_files_write(const Library& library,
                                                                  const std::vector<LookupApplyItem>& items,
                                                                  NewCoverFiles& created) {
  std::vector<std::optional<std::string>> keys;
  for (const LookupApplyItem& item : items) {
    if (!item.cover) {
      keys.emplace_back();
      continue;
    }
    auto written = book_cover_file_write(library, item.cover->bytes, item.cover->media_type);
    if (!written) return fail(written.error());
    if (written->written) created.add(*written->written);
    keys.emplace_back(std::move(written->key));
  }
  return keys;
}

struct ApplyContext {
  const LookupSource& run_source;
  bool keep_in_order = false;
  std::optional<FallbackNames> fallbacks;
  std::string now;
};

Result<void> fields_apply(sql::Database& db, const LookupApplyItem& item, const ApplyContext& context) {
  auto stored = read_book_meta(db, item.book);
  if (!stored) return fail(stored.error());
  BookMeta edited = *stored;
  meta_edit_apply(item.fields, edited, 0);
  if (book_meta_equal(edited, *stored)) return {};
  if (auto w = write_book_meta(db, item.book, *stored, edited, context.keep_in_order, context.fallbacks); !w) {
    return fail(w.error());
  }
  const std::vector<std::string_view> fields = diff_book_meta(edited, *stored);
  if (auto r = record_changed_provenance(db, item.book, stored->identifiers, fields); !r) return fail(r.error());
  for (std::string_view field : fields) {
    if (auto r = record_provenance(db, item.book, lookup_provenance_entry(item, context.run_source, field)); !r) {
      return fail(r.error());
    }
  }
  return {};
}

Result<void> cover_apply(sql::Database& db, const LookupApplyItem& item, const std::string& key,
                         const ApplyContext& context) {
  auto st = prepare_cached(db,
                           "UPDATE books SET cover = ?2, cover_fit = NULL, modified_at = ?3, revision = revision + 1\n"
                           "WHERE id = ?1 AND cover IS NOT ?2");
  if (!st) return fail(st.error());
  st->bind(1, item.book).bind(2, key).bind(3, context.now);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  if (db.changes() != 1) return {};
  return record_provenance(db, item.book, lookup_provenance_entry(item, context.run_source, "cover"));
}

// The first author of the book (any role, in list order) with the key.
Result<std::optional<std::int64_t>> book_author_by_key(sql::Database& db, std::int64_t book_id,
                                                       const std::string& key) {
  auto st = prepare_cached(db,
                           "SELECT a.id FROM book_authors ba JOIN authors a ON a.id = ba.author_id\n"
                           "WHERE ba.book_id = ?1 AND a.name_key = ?2 ORDER BY ba.position, ba.role LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, book_id).bind(2, key);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{st->column_int(0)};
}

Result<void> other_names_apply(sql::Database& db, const LookupApplyItem& item, undo_step::AuthorNamesAdded& added) {
  bool any = false;
  for (const LookupOtherName& entry : item.names) {
    auto author = book_author_by_key(db, item.book, name_fold(trim_nfc(entry.name)));
    if (!author) return fail(author.error());
    if (!*author) continue;
    std::optional<std::string_view> language;
    if (entry.language) language = *entry.language;
    auto row = author_names_add(db, **author, entry.other, language);
    if (!row) return fail(row.error());
    if (!*row) continue;
    added.rows.push_back(undo_step::AuthorNameRow{**author, (*row)->name, (*row)->name_key, (*row)->language});
    any = true;
  }
  if (!any) return {};
  if (std::find(added.book_ids.begin(), added.book_ids.end(), item.book) == added.book_ids.end()) {
    added.book_ids.push_back(item.book);
  }
  return bump_book_revision(db, item.book);
}

}  // namespace

ProvenanceEntry lookup_provenance_entry(const LookupApplyItem& item, const LookupSource& run_source,
                                        std::string_view field) {
  const LookupSource& source = item.source ? *item.source : run_source;
  return ProvenanceEntry{std::string(field), ProvenanceSource::addon, source.addon, source.at};
}

Result<LookupApplied> lookup_results_apply(Library& library, UndoHistory& history, const LookupSource& run_source,
                                           const std::vector<LookupApplyItem>& items) {
  if (auto w = library.require_writable(); !w) return fail(w.error());
  if (auto checked = items_check(run_source, items); !checked) return fail(checked.error());
  NewCoverFiles created;
  auto keys = cover_files_write(library, items, created);
  if (!keys) return fail(keys.error());
  auto keep_in_order = read_keep_in_order(library);
  if (!keep_in_order) return fail(keep_in_order.error());
  const ApplyContext context{run_source, *keep_in_order, library.fallback_names, now_timestamp()};
  std::vector<std::int64_t> ids;
  for (const LookupApplyItem& item : items) ids.push_back(item.book);
  if (ids.empty()) return LookupApplied{};
  auto body = [&](sql::Database& db, const std::vector<std::int64_t>& books) -> Result<std::vector<UndoStep>> {
    undo_step::AuthorNamesAdded added;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const LookupApplyItem& item = items[i];
      if (std::find(books.begin(), books.end(), item.book) == books.end()) continue;
      if (auto r = fields_apply(db, item, context); !r) return fail(r.error());
      if ((*keys)[i]) {
        if (auto r = cover_apply(db, item, *(*keys)[i], context); !r) return fail(r.error());
      }
      if (auto r = other_names_apply(db, item, added); !r) return fail(r.error());
    }
    std::vector<UndoStep> steps;
    if (!added.rows.empty()) steps.push_back(std::move(added));
    return steps;
  };
  auto outcome = undoable_change(library, history, UndoAction::book_info, ids, body);
  if (!outcome) return fail(outcome.error());
  created.keep();
  covers_sweep(library, history);
  return LookupApplied{outcome->command, std::move(outcome->changed)};
}

}  // namespace tarno::import
