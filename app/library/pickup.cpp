// The library folder pick-up pass.
//
//   read known paths (writer turn) -> walk + hash (no lock) -> settle in the
//   memory (memory lock) -> settling note -> hand-over (writer turn for the
//   job rows) -> "pickup-handed.tsv" (memory lock)
//
// Invariants:
//  1. The writer's turn and the pick-up memory's lock are never held together.
//  2. The walk never follows a symbolic link and never enters a hidden folder,
//     so the library's own ".tarnobooks" is never looked into.
//  3. pickup_running is set for exactly the length of one pass.

#include "app/library/pickup.h"
#include "app/library/shared.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/time.h"
#include "base/utf8.h"
#include "app/ipc/app.h"
#include "app/ipc/book_formats.h"
#include "records/book_paths.h"
#include "store/fsutil.h"
#include "app/library/import_flow.h"
#include "import/import_jobs.h"
#include "app/library/import_paths.h"
#include "store/library.h"
#include "store/library_files.h"
#include "store/library_settings.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace records = ::tarno::records;
namespace import = ::tarno::import;
namespace fs = std::filesystem;

namespace {

std::int64_t mtime_millis(const struct stat& info) {
  std::int64_t ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return ms < 0 ? 0 : ms;
}

// Whether a regular file found by the walk is a candidate; fills its size and time.
bool candidate_file(const fs::path& path, const std::string& relative, const std::string& name,
                    const PickupKnown& known, PickupCandidate& out) {
  if (store::walk_skips_name(name)) return false;
  if (!ipc::book_format_of_name(fs::path(name))) return false;
  if (known.path_keys.count(records::path_key_of(relative)) != 0) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  // Linux has no dataless placeholder flag: files of a cloud folder are either
  // here in full or absent, so the size test above is the whole check.
  out = PickupCandidate{relative, static_cast<std::uint64_t>(info.st_size), mtime_millis(info)};
  auto missing = known.missing_by_size.find(out.size);
  if (missing == known.missing_by_size.end()) return true;
  auto digest = store::sha256_file(path);
  // A moved library file: the file check relinks it.
  return !digest || missing->second.count(digest->sha256) == 0;
}

struct KnownRead {
  PickupKnown known;
  fs::path root;
};

store::Result<KnownRead> read_known(store::Library& lib) {
  KnownRead out{{}, lib.root};
  sql::Database& db = lib.writer();
  auto keys = db.prepare("SELECT path_key FROM files");
  if (!keys) return store::fail(store::sql_error(db, keys.error()));
  for (;;) {
    auto row = keys->step();
    if (!row) return store::fail(store::sql_error(db, row.error()));
    if (!*row) break;
    out.known.path_keys.insert(keys->column_text(0));
  }
  auto targets = db.prepare("SELECT to_path FROM rename_jobs WHERE to_path IS NOT NULL");
  if (!targets) return store::fail(store::sql_error(db, targets.error()));
  for (;;) {
    auto row = targets->step();
    if (!row) return store::fail(store::sql_error(db, row.error()));
    if (!*row) break;
    out.known.path_keys.insert(records::path_key_of(targets->column_text(0)));
  }
  auto missing = db.prepare("SELECT size, sha256 FROM files WHERE missing = 1");
  if (!missing) return store::fail(store::sql_error(db, missing.error()));
  for (;;) {
    auto row = missing->step();
    if (!row) return store::fail(store::sql_error(db, row.error()));
    if (!*row) break;
    std::int64_t size = missing->column_int(0);
    if (size >= 0) out.known.missing_by_size[static_cast<std::uint64_t>(size)].insert(missing->column_text(1));
  }
  return out;
}

// Step 2 of a pass: the known paths of the open, writable library (none otherwise).
std::optional<KnownRead> pass_start(LibraryState& ls) {
  const auto now = ls.clock();
  ls.with_marks([&](MaintenanceMarks& marks) { marks.last_pickup = now; });
  auto held = ls.writer();
  if (!held->library || !held->library->writable()) return std::nullopt;
  auto read = read_known(*held->library);
  if (!read) return std::nullopt;
  return std::move(*read);
}

void memory_reset_for(PickupMemory& memory, const fs::path& root) {
  memory.memory_root = root;
  memory.sightings.clear();
  memory.ready.clear();
  memory.settling_path.reset();
  memory.handed_dirty = false;
  memory.handed = handed_list_read(root / ".tarnobooks" / std::string(store::kHandedListName));
}

struct Settled {
  std::vector<std::string> hand_over;  // absolute paths
  std::optional<std::string> note;     // file name of the first settling file
};

// Step 8 and 9: sorts the candidates into handed, ready and settling.
Settled settle(PickupMemory& memory, const fs::path& root, const std::vector<PickupCandidate>& candidates,
               std::int64_t now_ms) {
  Settled out;
  memory.ready.clear();
  memory.settling_path.reset();
  std::map<std::string, PickupMemory::Seen> sightings;
  for (const PickupCandidate& c : candidates) {
    PickupMemory::Seen seen{c.size, c.mtime_ms};
    auto handed = memory.handed.find(c.relative);
    auto before = memory.sightings.find(c.relative);
    // Unsigned difference: a time in the future wraps to a huge age, as the
    // stored rule says, and never blocks a file forever.
    std::uint64_t age = static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(c.mtime_ms);
    if (handed != memory.handed.end() && handed->second == seen) {
      // handed over before and unchanged
    } else if (before != memory.sightings.end() && before->second == seen && age >= kSettleMillis) {
      auto absolute = store::resolve_library_path(root, c.relative);
      if (absolute) {
        memory.ready[absolute->string()] = PickupMemory::Ready{c.relative, seen};
        out.hand_over.push_back(absolute->string());
      }
    } else if (!memory.settling_path) {
      memory.settling_path = c.relative;
    }
    sightings[c.relative] = seen;
  }
  std::size_t count = memory.handed.size();
  std::erase_if(memory.handed, [&](const auto& entry) { return sightings.count(entry.first) == 0; });
  if (memory.handed.size() != count) memory.handed_dirty = true;
  memory.sightings = std::move(sightings);
  if (memory.settling_path) {
    std::size_t slash = memory.settling_path->rfind('/');
    out.note = slash == std::string::npos ? *memory.settling_path : memory.settling_path->substr(slash + 1);
  }
  return out;
}

// Step 11: adds the settled files to the open library's import.
void hand_over(ipc::App& app, const std::vector<std::string>& paths) {
  auto& ls = app.states().get<LibraryState>();
  auto& imports = app.states().get<ImportState>();
  log_line(fmt::format("picked up {} files from the library folder", paths.size()));
  ImportPhase before = import_status_snapshot(imports).state;
  std::vector<import::NewImportItem> items = import_paths_expand(paths);
  std::optional<std::string> failure;
  {
    auto held = ls.writer();
    if (!held->library) {
      failure = "no library is open";
    } else {
      store::Result<std::int64_t> begun =
          held->library->writable() ? import::import_job_begin(*held->library, items)
                                    : store::Result<std::int64_t>(store::fail(store::LibraryError::read_only()));
      if (!begun) failure = ipc::ipc_error_from_library(begun.error().code(), begun.error().display()).message;
      library_status_snapshot(ls, *held);
    }
  }
  if (failure) {
    log_line("pick-up import: " + *failure);
    return;
  }
  std::uint32_t n = clamp_count(items.size());
  if (before != ImportPhase::running && before != ImportPhase::paused && before != ImportPhase::interrupted) {
    imports.picked_up.store(n);
    imports.set_from(std::nullopt);
    import::job_signal_set(imports.control, import::JobSignal::run);
  } else {
    imports.picked_up.fetch_add(n);
  }
  import_worker_start(app);
  ls.with_pickup_memory([&](PickupMemory& memory) {
    for (const std::string& path : paths) {
      auto it = memory.ready.find(path);
      if (it == memory.ready.end()) continue;
      memory.handed[it->second.relative] = it->second.seen;
      memory.ready.erase(it);
    }
    memory.handed_dirty = true;
  });
}

// Step 12: writes "pickup-handed.tsv" when it changed.
void handed_list_save(LibraryState& ls, const fs::path& root) {
  ls.with_pickup_memory([&](PickupMemory& memory) {
    if (!memory.memory_root || *memory.memory_root != root || !memory.handed_dirty) return;
    auto failed = handed_list_write(root / ".tarnobooks" / std::string(store::kHandedListName), memory.handed);
    if (failed) {
      log_line("pick-up list: " + *failed);
      return;
    }
    memory.handed_dirty = false;
  });
}

bool parse_unsigned(std::string_view text, std::uint64_t& out) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parse_signed(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (magnitude > kMax + (negative ? 1 : 0)) return false;
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

}  // namespace

std::vector<PickupCandidate> pickup_walk(const fs::path& root, const PickupKnown& known) {
  std::vector<PickupCandidate> out;
  std::vector<std::pair<fs::path, std::string>> stack{{root, std::string()}};
  while (!stack.empty()) {
    auto [folder, prefix] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;  // cannot be listed, or vanished
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name = it->path().filename().string();
      if (name == "." || name == ".." || !base::valid_utf8(name)) continue;
      std::error_code type_ec;
      fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        if (!store::walk_skips_name(name)) stack.emplace_back(it->path(), prefix + name + "/");
      } else if (fs::is_regular_file(status)) {
        PickupCandidate candidate;
        if (candidate_file(it->path(), prefix + name, name, known, candidate)) out.push_back(std::move(candidate));
      }
    }
  }
  std::sort(out.begin(), out.end(),
            [](const PickupCandidate& a, const PickupCandidate& b) { return a.relative < b.relative; });
  return out;
}

