// Writes run in the edit frame; collections_for_books reads on a pooled
// connection without the library lock. Only the membership changes and the
// delete change books, so only they announce; smart collections hold no
// membership rows and change no book.
#include "app/organize/collection_commands.h"

#include "app/books/selection.h"
#include "app/books/task.h"
#include "app/organize/args.h"
#include "app/organize/frame.h"
#include "query/collection_changes.h"
#include "query/collections.h"
#include "query/query_order.h"

namespace tarno::app::organize {
namespace book = ::tarno::book;
namespace query = ::tarno::query;
namespace records = ::tarno::records;
namespace store = ::tarno::store;
using books::arg_ids;
using books::arg_int;
using books::arg_kind;
using books::arg_query;
using books::arg_selection;
using books::arg_text;
using books::args_ok;
using books::main_window;
using ipc::Invocation;
using Json = nlohmann::json;
using Outcome = records::UndoableOutcome;

namespace {

// The edit-frame work, then the announcement, then the outcome.
template <class F>
void change_and_answer(Invocation& inv, F work) {
  auto outcome = write<Outcome>(*inv.app, std::move(work));
  if (!outcome) return ipc::reject(inv, outcome.error());
  announce(*inv.app, *outcome);
  ipc::resolve(inv, change_outcome_json(*outcome));
}

bool query_fits(Invocation& inv, const query::BookQuery& q) {
  if (auto refused = books::book_query_check(q)) {
    books::refuse(inv, *refused);
    return false;
  }
  return true;
}

void collections_create(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto name = arg_text(inv, "name");
    auto kind = arg_kind(inv, "kind");
    if (!args_ok(inv, name, kind) || !main_window(inv) || !text_fits(inv, *name)) return;
    const bool comic = kind->value_or(book::BookKind::book) == book::BookKind::comic;
    auto id = write<std::int64_t>(
        *inv.app, [&](store::Library& library) { return query::collection_create(library, *name, comic); });
    if (!id) return ipc::reject(inv, id.error());
    ipc::resolve(inv, *id);
  });
}

void collections_rename(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = arg_int(inv, "id");
    auto name = arg_text(inv, "name");
    if (!args_ok(inv, id, name) || !main_window(inv) || !text_fits(inv, *name)) return;
    change_and_answer(
        inv, [&](store::Library& library) { return query::collection_rename(library, library.undo(), *id, *name); });
  });
}

void collections_set_mark(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = arg_int(inv, "id");
    auto cloth = arg_cloth(inv, "cloth");
    auto glyph = arg_text_optional(inv, "glyph");
    if (!args_ok(inv, id, cloth, glyph) || !main_window(inv)) return;
    if (*glyph && !text_fits(inv, **glyph, kMaxGlyphBytes)) return;
    change_and_answer(inv, [&](store::Library& library) {
      return query::collection_mark_set(library, library.undo(), *id, *cloth, *glyph);
    });
  });
}

void collections_delete(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = arg_int(inv, "id");
    if (!args_ok(inv, id) || !main_window(inv)) return;
    change_and_answer(inv,
                      [&](store::Library& library) { return query::collection_delete(library, library.undo(), *id); });
  });
}

using MembershipFn = store::Result<Outcome> (*)(store::Library&, records::UndoHistory&, std::int64_t,
                                                const std::vector<std::int64_t>&);

// The selection is resolved on a reader first, then changed under the lock;
// a book deleted in between is dropped by the library change.
void membership_command(Invocation&& inv, MembershipFn change) {
  auto id = arg_int(inv, "id");
  auto selection = arg_selection(inv, "selection");
  if (!args_ok(inv, id, selection) || !main_window(inv)) return;
  if (auto refused = books::selection_check(*selection)) return books::refuse(inv, *refused);
  ipc::App& app = *inv.app;
  auto ids = ipc::run_blocking([&]() -> books::IpcResult<std::vector<std::int64_t>> {
    return books::with_library_reader<std::vector<std::int64_t>>(
        app, [&](query::QueryContext& context) { return query::selection_book_ids(context, *selection); });
  });
  if (!ids) return ipc::reject(inv, ids.error());
  if (!*ids) return ipc::reject(inv, ids->error());
  change_and_answer(inv, [&](store::Library& library) { return change(library, library.undo(), *id, **ids); });
}

void collections_add(Invocation&& inv) {
  ipc::run_async(std::move(inv),
                 [](Invocation&& inv) { membership_command(std::move(inv), query::collection_books_add); });
}

void collections_remove(Invocation&& inv) {
  ipc::run_async(std::move(inv),
                 [](Invocation&& inv) { membership_command(std::move(inv), query::collection_books_remove); });
}

void collections_for_books(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto ids = arg_ids(inv, "bookIds");
    if (!args_ok(inv, ids) || !main_window(inv)) return;
    if (ids->size() > kMaxBookIds) return books::refuse(inv, "too many books");
    ipc::App& app = *inv.app;
    books::answer_blocking(inv, [&]() -> books::IpcResult<Json> {
      return books::with_library_reader<Json>(app, [&](query::QueryContext& context) -> store::Result<Json> {
        auto held = query::collections_holding_books(context.connection, *ids);
        if (!held) return tl::unexpected(held.error());
        Json out = Json::array();
        for (const auto& h : *held) out.push_back({{"collectionId", h.collection_id}, {"count", h.count}});
        return out;
      });
    });
  });
}

void smart_collections_create(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto name = arg_text(inv, "name");
    auto q = arg_query(inv, "query");
    auto cloth = arg_cloth(inv, "cloth");
    auto glyph = arg_text_optional(inv, "glyph");
    auto kind = arg_kind(inv, "kind");
    if (!args_ok(inv, name, q, cloth, glyph, kind) || !main_window(inv) || !text_fits(inv, *name)) return;
    if ((*glyph && !text_fits(inv, **glyph, kMaxGlyphBytes)) || !query_fits(inv, *q)) return;
    auto made = write<query::SmartCreated>(*inv.app, [&](store::Library& library) {
      return query::smart_collection_create(library, library.undo(), *name, *q, *kind, *cloth, *glyph);
    });
    if (!made) return ipc::reject(inv, made.error());
    Json out = {{"id", made->id}};
    if (made->command) out["command"] = *made->command;
    ipc::resolve(inv, std::move(out));
  });
}

void smart_collections_update(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = arg_int(inv, "id");
    auto name = arg_text(inv, "name");
    auto q = arg_query(inv, "query");
    if (!args_ok(inv, id, name, q) || !main_window(inv) || !text_fits(inv, *name) || !query_fits(inv, *q)) return;
    change_and_answer(inv, [&](store::Library& library) {
      return query::smart_collection_update(library, library.undo(), *id, *name, *q);
    });
  });
}

constexpr ipc::CommandRow kCollectionCommandsRows[] = {
    {"collections_create", ipc::CommandKind::async, collections_create},
    {"collections_rename", ipc::CommandKind::async, collections_rename},
    {"collections_set_mark", ipc::CommandKind::async, collections_set_mark},
    {"collections_delete", ipc::CommandKind::async, collections_delete},
    {"collections_add", ipc::CommandKind::async, collections_add},
    {"collections_remove", ipc::CommandKind::async, collections_remove},
    {"collections_for_books", ipc::CommandKind::async, collections_for_books},
    {"smart_collections_create", ipc::CommandKind::async, smart_collections_create},
    {"smart_collections_update", ipc::CommandKind::async, smart_collections_update},
};

}  // namespace

std::span<const ipc::CommandRow> collection_command_rows() { return kCollectionCommandsRows; }

}  // namespace tarno::app::organize
