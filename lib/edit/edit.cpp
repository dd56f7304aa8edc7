#include "edit/edit.h"

#include <algorithm>
#include <cmath>

#include "records/changed_fields.h"
#include "records/layout.h"
#include "store/library_settings.h"
#include "records/names.h"
#include "store/time_text.h"
#include "records/write_meta.h"

namespace tarno::edit {
using namespace ::tarno::book;
using namespace ::tarno::store;
using namespace ::tarno::records;
}  // namespace tarno::edit

namespace tarno::edit {
namespace {

Result<bool> book_has_positions(sql::Database& db, std::int64_t book_id) {
  auto st = db.prepare(
      "SELECT EXISTS (SELECT 1 FROM file_positions fp JOIN files f ON f.id = fp.file_id WHERE f.book_id = ?1)");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, book_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  return *row && st->column_int(0) != 0;
}

Result<void> delete_positions(sql::Database& db, std::int64_t book_id) {
  auto st = db.prepare("DELETE FROM file_positions WHERE file_id IN (SELECT id FROM files WHERE book_id = ?1)");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, book_id);
  if (auto r = st->run(); !r) return fail(sql_error(db, r.error()));
  return {};
}

std::optional<double> kept_progress(const std::optional<ReadingState>& old, ReadingStatus from) {
  if (!old || old->status != from || !old->progress || !std::isfinite(*old->progress)) return std::nullopt;
  return std::clamp(*old->progress, 0.0, 1.0);
}

bool untouched_unread(const ReadingState& s) {
  return s.status == reading_status::unread && !s.progress && !s.last_opened_at && !s.read_at && !s.started_at &&
         !s.finished_at;
}

Result<bool> mark_unread(sql::Database& db, std::int64_t book_id, const std::optional<ReadingState>& old) {
  auto positions = book_has_positions(db, book_id);
  if (!positions) return fail(positions.error());
  if ((!old || untouched_unread(*old)) && !*positions) return false;
  if (auto r = write_reading_state(db, book_id, std::nullopt, false); !r) return fail(r.error());
  if (*positions) {
    if (auto r = delete_positions(db, book_id); !r) return fail(r.error());
  }
  return true;
}

// The state the status asks for, or none when the book already has it.
std::optional<ReadingState> next_state(const std::optional<ReadingState>& old, ReadingStatus status,
                                       const std::string& now) {
  ReadingState next;
  next.status = status;
  if (status == reading_status::reading) {
    if (old && old->status == reading_status::reading) return std::nullopt;
    next.progress = kept_progress(old, reading_status::set_aside);
    next.last_opened_at = old && old->last_opened_at ? old->last_opened_at : now;
    if (old) next.read_at = old->read_at;
    const bool restart = !old || old->status == reading_status::finished || !old->started_at;
    next.started_at = restart ? std::optional<std::string>(now) : old->started_at;
    return next;
  }
  if (status == reading_status::finished) {
    if (old && old->status == reading_status::finished && old->progress == 1.0 && old->finished_at) {
      return std::nullopt;
    }
    next.progress = 1.0;
    if (old) {
      next.last_opened_at = old->last_opened_at;
      next.started_at = old->started_at;
    }
    next.read_at = old && old->read_at ? old->read_at : now;
    next.finished_at = old && old->finished_at ? old->finished_at : now;
    return next;
  }
  if (old && old->status == reading_status::set_aside) return std::nullopt;
  next.progress = kept_progress(old, reading_status::reading);
  if (old) {
    next.last_opened_at = old->last_opened_at;
    next.read_at = old->read_at;
    next.started_at = old->started_at;
  }
  return next;
}

// Edits one book; true when its metadata or reading state was written.
Result<bool> edit_one(sql::Database& db, std::int64_t book_id, std::uint64_t position, const MetaEdit& edit,
                      const ProvenanceMaker& provenance, bool keep_in_order,
                      const std::optional<FallbackNames>& fallbacks) {
  auto stored = read_book_meta(db, book_id);
  if (!stored) return fail(stored.error());
  BookMeta edited = *stored;
  meta_edit_apply(edit, edited, position);
  bool meta_written = false;
  if (!book_meta_equal(edited, *stored)) {
    // `stored` was read just above in this transaction: unchanged lists keep their rows.
    if (auto r = write_book_meta(db, book_id, *stored, edited, keep_in_order, fallbacks, LinkWrite::changed); !r)
      return fail(r.error());
    const std::vector<std::string_view> fields = diff_book_meta(edited, *stored);
    if (auto r = record_changed_provenance(db, book_id, stored->identifiers, fields); !r) return fail(r.error());
    for (std::string_view field : fields) {
      if (auto r = record_provenance(db, book_id, provenance(field)); !r) return fail(r.error());
    }
    meta_written = true;
  }
  if (!edit.status) return meta_written;
  auto status_written = apply_reading_status(db, book_id, *edit.status);
  if (!status_written) return fail(status_written.error());
  if (*status_written && !meta_written) {
    if (auto r = bump_book_revision(db, book_id); !r) return fail(r.error());
  }
  return meta_written || *status_written;
}

}  // namespace

Result<bool> apply_reading_status(sql::Database& db, std::int64_t book_id, ReadingStatus status) {
  auto old = read_reading_state(db, book_id);
  if (!old) return fail(old.error());
  if (status == reading_status::unread) return mark_unread(db, book_id, *old);
  const std::optional<ReadingState> next = next_state(*old, status, now_timestamp());
  if (!next) return false;
  if (auto r = write_reading_state(db, book_id, next, false); !r) return fail(r.error());
  return true;
}

Result<EditOutcome> edit_book(Library& library, UndoHistory& history, UndoAction action,
                              const std::vector<std::int64_t>& ids, const MetaEdit& edit,
                              const ProvenanceMaker& provenance) {
  if (auto checked = book_edit_check(edit); !checked) return fail(checked.error());
  auto keep_in_order = read_keep_in_order(library);
  if (!keep_in_order) return fail(keep_in_order.error());
  const std::optional<FallbackNames> fallbacks = library.fallback_names;
  auto body = [&](sql::Database& db, const std::vector<std::int64_t>& books) -> Result<std::vector<UndoStep>> {
    for (std::size_t position = 0; position < books.size(); ++position) {
      auto written = edit_one(db, books[position], position, edit, provenance, *keep_in_order, fallbacks);
      if (!written) return fail(written.error());
    }
    return std::vector<UndoStep>{};
  };
  if (ids.empty()) return fail(LibraryError::book_not_found());
  auto outcome = undoable_change(library, history, action, ids, body);
  if (!outcome) return fail(outcome.error());
  return EditOutcome{outcome->command, std::move(outcome->changed)};
}

Result<EditOutcome> edit_book_as_user(Library& library, UndoHistory& history, UndoAction action,
                                      const std::vector<std::int64_t>& ids, const MetaEdit& edit) {
  return edit_book(library, history, action, ids, edit, user_provenance_maker(now_timestamp()));
}

}  // namespace tarno::edit
