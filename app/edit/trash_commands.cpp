// books_trash_size, books_empty_trash and files_remove_format: the last two
// take the exclusive job gate before the edit frame and give it back after.
#include "app/edit/commands.h"

#include "app/books/args.h"
#include "app/books/task.h"
#include "app/edit/changes.h"
#include "app/library/job_gate.h"
#include "app/library/state.h"
#include "edit/file_remove.h"
#include "edit/trash_empty.h"
#include "store/library.h"

namespace tarno::app::edit {
using books::IpcResult;
using ipc::Invocation;
using Json = nlohmann::json;
namespace records = ::tarno::records;
namespace store = ::tarno::store;

namespace {

std::string_view kind_word(const std::optional<::tarno::book::BookKind>& kind) {
  return kind == ::tarno::book::BookKind::comic ? "comic" : "book";
}

void books_trash_size(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto kind = books::arg_kind(inv, "kind");
    if (!books::args_ok(inv, kind) || !books::main_window(inv)) return;
    ipc::App& app = *inv.app;
    auto done = ipc::run_blocking([&]() -> IpcResult<::tarno::edit::TrashSize> {
      // A plain read under the lock: the kept status is not rebuilt for it.
      auto& state = app.states().get<library::LibraryState>();
      auto held = state.writer();
      if (!held->library) return tl::unexpected(books::no_library_error());
      auto size = ::tarno::edit::trash_size(*held->library, kind_word(*kind));
      if (!size) return tl::unexpected(books::ipc_error_of(size.error()));
      return *size;
    });
    if (!done) return ipc::reject(inv, done.error());
    if (!*done) return ipc::reject(inv, done->error());
    ipc::resolve(inv, Json{{"books", (*done)->books}, {"bytes", (*done)->bytes}});
  });
}

void books_empty_trash(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto kind = books::arg_kind(inv, "kind");
    if (!books::args_ok(inv, kind) || !books::main_window(inv)) return;
    ipc::App& app = *inv.app;
    auto done = ipc::run_blocking([&]() -> IpcResult<::tarno::edit::TrashEmptied> {
      auto held = library::exclusive_job_enter(app.states().get<library::ExclusiveJobGate>(),
                                               library::ExclusiveGateRecord::kLibraryOperation);
      if (!held) return tl::unexpected(held.error());
      return books::with_library_writer<::tarno::edit::TrashEmptied>(app, [&](store::Library& library) {
        return ::tarno::edit::trash_empty(library, library.undo(), kind_word(*kind));
      });
    });
    if (!done) return ipc::reject(inv, done.error());
    if (!*done) return ipc::reject(inv, done->error());
    const auto& emptied = **done;
    std::vector<records::ChangedBook> removed;
    for (std::int64_t id : emptied.removed_ids)
      removed.push_back({id, records::kRemovedRevision, records::BookChangeKind::removed});
    books_changed_run_renames(app, removed, false);
    ipc::resolve(
        inv,
        Json{{"books", emptied.books}, {"kept", emptied.kept}, {"files", emptied.files}, {"bytes", emptied.bytes}});
  });
}

struct Removed {
  std::optional<std::uint64_t> command;
  std::vector<records::ChangedBook> changed;
};

void files_remove_format(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    if (!books::main_window(inv)) return;
    auto file = books::arg_int(inv, "file");
    if (!file) return ipc::reject_text(inv, file.error());
    ipc::App& app = *inv.app;
    auto done = ipc::run_blocking([&]() -> IpcResult<Removed> {
      auto held = library::exclusive_job_enter(app.states().get<library::ExclusiveJobGate>(),
                                               library::ExclusiveGateRecord::kLibraryOperation);
      if (!held) return tl::unexpected(held.error());
      return books::with_library_writer<Removed>(app, [&](store::Library& library) -> store::Result<Removed> {
        auto outcome = ::tarno::edit::format_file_remove(library, library.undo(), *file);
        if (!outcome) return tl::unexpected(outcome.error());
        return Removed{outcome->command, std::move(outcome->changed)};
      });
    });
    if (!done) return ipc::reject(inv, done.error());
    if (!*done) return ipc::reject(inv, done->error());
    books_changed_run_renames(app, (*done)->changed, false);
    ipc::resolve(inv, change_outcome_json((*done)->command, (*done)->changed.size()));
  });
}

constexpr ipc::CommandRow kTrashCommandsRows[] = {
    {"books_trash_size", ipc::CommandKind::async, books_trash_size},
    {"books_empty_trash", ipc::CommandKind::async, books_empty_trash},
    {"files_remove_format", ipc::CommandKind::async, files_remove_format},
};

}  // namespace

std::span<const ipc::CommandRow> trash_command_rows() { return kTrashCommandsRows; }

}  // namespace tarno::app::edit
