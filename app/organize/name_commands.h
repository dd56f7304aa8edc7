// The tag, author and series commands of the main window: rename (a clash
// with another name becomes a merge), merge several into one, and delete
// tags from their books.
#pragma once

#include <span>

#include "app/ipc/invocation.h"

namespace tarno::app::organize {

[[nodiscard]] std::span<const ipc::CommandRow> name_command_rows();

}  // namespace tarno::app::organize
