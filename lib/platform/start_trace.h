// Time stamps of the start-up stages on standard error, for finding where a
// start spends its time: with TARNOBOOKS_TRACE_START=1 each stage prints one
// "start: <ms> <stage>" line, the milliseconds counted from the start of the
// process. Without the variable every call is a cheap no-op.
#pragma once

#include <string_view>

namespace tarno::platform {

// True when TARNOBOOKS_TRACE_START is "1" (read once).
[[nodiscard]] bool start_trace_on();

// Prints the stage line when tracing is on; safe from any thread.
void start_trace(std::string_view stage);

}  // namespace tarno::platform
