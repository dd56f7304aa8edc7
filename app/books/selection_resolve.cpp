#include "app/books/selection_resolve.h"

#include "app/books/selection.h"
#include "app/ipc/command_helpers.h"
#include "query/query_order.h"

namespace tarno::app::books {

IpcResult<std::vector<std::int64_t>> selection_resolve(ipc::App& app, const ::tarno::query::BookSelection& selection) {
  if (auto refused = selection_check(selection)) return tl::unexpected(ipc::invalid_request(*refused));
  auto read = ipc::run_blocking([&] {
    return with_library_reader<std::vector<std::int64_t>>(app, [&](::tarno::query::QueryContext& context) {
      return ::tarno::query::selection_book_ids(context, selection);
    });
  });
  if (!read) return tl::unexpected(read.error());
  if (!*read) return tl::unexpected(read->error());
  if ((*read)->size() > kMaxSelectionIds) return tl::unexpected(ipc::invalid_request("too many books"));
  return std::move(**read);
}

}  // namespace tarno::app::books
