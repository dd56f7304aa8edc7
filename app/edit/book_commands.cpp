// books_edit, books_trash and books_restore: a selection resolved into ids,
// one undoable change of those books in the edit frame, the changed books
// announced after the lock is gone, and the ChangeOutcome answer.
#include "app/edit/commands.h"

#include "app/books/selection_resolve.h"
#include "app/books/task.h"
#include "app/edit/changes.h"
#include "app/edit/edit_args.h"
#include "edit/edit.h"
#include "edit/trash.h"
#include "store/library.h"

namespace tarno::app::edit {
using books::IpcResult;
using ipc::Invocation;
namespace records = ::tarno::records;
namespace store = ::tarno::store;

namespace {

struct Changed {
  std::optional<std::uint64_t> command;
  std::vector<records::ChangedBook> changed;
};

void books_edit(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto selection = books::arg_selection(inv, "selection");
    if (!selection) return ipc::reject_text(inv, selection.error());
    auto value = ipc::detail::arg_value(inv, "edit");
    if (!value) return ipc::reject_text(inv, value.error());
    if (!*value)
      return ipc::reject_text(
          inv, ipc::detail::arg_error(inv, "edit", fmt::format("command {} missing required key edit", inv.name)));
    auto request = book_edit_from_value(**value);
    if (!request) return ipc::reject_text(inv, ipc::detail::arg_error(inv, "edit", request.error()));
    if (!books::main_window(inv)) return;
    if (auto refused = edit_found_check(request->found)) return books::refuse(inv, *refused);
    auto edit = book_edit_validate(*request);
    if (!edit) return ipc::reject(inv, edit.error());
    auto ids = books::selection_resolve(*inv.app, *selection);
    if (!ids) return ipc::reject(inv, ids.error());
    // No add-on registry offers metadata sources yet, so every change is the user's.
    ipc::App& app = *inv.app;
    auto done = ipc::run_blocking([&]() -> IpcResult<Changed> {
      return books::with_library_writer<Changed>(app, [&](store::Library& library) -> store::Result<Changed> {
        auto outcome =
            ::tarno::edit::edit_book_as_user(library, library.undo(), records::UndoAction::edit, *ids, *edit);
        if (!outcome) return tl::unexpected(outcome.error());
        return Changed{outcome->command, std::move(outcome->changed)};
      });
    });
    if (!done) return ipc::reject(inv, done.error());
    if (!*done) return ipc::reject(inv, done->error());
    books_changed_run_renames(app, (*done)->changed, true);
    ipc::resolve(inv, change_outcome_json((*done)->command, (*done)->changed.size()));
  });
}

void trash_or_restore(Invocation&& inv, bool trash) {
  auto selection = books::arg_selection(inv, "selection");
  if (!selection) return ipc::reject_text(inv, selection.error());
  if (!books::main_window(inv)) return;
  auto ids = books::selection_resolve(*inv.app, *selection);
  if (!ids) return ipc::reject(inv, ids.error());
  ipc::App& app = *inv.app;
  auto done = ipc::run_blocking([&]() -> IpcResult<Changed> {
    return books::with_library_writer<Changed>(app, [&](store::Library& library) -> store::Result<Changed> {
      auto outcome = ::tarno::edit::books_trash_change(library, library.undo(), *ids, trash);
      if (!outcome) return tl::unexpected(outcome.error());
      return Changed{outcome->command, std::move(outcome->changed)};
    });
  });
  if (!done) return ipc::reject(inv, done.error());
  if (!*done) return ipc::reject(inv, done->error());
  books_changed_run_renames(app, (*done)->changed, false);
  ipc::resolve(inv, change_outcome_json((*done)->command, (*done)->changed.size()));
}

void books_trash(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) { trash_or_restore(std::move(inv), true); });
}

void books_restore(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) { trash_or_restore(std::move(inv), false); });
}

constexpr ipc::CommandRow kBookCommandsRows[] = {
    {"books_edit", ipc::CommandKind::async, books_edit},
    {"books_trash", ipc::CommandKind::async, books_trash},
    {"books_restore", ipc::CommandKind::async, books_restore},
};

}  // namespace

std::span<const ipc::CommandRow> book_change_rows() { return kBookCommandsRows; }

}  // namespace tarno::app::edit
