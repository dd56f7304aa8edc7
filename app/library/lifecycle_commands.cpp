// Entries of the library lifecycle commands.
//
// Each entry: read the arguments (the first unreadable one answers the plain
// argument-error text and nothing runs) -> main-window guard -> the checks
// that need only memory -> blocking work on the blocking pool -> answer.
// The open commands hold the exclusive job gate (library operation) around
// the open procedure; a failed open is an answered status, never an error.

#include "app/library/lifecycle_commands.h"
#include "app/library/shared.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "app/ipc/app_state.h"
#include "app/ipc/command_helpers.h"
#include "app/library/adopt_job.h"
#include "app/library/backup_commands.h"
#include "import/folder_scan.h"
#include "app/library/import_flow.h"
#include "app/library/job_gate.h"
#include "app/library/library_check.h"
#include "app/library/library_open.h"
#include "app/library/lifecycle_args.h"
#include "store/library_settings.h"
#include "store/lock.h"
#include "app/library/state.h"
#include "opening/store_open.h"
#include "settings/settings_store.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace opening = ::tarno::opening;
namespace import = ::tarno::import;
namespace fs = std::filesystem;
using ipc::Invocation;
using ipc::IpcError;
using Json = nlohmann::json;
using Fail = tl::unexpected<IpcError>;

namespace {

constexpr std::string_view kModes[] = {"normal", "read_only", "take_over"};
constexpr std::string_view kSetups[] = {"none", "create", "make_library"};

ExclusiveJobGate& gate_of(ipc::App& app) { return app.states().get<ExclusiveJobGate>(); }
LibraryState& libs_of(ipc::App& app) { return app.states().get<LibraryState>(); }

// The checks both folder-opening commands start with: the "names" argument,
// the main window, no exclusive job running, and names a library accepts.
// On a failure the invocation is answered with it and nothing is returned.
std::optional<store::LibraryNames> names_for_opening(Invocation& inv) {
  auto names = ipc::arg<NamesArg>(inv, "names");
  if (!names) {
    ipc::reject_text(inv, names.error());
    return std::nullopt;
  }
  if (auto ok = ipc::require_main_window(inv); !ok) {
    ipc::reject(inv, ok.error());
    return std::nullopt;
  }
  if (auto ok = exclusive_job_check(gate_of(*inv.app)); !ok) {
    ipc::reject(inv, ok.error());
    return std::nullopt;
  }
  auto cleaned = library_names_check(*names);
  if (!cleaned) {
    ipc::reject(inv, cleaned.error());
    return std::nullopt;
  }
  return std::move(*cleaned);
}

// Runs the open procedure while holding the gate; answers the status after it.
tl::expected<LibraryStatus, IpcError> open_with_gate(ipc::App& app, const fs::path& folder, AccessMode access,
                                                     OpenRequest request,
                                                     const std::optional<store::LibraryNames>& names) {
  auto hold = exclusive_job_enter(gate_of(app), ExclusiveGateRecord::kLibraryOperation);
  if (!hold) return Fail(hold.error());
  library_open_at(app, folder, access, request, names);
  return library_status_current(libs_of(app));
}

// Runs `work` on the blocking pool and answers its result.
template <class F>
void answer_blocking(Invocation& inv, F work) {
  auto result = ipc::run_blocking(std::move(work));
  if (!result) return ipc::reject(inv, result.error());
  ipc::answer(inv, std::move(*result));
}

// The folder lies in (or is) the folder of the library the status names,
// compared component by component after resolving "." and "..".
bool inside_status_library(const LibraryStatus& status, const fs::path& folder) {
  if (!status.path || !opening::has_library_db(*status.path)) return false;
  fs::path library = fs::path(*status.path).lexically_normal();
  fs::path f = folder.lexically_normal();
  auto [lib_it, f_it] = std::mismatch(library.begin(), library.end(), f.begin(), f.end());
  return lib_it == library.end() || (std::next(lib_it) == library.end() && lib_it->empty());
}

tl::expected<void, IpcError> make_library_allowed(ipc::App& app, const fs::path& folder) {
  if (import::is_inside_calibre_library(folder))
    return Fail(IpcError{ipc::IpcErrorCode::conflict, "calibre library folder cannot be converted in place",
                         ipc::IpcErrorDetail::CalibreInsideLibrary});
  LibraryStatus status = library_status_current(libs_of(app));
  bool waiting = status.phase == LibraryPhase::needs_setup && status.path && is_same_path(*status.path, folder);
  if (!waiting || path_is_root(folder) || inside_status_library(status, folder))
    return Fail(IpcError{ipc::IpcErrorCode::conflict, "folder cannot be converted into a library here",
                         ipc::IpcErrorDetail::MoveOverlaps});
  return {};
}

void library_status_cmd(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::resolve(inv, Json(library_status_current(libs_of(*inv.app))));
  });
}

