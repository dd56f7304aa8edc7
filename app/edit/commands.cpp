#include "app/edit/commands.h"

#include <vector>

#include "app/edit/embed.h"

namespace tarno::app::edit {

std::span<const ipc::CommandRow> edit_command_rows() {
  static const std::vector<ipc::CommandRow> rows = [] {
    std::vector<ipc::CommandRow> out;
    for (std::span<const ipc::CommandRow> part :
         {book_change_rows(), cover_command_rows(), trash_command_rows(), undo_command_rows(), embed_command_rows()})
      out.insert(out.end(), part.begin(), part.end());
    return out;
  }();
  return rows;
}

}  // namespace tarno::app::edit
