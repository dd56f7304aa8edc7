// Import command entries. Each checks the window first, then does its work on
// the blocking pool; the library lock and the import state's locks are never
// held together.

#include "app/library/commands.h"
#include "app/library/shared.h"

#include <array>

#include "book/formats.h"
#include "app/ipc/command_helpers.h"
#include "app/library/import_flow.h"
#include "import/import_jobs.h"
#include "app/library/import_paths.h"
#include "store/library.h"
#include "app/library/state.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace import = ::tarno::import;
using ipc::Invocation;
using Json = nlohmann::json;

namespace {

// Runs `work` (answering a status) after the main-window check.
template <class F>
void status_command(Invocation&& inv, F work) {
  ipc::run_async(std::move(inv), [work](Invocation&& inv) mutable {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::App& app = *inv.app;
    auto result = ipc::run_blocking([&] { return work(app); });
    if (!result) return ipc::reject(inv, result.error());
    ipc::answer(inv, std::move(*result));
  });
}

void library_import(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    auto paths = ipc::arg<std::vector<std::string>>(inv, "paths");
    if (!paths) return ipc::reject_text(inv, paths.error());
    if (auto ok = import_paths_check(*paths); !ok) return ipc::reject(inv, ok.error());
    ipc::App& app = *inv.app;
    auto result = ipc::run_blocking([&] { return import_start(app, *paths); });
    if (!result) return ipc::reject(inv, result.error());
    ipc::answer(inv, std::move(*result));
  });
}

void library_import_status(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::resolve(inv, Json(import_status_snapshot(inv.app->states().get<ImportState>())));
  });
}

void library_import_pause(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    auto& is = inv.app->states().get<ImportState>();
    if (is.worker_running.load()) import::job_signal_set(is.control, import::JobSignal::pause);
    ipc::resolve(inv, Json(import_status_snapshot(is)));
  });
}

void library_import_resume(Invocation&& inv) { status_command(std::move(inv), import_resume_apply); }
void library_import_cancel(Invocation&& inv) { status_command(std::move(inv), import_cancel_apply); }
void library_import_dismiss(Invocation&& inv) { status_command(std::move(inv), import_dismiss_apply); }
void library_import_dismiss_dropped(Invocation&& inv) { status_command(std::move(inv), import_dismiss_dropped_apply); }

void library_import_report(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    ipc::App& app = *inv.app;
    auto result = ipc::run_blocking([&] { return import_report_read(app); });
    if (!result) return ipc::reject(inv, result.error());
    ipc::answer(inv, std::move(*result));
  });
}

// The chosen entries as paths; a URL naming no local file fails them all.
tl::expected<std::vector<std::string>, ipc::IpcError> chosen_paths(const std::vector<std::string>& entries) {
  std::vector<std::string> paths;
  for (const auto& entry : entries) {
    auto path = ipc::local_path_of_location(entry);
    if (!path) return tl::unexpected(ipc::invalid_request("URL is not a valid path"));
    paths.push_back(std::move(*path));
  }
  return paths;
}

void library_import_dialog(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (auto ok = ipc::require_main_window(inv); !ok) return ipc::reject(inv, ok.error());
    auto folder = ipc::arg<bool>(inv, "folder");
    if (!folder) return ipc::reject_text(inv, folder.error());
    std::vector<std::string> paths;
    if (*folder) {
      auto chosen = ipc::pick_folder(inv);
      if (!chosen) return ipc::reject(inv, chosen.error());
      if (!*chosen) return ipc::resolve(inv, nullptr);
      paths.push_back(std::move(**chosen));
    } else {
      ipc::App& app = *inv.app;
      std::string window = inv.window;
      auto entries = ipc::run_blocking([&] { return app.shell().choose_files(window, true, panel_extensions()); });
      if (!entries) return ipc::reject(inv, entries.error());
      if (entries->empty()) return ipc::resolve(inv, nullptr);
      auto converted = chosen_paths(*entries);
      if (!converted) return ipc::reject(inv, converted.error());
      paths = std::move(*converted);
    }
    ipc::App& app = *inv.app;
    auto result = ipc::run_blocking([&] { return import_start(app, paths); });
    if (!result) return ipc::reject(inv, result.error());
    ipc::answer(inv, std::move(*result));
  });
}