void library_known(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&app] { return tl::expected<std::vector<std::string>, IpcError>(library_known_list(app)); });
  });
}

void library_open(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto path = ipc::arg<std::string>(inv, "path");
    if (!path) return ipc::reject_text(inv, path.error());
    auto mode = arg_word(inv, "mode", kModes);
    if (!mode) return ipc::reject_text(inv, mode.error());
    auto setup = arg_word(inv, "setup", kSetups);
    if (!setup) return ipc::reject_text(inv, setup.error());
    auto names = ipc::arg_optional<NamesArg>(inv, "names");
    if (!names) return ipc::reject_text(inv, names.error());
    auto keep = ipc::arg_optional<bool>(inv, "keepInOrder");
    if (!keep) return ipc::reject_text(inv, keep.error());
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::App& app = *inv.app;
    if (auto ok = exclusive_job_check(gate_of(app)); !ok) return ipc::reject(inv, ok.error());
    if (auto ok = absolute_path_check(*path); !ok) return ipc::reject(inv, ok.error());
    fs::path folder(*path);
    std::optional<store::LibraryNames> cleaned;
    OpenRequest request = OpenRequest::open_only;
    if (*setup == "make_library") {
      if (auto ok = make_library_allowed(app, folder); !ok) return ipc::reject(inv, ok.error());
      request = keep->value_or(false) ? OpenRequest::make_here_in_order : OpenRequest::make_here;
    } else if (*setup == "create") {
      request = OpenRequest::open_or_create;
    }
    if (*setup != "none" || *names) {
      auto checked = library_names_check(*names);
      if (!checked) return ipc::reject(inv, checked.error());
      cleaned = std::move(*checked);
    }
    auto access = static_cast<AccessMode>(std::find(std::begin(kModes), std::end(kModes), *mode) - std::begin(kModes));
    answer_blocking(inv, [&] { return open_with_gate(app, folder, access, request, cleaned); });
  });
}

void library_open_default(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto cleaned = names_for_opening(inv);
    if (!cleaned) return;
    ipc::App& app = *inv.app;
    fs::path folder = app.states().get<ipc::AppState>().default_library_dir;
    answer_blocking(
        inv, [&] { return open_with_gate(app, folder, AccessMode::normal, OpenRequest::open_or_create, *cleaned); });
  });
}

void library_choose_folder(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto cleaned = names_for_opening(inv);
    if (!cleaned) return;
    ipc::App& app = *inv.app;
    auto chosen = ipc::pick_folder(inv);
    if (!chosen) return ipc::reject(inv, chosen.error());
    if (!*chosen) return ipc::resolve(inv, nullptr);
    fs::path folder(**chosen);
    answer_blocking(
        inv, [&] { return open_with_gate(app, folder, AccessMode::normal, OpenRequest::open_or_create, *cleaned); });
  });
}

