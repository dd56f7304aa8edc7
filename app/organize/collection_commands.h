// The collection commands of the main window: create, rename, mark and
// delete collections, put books in and take them out, tell which
// collections hold some of a set of books, and keep smart collections.
#pragma once

#include <span>

#include "app/ipc/invocation.h"

namespace tarno::app::organize {

[[nodiscard]] std::span<const ipc::CommandRow> collection_command_rows();

}  // namespace tarno::app::organize
