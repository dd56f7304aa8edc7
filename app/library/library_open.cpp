// The library open procedure.
//
//   admission --> leave old (phase opening) --> look --> plan --+--> Missing / NeedsSetup ------------+
//                                                              +--> Open / Create / MakeLibrary --+--> failed / locked
//                                                                                                  +--> install, open
//   finish: status snapshot, end of the turn, "library-status", "library-invalidated"; after success the
//   follow-up pass (waiting imports, inbox wake) runs on its own thread.
//
// Invariants:
//  1. The writer's turn is held from admission to the finish, so two opens
//     never overlap and no writer sees the library half replaced. The
//     library lock is taken only inside LibraryState's members, so readers
//     see the phase "opening" meanwhile rather than wait.
//  2. Only a successful open replaces the installed handle.
//  3. Every attempt past the admission bumps the generation exactly once.

#include "app/library/library_open.h"
#include "app/library/shared.h"

#include <atomic>
#include <cstdio>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app/ipc/app.h"
#include "app/ipc/app_state.h"
#include "app/ipc/version.h"
#include "backup/backups.h"
#include "import/folder_inspect.h"
#include "import/folder_scan.h"
#include "store/fsutil.h"
#include "app/library/import_flow.h"
#include "app/library/inbox.h"
#include "records/layout.h"
#include "app/library/known_library.h"
#include "store/library_settings.h"
#include "upkeep/library_close.h"
#include "app/library/maintenance.h"
#include "store/lock.h"
#include "upkeep/archive_save.h"
#include "import/rebuild.h"
#include "import/rebuild_plan.h"
#include "opening/rename_journal.h"
#include "app/library/adopt_job.h"
#include "app/library/state.h"
#include "opening/store_open.h"
#include "settings/settings_store.h"
#include "schema/sort_language.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace backup = ::tarno::backup;
namespace records = ::tarno::records;
namespace opening = ::tarno::opening;
namespace upkeep = ::tarno::upkeep;
namespace import = ::tarno::import;
namespace fs = std::filesystem;
using Kind = OpenPlan::Kind;

