#include "books/commands.h"

#include <vector>

#include "books/annotation_export.h"
#include "books/annotations.h"
#include "books/details.h"
#include "books/file_actions.h"
#include "books/order.h"
#include "books/unwrapped_png.h"
#include "books/list_commands.h"

namespace tarno::app::books {

std::span<const ipc::CommandRow> books_command_rows() {
  static const std::vector<ipc::CommandRow> rows = [] {
    std::vector<ipc::CommandRow> out;
    for (std::span<const ipc::CommandRow> part : {list_command_rows(), details_command_rows(), order_command_rows(), file_command_rows(),
                                                        annotation_command_rows(), annotation_export_command_rows(),
                                                        unwrapped_png_command_rows()})
      out.insert(out.end(), part.begin(), part.end());
    return out;
  }();
  return rows;
}

}  // namespace tarno::app::books
