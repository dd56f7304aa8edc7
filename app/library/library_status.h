// The library status record the windows follow ("library-status"), the phase
// it is built from, the path identity rule, and the "books-changed" and
// "library-invalidated" notifications.
// Relies on LibraryState (library/state.h) for the cached record and counters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ipc/ipc_error.h"

namespace tarno::app::ipc {
class App;
}

namespace tarno::app::library {

class LibraryState;
struct LibraryHeld;

enum class LibraryPhase : std::uint8_t { opening, open, locked, missing, needs_setup, failed };

// The phase with its payload; only the members of the current phase matter.
struct PhaseRecord {
  LibraryPhase phase = LibraryPhase::opening;
  std::string lock_computer;           // locked
  bool same_computer = false;          // locked
  bool can_create = false;             // needs_setup
  std::optional<ipc::IpcError> error;  // failed
};

struct LockHolderView {
  std::string computer;
  bool same_computer = false;
  bool operator==(const LockHolderView&) const = default;
};

struct LibraryStatus {
  LibraryPhase phase = LibraryPhase::opening;
  std::optional<std::string> path;
  bool is_default = false;
  bool can_create = false;
  std::optional<bool> is_calibre;
  bool has_fallback_names = false;
  std::optional<std::int64_t> schema_version;
  std::optional<std::int64_t> book_count;
  std::optional<std::string> read_only;  // "requested", "newer_version", "damaged"
  std::optional<LockHolderView> lock_holder;
  std::optional<bool> keep_in_order;
  std::optional<bool> share_text_with_assistants;
  std::optional<std::int64_t> pending_renames;
  std::optional<ipc::IpcError> error;
  std::optional<std::string> uid;
};

[[nodiscard]] std::string_view phase_word(LibraryPhase phase);
void to_json(nlohmann::json& out, const LibraryStatus& status);

enum class BookChangeKind : std::uint8_t { added, updated, trashed, restored, removed };

struct BookChange {
  std::int64_t id = 0;
  std::int64_t revision = 0;
  BookChangeKind kind = BookChangeKind::updated;
};
void to_json(nlohmann::json& out, const BookChange& change);

// Rebuilds the cached status from `held`, the library as a writer's turn
// sees it (the facts are read on the writer connection, so only inside
// that turn). A database error while reading the open library's facts
// becomes the status itself (phase "failed"); nothing is returned.
void library_status_snapshot(LibraryState& state, const LibraryHeld& held);

// A copy of the cached status (takes only the status lock).
[[nodiscard]] LibraryStatus library_status_current(LibraryState& state);

// Sends the cached status as "library-status", under the status lock alone;
// callable inside or outside a writer's turn.
void library_status_emit(ipc::App& app);

// Bumps the generation and sends "library-invalidated" {"generation": n}.
void library_invalidated_emit(ipc::App& app);

// Whether two paths name the same folder: equal component by component, or,
// when both exist, the same device and inode. Two distinct paths of which
// either is missing are never the same.
[[nodiscard]] bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The uid of the installed library; none when none is installed or the read fails.
[[nodiscard]] std::optional<std::string> current_library_uid(ipc::App& app);

// Numbers the changes (from 1, without gaps) and sends "books-changed"
// {"seq", "changes"}. An empty list sends nothing.
void books_changed_notify(ipc::App& app, std::vector<BookChange> changes);

}  // namespace tarno::app::library
