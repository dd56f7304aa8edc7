// The details of one book (books_details) and what the books of a selection
// share (books_shared): both read in one snapshot, main window only.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "app/ipc/invocation.h"
#include "records/book_record.h"
#include "store/error.h"
#include "query/query_sql.h"

namespace tarno::app::books {

[[nodiscard]] std::span<const ipc::CommandRow> details_command_rows();

// The details pane's record of `record`, without "also" and
// "annotationCount" (the loader adds them).
[[nodiscard]] nlohmann::json book_view_build(const ::tarno::records::BookRecord& record);

// The whole record of one book, inside the caller's read transaction.
// Errors: "library.book_not_found"; converted SQLite failures.
[[nodiscard]] ::tarno::store::Result<nlohmann::json> book_details_load(::tarno::query::QueryContext& context,
                                                                       std::int64_t id);

}  // namespace tarno::app::books
