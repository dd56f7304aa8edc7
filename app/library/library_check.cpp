// The library check.
//
//   gate -> (lock) copies waiting, integrity, search index, damage mark, root
//        -> per batch: (lock) read rows -> (no lock) stat / hash -> (lock) marks
//        -> folder walk for unknown entries -> (lock) status -> event
//
// A batch whose library changed in between (another library installed, the
// library closed) ends the check with "no library is open".

#include "app/library/library_check.h"
#include "app/library/shared.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "app/ipc/app.h"
#include "upkeep/file_check.h"
#include "upkeep/file_check_txn.h"
#include "import/folder_scan.h"
#include "store/fsutil.h"
#include "app/library/import_flow.h"
#include "app/library/job_gate.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "app/library/library_status.h"
#include "app/library/state.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace upkeep = ::tarno::upkeep;
namespace import = ::tarno::import;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using ipc::IpcError;

void CappedList::add(std::string item) {
  ++count;
  if (items.size() < kCheckListLimit) items.push_back(std::move(item));
}

void to_json(Json& out, const LibraryCheckReport& r) {
  out = Json{{"indexOk", r.index_ok},
             {"filesChecked", r.files_checked},
             {"missing", r.missing.items},
             {"missingCount", r.missing.count},
             {"sizeChanged", r.size_changed.items},
             {"sizeChangedCount", r.size_changed.count},
             {"hashChanged", r.hash_changed.items},
             {"hashChangedCount", r.hash_changed.count},
             {"unknown", r.unknown.items},
             {"unknownCount", r.unknown.count},
             {"copiesWaiting", r.copies_waiting.items},
             {"copiesWaitingCount", r.copies_waiting.count},
             {"foundAgain", r.found_again},
             {"hashed", r.hashed}};
}

