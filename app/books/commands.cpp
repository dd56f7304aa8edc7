#include "books/commands.h"

#include <vector>

#include "books/details.h"
#include "books/list_commands.h"

namespace tarno::app::books {

std::span<const ipc::CommandRow> books_command_rows() {
  static const std::vector<ipc::CommandRow> rows = [] {
    std::vector<ipc::CommandRow> out;
    for (std::span<const ipc::CommandRow> part : {list_command_rows(), details_command_rows()})
      out.insert(out.end(), part.begin(), part.end());
    return out;
  }();
  return rows;
}

}  // namespace tarno::app::books