namespace {

store::LibraryOpenOptions options_for(AccessMode access) {
  // "take_over" never steals a live lock: the normal open already takes a
  // lock whose heartbeat is 900 s old or older, and a fresher one belongs to
  // an instance that is still writing.
  static constexpr store::LibraryOpenOptions::Mode kModes[] = {store::LibraryOpenOptions::Mode::normal,
                                                               store::LibraryOpenOptions::Mode::read_only,
                                                               store::LibraryOpenOptions::Mode::normal};
  std::string version = ipc::app_version();
  return {version.empty() ? "2.4.0" : version, kModes[static_cast<std::size_t>(access)]};
}

bool shutting_down(ipc::App& app) {
  auto* gate = app.states().find<ExclusiveJobGate>();
  if (!gate) return false;
  std::lock_guard lock(gate->gate->mutex);
  return gate->gate->closing;
}

using LibraryPtr = std::unique_ptr<store::Library>;

store::Result<LibraryPtr> open_existing(const fs::path& folder, AccessMode access) {
  std::error_code ec;
  auto status = fs::status(folder, ec);
  if (ec || !fs::is_directory(status)) return store::fail(store::LibraryError::not_found());
  if (!opening::has_library_db(folder)) return store::fail(store::LibraryError::not_a_library());
  return opening::library_store_open(folder, options_for(access), std::nullopt);
}

// The folder's book files with their hashes, and its metadata archive. Runs
// before the library lock is taken: hashing and reading a folder of books
// must not keep every other user waiting. Files the archive lists take their
// archived book; the others are read for their metadata.
import::RebuildPlan plan_book_files(const fs::path& root){auto plan = import::rebuild_plan_make(root);
if (!plan) return {};
return std::move(*plan);
}  // namespace

// Rebuilds the catalogue from the scanned book files.
store::Result<void> rebuild_from_files(store::Library& lib, const import::RebuildPlan& plan) {
  auto books = opening::live_book_count(lib);
  if (!books) return store::fail(books.error());
  bool has_rows = *books > 0;
  if (!has_rows) {
    auto files = import::list_all_files(lib);
    if (!files) return store::fail(files.error());
    has_rows = !files->empty();
  }
  if (has_rows) {
    if (auto b = backup::backup_library(lib, backup::BackupKind::pre_rebuild, std::nullopt); !b)
      return store::fail(b.error());
  }
  const archive::Export* archived = plan.archive ? &*plan.archive : nullptr;
  if (auto r = import::library_rebuild(lib, plan.files, archived); !r) return store::fail(r.error());
  if (auto r = upkeep::metadata_archive_save(lib); !r) return store::fail(r.error());
  auto keep = records::read_keep_in_order(lib);
  if (keep && *keep) {
    if (auto r = opening::rename_jobs_enqueue(lib); !r) return store::fail(r.error());
  }
  return {};
}

bool creation_error_keeps_files(const store::LibraryError& e) {
  using K = store::LibraryErrorKind;
  switch (e.kind) {
    case K::not_empty:
    case K::locked:
    case K::read_only:
    case K::newer_version:
    case K::corrupt:
    case K::foreign:
    case K::invalid:
      return true;
    default:
      return false;
  }
}

store::Result<LibraryPtr> make_library(const fs::path& folder, AccessMode access, bool keep_in_order,
                                       const store::LibraryNames& names, const import::RebuildPlan& scanned) {
  bool had_database = opening::has_library_db(folder);
  if (!had_database && import::is_inside_calibre_library(folder))
    return store::fail(store::LibraryError::invalid("calibre library folder"));
  std::error_code ec;
  bool hidden = fs::exists(folder / ".tarnobooks", ec);
  bool backups = fs::exists(folder / ".tarnobooks" / "backups", ec);
  bool archive = fs::exists(folder / ".tarnobooks" / "metadata.json.gz", ec);
  auto undo = [&] {
    if (!had_database) opening::library_creation_undo(folder, hidden, backups, archive);
  };
  auto made = opening::library_create_at(folder, options_for(access), names, true);
  if (!made) {
    if (!creation_error_keeps_files(made.error())) undo();
    return made;
  }
  LibraryPtr lib = std::move(*made);
  if (!lib->writable()) return store::fail(store::LibraryError::read_only());
  store::Result<void> steps = keep_in_order ? store::Result<void>{} : opening::set_keep_in_order(*lib, false);
  if (steps) steps = rebuild_from_files(*lib, scanned);
  if (!steps) {
    lib.reset();
    undo();
    return store::fail(steps.error());
  }
  return lib;
}

void phase_from_error(PhaseRecord& phase, const store::LibraryError& e) {
  if (e.kind == store::LibraryErrorKind::locked) {
    phase = PhaseRecord{LibraryPhase::locked, e.holder.computer, e.holder.same_computer};
  } else if (e.kind == store::LibraryErrorKind::not_empty) {
    phase = PhaseRecord{LibraryPhase::needs_setup};
    phase.can_create = false;
  } else {
    phase = PhaseRecord{LibraryPhase::failed};
    phase.error = ipc::ipc_error_from_library(e.code(), e.display());
  }
}

// Records the library in the settings (and, under its uid, who owns the
// legacy inbox and notes settings); then the inbox memory follows.
void record_in_settings(ipc::App& app, const fs::path& folder, store::Library& lib) {
  auto* app_state = app.states().find<ipc::AppState>();
  if (!app_state || !app_state->data_dir_ready) return;
  std::optional<std::string> uid;
  if (auto read = store::read_library_uid(lib.writer())) uid = std::move(*read);
  bool legacy_seen = inbox_flag_for_data_dir(app, app_state->data_dir);
  bool owner = false;
  bool saved = false;
  {
    std::lock_guard lock(settings::settings_lock());
    settings::AppSettings s = settings::settings_load(app_state->data_dir);
    if (uid) owner = known_library_record(s, folder, app_state->default_library_dir, *uid, legacy_seen);
    s.library_path = folder;
    if (s.previous_library && is_same_path(*s.previous_library, folder)) s.previous_library.reset();
    bool known = std::any_of(s.known_libraries.begin(), s.known_libraries.end(),
                             [&](const fs::path& p) { return is_same_path(p, folder); });
    if (!known) s.known_libraries.push_back(folder);
    if (s.known_libraries.size() > kKnownLibrariesKept)
      s.known_libraries.erase(s.known_libraries.begin(),
                              s.known_libraries.end() - static_cast<std::ptrdiff_t>(kKnownLibrariesKept));
    auto written = settings::settings_save(app_state->data_dir, s);
    saved = written.has_value();
    if (!written) log_line("settings not saved: " + written.error().message);
  }
  if (saved && uid) inbox_seen_migrate(app, app_state->data_dir, *uid, owner);
}

void store_fallback_names(store::Library& lib, const store::LibraryNames& names) {
  auto st = lib.writer().prepare(
      "INSERT OR IGNORE INTO settings(key, value) VALUES ('unknown_author_name', ?1), ('untitled_name', ?2)");
  base::Result<void> r = st ? st->bind(1, names.unknown_author).bind(2, names.untitled).run()
                            : base::Result<void>(tl::unexpected(st.error()));
  if (!r) {
    log_line("fallback names: " + r.error().message);
    return;
  }
  store::read_placeholder_names(lib);
}

std::atomic<LibrarySwitchHook> switch_hook{nullptr};

// Steps after a successful open, in the writer's turn. The previous library
// closes only now, so that a failed open leaves it in place.
void install(ipc::App& app, LibraryState& state, LibraryState::Writer& held, LibraryPtr opened, const OpenPlan& plan,
             const fs::path& folder, const std::optional<store::LibraryNames>& names) {
  std::shared_ptr<store::Library> lib = std::move(opened);
  if (plan.kind == Kind::Open && names && lib->writable() && !lib->fallback_names) store_fallback_names(*lib, *names);
  library_close_current(app, held);
  library_weak_set(state, lib->lock);
  imports_after_open(app, *lib);
  // No calibre migration exists yet, so there is no calibre status to reset.
  record_in_settings(app, folder, *lib);
  library_switch_finish(state, *lib);
  held.install(std::move(lib), held->path);
  held.set_phase(PhaseRecord{LibraryPhase::open});
}

// Rust-like quoting of a text inside a diagnostic.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string cover_debug(store::CoverProblem p) {
  static constexpr const char* kNames[] = {"TooBig", "Unsupported", "Damaged", "TooManyPixels"};
  return kNames[static_cast<std::size_t>(p)];
}

