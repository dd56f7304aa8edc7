// The list commands of the main window: books_window, books_ids,
// books_position, books_facets, books_totals, books_selection_count and
// books_rows_of (all asynchronous, main window only, read-only).
#pragma once

#include <span>

#include "app/ipc/invocation.h"

namespace tarno::app::books {

[[nodiscard]] std::span<const ipc::CommandRow> list_command_rows();

}  // namespace tarno::app::books
