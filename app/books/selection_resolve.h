// Turning a checked book selection into the ids of its books, in the order
// of the selection's query, through the read frame. Commands of every
// feature that act on a selection use it.
//
//   auto ids = selection_resolve(app, selection);  // IpcError on refusal
#pragma once

#include <cstdint>
#include <vector>

#include "app/books/frame.h"
#include "query/query.h"

namespace tarno::app::books {

// REQUIRES: on a command task (it waits for the blocking pool).
// Refusals: {invalid_request, "selection too large" or the query's check};
// "no library is open"; a LibraryError of the read; {invalid_request,
// "too many books"} when more than 100000 books match.
[[nodiscard]] IpcResult<std::vector<std::int64_t>> selection_resolve(ipc::App& app,
                                                                     const ::tarno::query::BookSelection& selection);

}  // namespace tarno::app::books