constexpr std::array<ipc::CommandRow, 9> kCommandsRows = {{
    {"library_import", ipc::CommandKind::async, library_import},
    {"library_import_status", ipc::CommandKind::async, library_import_status},
    {"library_import_pause", ipc::CommandKind::async, library_import_pause},
    {"library_import_resume", ipc::CommandKind::async, library_import_resume},
    {"library_import_dialog", ipc::CommandKind::async, library_import_dialog},
    {"library_import_report", ipc::CommandKind::async, library_import_report},
    {"library_import_cancel", ipc::CommandKind::async, library_import_cancel},
    {"library_import_dismiss", ipc::CommandKind::async, library_import_dismiss},
    {"library_import_dismiss_dropped", ipc::CommandKind::async, library_import_dismiss_dropped},
}};

constexpr std::string_view kReportCondition =
    "job_id = ?1 AND state != 'pending'\nAND (state != 'imported' OR code IS NOT NULL OR other_book_id IS NOT NULL)";

}  // namespace

std::span<const ipc::CommandRow> library_command_rows() { return kCommandsRows; }

const std::vector<std::string>& panel_extensions() {
  static const std::vector<std::string> kExtensions = [] {
    std::vector<std::string> out;
    for (const book::BookFormat& format : book::kBookFormats) {
      if (!format.panel_word.empty()) out.emplace_back(format.panel_word);
    }
    return out;
  }();
  return kExtensions;
}

void to_json(Json& out, const ImportReportItem& item) {
  out = Json{{"path", item.path}, {"outcome", item.outcome}};
  if (item.code) out["code"] = *item.code;
  if (item.book_id) out["bookId"] = *item.book_id;
  if (item.probable_duplicate_of) out["probableDuplicateOf"] = *item.probable_duplicate_of;
}

void to_json(Json& out, const ImportReport& report) { out = Json{{"items", report.items}, {"total", report.total}}; }

tl::expected<void, ipc::IpcError> import_paths_check(const std::vector<std::string>& paths) {
  bool ok = paths.size() <= kMaxImportPaths;
  for (std::size_t i = 0; ok && i < paths.size(); ++i)
    ok = !paths[i].empty() && paths[i].size() <= kMaxPathBytes && paths[i][0] == '/';
  if (!ok) return tl::unexpected(ipc::invalid_request("absolute paths expected"));
  return {};
}

tl::expected<ImportReport, ipc::IpcError> import_report_read(ipc::App& app) {
  auto& ls = app.states().get<LibraryState>();
  auto held = ls.writer();
  if (!held->library) return tl::unexpected(no_library_error());
  store::Library& lib = *held->library;
  auto latest = import::import_job_latest(lib.writer());
  if (!latest) return tl::unexpected(from_store(latest.error()));
  ImportReport report;
  if (!*latest) return report;
  auto sql_error = [&](const base::Error& e) {
    return from_store(store::library_error_from_sql(lib.writer().get(), e));
  };
  auto count = lib.writer().prepare(fmt::format("SELECT count(*) FROM import_items WHERE {}", kReportCondition));
  if (!count) return tl::unexpected(sql_error(count.error()));
  count->bind(1, (*latest)->id);
  auto counted = count->step();
  if (!counted) return tl::unexpected(sql_error(counted.error()));
  report.total = clamp_count(static_cast<std::uint64_t>(count->column_int(0)));
  auto list = lib.writer().prepare(fmt::format(
      "SELECT path, state, code, book_id, other_book_id FROM import_items WHERE {}\n"
      "ORDER BY CASE state WHEN 'failed' THEN 0 WHEN 'skipped' THEN 1 WHEN 'duplicate' THEN 2 ELSE 3 END, id\n"
      "LIMIT ?2",
      kReportCondition));
  if (!list) return tl::unexpected(sql_error(list.error()));
  list->bind(1, (*latest)->id).bind(2, static_cast<std::int64_t>(kReportLimit));
  auto rows = import::import_item_row_read(lib.writer(), *list);
  if (!rows) return tl::unexpected(from_store(rows.error()));
  for (import::ImportItemRecord& row : *rows) {
    if (row.state == import::ImportItemState::pending) continue;  // a stored word the program does not know
    ImportReportItem item;
    item.path = std::move(row.path);
    item.outcome = import::import_item_state_word(row.state);
    if (row.code) item.code = std::string(import::import_item_code_word(*row.code));
    item.book_id = row.book_id;
    item.probable_duplicate_of = row.other_book_id;
    report.items.push_back(std::move(item));
  }
  return report;
}

