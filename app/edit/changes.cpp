#include "app/edit/changes.h"

#include <cstdio>

#include "app/ipc/command_helpers.h"
#include "app/ipc/runtime.h"
#include "app/library/library_status.h"
#include "app/library/state.h"
#include "opening/rename_journal.h"
#include "store/library.h"

namespace tarno::app::edit {
namespace records = ::tarno::records;

namespace {

library::BookChangeKind kind_of(records::BookChangeKind kind) {
  switch (kind) {
    case records::BookChangeKind::trashed:
      return library::BookChangeKind::trashed;
    case records::BookChangeKind::restored:
      return library::BookChangeKind::restored;
    case records::BookChangeKind::removed:
      return library::BookChangeKind::removed;
    case records::BookChangeKind::changed:
      break;
  }
  return library::BookChangeKind::updated;
}

}  // namespace

void rename_jobs_run(ipc::App& app) {
  auto& state = app.states().get<library::LibraryState>();
  auto held = state.writer();
  if (!held->library) return;
  bool gate_held = false;
  {
    auto& gate = app.states().get<library::ExclusiveJobGate>();
    std::lock_guard gate_lock(gate.gate->mutex);
    gate_held = gate.gate->kind != library::ExclusiveGateRecord::kNoJob;
  }
  if (!gate_held && held->library->writable()) {
    // Failed jobs stay in the journal with their back-off; a later pass retries them.
    if (auto ran = ::tarno::opening::run_rename_jobs(*held->library); !ran)
      std::fprintf(stderr, "rename pass: %s\n", ran.error().display().c_str());
  }
  library::library_status_snapshot(state, *held);
}

void background_rename_pass(ipc::App& app) {
  auto& state = app.states().get<library::LibraryState>();
  state.follow_ups.fetch_add(1);
  ipc::spawn_task([&app] {
    (void)ipc::run_blocking([&app] { rename_jobs_run(app); });
    app.states().get<library::LibraryState>().follow_ups.fetch_sub(1);
  });
}

void books_changed_run_renames(ipc::App& app, const std::vector<records::ChangedBook>& changed, bool renames) {
  if (changed.empty()) return;
  std::vector<library::BookChange> changes;
  changes.reserve(changed.size());
  for (const auto& c : changed) changes.push_back({c.book_id, c.revision, kind_of(c.kind)});
  library::books_changed_notify(app, std::move(changes));
  if (renames) background_rename_pass(app);
}

nlohmann::json change_outcome_json(const std::optional<std::uint64_t>& command, std::size_t count,
                                   const std::optional<std::string>& cover) {
  nlohmann::json out = nlohmann::json::object();
  if (command) out["command"] = *command;
  out["count"] = count;
  if (cover) out["cover"] = *cover;
  return out;
}

}  // namespace tarno::app::edit
