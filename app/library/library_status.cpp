// Library status rebuild and the notifications about the current library.
//
// Invariants:
//  1. The cached status describes the last open attempt, even while the
//     previous library's handle stays installed after a failed attempt.
//  2. "books-changed" numbers are handed out by one atomic fetch-and-add, so
//     they start at 1 and never repeat.

#include "app/library/library_status.h"
#include "app/library/shared.h"

#include <sys/stat.h>

#include "app/events/app_event.h"
#include "app/ipc/app.h"
#include "import/folder_inspect.h"
#include "records/layout.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "opening/rename_journal.h"
#include "store/schema_probes.h"
#include "app/library/state.h"
#include "opening/store_open.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace records = ::tarno::records;
namespace opening = ::tarno::opening;
namespace import = ::tarno::import;
namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string_view phase_word(LibraryPhase phase) {
  static constexpr std::string_view kWords[] = {"opening", "open", "locked", "missing", "needs_setup", "failed"};
  return kWords[static_cast<std::size_t>(phase)];
}

void to_json(Json& out, const LibraryStatus& s) {
  out = Json::object();
  out["phase"] = phase_word(s.phase);
  if (s.path) out["path"] = *s.path;
  out["isDefault"] = s.is_default;
  out["canCreate"] = s.can_create;
  if (s.is_calibre) out["isCalibre"] = *s.is_calibre;
  out["hasFallbackNames"] = s.has_fallback_names;
  if (s.schema_version) out["schemaVersion"] = *s.schema_version;
  if (s.book_count) out["bookCount"] = *s.book_count;
  if (s.read_only) out["readOnly"] = *s.read_only;
  if (s.lock_holder)
    out["lockHolder"] = Json{{"computer", s.lock_holder->computer}, {"sameComputer", s.lock_holder->same_computer}};
  if (s.keep_in_order) out["keepInOrder"] = *s.keep_in_order;
  if (s.share_text_with_assistants) out["shareTextWithAssistants"] = *s.share_text_with_assistants;
  if (s.pending_renames) out["pendingRenames"] = *s.pending_renames;
  if (s.error) out["error"] = *s.error;
  if (s.uid) out["uid"] = *s.uid;
}

void to_json(Json& out, const BookChange& change) {
  static constexpr std::string_view kKinds[] = {"added", "updated", "trashed", "restored", "removed"};
  out = Json{{"id", change.id}, {"revision", change.revision}, {"kind", kKinds[static_cast<std::size_t>(change.kind)]}};
}

namespace {

std::optional<std::string> read_only_word(const store::Library& lib) {
  switch (lib.read_only) {
    case store::ReadOnlyState::writable:
      return std::nullopt;
    case store::ReadOnlyState::requested:
      return "requested";
    case store::ReadOnlyState::newer_schema:
      return "newer_version";
    case store::ReadOnlyState::reason:
      return "damaged";
  }
  return std::nullopt;
}

// The open library's facts; the first failed read becomes the error.
store::Result<void> fill_open_facts(store::Library& lib, LibraryStatus& s) {
  auto renames = opening::rename_jobs_count(lib.writer());
  if (!renames) return store::fail(renames.error());
  auto uid = store::read_library_uid(lib.writer());
  if (!uid) return store::fail(uid.error());
  auto books = opening::live_book_count(lib);
  if (!books) return store::fail(books.error());
  auto keep = records::read_keep_in_order(lib);
  if (!keep) return store::fail(keep.error());
  auto share = store::read_mcp_share_text(lib);
  if (!share) return store::fail(share.error());
  s.pending_renames = *renames;
  s.book_count = *books;
  s.schema_version = lib.schema_version;
  s.read_only = read_only_word(lib);
  s.has_fallback_names = lib.fallback_names.has_value();
  s.keep_in_order = *keep;
  s.share_text_with_assistants = *share;
  s.uid = *uid;
  return {};
}

}  // namespace

void library_status_snapshot(LibraryState& state, const LibraryHeld& held) {
  std::optional<fs::path> default_path = state.default_path();
  LibraryStatus s;
  if (held.path) s.path = held.path->string();
  s.is_default = held.path && default_path && is_same_path(*held.path, *default_path);
  const PhaseRecord& p = held.phase;
  switch (p.phase) {
    case LibraryPhase::opening:
    case LibraryPhase::missing:
      s.phase = p.phase;
      break;
    case LibraryPhase::open:
      s.phase = LibraryPhase::open;
      if (held.library) {
        LibraryStatus facts = s;
        if (auto r = fill_open_facts(*held.library, facts); r) {
          s = std::move(facts);
        } else {
          s.phase = LibraryPhase::failed;
          s.error = from_store(r.error());
        }
      }
      break;
    case LibraryPhase::locked:
      s.phase = LibraryPhase::locked;
      s.lock_holder = LockHolderView{p.lock_computer, p.same_computer};
      break;
    case LibraryPhase::needs_setup:
      s.phase = LibraryPhase::needs_setup;
      s.can_create = p.can_create;
      if (held.path && import::holds_calibre_db(*held.path)) s.is_calibre = true;
      break;
    case LibraryPhase::failed:
      s.phase = LibraryPhase::failed;
      s.error = p.error;
      break;
  }
  state.set_status(std::move(s));
}

LibraryStatus library_status_current(LibraryState& state) { return state.status(); }

void library_status_emit(ipc::App& app) {
  auto& state = app.states().get<LibraryState>();
  // Sent under the status lock, so that two senders cannot leave the window
  // with the older status.
  state.with_status([&](const LibraryStatus& status) {
    ipc::app_event_emit(app, events::AppEvent::of(events::EventKind::library_status, status));
  });
}

void library_invalidated_emit(ipc::App& app) {
  auto& state = app.states().get<LibraryState>();
  std::uint64_t generation = state.generation.fetch_add(1) + 1;
  ipc::app_event_emit(
      app, events::AppEvent::of_json(events::EventKind::library_invalidated, Json{{"generation", generation}}));
}

bool is_same_path(const fs::path& a, const fs::path& b) {
  if (a.lexically_normal() == b.lexically_normal()) return true;
  // Case- or normalisation-equal texts are not enough: two distinct folders
  // must never be taken for one library, so only the file system decides.
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::string> current_library_uid(ipc::App& app) {
  auto& state = app.states().get<LibraryState>();
  return state.with_writer([](LibraryState::Writer& held) -> std::optional<std::string> {
    if (!held->library) return std::nullopt;
    auto uid = store::read_library_uid(held->library->writer());
    if (!uid) return std::nullopt;
    return *uid;
  });
}

void books_changed_notify(ipc::App& app, std::vector<BookChange> changes) {
  if (changes.empty()) return;
  auto& state = app.states().get<LibraryState>();
  std::uint64_t seq = state.changes_seq.fetch_add(1) + 1;
  ipc::app_event_emit(app, events::AppEvent::of_json(events::EventKind::books_changed,
                                                     Json{{"seq", seq}, {"changes", std::move(changes)}}));
}

}  // namespace tarno::app::library
