#include "app/books/order.h"

#include <set>
#include <variant>

#include <sqlite3.h>

#include "app/books/task.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "app/library/library_status.h"
#include "query/query_rows.h"
#include "query/query_sql.h"
#include "schema/sort_language.h"
#include "app/library/state.h"

namespace tarno::app::books {
namespace store = ::tarno::store;
namespace schema = ::tarno::schema;
namespace records = ::tarno::records;
namespace query = ::tarno::query;
namespace reading = ::tarno::reading;
using ipc::Invocation;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kRenumber =
    "WITH ranked AS (\n"
    "  SELECT id, ROW_NUMBER() OVER (ORDER BY sort_pos IS NULL, sort_pos, title_key, id) * 1024.0 AS pos\n"
    "  FROM books\n"
    ")\n"
    "UPDATE books SET sort_pos = ranked.pos FROM ranked WHERE books.id = ranked.id";

store::Result<std::optional<double>> sort_pos_read(sql::Database& db, std::optional<std::int64_t> id) {
  if (!id) return std::optional<double>();
  auto read = reading::book_sort_pos_read(db, *id);
  if (!read) return tl::unexpected(read.error());
  if (const double* pos = std::get_if<double>(&*read)) return std::optional<double>(*pos);
  return std::optional<double>();
}

store::Result<void> renumber(sql::Database& db) { return store::exec_sql(db, kRenumber); }

// Re-reads both anchors after a renumbering; a failed or empty read keeps `keep`.
void reread(sql::Database& db, std::optional<std::int64_t> id, std::optional<double>& value, bool keep) {
  auto again = sort_pos_read(db, id);
  if (again && *again) {
    value = *again;
  } else if (!keep) {
    value.reset();
  }
}

// The positions of `n` moved books; none when neither anchor has one.
store::Result<std::optional<std::vector<double>>> positions(sql::Database& db, std::size_t n,
                                                            std::optional<std::int64_t> before,
                                                            std::optional<std::int64_t> after) {
  auto a = sort_pos_read(db, after);
  if (!a) return tl::unexpected(a.error());
  auto b = sort_pos_read(db, before);
  if (!b) return tl::unexpected(b.error());
  std::optional<double> after_pos = *a, before_pos = *b;
  std::vector<double> out;
  auto spread = [&](double lo, double hi) {
    out = reading::sort_positions_between(lo, (hi - lo) / static_cast<double>(n + 1), n);
  };
  auto follow = [&](double lo) { out = reading::sort_positions_after(lo, n); };
  auto between = [&](bool keep) -> store::Result<void> {
    if ((*before_pos - *after_pos) / static_cast<double>(n + 1) >= kReorderMinGap) {
      spread(*after_pos, *before_pos);
      return {};
    }
    if (auto r = renumber(db); !r) return r;
    reread(db, after, after_pos, keep);
    reread(db, before, before_pos, keep);
    spread(*after_pos, *before_pos);
    return {};
  };
  if (after_pos && before_pos && *after_pos < *before_pos) {
    if (auto r = between(true); !r) return tl::unexpected(r.error());
  } else if (after_pos && before_pos) {
    if (auto r = renumber(db); !r) return tl::unexpected(r.error());
    reread(db, after, after_pos, false);
    reread(db, before, before_pos, false);
    if (!after_pos) return std::optional<std::vector<double>>();
    if (before_pos && *before_pos > *after_pos) {
      if (auto r = between(true); !r) return tl::unexpected(r.error());
    } else {
      follow(*after_pos);
    }
  } else if (after_pos) {
    follow(*after_pos);
  } else if (before_pos) {
    out = reading::sort_positions_before(*before_pos, n);
  } else {
    return std::optional<std::vector<double>>();
  }
  return std::optional<std::vector<double>>(std::move(out));
}

store::Result<void> reorder_in_transaction(sql::Database& db, const std::vector<std::int64_t>& moved,
                                           std::optional<std::int64_t> before, std::optional<std::int64_t> after) {
  auto placed = positions(db, moved.size(), before, after);
  if (!placed) return tl::unexpected(placed.error());
  if (!*placed) return {};  // rolled back by the caller: nothing to write
  auto st = query::prepare_query(db, "UPDATE books SET sort_pos = ?1 WHERE id = ?2");
  if (!st) return tl::unexpected(st.error());
  for (std::size_t i = 0; i < moved.size(); ++i) {
    st->reset();
    st->bind(1, (**placed)[i]).bind(2, moved[i]);
    if (auto ran = query::run_changes(db, *st); !ran) return tl::unexpected(ran.error());
  }
  return store::exec_sql(db, "COMMIT");
}

}  // namespace

