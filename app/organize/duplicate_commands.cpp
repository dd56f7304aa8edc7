// The list commands read through the library's pooled readers and never
// take the library lock; dismiss, restore and merge write in the edit frame.
// A merge first prepares the picked book's cover picture on a reader, so
// the library lock is not held while a book file is opened.
#include "app/organize/duplicate_commands.h"

#include "app/books/rows_json.h"
#include "app/books/task.h"
#include "app/organize/args.h"
#include "app/organize/frame.h"
#include "query/dismissed.h"
#include "query/merge.h"

namespace tarno::app::organize {
namespace book = ::tarno::book;
namespace query = ::tarno::query;
namespace records = ::tarno::records;
namespace store = ::tarno::store;
using books::arg_ids;
using books::arg_kind;
using books::args_ok;
using books::main_window;
using ipc::Invocation;
using Json = nlohmann::json;
using Outcome = records::UndoableOutcome;

Json duplicate_group_json(const query::DuplicateGroup& group) {
  Json members = Json::array();
  for (const query::DuplicateMember& m : group.books) {
    Json member = {{"book", books::book_row_to_json(m.book)}, {"derived", m.derived}, {"calibre", m.calibre}};
    if (m.source) member["source"] = *m.source;
    members.push_back(std::move(member));
  }
  return Json{{"reason", query::duplicate_reason_word(group.reason)}, {"books", std::move(members)}};
}

Json duplicate_list_json(const query::DuplicateList& list) {
  Json groups = Json::array();
  for (const auto& g : list.groups) groups.push_back(duplicate_group_json(g));
  return Json{
      {"total", list.total}, {"books", list.books}, {"groups", std::move(groups)}, {"dismissed", list.dismissed}};
}

namespace {

// Runs `work(library)` with the open library on the blocking pool, no lock held.
template <class F>
void read_and_answer(Invocation& inv, F work) {
  ipc::App& app = *inv.app;
  books::answer_blocking(inv, [&]() -> books::IpcResult<Json> {
    auto library = books::current_library(app);
    if (!library) return tl::unexpected(books::no_library_error());
    auto out = work(*library);
    if (!out) return tl::unexpected(books::ipc_error_of(out.error()));
    return std::move(*out);
  });
}

void duplicates_list(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto kind = arg_kind(inv, "kind");
    if (!args_ok(inv, kind) || !main_window(inv)) return;
    const book::BookKind space = kind->value_or(book::BookKind::book);
    read_and_answer(inv, [&](store::Library& library) -> store::Result<Json> {
      auto list = query::duplicate_groups_list(library, space);
      if (!list) return tl::unexpected(list.error());
      return duplicate_list_json(*list);
    });
  });
}

void duplicates_dismissed(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto kind = arg_kind(inv, "kind");
    if (!args_ok(inv, kind) || !main_window(inv)) return;
    const book::BookKind space = kind->value_or(book::BookKind::book);
    read_and_answer(inv, [&](store::Library& library) -> store::Result<Json> {
      auto groups = query::dismissed_groups_list(library, space);
      if (!groups) return tl::unexpected(groups.error());
      Json out = Json::array();
      for (const auto& g : *groups) out.push_back(duplicate_group_json(g));
      return out;
    });
  });
}

void duplicates_dismiss(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto ids = arg_ids(inv, "ids");
    if (!args_ok(inv, ids) || !main_window(inv) || !id_count_fits(inv, *ids, kMaxDuplicateIds)) return;
    auto outcome = write<Outcome>(*inv.app, [&](store::Library& library) {
      return query::not_duplicates_dismiss(library, library.undo(), *ids);
    });
    if (!outcome) return ipc::reject(inv, outcome.error());
    announce(*inv.app, *outcome);
    ipc::resolve(inv, change_outcome_json(*outcome));
  });
}

void duplicates_restore(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto ids = arg_ids(inv, "ids");
    if (!args_ok(inv, ids) || !main_window(inv) || !id_count_fits(inv, *ids, kMaxDuplicateIds)) return;
    auto done = write<bool>(*inv.app, [&](store::Library& library) -> store::Result<bool> {
      auto restored = query::not_duplicates_restore(library, *ids);
      if (!restored) return tl::unexpected(restored.error());
      return true;
    });
    if (!done) return ipc::reject(inv, done.error());
    ipc::resolve(inv, nullptr);
  });
}

void books_merge(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto ids = arg_ids(inv, "ids");
    auto pick = arg_pick(inv, "pick");
    if (!args_ok(inv, ids, pick) || !main_window(inv) || !id_count_fits(inv, *ids, kMaxMergeIds)) return;
    ipc::App& app = *inv.app;
    std::optional<query::MergeCoverImage> picture;
    if (pick->cover > 0 && pick->cover < ids->size()) {
      auto prepared = ipc::run_blocking([&]() -> std::optional<query::MergeCoverImage> {
        auto library = books::current_library(app);
        if (!library) return std::nullopt;
        return query::merge_cover_image_prepare(*library, *ids, *pick);
      });
      if (prepared) picture = std::move(*prepared);
    }
    auto outcome = write<Outcome>(
        app, [&](store::Library& library) { return query::book_merge(library, library.undo(), *ids, *pick, picture); });
    if (!outcome) return ipc::reject(inv, outcome.error());
    announce_and_rename(app, *outcome);
    ipc::resolve(inv, change_outcome_json(*outcome));
  });
}

constexpr ipc::CommandRow kDuplicateCommandsRows[] = {
    {"duplicates_list", ipc::CommandKind::async, duplicates_list},
    {"duplicates_dismissed", ipc::CommandKind::async, duplicates_dismissed},
    {"duplicates_dismiss", ipc::CommandKind::async, duplicates_dismiss},
    {"duplicates_restore", ipc::CommandKind::async, duplicates_restore},
    {"books_merge", ipc::CommandKind::async, books_merge},
};

}  // namespace

std::span<const ipc::CommandRow> duplicate_command_rows() { return kDuplicateCommandsRows; }

}  // namespace tarno::app::organize
