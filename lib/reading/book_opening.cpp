#include "reading/book_opening.h"

#include <sqlite3.h>

#include "base/time.h"
#include "query/query_rows.h"
#include "query/query_sql.h"
#include "store/library.h"
#include "store/library_settings.h"

namespace tarno::reading {

store::Result<std::optional<std::int64_t>> book_opening_record(store::Library& library, std::int64_t id,
                                                               const std::optional<records::ReadingState>& before) {
  if (!library.writable()) return std::optional<std::int64_t>();
  sql::Database& db = library.writer();
  records::ReadingState state = before.value_or(records::ReadingState{});
  if (state.status != records::reading_status::finished) state.status = records::reading_status::reading;
  state.last_opened_at = base::now_utc();
  if (auto begun = store::exec_sql(db, "BEGIN IMMEDIATE"); !begun) return tl::unexpected(begun.error());
  auto work = [&]() -> store::Result<std::int64_t> {
    if (auto w = records::write_reading_state(db, id, state, false); !w) return tl::unexpected(w.error());
    auto bump = query::prepare_query(db, "UPDATE books SET revision = revision + 1 WHERE id = ?1 RETURNING revision");
    if (!bump) return tl::unexpected(bump.error());
    bump->bind(1, id);
    auto revision = query::read_count(db, *bump);
    if (!revision) return tl::unexpected(revision.error());
    bump->reset();
    if (auto c = store::exec_sql(db, "COMMIT"); !c) return tl::unexpected(c.error());
    return *revision;
  };
  auto revision = work();
  if (!sqlite3_get_autocommit(db.get())) (void)db.exec("ROLLBACK");
  if (!revision) return tl::unexpected(revision.error());
  return std::optional<std::int64_t>(*revision);
}

}  // namespace tarno::reading