store::Result<void> books_reorder_apply(store::Library& library, const std::vector<std::int64_t>& ids,
                                        std::optional<std::int64_t> before, std::optional<std::int64_t> after) {
  if (auto w = library.require_writable(); !w) return w;
  std::vector<std::int64_t> moved;
  std::set<std::int64_t> taken;
  for (std::int64_t id : ids) {
    if ((before && id == *before) || (after && id == *after)) continue;
    if (taken.insert(id).second) moved.push_back(id);
  }
  if ((!before && !after) || moved.empty()) return {};
  sql::Database& db = library.writer();
  if (auto begun = store::exec_sql(db, "BEGIN DEFERRED"); !begun) return begun;
  auto done = reorder_in_transaction(db, moved, before, after);
  const bool committed = done && sqlite3_get_autocommit(db.get());
  if (!sqlite3_get_autocommit(db.get())) (void)db.exec("ROLLBACK");
  if (committed) library.archive_needs_writing = true;
  return done;
}

namespace {

void books_reorder(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto ids = arg_ids(inv, "ids");
    auto before = arg_int_optional(inv, "beforeId");
    auto after = arg_int_optional(inv, "afterId");
    if (!args_ok(inv, ids, before, after) || !main_window(inv)) return;
    if (ids->empty() || ids->size() > kMaxReorderIds) return refuse(inv, "invalid reorder selection");
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<void> {
      auto done = with_library_writer<bool>(app, [&](store::Library& library) -> store::Result<bool> {
        if (auto r = books_reorder_apply(library, *ids, *before, *after); !r) return tl::unexpected(r.error());
        return true;
      });
      if (!done) return tl::unexpected(done.error());
      return {};
    });
  });
}

constexpr std::size_t kMaxLanguageBytes = 35;

void books_set_sort_language(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto language = arg_text(inv, "language");
    if (!args_ok(inv, language) || !main_window(inv)) return;
    if (language->empty() || language->size() > kMaxLanguageBytes) return refuse(inv, "language tag expected");
    ipc::App& app = *inv.app;
    auto& state = app.states().get<library::LibraryState>();
    { state.set_language(*language); }
    if (!current_library(app)) return ipc::resolve(inv, false);
    auto rebuilt = ipc::run_blocking([&]() -> IpcResult<bool> {
      return with_library_writer<bool>(app, [&](store::Library& library) -> store::Result<bool> {
        if (!library.writable()) return false;
        return schema::sort_language_set(library, *language);
      });
    });
    if (!rebuilt) return ipc::reject(inv, rebuilt.error());
    if (!*rebuilt) return ipc::reject(inv, rebuilt->error());
    if (**rebuilt) library::library_invalidated_emit(app);
    ipc::resolve(inv, **rebuilt);
  });
}

void comic_rtl_run(Invocation& inv, const std::vector<std::int64_t>& ids, bool rtl, bool single) {
  ipc::App& app = *inv.app;
  using Changed = std::vector<std::pair<std::int64_t, std::int64_t>>;
  auto changed = ipc::run_blocking([&]() -> IpcResult<Changed> {
    return with_library_writer<Changed>(app, [&](store::Library& library) -> store::Result<Changed> {
      auto out = reading::book_comic_rtl_set(library, ids, rtl);
      if (out && out->empty() && single) return tl::unexpected(store::LibraryError::book_not_found());
      return out;
    });
  });
  if (!changed) return ipc::reject(inv, changed.error());
  if (!*changed) return ipc::reject(inv, changed->error());
  if (!(*changed)->empty()) {
    std::vector<library::BookChange> changes;
    for (auto [id, revision] : **changed) changes.push_back({id, revision, library::BookChangeKind::updated});
    library::books_changed_notify(app, std::move(changes));
    library::library_status_emit(app);
  }
  ipc::resolve(inv, nullptr);
}

void books_set_comic_rtl(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = arg_int(inv, "id");
    auto rtl = arg_flag(inv, "rtl");
    if (!args_ok(inv, id, rtl) || !main_window(inv)) return;
    comic_rtl_run(inv, {*id}, *rtl, true);
  });
}

void books_set_comic_rtl_batch(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto ids = arg_ids(inv, "ids");
    auto rtl = arg_flag(inv, "rtl");
    if (!args_ok(inv, ids, rtl) || !main_window(inv)) return;
    if (ids->size() > kMaxComicIds) return refuse(inv, "too many books");
    if (ids->empty()) return ipc::resolve(inv, nullptr);
    comic_rtl_run(inv, *ids, *rtl, false);
  });
}

constexpr ipc::CommandRow kOrderRows[] = {
    {"books_reorder", ipc::CommandKind::async, books_reorder},
    {"books_set_sort_language", ipc::CommandKind::async, books_set_sort_language},
    {"books_set_comic_rtl", ipc::CommandKind::async, books_set_comic_rtl},
    {"books_set_comic_rtl_batch", ipc::CommandKind::async, books_set_comic_rtl_batch},
};

}  // namespace

std::span<const ipc::CommandRow> order_command_rows() { return kOrderRows; }

}  // namespace tarno::app::books
