// The organising commands of the main window (tags, authors, series,
// collections, smart collections, duplicate review, merging books): every
// row of this feature for the one command table, all asynchronous.
#pragma once

#include <span>

#include "app/ipc/invocation.h"

namespace tarno::app::organize {

[[nodiscard]] std::span<const ipc::CommandRow> organize_command_rows();

}  // namespace tarno::app::organize
