// The folder adoption job and its commands' operations.
//
// Invariants:
//  1. AdoptState::job.cancel is present exactly while the phase is running;
//     every end of a run clears it in the same critical section.
//  2. Every status change is sent while AdoptState's lock is held, so events
//     leave in the order of the changes; only progress counts are throttled.
//  3. The run holds the exclusive job gate (kind adoption) from its start to
//     its end; the book files of the folder are never written.

#include "app/library/adopt_job.h"
#include "app/library/shared.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/events/app_event.h"
#include "app/ipc/app.h"
#include "app/ipc/version.h"
#include "import/adopt.h"
#include "import/folder_scan.h"
#include "app/library/job_gate.h"
#include "app/library/library_open.h"
#include "app/library/library_status.h"
#include "app/library/lifecycle_args.h"
#include "import/rebuild_plan.h"
#include "app/library/state.h"
#include "opening/store_open.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace opening = ::tarno::opening;
namespace import = ::tarno::import;
namespace fs = std::filesystem;
using ipc::IpcError;
using ipc::IpcErrorCode;
using ipc::IpcErrorDetail;
using Json = nlohmann::json;

void to_json(Json& out, const AdoptStatus& s) {
  static constexpr std::string_view kPhases[] = {"idle", "running", "done", "cancelled", "failed"};
  static constexpr std::string_view kSteps[] = {"scan", "index", "open"};
  out = Json::object();
  out["phase"] = kPhases[static_cast<std::size_t>(s.phase)];
  if (s.step) out["step"] = kSteps[static_cast<std::size_t>(*s.step)];
  if (s.path) out["path"] = *s.path;
  if (s.keep_in_order) out["keepInOrder"] = *s.keep_in_order;
  out["filesDone"] = s.files_done;
  out["filesTotal"] = s.files_total;
  if (s.error) out["error"] = *s.error;
}

bool adopt_emit_due(std::optional<std::chrono::steady_clock::time_point> last, bool step_changed,
                    std::chrono::steady_clock::time_point now) {
  return !last || step_changed || now < *last || now - *last >= kAdoptEventGap;
}