std::string convert_debug(const store::ConvertProblem& p) {
  using CK = store::ConvertProblem::Kind;
  switch (p.kind) {
    case CK::no_source:
      return "NoSource";
    case CK::protected_:
      return "Protected";
    case CK::missing:
      return "Missing";
    case CK::changed:
      return "Changed";
    case CK::other:
      return "Failed(" + debug_quoted(p.code) + ")";
  }
  return {};
}

std::string export_debug(store::ExportProblem p) {
  static constexpr const char* kNames[] = {"InsideLibrary", "NotAFolder",    "FolderGone", "PathTooLong",
                                           "Missing",       "DiskFull",      "TooLarge",   "Denied",
                                           "WriteFailed",   "LibraryChanged"};
  return kNames[static_cast<std::size_t>(p)];
}

std::string holder_debug(const store::LockHolder& h) {
  return fmt::format("LockHolder {{ computer: {}, pid: {}, same_computer: {}, os_held: {} }}", debug_quoted(h.computer),
                     h.pid, h.same_computer, h.os_lock_held);
}

void follow_up_pass(ipc::App& app) {
  import_waiting_drain(app);
  library_file_check_run(app);
  inbox_wake(app);
  app.states().get<LibraryState>().follow_ups.fetch_sub(1);
}

}  // namespace tarno::app::library

void library_switch_hook_set(LibrarySwitchHook hook) { switch_hook.store(hook); }

void library_weak_set(LibraryState& state, std::weak_ptr<store::SharedLibraryLock> record) {
  state.set_lock_record(std::move(record));
}