tl::expected<ImportStatus, ipc::IpcError> import_cancel_apply(ipc::App& app) {
  auto& is = app.states().get<ImportState>();
  import::job_signal_set(is.control, import::JobSignal::cancel);
  if (is.worker_running.load()) return import_status_snapshot(is);
  auto& ls = app.states().get<LibraryState>();
  ImportStatus status;
  {
    auto held = ls.writer();
    if (!held->library) return tl::unexpected(no_library_error());
    store::Library& lib = *held->library;
    auto result = [&]() -> store::Result<std::optional<import::ImportJobInfo>> {
      auto latest = import::import_job_latest(lib.writer());
      if (!latest) return store::fail(latest.error());
      if (*latest && job_unfinished((*latest)->state)) {
        if (auto r = import::import_job_state_set(lib, (*latest)->id, import::ImportJobState::cancelled); !r)
          return store::fail(r.error());
        return import::import_job_latest(lib.writer());
      }
      return *latest;
    }();
    library_status_snapshot(ls, *held);
    if (!result) return tl::unexpected(from_store(result.error()));
    if (*result) status = import_status_from_counts((*result)->state, (*result)->counts);
  }
  import_status_publish(app, status, true);
  return import_status_snapshot(is);
}

tl::expected<ImportStatus, ipc::IpcError> import_dismiss_apply(ipc::App& app) {
  auto& is = app.states().get<ImportState>();
  if (is.worker_running.load()) return tl::unexpected(ipc::IpcError{ipc::IpcErrorCode::conflict, "import running", {}});
  auto& ls = app.states().get<LibraryState>();
  {
    auto held = ls.writer();
    if (!held->library) return tl::unexpected(no_library_error());
    auto removed = [&]() -> store::Result<void> {
      if (auto w = held->library->require_writable(); !w) return w;
      if (auto r = held->library->writer().exec("DELETE FROM import_jobs"); !r)
        return store::fail(store::library_error_from_sql(held->library->writer().get(), r.error()));
      return {};
    }();
    library_status_snapshot(ls, *held);
    if (!removed) return tl::unexpected(from_store(removed.error()));
  }
  is.picked_up.store(0);
  is.set_from(std::nullopt);
  import_status_publish(app, ImportStatus{}, true);
  return import_status_snapshot(is);
}

tl::expected<ImportStatus, ipc::IpcError> import_dismiss_dropped_apply(ipc::App& app) {
  auto& is = app.states().get<ImportState>();
  auto saved = is.with_waiting([](WaitingList& waiting) -> base::Result<void> {
    if (waiting.dropped == 0) return {};
    waiting.dropped = 0;
    return import_waiting_save(waiting);
  });
  if (!saved) return tl::unexpected(ipc::IpcError{ipc::IpcErrorCode::internal, saved.error().message, {}});
  import_status_publish(app, import_status_snapshot(is), true);
  return import_status_snapshot(is);
}

tl::expected<ImportStatus, ipc::IpcError> import_resume_apply(ipc::App& app) {
  auto& is = app.states().get<ImportState>();
  import::job_signal_set(is.control, import::JobSignal::run);
  if (is.worker_running.load()) return import_status_snapshot(is);
  auto& ls = app.states().get<LibraryState>();
  std::optional<import::ImportJobInfo> job;
  {
    auto held = ls.writer();
    if (!held->library) return tl::unexpected(no_library_error());
    auto latest = import::import_job_latest(held->library->writer());
    library_status_snapshot(ls, *held);
    if (!latest) return tl::unexpected(from_store(latest.error()));
    job = *latest;
  }
  if (job && job_unfinished(job->state)) {
    {
      auto held = ls.writer();
      if (!held->library) return tl::unexpected(no_library_error());
      auto set = import::import_job_state_set(*held->library, job->id, import::ImportJobState::running);
      library_status_snapshot(ls, *held);
      if (!set) return tl::unexpected(from_store(set.error()));
    }
    import_worker_start(app);
  }
  return import_status_snapshot(is);
}

}  // namespace tarno::app::library
