// The reader window's tool commands: read-aloud (queue, control, voices),
// reading fonts (list, import, remove), dictionary look-up, outside links,
// opening the book file elsewhere and the settings openers. The shell adds
// these rows to its command table.
#pragma once

#include <span>

#include "app/ipc/invocation.h"

namespace tarno::app::reader {

[[nodiscard]] std::span<const ipc::CommandRow> reader_tool_command_rows();

}  // namespace tarno::app::reader