// How long a close waits for other holders of the library's handle.
constexpr std::chrono::seconds kHandleReleaseWait{30};

void library_close_current(ipc::App& app, LibraryState::Writer& held) {
  library_weak_set(app.states().get<LibraryState>(), {});
  if (LibrarySwitchHook hook = switch_hook.load()) hook(app);
  std::shared_ptr<store::Library> closing = held.take_library();
  if (!closing) return;
  // Readers that took the handle before it left the state (a follow-up
  // pass, a list command) end their work first: the handle holds the
  // library's lock until the last of them lets go, and opening the same
  // folder again before that would find it locked by this very process.
  const auto deadline = std::chrono::steady_clock::now() + kHandleReleaseWait;
  while (closing.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Read-only libraries are left as they are: no trash, archive or log work.
  if (auto settled = upkeep::library_close_settle(*closing); !settled) {
    closing.reset();
    log_line("library close: " + settled.error().display());
  }
}

void library_switch_finish(LibraryState& state, store::Library& library) {
  if (!library.writable()) return;
  const std::string language = state.language();
  // The window has not chosen a language while it is still the initial "en":
  // the library keeps its own rather than being re-keyed at every start.
  if (language == "en") return;
  if (auto applied = schema::sort_language_set(library, language); !applied) {
    log_line("sort language: " + applied.error().display());
  }
}

std::string library_error_debug(const store::LibraryError& e) {
  using K = store::LibraryErrorKind;
  switch (e.kind) {
    case K::not_found:
      return "NotFound";
    case K::not_a_library:
      return "NotALibrary";
    case K::not_empty:
      return "NotEmpty";
    case K::locked:
      return "Locked(" + holder_debug(e.holder) + ")";
    case K::read_only:
      return "ReadOnly";
    case K::newer_version:
      return fmt::format("NewerVersion {{ found: {}, supported: {} }}", e.schema, e.known);
    case K::corrupt:
      return "Corrupt(" + debug_quoted(e.detail) + ")";
    case K::foreign:
      return "Foreign";
    case K::disk_full:
      return "DiskFull";
    case K::io:
      return "Io(" + debug_quoted(e.detail) + ")";
    case K::backup_not_found:
      return "BackupNotFound";
    case K::book_not_found:
      return "BookNotFound";
    case K::invalid:
      return "Invalid(" + debug_quoted(e.detail) + ")";
    case K::busy:
      return "Busy";
    case K::cover:
      return "Cover(" + cover_debug(e.cover) + ")";
    case K::convert:
      return "Convert(" + convert_debug(e.convert) + ")";
    case K::export_problem:
      return "Export(" + export_debug(e.export_) + ")";
    case K::internal:
      return "Internal(" + debug_quoted(e.detail) + ")";
  }
  return {};
}

void library_checkpoint(const LibraryState::Writer& held) {
  if (held->library) (void)held->library->writer().exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

OpenPlan open_plan_choose(bool has_database, bool absent, bool empty, OpenRequest request, bool names_given) {
  if (has_database) return {Kind::Open, false};
  OpenPlan plan;
  switch (request) {
    case OpenRequest::open_only:
      plan = absent ? OpenPlan{Kind::Missing} : OpenPlan{Kind::NeedsSetup, empty};
      break;
    case OpenRequest::open_or_setup:
      plan = OpenPlan{Kind::NeedsSetup, absent || empty};
      break;
    case OpenRequest::open_or_create:
      plan = absent || empty ? OpenPlan{Kind::Create} : OpenPlan{Kind::NeedsSetup, false};
      break;
    case OpenRequest::make_here:
    case OpenRequest::make_here_in_order:
      plan = absent ? OpenPlan{Kind::Missing} : OpenPlan{Kind::MakeLibrary, request == OpenRequest::make_here_in_order};
      break;
  }
  // Nothing is created without fallback names.
  if (!names_given && plan.kind == Kind::Create) return {Kind::NeedsSetup, true};
  if (!names_given && plan.kind == Kind::MakeLibrary) return {Kind::NeedsSetup, false};
  return plan;
}

std::string open_plan_text(const OpenPlan& plan) {
  switch (plan.kind) {
    case Kind::Open:
      return "Open";
    case Kind::Create:
      return "Create";
    case Kind::Missing:
      return "Missing";
    case Kind::MakeLibrary:
      return fmt::format("MakeLibrary {{ keep_in_order: {} }}", plan.flag);
    case Kind::NeedsSetup:
      return fmt::format("NeedsSetup {{ can_create: {} }}", plan.flag);
  }
  return {};
}

void library_open_at(ipc::App& app, const fs::path& folder, AccessMode access, OpenRequest request,
                     const std::optional<store::LibraryNames>& names) {
  auto& state = app.states().get<LibraryState>();
  bool making = request == OpenRequest::make_here || request == OpenRequest::make_here_in_order;
  import::RebuildPlan scanned;
  if (making && names && !shutting_down(app)) scanned = plan_book_files(folder);
  // The open procedure is one writer's turn: no other writer sees the library
  // half replaced. Readers see the phase "opening" meanwhile.
  LibraryState::Writer held = state.writer();
  if (shutting_down(app)) return;
  adopt_on_library_open(app, folder);

  library_checkpoint(held);
  // Opening the folder of the open library again: its own lock would make
  // the new open see the library as locked, so the handle goes first.
  if (held->library && is_same_path(held->library->root, folder)) library_close_current(app, held);
  held.set_phase(PhaseRecord{LibraryPhase::opening});
  held.set_path(folder);
  library_status_snapshot(state, *held);
  library_status_emit(app);

  std::error_code ec;
  bool has_database = opening::has_library_db(folder);
  bool absent = !fs::exists(fs::status(folder, ec)) || ec;
  bool empty = store::folder_is_empty(folder);
  OpenPlan plan = open_plan_choose(has_database, absent, empty, request, names.has_value());
  log_line(fmt::format("library {}: {}", folder.string(), open_plan_text(plan)));

  bool opened_ok = false;
  store::Result<LibraryPtr> attempt = store::fail(store::LibraryError::internal("no attempt"));
  switch (plan.kind) {
    case Kind::Missing:
      held.set_phase(PhaseRecord{LibraryPhase::missing});
      break;
    case Kind::NeedsSetup: {
      PhaseRecord phase;
      phase.phase = LibraryPhase::needs_setup;
      phase.can_create = plan.flag;
      held.set_phase(std::move(phase));
      break;
    }
    case Kind::Open:
      attempt = open_existing(folder, access);
      break;
    case Kind::Create:
      attempt = opening::library_create_at(folder, options_for(access), names, false);
      break;
    case Kind::MakeLibrary:
      attempt = make_library(folder, access, plan.flag, *names, scanned);
      break;
  }
  if (plan.kind == Kind::Open || plan.kind == Kind::Create || plan.kind == Kind::MakeLibrary) {
    if (attempt) {
      install(app, state, held, std::move(*attempt), plan, folder, names);
      opened_ok = true;
    } else {
      log_line(fmt::format("library {}: {}", folder.string(), library_error_debug(attempt.error())));
      PhaseRecord phase = held->phase;
      phase_from_error(phase, attempt.error());
      held.set_phase(std::move(phase));
    }
  }

  library_status_snapshot(state, *held);
  held.unlock();
  library_status_emit(app);
  library_invalidated_emit(app);
  if (opened_ok) {
    state.follow_ups.fetch_add(1);
    try {
      std::thread([&app] { follow_up_pass(app); }).detach();
    } catch (const std::system_error& e) {
      state.follow_ups.fetch_sub(1);
      log_line(fmt::format("library: follow-up pass not started: {}", e.what()));
    }
    // A newly opened library gets its integrity check and daily backup now,
    // not an hour later.
    state.follow_ups.fetch_add(1);
    try {
      std::thread([&app] {
        library_hourly_upkeep(app);
        app.states().get<LibraryState>().follow_ups.fetch_sub(1);
      }).detach();
    } catch (const std::system_error& e) {
      state.follow_ups.fetch_sub(1);
      log_line(fmt::format("library: upkeep not started: {}", e.what()));
    }
  }
}

}  // namespace tarno::app::library
