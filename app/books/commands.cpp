#include "app/books/commands.h"

#include <vector>

#include "app/books/annotation_export.h"
#include "app/books/annotations.h"
#include "app/books/details.h"
#include "app/books/file_actions.h"
#include "app/books/order.h"
#include "app/books/reading_stats.h"
#include "app/books/unwrapped_png.h"
#include "app/books/list_commands.h"

namespace tarno::app::books {

std::span<const ipc::CommandRow> books_command_rows() {
  static const std::vector<ipc::CommandRow> rows = [] {
    std::vector<ipc::CommandRow> out;
    for (std::span<const ipc::CommandRow> part :
         {list_command_rows(), details_command_rows(), order_command_rows(), file_command_rows(),
          annotation_command_rows(), annotation_export_command_rows(), unwrapped_png_command_rows(),
          reading_stats_command_rows()})
      out.insert(out.end(), part.begin(), part.end());
    return out;
  }();
  return rows;
}

}  // namespace tarno::app::books
