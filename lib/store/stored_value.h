// A value exactly as SQLite stored it, blobs kept apart from text: what the
// readers of whole rows (undo captures, names-to-books maps) hand around.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tarno::store {

struct SqlBytes {
  std::string data;
  bool operator==(const SqlBytes&) const = default;
};

using StoredValue = std::variant<std::monostate, std::int64_t, double, std::string, SqlBytes>;

}  // namespace tarno::store
