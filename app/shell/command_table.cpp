#include "app/shell/command_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/shell/app_commands.h"
#include "app/books/commands.h"
#include "app/edit/commands.h"
#include "app/library/commands.h"
#include "app/library/lifecycle_commands.h"
#include "app/organize/commands.h"
#include "app/reader/commands.h"
#include "app/reader/tool_commands.h"
#include "app/updates/commands.h"

namespace tarno::app::shell {
namespace {

// One line per feature module; each returns its rows in registration order.
std::vector<ipc::CommandRow> gather_rows() {
  std::vector<ipc::CommandRow> rows;
  for (std::span<const ipc::CommandRow> feature :
       {app_command_rows(), updates::updates_command_rows(), library::library_command_rows(),
        library::lifecycle_command_rows(), books::books_command_rows(), edit::edit_command_rows(),
        organize::organize_command_rows(), reader::reader_command_rows(), reader::reader_tool_command_rows()})
    rows.insert(rows.end(), feature.begin(), feature.end());
  return rows;
}

[[noreturn]] void bad_table(const char* what, std::string_view name) {
  std::fprintf(stderr, "command table: %s: %.*s\n", what, static_cast<int>(name.size()), name.data());
  std::abort();
}

struct Table {
  std::vector<ipc::CommandRow> rows;
  // Rows sorted by name within each name length, for a binary search.
  std::array<std::vector<ipc::CommandRow>, kMaxCommandName + 1> by_length;

  Table() : rows(gather_rows()) {
    for (const ipc::CommandRow& row : rows) {
      if (row.name.size() < kMinCommandName || row.name.size() > kMaxCommandName || !row.entry)
        bad_table("malformed row", row.name);
      by_length[row.name.size()].push_back(row);
    }
    for (auto& bucket : by_length) {
      std::sort(bucket.begin(), bucket.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
      auto dup = std::adjacent_find(bucket.begin(), bucket.end(),
                                    [](const auto& a, const auto& b) { return a.name == b.name; });
      if (dup != bucket.end()) bad_table("duplicate name", dup->name);
    }
  }
};

const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

std::span<const ipc::CommandRow> command_rows() { return table().rows; }

const ipc::CommandRow* find_command(std::string_view name) {
  if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return nullptr;
  const auto& bucket = table().by_length[name.size()];
  auto it = std::lower_bound(bucket.begin(), bucket.end(), name,
                             [](const ipc::CommandRow& row, std::string_view n) { return row.name < n; });
  return it != bucket.end() && it->name == name ? &*it : nullptr;
}

}  // namespace tarno::app::shell
