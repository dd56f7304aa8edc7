// Every command here runs its library work in the edit frame (the library
// lock held, the status refreshed afterwards) and announces the changed
// books before it answers; author and series changes also start the file
// rename pass, since a book's place in the folder layout follows its names.
#include "app/organize/name_commands.h"

#include "app/books/task.h"
#include "app/organize/frame.h"
#include "edit/name_merge.h"
#include "edit/name_organize.h"
#include "edit/tag_merge.h"

namespace tarno::app::organize {
namespace edit = ::tarno::edit;
namespace records = ::tarno::records;
namespace store = ::tarno::store;
using books::arg_ids;
using books::arg_int;
using books::arg_text;
using books::args_ok;
using books::main_window;
using ipc::Invocation;
using Outcome = records::UndoableOutcome;

namespace {

// Runs `work(library)` in the edit frame, announces, answers the outcome.
template <class F>
void change_and_answer(Invocation& inv, bool renames_follow, F work) {
  ipc::App& app = *inv.app;
  auto result = ipc::run_blocking([&]() -> books::IpcResult<Outcome> {
    return books::with_library_writer<Outcome>(app, [&](store::Library& library) { return work(library); });
  });
  if (!result) return ipc::reject(inv, result.error());
  if (!*result) return ipc::reject(inv, result->error());
  if (renames_follow) {
    announce_and_rename(app, **result);
  } else {
    announce(app, **result);
  }
  ipc::resolve(inv, change_outcome_json(**result));
}

using RenameFn = store::Result<Outcome> (*)(store::Library&, records::UndoHistory&, std::int64_t, std::string_view);

void rename_command(Invocation&& inv, RenameFn rename, bool renames_follow) {
  auto id = arg_int(inv, "id");
  auto name = arg_text(inv, "name");
  if (!args_ok(inv, id, name) || !main_window(inv) || !text_fits(inv, *name)) return;
  change_and_answer(inv, renames_follow,
                    [&](store::Library& library) { return rename(library, library.undo(), *id, *name); });
}

using MergeFn = store::Result<Outcome> (*)(store::Library&, records::UndoHistory&, const std::vector<std::int64_t>&,
                                           std::int64_t);

void merge_command(Invocation&& inv, MergeFn merge, bool renames_follow) {
  auto ids = arg_ids(inv, "ids");
  auto into = arg_int(inv, "into");
  if (!args_ok(inv, ids, into) || !main_window(inv) || !id_count_fits(inv, *ids, kMaxNameIds)) return;
  change_and_answer(inv, renames_follow,
                    [&](store::Library& library) { return merge(library, library.undo(), *ids, *into); });
}

store::Result<Outcome> tags_merge_store(store::Library& library, records::UndoHistory& history,
                                        const std::vector<std::int64_t>& ids, std::int64_t into) {
  auto merged = edit::tags_merge_into(library, history, records::UndoAction::tag_merge, ids, into);
  if (!merged) return tl::unexpected(merged.error());
  return Outcome{merged->command, std::move(merged->changed)};
}

void tags_rename(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) { rename_command(std::move(inv), edit::tag_rename, false); });
}
void authors_rename(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) { rename_command(std::move(inv), edit::author_rename, true); });
}
void series_rename(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) { rename_command(std::move(inv), edit::series_rename, true); });
}
void tags_merge(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) { merge_command(std::move(inv), tags_merge_store, false); });
}
void authors_merge(Invocation&& inv) {
  ipc::run_async(std::move(inv),
                 [](Invocation&& inv) { merge_command(std::move(inv), edit::author_merge_store, true); });
}
void series_merge(Invocation&& inv) {
  ipc::run_async(std::move(inv),
                 [](Invocation&& inv) { merge_command(std::move(inv), edit::series_merge_store, true); });
}

void tags_delete(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto ids = arg_ids(inv, "ids");
    if (!args_ok(inv, ids) || !main_window(inv) || !id_count_fits(inv, *ids, kMaxNameIds)) return;
    change_and_answer(inv, false,
                      [&](store::Library& library) { return edit::tags_delete(library, library.undo(), *ids); });
  });
}

constexpr ipc::CommandRow kNameCommandsRows[] = {
    {"tags_rename", ipc::CommandKind::async, tags_rename},
    {"tags_merge", ipc::CommandKind::async, tags_merge},
    {"tags_delete", ipc::CommandKind::async, tags_delete},
    {"authors_rename", ipc::CommandKind::async, authors_rename},
    {"authors_merge", ipc::CommandKind::async, authors_merge},
    {"series_rename", ipc::CommandKind::async, series_rename},
    {"series_merge", ipc::CommandKind::async, series_merge},
};

}  // namespace

std::span<const ipc::CommandRow> name_command_rows() { return kNameCommandsRows; }

}  // namespace tarno::app::organize