namespace {

using Fail = tl::unexpected<IpcError>;

IpcError sql_failure(store::Library& lib, const base::Error& e) {
  return from_store(store::library_error_from_sql(lib.writer().get(), e));
}

struct FileRow {
  std::int64_t id = 0;
  std::string path;
  std::int64_t size = 0;
  std::string sha256;
  bool missing = false;
  // Filled outside the lock.
  enum class Seen : std::uint8_t { missing, present, size_changed, hash_changed } seen = Seen::present;
};

tl::expected<void, IpcError> read_copies_waiting(store::Library& lib, LibraryCheckReport& report) {
  if (lib.schema_version < 10) return {};
  auto st = lib.writer().prepare(
      "SELECT path FROM aside UNION SELECT f.path FROM files f JOIN stray_copies s ON s.file_id = f.id ORDER BY path");
  if (!st) return Fail(sql_failure(lib, st.error()));
  while (true) {
    auto row = st->step();
    if (!row) return Fail(sql_failure(lib, row.error()));
    if (!*row) break;
    report.copies_waiting.add(st->column_text(0));
  }
  return {};
}

// Integrity check, index check or rebuild, damage mark.
tl::expected<void, IpcError> check_database(store::Library& lib, LibraryCheckReport& report) {
  std::vector<std::string> damage;
  auto st = lib.writer().prepare("PRAGMA integrity_check(100)");
  if (!st) return Fail(sql_failure(lib, st.error()));
  while (true) {
    auto row = st->step();
    if (!row) return Fail(sql_failure(lib, row.error()));
    if (!*row) break;
    damage.push_back(st->column_text(0));
  }
  report.index_ok = damage.size() == 1 && damage[0] == "ok";
  if (report.index_ok) damage.clear();
  if (report.index_ok && lib.writable() && lib.schema_version >= 4) {
    auto checked = lib.writer().exec("INSERT INTO books_search(books_search, rank) VALUES ('integrity-check', 1)");
    if (!checked) {
      store::LibraryError e = store::library_error_from_sql(lib.writer().get(), checked.error());
      if (e.kind == store::LibraryErrorKind::corrupt) {
        auto rebuilt = lib.writer().exec("INSERT INTO books_search(books_search) VALUES ('rebuild')");
        if (!rebuilt) e = store::library_error_from_sql(lib.writer().get(), rebuilt.error());
        if (rebuilt) checked = rebuilt;
      }
      if (!checked) {
        if (e.kind != store::LibraryErrorKind::corrupt) return Fail(from_store(e));
        report.index_ok = false;
        damage.push_back("search index: " + e.display());
      }
    }
  }
  if (!report.index_ok && lib.writable()) {
    std::string text;
    for (const std::string& line : damage) text += (text.empty() ? "" : "; ") + line;
    store::library_set_read_only(lib, text);
  }
  return {};
}

tl::expected<std::vector<FileRow>, IpcError> read_rows(store::Library& lib, std::int64_t after) {
  auto st =
      lib.writer().prepare("SELECT id, path, size, sha256, missing FROM files WHERE id > ?1 ORDER BY id LIMIT ?2");
  if (!st) return Fail(sql_failure(lib, st.error()));
  st->bind(1, after).bind(2, kCheckBatchRows);
  std::vector<FileRow> rows;
  while (true) {
    auto row = st->step();
    if (!row) return Fail(sql_failure(lib, row.error()));
    if (!*row) break;
    rows.push_back(
        {st->column_int(0), st->column_text(1), st->column_int(2), st->column_text(3), st->column_int(4) != 0});
  }
  return rows;
}

// No lock held: looks at each file on disk.
void look_at_files(const fs::path& root, std::vector<FileRow>& rows, bool hash) {
  for (FileRow& row : rows) {
    auto path = store::resolve_library_path(root, row.path);
    std::error_code ec;
    if (!path || !fs::is_regular_file(fs::symlink_status(*path, ec)) || ec) {
      row.seen = FileRow::Seen::missing;
      continue;
    }
    auto size = fs::file_size(*path, ec);
    if (ec) {
      row.seen = FileRow::Seen::missing;
    } else if (static_cast<std::int64_t>(size) != row.size) {
      row.seen = FileRow::Seen::size_changed;
    } else if (hash) {
      auto digest = store::sha256_file(*path);
      row.seen = digest && digest->sha256 == row.sha256 ? FileRow::Seen::present : FileRow::Seen::hash_changed;
    }
  }
}

// Under the lock: the changed missing marks in one transaction.
tl::expected<void, IpcError> apply_marks(store::Library& lib, const std::vector<FileRow>& rows) {
  std::vector<std::pair<std::int64_t, int>> marks;
  for (const FileRow& row : rows) {
    bool now_missing = row.seen == FileRow::Seen::missing;
    if (now_missing != row.missing) marks.emplace_back(row.id, now_missing ? 1 : 0);
  }
  if (marks.empty() || !lib.writable()) return {};
  upkeep::WriteTransaction txn(lib.writer());
  if (auto b = txn.begin(); !b) return Fail(from_store(b.error()));
  auto st = lib.writer().prepare("UPDATE files SET missing = ?2 WHERE id = ?1");
  if (!st) return Fail(sql_failure(lib, st.error()));
  for (auto [id, missing] : marks) {
    st->reset();
    st->bind(1, id).bind(2, missing);
    if (auto r = st->run(); !r) return Fail(sql_failure(lib, r.error()));
  }
  if (auto c = txn.commit(); !c) return Fail(from_store(c.error()));
  lib.archive_needs_writing = true;
  return {};
}

void tally(const std::vector<FileRow>& rows, LibraryCheckReport& report) {
  for (const FileRow& row : rows) {
    ++report.files_checked;
    switch (row.seen) {
      case FileRow::Seen::missing:
        report.missing.add(row.path);
        break;
      case FileRow::Seen::size_changed:
        report.size_changed.add(row.path);
        break;
      case FileRow::Seen::hash_changed:
        report.hash_changed.add(row.path);
        break;
      case FileRow::Seen::present:
        break;
    }
    if (row.missing && row.seen != FileRow::Seen::missing) ++report.found_again;
  }
}

bool is_clutter(std::string_view name) {
  static constexpr std::string_view kClutter[] = {".DS_Store", "Thumbs.db", "desktop.ini", ".localized"};
  return name.starts_with("._") || base::is_temp_name(name) ||
         std::find(std::begin(kClutter), std::end(kClutter), name) != std::end(kClutter);
}

// Runs `step` on the open library when it is still the one at `root`.
template <class F>
auto under_lock(LibraryState& ls, const fs::path& root, F step) -> decltype(step(std::declval<store::Library&>())) {
  auto held = ls.writer();
  if (!held->library || held->library->root != root) return Fail(no_library_error());
  return step(*held->library);
}

}  // namespace

tl::expected<LibraryCheckReport, IpcError> library_check_run(ipc::App& app, bool hash) {
  auto hold = exclusive_job_enter(app.states().get<ExclusiveJobGate>(), ExclusiveGateRecord::kLibraryOperation);
  if (!hold) return Fail(hold.error());
  auto& ls = app.states().get<LibraryState>();
  LibraryCheckReport report;
  report.hashed = hash;
  fs::path root;
  {
    auto held = ls.writer();
    if (!held->library) return Fail(no_library_error());
    root = held->library->root;
    if (auto r = read_copies_waiting(*held->library, report); !r) return Fail(r.error());
    if (auto r = check_database(*held->library, report); !r) return Fail(r.error());
  }
  std::set<std::string> known;
  for (std::int64_t after = 0;;) {
    auto rows = under_lock(ls, root, [&](store::Library& lib) { return read_rows(lib, after); });
    if (!rows) return Fail(rows.error());
    if (rows->empty()) break;
    after = rows->back().id;
    look_at_files(root, *rows, hash);
    auto applied = under_lock(ls, root, [&](store::Library& lib) { return apply_marks(lib, *rows); });
    if (!applied) return Fail(applied.error());
    tally(*rows, report);
    for (FileRow& row : *rows) known.insert(std::move(row.path));
  }
  import::FolderWalk walk = import::library_folder_walk(root);
  for (const import::WalkedFile& file : walk.files) {
    if (known.count(file.path) || is_clutter(fs::path(file.path).filename().string())) continue;
    report.unknown.add(file.path);
  }
  {
    auto held = ls.writer();
    library_status_snapshot(ls, *held);
  }
  library_status_emit(app);
  return report;
}

}  // namespace tarno::app::library
