#include "app/books/reading_stats.h"

#include "app/books/task.h"
#include "reading/stats.h"

namespace tarno::app::books {
namespace {

using ipc::Invocation;
using Json = nlohmann::json;

void books_reading_stats(Invocation&& inv) {
  ipc::run_async(std::move(inv), [](Invocation&& inv) {
    auto year = arg_int32_optional(inv, "year");
    auto kind = arg_kind(inv, "kind");
    if (!args_ok(inv, year, kind) || !main_window(inv)) return;
    if (*year && (**year < kFirstStatsYear || **year > kLastStatsYear)) return refuse(inv, "year out of range");
    const book::BookKind space = kind->value_or(book::BookKind::book);
    ipc::App& app = *inv.app;
    answer_blocking(inv, [&]() -> IpcResult<Json> {
      return with_library_reader<Json>(app, [&](query::QueryContext& context) -> store::Result<Json> {
        auto stats = reading::reading_stats_build(context.connection, *year, space);
        if (!stats) return tl::unexpected(stats.error());
        return reading::reading_stats_json(*stats);
      });
    });
  });
}

constexpr ipc::CommandRow kReadingStatsRows[] = {
    {"books_reading_stats", ipc::CommandKind::async, books_reading_stats},
};

}  // namespace

std::span<const ipc::CommandRow> reading_stats_command_rows() { return kReadingStatsRows; }

}  // namespace tarno::app::books
