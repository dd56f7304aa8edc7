// The book editing commands of the main window: editing metadata, covers,
// trash and restore, undo and redo, the trash size and emptying, removing a
// format file. edit_command_rows() gives every row for the command table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/books/frame.h"
#include "app/ipc/invocation.h"
#include "undo/undo_redo.h"

namespace tarno::app::edit {

inline constexpr std::size_t kMaxCoverBytes = 20'000'000;

[[nodiscard]] std::span<const ipc::CommandRow> edit_command_rows();

[[nodiscard]] std::span<const ipc::CommandRow> book_change_rows();
[[nodiscard]] std::span<const ipc::CommandRow> cover_command_rows();
[[nodiscard]] std::span<const ipc::CommandRow> undo_command_rows();
[[nodiscard]] std::span<const ipc::CommandRow> trash_command_rows();

// The book id of the "x-tb-book" header: visible ASCII only, an optional
// sign and decimal digits, within 64 bits; none otherwise.
[[nodiscard]] std::optional<std::int64_t> book_header_id(std::string_view text);

// The cover pipeline: size, signature, bounded decode, then under the
// library lock the file write and the undoable change (the written file
// removed again when the change fails), then the cache copy and the
// announcement. Answers the ChangeOutcome with "cover".
// REQUIRES: on a blocking-pool thread.
[[nodiscard]] books::IpcResult<nlohmann::json> cover_from_bytes(ipc::App& app, std::int64_t book_id, std::string bytes);

// {"outcome":"nothing"}, {"outcome","action","title"} or
// {"outcome":"undone","action","count", "redo" (undo) | "undo" (redo)}.
[[nodiscard]] nlohmann::json undo_outcome_json(const ::tarno::undo::UndoRun& run, bool redo);

}  // namespace tarno::app::edit
