#include "app/books/annotations.h"

#include <algorithm>
#include <array>
#include <limits>

#include "app/books/selection.h"
#include "app/books/task.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "app/library/library_status.h"
#include "query/query_order.h"
#include "app/library/state.h"
#include "reading/annotations.h"

namespace tarno::app::books {
namespace store = ::tarno::store;
namespace records = ::tarno::records;
namespace query = ::tarno::query;
namespace undo = ::tarno::undo;
using ipc::Invocation;
using Json = nlohmann::json;

namespace {

constexpr std::array<std::string_view, 4> kColors = {"amber", "sage", "slate", "rose"};

}  // namespace

store::Result<std::vector<undo::AnnotationRow>> annotations_of_book(sql::Database& db, std::int64_t book_id) {
  return ::tarno::reading::annotations_of_book(db, book_id);
}

Json annotation_row_json(const undo::AnnotationRow& row) {
  Json out = {{"id", row.id}, {"bookId", row.book_id}};
  if (row.cfi) out["cfi"] = *row.cfi;
  out["textExcerpt"] = row.text_excerpt;
  out["contextBefore"] = row.context_before;
  out["contextAfter"] = row.context_after;
  out["color"] = row.color;
  out["note"] = row.note;
  out["chapter"] = row.chapter;
  out["source"] = row.source;
  out["createdAt"] = row.created_at;
  out["updatedAt"] = row.updated_at;
  return out;
}

tl::expected<AnnotationPatch, std::string> annotation_patch_from_value(const Json& value) {
  const Json* color = nullptr;
  const Json* note = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("color"); it != value.end()) color = &*it;
    if (auto it = value.find("note"); it != value.end()) note = &*it;
  } else if (value.is_array()) {
    if (value.size() > 2)
      return tl::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    if (value.size() > 0) color = &value[0];
    if (value.size() > 1) note = &value[1];
  } else {
    return tl::unexpected(fmt::format("invalid type: {}, expected struct BookAnnotationPatch", value.type_name()));
  }
  AnnotationPatch patch;
  if (color && !color->is_null()) {
    if (!color->is_string())
      return tl::unexpected(fmt::format("invalid type: {}, expected a string", color->type_name()));
    const auto& word = color->get_ref<const std::string&>();
    if (std::find(kColors.begin(), kColors.end(), word) == kColors.end())
      return tl::unexpected(
          fmt::format("unknown variant `{}`, expected one of `amber`, `sage`, `slate`, `rose`", word));
    patch.color = word;
  }
  if (note && !note->is_null()) {
    if (!note->is_string())
      return tl::unexpected(fmt::format("invalid type: {}, expected a string", note->type_name()));
    patch.note = note->get<std::string>();
  }
  return patch;
}

// The window's patch never moves an annotation: its position stays.
store::Result<AnnotationChangeOutcome> annotation_update(store::Library& library, std::int64_t id,
                                                         const AnnotationPatch& patch) {
  const ::tarno::reading::AnnotationPatch change{patch.note, std::nullopt, patch.color};
  return ::tarno::reading::annotation_update(library, id, change);
}

store::Result<AnnotationChangeOutcome> annotation_delete(store::Library& library, std::int64_t id) {
  return ::tarno::reading::annotation_delete(library, id);
}

namespace {

void books_annotations(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = arg_int(inv, "id");
    if (!args_ok(inv, id) || !main_window(inv)) return;
    if (*id <= 0) return refuse(inv, "invalid book id");
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<Json> {
      return with_library_reader<Json>(app, [&](query::QueryContext& context) -> store::Result<Json> {
        auto rows = annotations_of_book(context.connection, *id);
        if (!rows) return tl::unexpected(rows.error());
        Json out = Json::array();
        for (const auto& row : *rows) out.push_back(annotation_row_json(row));
        return out;
      });
    });
  });
}

