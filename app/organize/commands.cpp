#include "app/organize/commands.h"

#include <vector>

#include "app/organize/collection_commands.h"
#include "app/organize/duplicate_commands.h"
#include "app/organize/name_commands.h"

namespace tarno::app::organize {

std::span<const ipc::CommandRow> organize_command_rows() {
  static const std::vector<ipc::CommandRow> rows = [] {
    std::vector<ipc::CommandRow> out;
    for (std::span<const ipc::CommandRow> part :
         {name_command_rows(), collection_command_rows(), duplicate_command_rows()})
      out.insert(out.end(), part.begin(), part.end());
    return out;
  }();
  return rows;
}

}  // namespace tarno::app::organize