std::map<std::string, PickupMemory::Seen> handed_list_parse(std::string_view text) {
  std::map<std::string, PickupMemory::Seen> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t first = line.find('\t');
    if (first == std::string_view::npos) continue;
    std::size_t second = line.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    PickupMemory::Seen seen;
    if (!parse_unsigned(line.substr(0, first), seen.size)) continue;
    if (!parse_signed(line.substr(first + 1, second - first - 1), seen.mtime_ms)) continue;
    std::string_view path = line.substr(second + 1);
    if (path.empty()) continue;
    out[std::string(path)] = seen;
  }
  return out;
}

std::map<std::string, PickupMemory::Seen> handed_list_read(const fs::path& file) {
  auto bytes = base::read_file(file);
  if (!bytes) return {};
  return handed_list_parse(*bytes);
}

std::optional<std::string> handed_list_write(const fs::path& file,
                                             const std::map<std::string, PickupMemory::Seen>& handed) {
  std::map<std::string, store::HandedFile> entries;
  for (const auto& [path, seen] : handed)
    entries[path] = store::HandedFile{static_cast<std::int64_t>(seen.size), seen.mtime_ms};
  std::vector<std::string> lines = store::handed_list_lines(entries);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line;
  auto written = store::atomic_write_file(file, text);
  if (!written) return store::format_library_error(written.error());
  return std::nullopt;
}

