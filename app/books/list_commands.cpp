// The book list's read commands: windows of rows, ids, rows of given ids,
// the jump-to-letter position, totals and facets of a space, and the size of
// a selection. All run in the read frame and change nothing.
#include "app/books/list_commands.h"

#include <sqlite3.h>

#include "app/books/facets_json.h"
#include "app/books/rows_json.h"
#include "app/books/selection.h"
#include "app/books/task.h"
#include "query/facets.h"
#include "query/key_position.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "query/list_rows.h"
#include "query/query_order.h"
#include "query/query_rows.h"
#include "textkey/sort_key.h"

namespace tarno::app::books {
namespace book = ::tarno::book;
namespace store = ::tarno::store;
namespace query = ::tarno::query;
using ipc::Invocation;
using Json = nlohmann::json;

namespace {

constexpr std::int64_t kMaxWindow = 1000;
constexpr std::size_t kMaxRowsOf = 1000;
constexpr std::size_t kMaxPrefixChars = 8;

// The query checks of the list commands, answered when refused.
bool window_ok(Invocation& inv, std::int64_t offset, std::int64_t limit, const query::BookQuery& query) {
  if (offset < 0 || limit < 0 || limit > kMaxWindow) {
    refuse(inv, "window out of range");
    return false;
  }
  if (auto refused = book_query_check(query)) {
    refuse(inv, *refused);
    return false;
  }
  return true;
}

void books_window(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto query = arg_query(inv, "query");
    auto offset = arg_int(inv, "offset");
    auto limit = arg_int(inv, "limit");
    if (!args_ok(inv, query, offset, limit) || !main_window(inv) || !window_ok(inv, *offset, *limit, *query)) return;
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<Json> {
      return with_library_reader<Json>(app, [&](query::QueryContext& context) -> store::Result<Json> {
        auto count = query::book_query_count(context, *query);
        if (!count) return tl::unexpected(count.error());
        auto rows = query::book_rows_page(context, *query, *offset, static_cast<std::uint64_t>(*limit));
        if (!rows) return tl::unexpected(rows.error());
        return Json{{"count", *count}, {"offset", *offset}, {"rows", book_rows_to_json(*rows)}};
      });
    });
  });
}

void books_ids(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto query = arg_query(inv, "query");
    auto offset = arg_int(inv, "offset");
    auto limit = arg_int(inv, "limit");
    if (!args_ok(inv, query, offset, limit) || !main_window(inv) || !window_ok(inv, *offset, *limit, *query)) return;
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<Json> {
      return with_library_reader<Json>(app, [&](query::QueryContext& context) -> store::Result<Json> {
        auto ids = query::book_ids_page(context, *query, *offset, static_cast<std::uint64_t>(*limit));
        if (!ids) return tl::unexpected(ids.error());
        return Json(*ids);
      });
    });
  });
}

void books_rows_of(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto ids = arg_ids(inv, "ids");
    if (!args_ok(inv, ids) || !main_window(inv)) return;
    if (ids->size() > kMaxRowsOf) return refuse(inv, "too many books");
    if (ids->empty()) return ipc::resolve(inv, Json::array());
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<Json> {
      return with_library_reader<Json>(app, [&](query::QueryContext& context) -> store::Result<Json> {
        auto rows = query::book_rows_fill(context, *ids);
        if (!rows) return tl::unexpected(rows.error());
        return book_rows_to_json(*rows);
      });
    });
  });
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

store::Result<Json> position_read(query::QueryContext& context, const query::BookQuery& query,
                                  const std::string& prefix) {
  auto count = query::books_before_prefix_count(context, query, prefix);
  if (!count) return tl::unexpected(count.error());
  return *count ? Json(**count) : Json(nullptr);
}

void books_position(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto query = arg_query(inv, "query");
    auto prefix = arg_text(inv, "prefix");
    if (!args_ok(inv, query, prefix) || !main_window(inv)) return;
    if (scalar_count(*prefix) > kMaxPrefixChars) return refuse(inv, "prefix too long");
    if (auto refused = book_query_check(*query)) return refuse(inv, *refused);
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<Json> {
      return with_library_reader<Json>(
          app, [&](query::QueryContext& context) { return position_read(context, *query, *prefix); });
    });
  });
}

// One reader, one read transaction: every section describes the same
// moment, and the other pooled readers stay free for the list. The library
// keeps the sidebar's counts, so no section scans the whole library.
IpcResult<query::BookFacets> facets_read(ipc::App& app, const std::vector<query::FacetSection>& sections,
                                         book::BookKind kind) {
  return with_library_reader<query::BookFacets>(
      app, [&](query::QueryContext& context) { return query::books_facets_build(context, sections, kind); });
}

void books_facets(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto kind = arg_kind(inv, "kind");
    if (!args_ok(inv, kind) || !main_window(inv)) return;
    const book::BookKind space = kind->value_or(book::BookKind::book);
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<Json> {
      using S = query::FacetSection;
      auto facets = facets_read(app,
                                {S::totals, S::duplicates, S::authors, S::series, S::tags, S::collections, S::formats,
                                 S::languages, S::missing},
                                space);
      if (!facets) return tl::unexpected(facets.error());
      return facets_reply_json(*facets, space);
    });
  });
}

void books_totals(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto kind = arg_kind(inv, "kind");
    if (!args_ok(inv, kind) || !main_window(inv)) return;
    const book::BookKind space = kind->value_or(book::BookKind::book);
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<Json> {
      return with_library_reader<Json>(app, [&](query::QueryContext& context) -> store::Result<Json> {
        auto facets = query::books_facets_build(context, {query::FacetSection::totals}, space);
        if (!facets) return tl::unexpected(facets.error());
        return totals_json(facets->totals.value_or(query::FacetTotals{}));
      });
    });
  });
}

store::Result<std::int64_t> selection_count_read(query::QueryContext& context, const query::BookSelection& s) {
  if (!s.all) return query::book_query_count_in_ids(context, s.query, s.include);
  auto all = query::book_query_count(context, s.query);
  if (!all) return all;
  auto excluded = query::book_query_count_in_ids(context, s.query, s.exclude);
  if (!excluded) return excluded;
  return *all - *excluded;
}

void books_selection_count(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto selection = arg_selection(inv, "selection");
    if (!args_ok(inv, selection) || !main_window(inv)) return;
    if (auto refused = selection_check(*selection)) return refuse(inv, *refused);
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<std::int64_t> {
      return with_library_reader<std::int64_t>(
          app, [&](query::QueryContext& context) { return selection_count_read(context, *selection); });
    });
  });
}

constexpr ipc::CommandRow kListCommandsRows[] = {
    {"books_window", ipc::CommandKind::async, books_window},
    {"books_ids", ipc::CommandKind::async, books_ids},
    {"books_position", ipc::CommandKind::async, books_position},
    {"books_facets", ipc::CommandKind::async, books_facets},
    {"books_totals", ipc::CommandKind::async, books_totals},
    {"books_selection_count", ipc::CommandKind::async, books_selection_count},
    {"books_rows_of", ipc::CommandKind::async, books_rows_of},
};

}  // namespace

std::span<const ipc::CommandRow> list_command_rows() { return kListCommandsRows; }

}  // namespace tarno::app::books
