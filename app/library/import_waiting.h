// Reading back the import waiting list at start-up: the book files that
// arrived while no library could take them ("import-waiting.jsonl" in the
// data folder, written by the import start and the drain), so that a path
// waiting in the last run is imported once a library opens.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

// What the waiting file holds: paths in file order (at most
// WaitingList::kLimit) and how many more were given up.
struct WaitingFileContent {
  std::deque<std::string> paths;
  std::uint64_t dropped = 0;
  std::uint64_t skipped_lines = 0;  // damaged or unknown lines, left out
  bool operator==(const WaitingFileContent&) const = default;
};

// Parses the file text. Lines end at a line feed (a carriage return before it
// is dropped; a last line without one counts). A line is one JSON object with
// exactly one member: {"path": text} adds a path while fewer than the limit
// are kept, else counts as dropped; {"dropped": unsigned} adds to dropped.
// Every other line (empty, damaged, another member, more than one) is skipped
// and counted. Bytes that are not UTF-8 read as U+FFFD.
[[nodiscard]] WaitingFileContent import_waiting_parse(std::string_view text);

// Start-up: with a data folder, reads `data_dir`/"import-waiting.jsonl" (a
// missing or unreadable file is an empty list), puts it into ImportState's
// waiting list with its file path, and publishes the import status (forced),
// so the windows show the waiting count. Without a data folder the list
// starts empty and has no file. Never fails.
void import_waiting_restore(ipc::App& app, const std::filesystem::path& data_dir, bool data_dir_ready);

}  // namespace tarno::app::library