void library_adopt_start(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto path = ipc::arg<std::string>(inv, "path");
    if (!path) return ipc::reject_text(inv, path.error());
    auto keep = ipc::arg<bool>(inv, "keepInOrder");
    if (!keep) return ipc::reject_text(inv, keep.error());
    auto names = ipc::arg<NamesArg>(inv, "names");
    if (!names) return ipc::reject_text(inv, names.error());
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    if (auto ok = absolute_path_check(*path); !ok) return ipc::reject(inv, ok.error());
    auto cleaned = library_names_check(*names);
    if (!cleaned) return ipc::reject(inv, cleaned.error());
    ipc::App& app = *inv.app;
    fs::path folder(*path);
    answer_blocking(inv, [&] { return adopt_start(app, folder, *keep, *cleaned); });
  });
}

// Status, cancel and dismiss: one short critical section, no blocking pool.
template <AdoptStatus (*Op)(ipc::App&)>
void adopt_simple(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::resolve(inv, Json(Op(*inv.app)));
  });
}
AdoptStatus adopt_status_of(ipc::App& app) { return adopt_status_snapshot(app.states().get<AdoptState>()); }
AdoptStatus adopt_cancel_of(ipc::App& app) { return adopt_cancel(app.states().get<AdoptState>()); }

void library_check(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto hash = ipc::arg<bool>(inv, "hash");
    if (!hash) return ipc::reject_text(inv, hash.error());
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::App& app = *inv.app;
    bool h = *hash;
    answer_blocking(inv, [&app, h] { return library_check_run(app, h); });
  });
}

void library_backups(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&app]() -> tl::expected<Json, IpcError> {
      auto list = backups_list_run(app);
      if (!list) return Fail(list.error());
      Json out = Json::array();
      for (const auto& info : *list) out.push_back(backup_entry_json(info));
      return out;
    });
  });
}

void library_backup_create(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&app]() -> tl::expected<Json, IpcError> {
      auto made = backup_create_run(app);
      if (!made) return Fail(made.error());
      return backup_entry_json(*made);
    });
  });
}

void library_backup_restore(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto name = ipc::arg<std::string>(inv, "name");
    if (!name) return ipc::reject_text(inv, name.error());
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&] { return backup_restore_run(app, *name); });
  });
}

void library_set_fallback_names(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto names = ipc::arg<NamesArg>(inv, "names");
    if (!names) return ipc::reject_text(inv, names.error());
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    auto cleaned = library_names_check(*names);
    if (!cleaned) return ipc::reject(inv, cleaned.error());
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&] { return fallback_names_store(app, *cleaned); });
  });
}

void library_lock_holder(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    LibraryStatus status = library_status_current(libs_of(*inv.app));
    if (!status.path) return ipc::resolve(inv, nullptr);
    fs::path folder(*status.path);
    answer_blocking(inv, [folder]() -> tl::expected<Json, IpcError> {
      auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
      auto holder = lock_holder_read(folder, static_cast<std::uint64_t>(std::max<std::int64_t>(0, now.count())));
      if (!holder) return Json(nullptr);
      return Json{{"computer", *holder}, {"sameComputer", false}};
    });
  });
}

constexpr std::array<ipc::CommandRow, 15> kLifecycleCommandsRows = {{
    {"library_status", ipc::CommandKind::async, library_status_cmd},
    {"library_known", ipc::CommandKind::async, library_known},
    {"library_open", ipc::CommandKind::async, library_open},
    {"library_open_default", ipc::CommandKind::async, library_open_default},
    {"library_adopt_start", ipc::CommandKind::async, library_adopt_start},
    {"library_adopt_status", ipc::CommandKind::async, adopt_simple<adopt_status_of>},
    {"library_adopt_cancel", ipc::CommandKind::async, adopt_simple<adopt_cancel_of>},
    {"library_adopt_dismiss", ipc::CommandKind::async, adopt_simple<adopt_dismiss>},
    {"library_backups", ipc::CommandKind::async, library_backups},
    {"library_backup_create", ipc::CommandKind::async, library_backup_create},
    {"library_backup_restore", ipc::CommandKind::async, library_backup_restore},
    {"library_check", ipc::CommandKind::async, library_check},
    {"library_set_fallback_names", ipc::CommandKind::async, library_set_fallback_names},
    {"library_choose_folder", ipc::CommandKind::async, library_choose_folder},
    {"library_lock_holder", ipc::CommandKind::async, library_lock_holder},
}};

}  // namespace

