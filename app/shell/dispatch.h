// The IPC command dispatcher: hands each call to the entry of the command
// table row of the same name, and the shell's handler that answers unknown
// names with "Command <name> not found".
#pragma once

#include "app/ipc/invocation.h"

namespace tarno::app::shell {

// Looks the name up (exact bytes) and moves the invocation into that entry;
// true then. False for an unknown name: the invocation is left untouched and
// unanswered, for the caller to answer or release. Checks nothing else.
[[nodiscard]] bool dispatch_command(ipc::Invocation&& inv);

// The one command handler the shell installs: dispatch_command, and for an
// unknown name the plain-text failure "Command <name> not found".
void handle_command(ipc::Invocation&& inv);

}  // namespace tarno::app::shell
