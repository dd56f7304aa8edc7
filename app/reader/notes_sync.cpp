#include "app/reader/notes_sync.h"

#include "app/books/frame.h"
#include "app/library/library_status.h"
#include "app/library/state.h"

namespace tarno::app::reader {
namespace {

namespace fs = std::filesystem;
using ipc::IpcError;
using ipc::IpcErrorCode;

NotesSyncSettings record_from(const nlohmann::json& j) {
  NotesSyncSettings s;
  if (!j.is_object()) return s;
  auto flag = [&](const char* key, bool& out) {
    if (auto it = j.find(key); it != j.end() && it->is_boolean()) out = it->get<bool>();
  };
  if (auto it = j.find("folder"); it != j.end() && it->is_string()) s.folder = it->get<std::string>();
  flag("enabled", s.enabled);
  flag("groupByAuthor", s.group_by_author);
  flag("wikilinks", s.wikilinks);
  flag("frontmatter", s.frontmatter);
  return s;
}

// Canonical when the path exists; otherwise made absolute and normalised.
fs::path settled(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

bool lies_within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

bool overlaps(const fs::path& a, const fs::path& b) { return lies_within(a, b) || lies_within(b, a); }

IpcError refusal(const char* code, bool overlap) {
  return IpcError{IpcErrorCode::invalid_request, code,
                  overlap ? std::optional(ipc::IpcErrorDetail::MoveOverlaps) : std::nullopt};
}

}  // namespace

NotesSyncSettings notes_sync_settings_for(const nlohmann::json& settings, const std::optional<std::string>& uid) {
  const nlohmann::json empty = nlohmann::json::object();
  const auto get = [&](const char* key) -> const nlohmann::json& {
    if (!settings.is_object()) return empty;
    auto it = settings.find(key);
    return it == settings.end() ? empty : *it;
  };
  const nlohmann::json& single = get("notesSync");
  if (!uid || uid->empty()) return record_from(single);
  const nlohmann::json& by_library = get("notesSyncByLibrary");
  if (by_library.is_object()) {
    if (auto it = by_library.find(*uid); it != by_library.end()) return record_from(*it);
  }
  const bool has_entries = by_library.is_object() && !by_library.empty();
  if (has_entries || (settings.is_object() && settings.contains("legacyOwnerPath"))) return NotesSyncSettings{};
  return record_from(single);
}

tl::expected<void, IpcError> notes_sync_folder_check(const std::string& folder,
                                                     const std::optional<fs::path>& library_folder,
                                                     const fs::path& data_folder) {
  if (folder.empty() || folder.front() != '/') return tl::unexpected(refusal("notes_sync.folder_missing", false));
  std::error_code ec;
  const fs::path notes = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(notes, ec) || ec) return tl::unexpected(refusal("notes_sync.folder_missing", false));
  // Both directions: notes inside the library would be imported as books, and a
  // library inside the notes folder would have its files rewritten by the sync.
  if (library_folder && overlaps(notes, settled(*library_folder)))
    return tl::unexpected(refusal("notes_sync.overlaps_library", true));
  if (overlaps(notes, settled(data_folder))) return tl::unexpected(refusal("notes_sync.overlaps_data", true));
  return {};
}

namespace query = ::tarno::query;
namespace reading = ::tarno::reading;
namespace store = ::tarno::store;

tl::expected<std::optional<reading::NotesSyncCounts>, IpcError> notes_sync_write_blocking(
    ipc::App& app, const reading::NotesSyncOptions& options, const std::optional<std::string>& captured_uid) {
  std::optional<reading::NotesSyncCounts> counts;
  auto done = books::detail::read_frame(app, [&](query::QueryContext& context) -> store::Result<void> {
    // The user may have switched libraries since the run was prepared.
    const auto now = library::library_status_current(app.states().get<library::LibraryState>()).uid;
    if (now != captured_uid) return {};
    auto written = reading::notes_sync_write(context.connection, options);
    if (!written) return tl::unexpected(written.error());
    counts = *written;
    return {};
  });
  if (!done) return tl::unexpected(done.error());
  return counts;
}

}  // namespace tarno::app::reader