store::Result<std::uint64_t> annotation_count_read(query::QueryContext& context, const query::BookSelection& s) {
  auto ids = query::selection_book_ids(context, s);
  if (!ids) return tl::unexpected(ids.error());
  if (ids->size() > kMaxCountedBooks) ids->resize(kMaxCountedBooks);
  if (ids->empty()) return 0;
  auto counts = ::tarno::reading::annotation_counts_read(context.connection, *ids);
  if (!counts) return tl::unexpected(counts.error());
  std::uint64_t sum = 0;
  for (const auto& [book, count] : *counts) sum += static_cast<std::uint64_t>(count);
  return std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max());
}

void books_annotations_count(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto selection = arg_selection(inv, "selection");
    if (!args_ok(inv, selection) || !main_window(inv)) return;
    if (auto refused = selection_check(*selection)) return refuse(inv, *refused);
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<std::uint64_t> {
      return with_library_reader<std::uint64_t>(
          app, [&](query::QueryContext& context) { return annotation_count_read(context, *selection); });
    });
  });
}

ArgResult<AnnotationPatch> arg_patch(const Invocation& inv) {
  auto value = ipc::detail::arg_value(inv, "patch");
  if (!value) return tl::unexpected(value.error());
  if (!*value)
    return tl::unexpected(
        ipc::detail::arg_error(inv, "patch", fmt::format("command {} missing required key patch", inv.name)));
  auto patch = annotation_patch_from_value(**value);
  if (!patch) return tl::unexpected(ipc::detail::arg_error(inv, "patch", patch.error()));
  return patch;
}

// Announces the changed books; notes sync follows once that feature exists.
void changes_announce(ipc::App& app, const AnnotationChangeOutcome& outcome) {
  if (outcome.changed.empty()) return;
  std::vector<library::BookChange> changes;
  for (auto [book, revision] : outcome.changed) changes.push_back({book, revision, library::BookChangeKind::updated});
  library::books_changed_notify(app, std::move(changes));
}

void books_annotation_update(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = arg_int(inv, "id");
    auto patch = arg_patch(inv);
    if (!args_ok(inv, id, patch) || !main_window(inv)) return;
    if (*id < 1) return refuse(inv, "invalid annotation id");
    if (patch->note && patch->note->size() > kMaxNoteBytes) return refuse(inv, "note too long");
    ipc::App& app = *inv.app;
    auto outcome = ipc::run_blocking([&] {
      return with_library_writer<AnnotationChangeOutcome>(
          app, [&](store::Library& library) { return annotation_update(library, *id, *patch); });
    });
    if (!outcome) return ipc::reject(inv, outcome.error());
    if (!*outcome) return ipc::reject(inv, outcome->error());
    changes_announce(app, **outcome);
    Json out = {{"annotation", annotation_row_json(*(*outcome)->annotation)}};
    if ((*outcome)->command) out["command"] = *(*outcome)->command;
    ipc::resolve(inv, std::move(out));
  });
}

void books_annotation_delete(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto id = arg_int(inv, "id");
    if (!args_ok(inv, id) || !main_window(inv)) return;
    if (*id < 1) return refuse(inv, "invalid annotation id");
    ipc::App& app = *inv.app;
    auto outcome = ipc::run_blocking([&] {
      return with_library_writer<AnnotationChangeOutcome>(
          app, [&](store::Library& library) { return annotation_delete(library, *id); });
    });
    if (!outcome) return ipc::reject(inv, outcome.error());
    if (!*outcome) return ipc::reject(inv, outcome->error());
    changes_announce(app, **outcome);
    Json out = Json::object();
    if ((*outcome)->command) out["command"] = *(*outcome)->command;
    out["count"] = (*outcome)->changed.size();
    ipc::resolve(inv, std::move(out));
  });
}

constexpr ipc::CommandRow kAnnotationsRows[] = {
    {"books_annotations", ipc::CommandKind::async, books_annotations},
    {"books_annotations_count", ipc::CommandKind::async, books_annotations_count},
    {"books_annotation_update", ipc::CommandKind::async, books_annotation_update},
    {"books_annotation_delete", ipc::CommandKind::async, books_annotation_delete},
};

}  // namespace

std::span<const ipc::CommandRow> annotation_command_rows() { return kAnnotationsRows; }

}  // namespace tarno::app::books