namespace {

IpcError conflict(std::string message, std::optional<IpcErrorDetail> detail) {
  return IpcError{IpcErrorCode::conflict, std::move(message), detail};
}
IpcError library_not_empty() {
  return conflict("folder already contains a Tarno Books library", IpcErrorDetail::LibraryNotEmpty);
}
IpcError calibre_inside() {
  return conflict("calibre library folder cannot be adopted in place", IpcErrorDetail::CalibreInsideLibrary);
}
IpcError overlaps() { return conflict("folder overlaps the open library", IpcErrorDetail::MoveOverlaps); }

// REQUIRES: state.mutex held. Stamps and sends the status.
void emit_locked(ipc::App& app, AdoptState& state) {
  state.last_emit = std::chrono::steady_clock::now();
  ipc::app_event_emit(app, events::AppEvent::of(events::EventKind::library_adopt, state.status));
}

// Ends the run: clears the job handle, sets the phase (and error), sends it.
void end_run(ipc::App& app, AdoptPhase phase, std::optional<IpcError> error = std::nullopt) {
  auto& state = app.states().get<AdoptState>();
  std::lock_guard lock(state.mutex);
  state.job.cancel.reset();
  state.status.phase = phase;
  if (error) state.status.error = std::move(error);
  if (phase == AdoptPhase::done) state.status.step = AdoptStep::open;
  emit_locked(app, state);
}

void progress(ipc::App& app, AdoptStep step, std::uint64_t done, std::uint64_t total) {
  auto& state = app.states().get<AdoptState>();
  std::lock_guard lock(state.mutex);
  bool changed = state.status.step != step;
  state.status.step = step;
  state.status.files_done = done;
  state.status.files_total = total;
  if (adopt_emit_due(state.last_emit, changed, std::chrono::steady_clock::now())) emit_locked(app, state);
}

// The folder equals or lies inside the open library's folder, which holds a library.
bool library_path_matches(ipc::App& app, const fs::path& folder) {
  LibraryStatus status = library_status_current(app.states().get<LibraryState>());
  if (!status.path) return false;
  fs::path library = fs::path(*status.path).lexically_normal();
  if (!opening::has_library_db(library)) return false;
  if (is_same_path(library, folder)) return true;
  fs::path f = folder.lexically_normal();
  auto [lib_end, f_it] = std::mismatch(library.begin(), library.end(), f.begin(), f.end());
  return lib_end == library.end() || (std::next(lib_end) == library.end() && lib_end->empty());
}

// The checks a run makes before anything is created.
std::optional<IpcError> folder_checks(ipc::App& app, const fs::path& folder) {
  if (opening::has_library_db(folder)) return library_not_empty();
  if (import::is_inside_calibre_library(folder)) return calibre_inside();
  if (library_path_matches(app, folder)) return overlaps();
  return std::nullopt;
}

struct Existed {
  bool hidden = false, backups = false, archive = false;
};
Existed existed_in(const fs::path& folder) {
  std::error_code ec;
  return {fs::exists(folder / ".tarnobooks", ec), fs::exists(folder / ".tarnobooks" / "backups", ec),
          fs::exists(folder / ".tarnobooks" / "metadata.json.gz", ec)};
}

struct RunInput {
  fs::path folder;
  bool keep_in_order = false;
  store::LibraryNames names;
  std::shared_ptr<std::atomic<bool>> cancel;
};

void run_job(ipc::App& app, const RunInput& in) {
  auto cancelled = [&] { return in.cancel->load(); };
  std::error_code ec;
  if (!fs::is_directory(in.folder, ec))
    return end_run(app, AdoptPhase::failed, from_store(store::LibraryError::not_found()));
  // Scan: count the book files the walk finds (the walk leaves out hidden
  // folders, nested libraries and calibre libraries, and follows no links).
  import::FolderWalk walk = import::library_folder_walk(in.folder);
  std::uint64_t total = 0;
  for (const auto& f : walk.files)
    if (import::is_book_file_name(fs::path(f.path).filename().string())) ++total;
  progress(app, AdoptStep::scan, 0, total);
  if (cancelled()) return end_run(app, AdoptPhase::cancelled);
  // Index: hash each book file and read its metadata (or take the archive's).
  progress(app, AdoptStep::index, 0, total);
  auto plan = import::rebuild_plan_make(in.folder);
  if (!plan) return end_run(app, AdoptPhase::failed, from_store(plan.error()));
  progress(app, AdoptStep::index, total, total);
  if (cancelled()) return end_run(app, AdoptPhase::cancelled);
  if (auto refused = folder_checks(app, in.folder)) return end_run(app, AdoptPhase::failed, std::move(refused));
  progress(app, AdoptStep::open, total, total);
  Existed before = existed_in(in.folder);
  std::string version = ipc::app_version();
  store::LibraryOpenOptions options{version.empty() ? "2.4.0" : version, store::LibraryOpenOptions::Mode::normal};
  auto adopted = import::adopt_library_folder(in.folder, options, in.names, in.keep_in_order, std::move(*plan));
  if (!adopted) return end_run(app, AdoptPhase::failed, from_store(adopted.error()));
  auto rollback = [&] { opening::library_creation_undo(in.folder, before.hidden, before.backups, before.archive); };
  adopted->library.reset();  // the open procedure takes the lock again
  if (cancelled()) {
    rollback();
    return end_run(app, AdoptPhase::cancelled);
  }
  library_open_at(app, in.folder, AccessMode::normal, OpenRequest::open_only, std::nullopt);
  LibraryStatus status = library_status_current(app.states().get<LibraryState>());
  bool switched = status.phase == LibraryPhase::open && status.path && is_same_path(*status.path, in.folder);
  if (!switched) {
    if (status.phase == LibraryPhase::opening) {  // refused: shutting down
      rollback();
      return end_run(app, AdoptPhase::cancelled);
    }
    return end_run(app, AdoptPhase::failed,
                   status.error ? *status.error : ipc::internal_error("the adopted library did not open"));
  }
  end_run(app, AdoptPhase::done);
}

void job_thread(ipc::App& app, RunInput in, GateHold hold) {
  try {
    run_job(app, in);
  } catch (const std::exception&) {
    end_run(app, AdoptPhase::failed, IpcError{IpcErrorCode::internal, "folder adoption stopped unexpectedly", {}});
  }
  hold.release();
}

}  // namespace

