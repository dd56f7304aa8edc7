#include "app/shell/dispatch.h"

#include <string>

#include "app/shell/command_table.h"

namespace tarno::app::shell {

bool dispatch_command(ipc::Invocation&& inv) {
  const ipc::CommandRow* row = find_command(inv.name);
  if (!row) return false;
  row->entry(std::move(inv));
  return true;
}

void handle_command(ipc::Invocation&& inv) {
  if (!find_command(inv.name)) return inv.responder.reject(ipc::Json("Command " + inv.name + " not found"));
  (void)dispatch_command(std::move(inv));
}

}  // namespace tarno::app::shell
