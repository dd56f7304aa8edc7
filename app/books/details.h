// The details of one book (books_details) and what the books of a selection
// share (books_shared): both read in one snapshot, main window only.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "ipc/invocation.h"
#include "library/book_record.h"
#include "library/error.h"
#include "library/query_sql.h"

namespace tarno::app::books {

[[nodiscard]] std::span<const ipc::CommandRow> details_command_rows();

// The details pane's record of `record`, without "also" and
// "annotationCount" (the loader adds them).
[[nodiscard]] nlohmann::json book_view_build(const ::tarno::library::BookRecord& record);

// The whole record of one book, inside the caller's read transaction.
// Errors: "library.book_not_found"; converted SQLite failures.
[[nodiscard]] ::tarno::library::Result<nlohmann::json> book_details_load(::tarno::library::QueryContext& context,
                                                                         std::int64_t id);

}  // namespace tarno::app::books
