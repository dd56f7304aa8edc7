#include "app/organize/frame.h"

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/books/task.h"
#include "app/library/job_gate.h"
#include "app/library/state.h"
#include "opening/rename_journal.h"

namespace tarno::app::organize {
namespace records = ::tarno::records;
using Json = nlohmann::json;

Json change_outcome_json(const records::UndoableOutcome& outcome) {
  Json out = Json::object();
  if (outcome.command) out["command"] = *outcome.command;
  out["count"] = outcome.changed.size();
  return out;
}

std::vector<library::BookChange> book_changes_of(const std::vector<records::ChangedBook>& changed) {
  std::vector<library::BookChange> out;
  out.reserve(changed.size());
  for (const records::ChangedBook& c : changed) {
    // The event's words start with "added", which the library never reports.
    const auto kind = static_cast<library::BookChangeKind>(static_cast<std::uint8_t>(c.kind) + 1);
    out.push_back({c.book_id, c.revision, kind});
  }
  return out;
}

void announce(ipc::App& app, const records::UndoableOutcome& outcome) {
  if (outcome.changed.empty()) return;
  library::books_changed_notify(app, book_changes_of(outcome.changed));
}

void announce_and_rename(ipc::App& app, const records::UndoableOutcome& outcome) {
  announce(app, outcome);
  if (!outcome.changed.empty()) rename_pass_start(app);
}

namespace {

void log_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

bool gate_free(ipc::App& app) {
  auto* gate = app.states().find<library::ExclusiveJobGate>();
  return !gate || library::exclusive_job_check(*gate).has_value();
}

void rename_pass(ipc::App& app) {
  auto& state = app.states().get<library::LibraryState>();
  {
    auto held = state.writer();
    if (held->library && held->library->writable() && gate_free(app)) {
      if (auto r = ::tarno::opening::run_rename_jobs(*held->library); !r)
        log_line("rename jobs: " + ::tarno::store::format_library_error(r.error()));
      library::library_status_snapshot(state, *held);
    }
  }
  state.follow_ups.fetch_sub(1);
}

}  // namespace

void rename_pass_start(ipc::App& app) {
  auto& state = app.states().get<library::LibraryState>();
  state.follow_ups.fetch_add(1);
  try {
    std::thread([&app] { rename_pass(app); }).detach();
  } catch (const std::system_error& e) {
    // The maintenance tick carries the jobs out later.
    state.follow_ups.fetch_sub(1);
    log_line(fmt::format("organize: rename pass not started: {}", e.what()));
  }
}

bool text_fits(ipc::Invocation& inv, std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return true;
  books::refuse(inv, "text too long");
  return false;
}

bool id_count_fits(ipc::Invocation& inv, const std::vector<std::int64_t>& ids, std::size_t max) {
  if (!ids.empty() && ids.size() <= max) return true;
  books::refuse(inv, "wrong number of ids");
  return false;
}

}  // namespace tarno::app::organize
