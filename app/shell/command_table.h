// The one command table: every feature's rows gathered once, and the lookup
// of a command name by length and then by bytes, without allocation.
// Names are 8 to 33 bytes; matching is exact (case counts, nothing trimmed).
#pragma once

#include <span>
#include <string_view>

#include "app/ipc/invocation.h"

namespace tarno::app::shell {

inline constexpr std::size_t kMinCommandName = 8;
inline constexpr std::size_t kMaxCommandName = 33;

// Every row of every feature, in registration order. Built on first use; a
// duplicate name or a name outside 8..33 bytes is a programming error (abort).
[[nodiscard]] std::span<const ipc::CommandRow> command_rows();

// The row named exactly `name`, or nullptr. Allocation-free.
[[nodiscard]] const ipc::CommandRow* find_command(std::string_view name);

}  // namespace tarno::app::shell