AdoptStatus adopt_status_snapshot(AdoptState& state) {
  std::lock_guard lock(state.mutex);
  return state.status;
}

tl::expected<AdoptStatus, IpcError> adopt_start(ipc::App& app, const fs::path& folder, bool keep_in_order,
                                                const store::LibraryNames& names) {
  if (folder.empty() || !folder.is_absolute() || path_is_root(folder))
    return tl::unexpected(
        IpcError{IpcErrorCode::invalid_request, "not a valid folder path", IpcErrorDetail::MoveOverlaps});
  auto hold = exclusive_job_enter(app.states().get<ExclusiveJobGate>(), ExclusiveGateRecord::kAdopt);
  if (!hold) return tl::unexpected(hold.error());
  auto& state = app.states().get<AdoptState>();
  std::thread previous;
  {
    std::lock_guard lock(state.mutex);
    previous = std::move(state.job.thread);
  }
  if (previous.joinable()) previous.join();
  LibraryStatus status = library_status_current(app.states().get<LibraryState>());
  bool waiting_setup = status.phase == LibraryPhase::needs_setup && status.path && is_same_path(*status.path, folder);
  if (auto refused = folder_checks(app, folder)) return tl::unexpected(std::move(*refused));
  std::lock_guard lock(state.mutex);
  {
    auto& gate = *app.states().get<ExclusiveJobGate>().gate;
    std::lock_guard gate_lock(gate.mutex);
    if (gate.closing) return tl::unexpected(conflict("application is shutting down", std::nullopt));
  }
  if (!waiting_setup && !(state.chosen_folder && is_same_path(*state.chosen_folder, folder)))
    return tl::unexpected(ipc::invalid_request("folder must be chosen first"));
  state.chosen_folder.reset();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  state.status = AdoptStatus{AdoptPhase::running, AdoptStep::scan, folder.string(), keep_in_order, 0, 0, std::nullopt};
  state.job.cancel = cancel;
  emit_locked(app, state);
  RunInput input{folder, keep_in_order, names, cancel};
  try {
    state.job.thread = std::thread(job_thread, std::ref(app), std::move(input), std::move(*hold));
  } catch (const std::system_error& e) {
    state.job.cancel.reset();
    state.status.phase = AdoptPhase::failed;
    state.status.error = ipc::internal_error(fmt::format("folder adoption not started: {}", e.what()));
    emit_locked(app, state);
  }
  return state.status;
}

AdoptStatus adopt_cancel(AdoptState& state) {
  std::lock_guard lock(state.mutex);
  if (state.job.cancel) state.job.cancel->store(true);
  return state.status;
}

AdoptStatus adopt_dismiss(ipc::App& app) {
  auto& state = app.states().get<AdoptState>();
  std::lock_guard lock(state.mutex);
  if (!state.job.cancel) {
    state.chosen_folder.reset();
    state.status = AdoptStatus{};
    emit_locked(app, state);
  }
  return state.status;
}

void adopt_chosen_folder_set(AdoptState& state, const fs::path& folder) {
  std::lock_guard lock(state.mutex);
  state.chosen_folder = folder;
}

void adopt_on_library_open(ipc::App& app, const fs::path& folder) {
  auto* state = app.states().find<AdoptState>();
  if (!state) return;
  std::lock_guard lock(state->mutex);
  if (state->job.cancel) return;
  state->chosen_folder.reset();
  if (state->status.phase != AdoptPhase::idle && !(state->status.path && is_same_path(*state->status.path, folder))) {
    state->status = AdoptStatus{};
    emit_locked(app, *state);
  }
}

}  // namespace tarno::app::library
