// What the organising commands share around their library work: the change
// outcome they answer ({command, count}), the announcement of changed books
// (with or without the file-rename pass that follows name and book merges),
// and the argument limits checked before the library is touched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/books/frame.h"
#include "app/ipc/invocation.h"
#include "app/ipc/command_helpers.h"
#include "app/library/library_status.h"
#include "records/undo.h"

namespace tarno::app::organize {

inline constexpr std::size_t kMaxTextBytes = 2000;
inline constexpr std::size_t kMaxGlyphBytes = 32;
inline constexpr std::size_t kMaxNameIds = 10000;
inline constexpr std::size_t kMaxBookIds = 100000;
inline constexpr std::size_t kMaxDuplicateIds = 500;
inline constexpr std::size_t kMaxMergeIds = 10;

// {"command": n, "count": k}; "command" left out when nothing was recorded.
[[nodiscard]] nlohmann::json change_outcome_json(const ::tarno::records::UndoableOutcome& outcome);

// The library's change kinds as the "books-changed" event words them.
[[nodiscard]] std::vector<library::BookChange> book_changes_of(
    const std::vector<::tarno::records::ChangedBook>& changed);

// Sends "books-changed" for the outcome's books; nothing when none changed.
void announce(ipc::App& app, const ::tarno::records::UndoableOutcome& outcome);
// announce, then starts the pass that carries out queued file renames.
void announce_and_rename(ipc::App& app, const ::tarno::records::UndoableOutcome& outcome);

// Carries out due rename jobs of the open library on a thread of its own,
// under the library lock, unless an exclusive job holds the gate.
void rename_pass_start(ipc::App& app);

// True when within the limit; otherwise "text too long" was answered.
[[nodiscard]] bool text_fits(ipc::Invocation& inv, std::string_view text, std::size_t limit = kMaxTextBytes);
// True for 1..`max` ids; otherwise "wrong number of ids" was answered.
[[nodiscard]] bool id_count_fits(ipc::Invocation& inv, const std::vector<std::int64_t>& ids, std::size_t max);

// Runs `work(library)` in the books' edit frame on the blocking pool.
template <class T, class F>
books::IpcResult<T> write(ipc::App& app, F work) {
  auto result =
      ipc::run_blocking([&]() -> books::IpcResult<T> { return books::with_library_writer<T>(app, std::move(work)); });
  if (!result) return tl::unexpected(result.error());
  return std::move(*result);
}

}  // namespace tarno::app::organize
