// The five update commands of the main and settings windows: read the status,
// check now (settings window), and restart to install the waiting update.
// The shell adds these rows to its command table.
#pragma once

#include <span>

#include "app/ipc/invocation.h"

namespace tarno::app::updates {

[[nodiscard]] std::span<const ipc::CommandRow> updates_command_rows();

}  // namespace tarno::app::updates
