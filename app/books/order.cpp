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
        if (auto r = reading::books_reorder_apply(library, *ids, *before, *after); !r) return tl::unexpected(r.error());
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