std::span<const ipc::CommandRow> lifecycle_command_rows() { return kLifecycleCommandsRows; }

std::vector<std::string> library_known_list(ipc::App& app) {
  const auto& app_state = app.states().get<ipc::AppState>();
  std::vector<fs::path> listed;
  auto add = [&](const fs::path& folder) {
    if (folder.empty() || !opening::has_library_db(folder)) return;
    for (const fs::path& p : listed)
      if (is_same_path(p, folder)) return;
    listed.push_back(folder);
  };
  add(app_state.default_library_dir);
  settings::AppSettings s = settings::settings_load(app_state.data_dir);
  for (const fs::path& folder : s.known_libraries) add(folder);
  LibraryStatus status = library_status_current(libs_of(app));
  if (status.path) add(*status.path);
  std::vector<std::string> out;
  for (const fs::path& p : listed) out.push_back(p.string());
  return out;
}

std::optional<std::string> lock_holder_read(const fs::path& folder, std::uint64_t now_unix) {
  auto info = store::lock_info_read(folder / ".tarnobooks" / "library.lock");
  if (!info) return std::nullopt;
  if (info->computer == store::computer_name()) return std::nullopt;
  std::uint64_t age = now_unix > info->heartbeat_unix ? now_unix - info->heartbeat_unix : 0;
  if (age >= kLockFreshSeconds) return std::nullopt;
  return info->computer;
}

tl::expected<OpenLibrarySnapshot, IpcError> open_library_snapshot(ipc::App& app) {
  auto& ls = libs_of(app);
  auto held = ls.writer();
  if (!held->library) return Fail(no_library_error());
  OpenLibrarySnapshot snapshot{held->library->root, std::nullopt};
  if (held->library->fallback_names)
    snapshot.names =
        store::LibraryNames{held->library->fallback_names->unknown_author, held->library->fallback_names->untitled};
  return snapshot;
}

tl::expected<LibraryStatus, IpcError> fallback_names_store(ipc::App& app, const store::LibraryNames& names) {
  auto& ls = libs_of(app);
  std::optional<store::LibraryError> failure;
  {
    auto held = ls.writer();
    if (held->library && held->library->writable()) {
      store::Library& lib = *held->library;
      auto stored = [&]() -> store::Result<void> {
        auto empty = lib.writer().prepare("SELECT NOT EXISTS (SELECT 1 FROM books)");
        if (!empty) return store::fail(store::library_error_from_sql(lib.writer().get(), empty.error()));
        auto row = empty->step();
        if (!row) return store::fail(store::library_error_from_sql(lib.writer().get(), row.error()));
        bool no_books = *row && empty->column_int(0) != 0;
        if (lib.fallback_names && !no_books) return {};
        if (auto b = store::exec_sql(lib.writer(), "BEGIN IMMEDIATE"); !b) return b;
        auto st = lib.writer().prepare(
            "INSERT INTO settings(key, value) VALUES ('unknown_author_name', ?1), ('untitled_name', ?2)\n"
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        base::Result<void> run = st ? st->bind(1, names.unknown_author).bind(2, names.untitled).run()
                                    : base::Result<void>(tl::unexpected(st.error()));
        if (!run) {
          auto e = store::library_error_from_sql(lib.writer().get(), run.error());
          (void)lib.writer().exec("ROLLBACK");
          return store::fail(e);
        }
        if (auto c = store::exec_sql(lib.writer(), "COMMIT"); !c) {
          (void)lib.writer().exec("ROLLBACK");
          return c;
        }
        store::read_placeholder_names(lib);
        return {};
      }();
      if (!stored) failure = stored.error();
    }
    library_status_snapshot(ls, *held);
  }
  if (failure) return Fail(from_store(*failure));
  return library_status_current(ls);
}

}  // namespace tarno::app::library