bool library_jobs_busy(ipc::App& app) {
  auto& imports = app.states().get<ImportState>();
  if (imports.worker_running.load()) {
    bool paused = import::job_signal_get(imports.control) == import::JobSignal::pause &&
                  import_status_snapshot(imports).state == ImportPhase::paused;
    if (!paused) return true;
  }
  // The calibre migration keeps no running job in its state yet; nothing to ask.
  auto* gate = app.states().find<ExclusiveJobGate>();
  if (!gate) return false;
  std::lock_guard lock(gate->gate->mutex);
  return gate->gate->kind == ExclusiveGateRecord::kEmbedMetadata && gate->gate->count > 0;
}

void pickup_settling_set(ipc::App& app, const std::optional<std::string>& note) {
  auto& imports = app.states().get<ImportState>();
  if (!imports.set_settling(note)) return;
  import_status_publish(app, import_status_snapshot(imports), true);
}

void library_folder_pickup(ipc::App& app) {
  auto& ls = app.states().get<LibraryState>();
  if (ls.pickup_running.exchange(true)) return;
  std::optional<KnownRead> start = pass_start(ls);
  Settled settled;
  if (start) {
    std::vector<PickupCandidate> candidates = pickup_walk(start->root, start->known);
    const bool busy = ls.with_pickup_memory([&](PickupMemory& memory) {
      if (!memory.memory_root || *memory.memory_root != start->root) memory_reset_for(memory, start->root);
      if (library_jobs_busy(app)) return true;
      settled = settle(memory, start->root, candidates, base::unix_millis(base::now()));
      return false;
    });
    if (busy) {
      ls.pickup_running.store(false);
      return;
    }
  }
  ls.with_marks([&](MaintenanceMarks& marks) { marks.pickup_fast = settled.note.has_value(); });
  pickup_settling_set(app, settled.note);
  if (!settled.hand_over.empty()) hand_over(app, settled.hand_over);
  if (start) handed_list_save(ls, start->root);
  ls.pickup_running.store(false);
}

}  // namespace tarno::app::library
