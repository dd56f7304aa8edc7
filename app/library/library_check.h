// The library check behind `library_check` (and the settings window's check):
// the database's integrity, the full-text index (rebuilt when damaged), every
// file record against the disk, the files no record names and the copies
// waiting to be placed. It marks files missing or found again, and marks a
// damaged database read-only. File sizes and digests are read in batches
// with the library lock released; the marks go in under the lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "app/ipc/ipc_error.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

inline constexpr std::size_t kCheckListLimit = 1000;
inline constexpr std::int64_t kCheckBatchRows = 500;

// A list of paths holding at most its first 1000 entries and the full count.
struct CappedList {
  std::vector<std::string> items;
  std::uint64_t count = 0;
  void add(std::string item);
};

struct LibraryCheckReport {
  bool index_ok = true;
  std::uint64_t files_checked = 0;
  CappedList missing;
  CappedList size_changed;
  CappedList hash_changed;
  CappedList unknown;
  CappedList copies_waiting;
  std::uint64_t found_again = 0;
  bool hashed = false;
};
void to_json(nlohmann::json& out, const LibraryCheckReport& report);

// Takes the gate (library operation) for the whole check. Errors: the gate's
// refusals; {conflict, "no library is open", library_not_open}; store errors
// of the copies' read, the integrity check, the index check and the marks'
// transaction (which leaves all marks as they were). A damaged database is
// no error: the report says indexOk false.
[[nodiscard]] tl::expected<LibraryCheckReport, ipc::IpcError> library_check_run(ipc::App& app, bool hash);

}  // namespace tarno::app::library
