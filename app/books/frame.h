// The two frames the book commands do their library work in.
//
// Read frame (with_library_reader): a shared reference to the open library
// taken under the state's short lock, one pooled read-only connection, one
// "BEGIN DEFERRED" ... "COMMIT" around the work so every statement sees one
// snapshot, the connection rolled back if still in a transaction and handed
// back on every path. No library lock is held while the work runs.
//
// Edit frame (with_library_writer): the library writer's turn held for the
// whole operation on the writer connection (readers of the state do not wait); the kept status is rebuilt
// after the operation, whether it succeeded or not.
//
// Both answer "no library is open" (conflict, library_not_open) without a
// library and turn a LibraryError into its IpcError.
#pragma once

#include <functional>
#include <memory>

#include <tl/expected.hpp>

#include "app/ipc/app.h"
#include "app/ipc/ipc_error.h"
#include "store/error.h"
#include "query/query_sql.h"
#include "store/reader_pool.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::app::books {

template <class T>
using IpcResult = tl::expected<T, ipc::IpcError>;

[[nodiscard]] ipc::IpcError ipc_error_of(const ::tarno::store::LibraryError& error);
[[nodiscard]] ipc::IpcError no_library_error();

// The open library, or none (takes the state's lock only for the copy).
[[nodiscard]] std::shared_ptr<::tarno::store::Library> current_library(ipc::App& app);

// The collator cache shared by every read frame of the process.
[[nodiscard]] ::tarno::query::CollatorCache& shared_collators();

namespace detail {
using ReadWork = std::function<::tarno::store::Result<void>(::tarno::query::QueryContext&)>;
[[nodiscard]] IpcResult<void> read_frame(ipc::App& app, const ReadWork& work);
using EditWork = std::function<::tarno::store::Result<void>(::tarno::store::Library&)>;
[[nodiscard]] IpcResult<void> edit_frame(ipc::App& app, const EditWork& work);
}  // namespace detail

// Runs `work(context)` in the read frame. REQUIRES: on a blocking-pool thread.
template <class T, class F>
[[nodiscard]] IpcResult<T> with_library_reader(ipc::App& app, F work) {
  std::optional<T> out;
  auto done = detail::read_frame(app, [&](::tarno::query::QueryContext& context) -> ::tarno::store::Result<void> {
    auto value = work(context);
    if (!value) return tl::unexpected(value.error());
    out = std::move(*value);
    return {};
  });
  if (!done) return tl::unexpected(done.error());
  return std::move(*out);
}

// Runs `work(library)` in the edit frame. REQUIRES: on a blocking-pool thread.
template <class T, class F>
[[nodiscard]] IpcResult<T> with_library_writer(ipc::App& app, F work) {
  std::optional<T> out;
  auto done = detail::edit_frame(app, [&](::tarno::store::Library& library) -> ::tarno::store::Result<void> {
    auto value = work(library);
    if (!value) return tl::unexpected(value.error());
    out = std::move(*value);
    return {};
  });
  if (!done) return tl::unexpected(done.error());
  return std::move(*out);
}

}  // namespace tarno::app::books
