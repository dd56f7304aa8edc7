// The book list and details commands of the main window: every row of this
// feature for the one command table (all asynchronous).
#pragma once

#include <span>

#include "app/ipc/invocation.h"

namespace tarno::app::books {

[[nodiscard]] std::span<const ipc::CommandRow> books_command_rows();

}  // namespace tarno::app::books
