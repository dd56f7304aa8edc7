// The reader window's annotation and bookmark commands, which act on the
// calling window's own book. Opening a book file (reader_open_path) is a
// function the open-dialog and book-list commands call, not a page command.
// The shell adds these rows to its command table.
#pragma once

#include <span>

#include "app/ipc/invocation.h"

namespace tarno::app::reader {

[[nodiscard]] std::span<const ipc::CommandRow> reader_command_rows();

}  // namespace tarno::app::reader
