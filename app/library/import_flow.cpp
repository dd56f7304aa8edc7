// Import start, waiting list, hand-over and worker.
//
// Invariants:
//  1. Folder walks run before the library lock is taken.
//  2. The library lock is never held while an ImportState lock is taken here.
//  3. worker_running is set by swap and cleared by the worker alone; the
//     worker re-checks for pending work after clearing it, so no item is left
//     pending with no worker (lost wake-up impossible).

#include "app/library/import_flow.h"
#include "app/library/shared.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "app/ipc/app.h"
#include "app/ipc/book_formats.h"
#include "import/import_jobs.h"
#include "app/library/import_paths.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "app/library/state.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace import = ::tarno::import;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

bool writable_library_open(LibraryState& state) {
  auto held = state.writer();
  return held->library && held->library->writable();
}

// A new import begins for the user after idle, cancelled or finished.
bool begins_new_import(ImportPhase phase) {
  return phase == ImportPhase::idle || phase == ImportPhase::cancelled || phase == ImportPhase::finished;
}

void reset_for_new_import(ImportState& is) {
  is.picked_up.store(0);
  is.set_from(std::nullopt);
}

// Appends the kept paths (and the dropped number) to the waiting file.
base::Result<void> waiting_append(const fs::path& file, const std::vector<std::string>& kept, std::uint64_t dropped) {
  std::string bytes;
  try {
    for (const auto& p : kept) bytes += Json{{"path", p}}.dump() + "\n";
    if (dropped) bytes += Json{{"dropped", dropped}}.dump() + "\n";
  } catch (const std::exception& e) {
    return base::fail("io.write", e.what());
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return base::fail("io.mkdir", ec.message());
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return base::fail("io.write", std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return base::fail("io.write", std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) return base::fail("io.write", std::strerror(errno));
  return {};
}

ImportStatus put_on_waiting_list(ipc::App& app, const std::vector<std::string>& paths) {
  auto& is = app.states().get<ImportState>();
  is.with_waiting([&](WaitingList& waiting) {
    std::size_t room = WaitingList::kLimit > waiting.paths.size() ? WaitingList::kLimit - waiting.paths.size() : 0;
    std::size_t keep = std::min(room, paths.size());
    std::vector<std::string> kept(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(keep));
    std::uint64_t dropped = paths.size() - keep;
    waiting.paths.insert(waiting.paths.end(), kept.begin(), kept.end());
    waiting.dropped += dropped;
    if (waiting.file) {
      if (auto r = waiting_append(*waiting.file, kept, dropped); !r)
        log_line("waiting imports not saved: " + r.error().message);
    }
  });
  import_status_publish(app, import_status_snapshot(is), true);
  if (writable_library_open(app.states().get<LibraryState>())) import_waiting_drain(app);
  return import_status_snapshot(is);
}

void worker_loop(ipc::App& app) {
  auto& is = app.states().get<ImportState>();
  auto& ls = app.states().get<LibraryState>();
  for (;;) {
    if (!is.worker_body) {
      // No runner installed: the job stays pending and resumable.
      is.worker_running.store(false, std::memory_order_release);
      return;
    }
    is.worker_body(app);
    is.worker_running.store(false, std::memory_order_release);
    bool more = false;
    {
      auto held = ls.writer();
      if (held->library) {
        auto latest = import::import_job_latest(held->library->writer());
        more =
            latest && *latest && (*latest)->state == import::ImportJobState::running && (*latest)->counts.pending > 0;
      }
    }
    if (!more || is.worker_running.exchange(true)) return;
  }
}

}  // namespace

ipc::IpcError no_library_error() {
  return ipc::IpcError{ipc::IpcErrorCode::conflict, "no library is open", ipc::IpcErrorDetail::LibraryNotOpen};
}

bool with_open_library_at(LibraryState& state, const fs::path& root,
                          const std::function<void(store::Library&)>& action) {
  auto held = state.writer();
  if (!held->library || !held->library->writable() || !is_same_path(held->library->root, root)) return false;
  action(*held->library);
  library_status_snapshot(state, *held);
  return true;
}

tl::expected<ImportStatus, ipc::IpcError> import_start(ipc::App& app, const std::vector<std::string>& paths) {
  auto& is = app.states().get<ImportState>();
  auto& ls = app.states().get<LibraryState>();
  if (paths.empty()) return import_status_snapshot(is);
  if (!writable_library_open(ls)) return put_on_waiting_list(app, paths);
  ImportPhase before = import_status_snapshot(is).state;
  std::vector<import::NewImportItem> items = import_paths_expand(paths);
  {
    auto held = ls.writer();
    if (!held->library) return tl::unexpected(no_library_error());
    auto begun = import::import_job_begin(*held->library, items);
    library_status_snapshot(ls, *held);
    if (!begun) return tl::unexpected(from_store(begun.error()));
  }
  if (begins_new_import(before)) reset_for_new_import(is);
  import::job_signal_set(is.control, import::JobSignal::run);
  import_worker_start(app);
  return import_status_snapshot(is);
}

base::Result<void> import_waiting_save(const WaitingList& list) {
  if (!list.file) return {};
  if (list.paths.empty() && list.dropped == 0) {
    std::error_code ec;
    fs::remove(*list.file, ec);
    if (ec) return base::fail("io.remove", ec.message());
    return {};
  }
  std::string bytes;
  try {
    for (const auto& p : list.paths) bytes += Json{{"path", p}}.dump() + "\n";
    if (list.dropped) bytes += Json{{"dropped", list.dropped}}.dump() + "\n";
  } catch (const std::exception& e) {
    return base::fail("io.write", e.what());
  }
  return base::write_file_atomic(*list.file, bytes, {0666});
}

void import_waiting_drain(ipc::App& app) {
  auto& is = app.states().get<ImportState>();
  if (!writable_library_open(app.states().get<LibraryState>())) return;
  if (is.drain_running.exchange(true)) return;
  std::vector<std::string> copy = is.with_waiting(
      [](const WaitingList& waiting) { return std::vector<std::string>(waiting.paths.begin(), waiting.paths.end()); });
  if (copy.empty()) {
    is.drain_running.store(false);
    return;
  }
  auto started = import_start(app, copy);
  if (started) {
    is.with_waiting([&](WaitingList& waiting) {
      std::size_t n = std::min(copy.size(), waiting.paths.size());
      waiting.paths.erase(waiting.paths.begin(), waiting.paths.begin() + static_cast<std::ptrdiff_t>(n));
      if (auto r = import_waiting_save(waiting); !r) log_line("waiting imports not cleared: " + r.error().message);
    });
    is.set_waiting_error(std::nullopt);
  } else {
    is.set_waiting_error(started.error());
  }
  is.drain_running.store(false);
  import_status_publish(app, import_status_snapshot(is), true);
}

tl::expected<AddOutcome, ipc::IpcError> import_add_paths(ipc::App& app, std::string_view uid,
                                                         const std::vector<std::string>& paths) {
  if (paths.empty()) return AddOutcome::added;
  auto& is = app.states().get<ImportState>();
  auto& ls = app.states().get<LibraryState>();
  ImportPhase before = import_status_snapshot(is).state;
  std::vector<import::NewImportItem> items = import_paths_expand(paths);
  {
    auto held = ls.writer();
    if (!held->library) return AddOutcome::not_added;
    auto open_uid = store::read_library_uid(held->library->writer());
    if (!open_uid) return tl::unexpected(from_store(open_uid.error()));
    if (*open_uid != uid) return AddOutcome::not_added;
    if (!held->library->writable()) return tl::unexpected(from_store(store::LibraryError::read_only()));
    auto begun = import::import_job_begin(*held->library, items);
    library_status_snapshot(ls, *held);
    if (!begun) return tl::unexpected(from_store(begun.error()));
  }
  if (begins_new_import(before)) reset_for_new_import(is);
  import::job_signal_set(is.control, import::JobSignal::run);
  import_worker_start(app);
  return AddOutcome::added;
}

void import_worker_start(ipc::App& app) {
  auto& is = app.states().get<ImportState>();
  if (is.worker_running.exchange(true)) return;
  try {
    std::thread([&app] { worker_loop(app); }).detach();
  } catch (const std::system_error& e) {
    // Without a thread the job stays pending; resume or the next start retries.
    is.worker_running.store(false);
    log_line(fmt::format("import: worker not started: {}", e.what()));
  }
}

void imports_after_open(ipc::App& app, store::Library& lib) {
  auto& is = app.states().get<ImportState>();
  if (is.worker_running.load()) return;
  is.set_from(std::nullopt);
  ImportStatus status;
  std::uint32_t inside = 0;
  auto latest = import::import_job_latest(lib.writer());
  if (latest && *latest) {
    status = import_status_from_counts((*latest)->state, (*latest)->counts);
    auto stmt = lib.writer().prepare("SELECT path FROM import_items WHERE job_id = ?1");
    if (stmt) {
      stmt->bind(1, (*latest)->id);
      fs::path root = lib.root.lexically_normal();
      while (true) {
        auto row = stmt->step();
        if (!row || !*row) break;
        fs::path p = fs::path(stmt->column_text(0)).lexically_normal();
        auto rel = p.lexically_relative(root);
        if (!rel.empty() && *rel.begin() != "..") ++inside;
      }
    }
  }
  is.picked_up.store(inside);
  import_status_publish(app, status, true);
}

bool import_busy(ImportState& state) {
  if (state.worker_running.load()) return true;
  ImportPhase phase = import_status_snapshot(state).state;
  return phase == ImportPhase::running || phase == ImportPhase::paused || phase == ImportPhase::interrupted;
}

std::vector<fs::path> handed_paths_filter(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<fs::path> out;
  for (std::size_t i = 1; i < args.size() && out.size() < WaitingList::kLimit; ++i) {
    const std::string& arg = args[i];
    if (!arg.empty() && arg[0] == '-') continue;
    fs::path path = !arg.empty() && arg[0] == '/' ? fs::path(arg) : cwd / arg;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    if (!ipc::book_format_of_name(path)) continue;
    out.push_back(path);
  }
  return out;
}

}  // namespace tarno::app::library
