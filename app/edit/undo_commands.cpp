// books_undo and books_redo: the chosen entry applied in the edit frame by
// the library's undo machinery, the changed books announced (with the
// rename pass after actions that can change file names), and the
// UndoOutcome answer {"outcome", "action"?, "count"?, "redo"|"undo"?, "title"?}.
#include "app/edit/commands.h"

#include "app/books/args.h"
#include "app/books/task.h"
#include "app/edit/changes.h"
#include "store/library.h"
#include "undo/undo_redo.h"

namespace tarno::app::edit {
using books::IpcResult;
using ipc::Invocation;
using Json = nlohmann::json;
namespace records = ::tarno::records;
namespace store = ::tarno::store;
namespace undo = ::tarno::undo;

namespace {

// The actions whose undo or redo can change where book files belong.
bool moves_files(records::UndoAction action) {
  using A = records::UndoAction;
  switch (action) {
    case A::edit:
    case A::merge:
    case A::book_info:
    case A::author_rename:
    case A::author_merge:
    case A::series_rename:
    case A::series_merge:
      return true;
    default:
      return false;
  }
}

tl::expected<std::optional<std::uint64_t>, std::string> read_command(const Invocation& inv) {
  auto value = ipc::detail::arg_value(inv, "command");
  if (!value) return tl::unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::optional<std::uint64_t>{};
  const Json& v = **value;
  if (v.is_number_unsigned()) return std::optional<std::uint64_t>(v.get<std::uint64_t>());
  if (v.is_number_integer()) {
    return tl::unexpected(ipc::detail::arg_error(
        inv, "command", fmt::format("invalid value: integer `{}`, expected u64", v.get<std::int64_t>())));
  }
  return tl::unexpected(
      ipc::detail::arg_error(inv, "command", fmt::format("invalid type: {}, expected u64", v.type_name())));
}

void undo_or_redo(Invocation&& inv, bool redo) {
  if (!books::main_window(inv)) return;
  auto command = read_command(inv);
  if (!command) return ipc::reject_text(inv, command.error());
  ipc::App& app = *inv.app;
  auto done = ipc::run_blocking([&]() -> IpcResult<undo::UndoRun> {
    return books::with_library_writer<undo::UndoRun>(app, [&](store::Library& library) {
      return redo ? undo::library_redo(library, *command) : undo::library_undo(library, *command);
    });
  });
  if (!done) return ipc::reject(inv, done.error());
  if (!*done) return ipc::reject(inv, done->error());
  // Announced before the answer: a caller that acts on the answer finds the
  // change already told.
  const undo::UndoRun& run = **done;
  if (run.outcome && run.outcome->kind == undo::UndoOutcome::Kind::applied)
    books_changed_run_renames(app, run.outcome->changed, moves_files(run.outcome->action));
  ipc::resolve(inv, undo_outcome_json(run, redo));
}

void books_undo(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) { undo_or_redo(std::move(inv), false); });
}

void books_redo(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) { undo_or_redo(std::move(inv), true); });
}

constexpr ipc::CommandRow kUndoCommandsRows[] = {
    {"books_undo", ipc::CommandKind::async, books_undo},
    {"books_redo", ipc::CommandKind::async, books_redo},
};

}  // namespace

Json undo_outcome_json(const undo::UndoRun& run, bool redo) {
  if (!run.outcome) return Json{{"outcome", "nothing"}};
  const undo::UndoOutcome& o = *run.outcome;
  const std::string action(records::undo_action_word(o.action));
  switch (o.kind) {
    case undo::UndoOutcome::Kind::conflict:
      return Json{{"outcome", "conflict"}, {"action", action}, {"title", o.name}};
    case undo::UndoOutcome::Kind::gone:
      return Json{{"outcome", "gone"}, {"action", action}, {"title", o.name}};
    case undo::UndoOutcome::Kind::applied:
      break;
  }
  Json out{{"outcome", "undone"}, {"action", action}, {"count", o.changed.size()}};
  if (run.newest_other) out[redo ? "undo" : "redo"] = *run.newest_other;
  return out;
}

std::span<const ipc::CommandRow> undo_command_rows() { return kUndoCommandsRows; }

}  // namespace tarno::app::edit
