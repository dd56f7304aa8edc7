#include "app/books/frame.h"

#include <sqlite3.h>

#include "store/library.h"
#include "store/library_settings.h"
#include "store/transaction.h"
#include "app/library/library_status.h"
#include "store/schema_probes.h"
#include "app/library/state.h"

namespace tarno::app::books {
namespace store = ::tarno::store;
namespace query = ::tarno::query;

ipc::IpcError ipc_error_of(const store::LibraryError& error) {
  return ipc::ipc_error_from_library(error.code(), error.display());
}

ipc::IpcError no_library_error() {
  return ipc::IpcError{ipc::IpcErrorCode::conflict, "no library is open", ipc::IpcErrorDetail::LibraryNotOpen};
}

std::shared_ptr<store::Library> current_library(ipc::App& app) {
  auto& state = app.states().get<library::LibraryState>();
  return state.current();
}

query::CollatorCache& shared_collators() {
  static query::CollatorCache cache;
  return cache;
}

namespace detail {

IpcResult<void> read_frame(ipc::App& app, const ReadWork& work) {
  std::shared_ptr<store::Library> library = current_library(app);
  if (!library) return tl::unexpected(no_library_error());
  std::shared_ptr<store::ReaderPool> pool = library->pool();
  auto reader = store::library_pool_get(pool);
  if (!reader) return tl::unexpected(ipc_error_of(reader.error()));
  sql::Database& db = reader->db();
  store::Result<void> outcome =
      store::in_transaction(db, store::TransactionStart::deferred, [&]() -> store::Result<void> {
        auto features = pool->features().get_or_probe(db);
        if (!features) return tl::unexpected(features.error());
        query::QueryContext context(db, *features, &shared_collators());
        return work(context);
      });
  if (!outcome) return tl::unexpected(ipc_error_of(outcome.error()));
  return {};
}

IpcResult<void> edit_frame(ipc::App& app, const EditWork& work) {
  auto& state = app.states().get<library::LibraryState>();
  return state.with_writer([&](library::LibraryState::Writer& held) -> IpcResult<void> {
    if (!held->library) return tl::unexpected(no_library_error());
    store::Result<void> outcome = work(*held->library);
    library::library_status_snapshot(state, *held);
    if (!outcome) return tl::unexpected(ipc_error_of(outcome.error()));
    return {};
  });
}

}  // namespace detail
}  // namespace tarno::app::books
