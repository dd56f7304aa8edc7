// Changing how the open library orders and shows its books: the manual order
// (books_reorder), the sort language (books_set_sort_language) and the
// reading direction of comics (books_set_comic_rtl, books_set_comic_rtl_batch),
// on the store operations of reading/comic_order.h.
//
// Manual order (sort_pos): positions are spread kReorderStep apart so a move
// writes only the moved books; the whole table is renumbered (multiples of
// the step, in current order) only when the gap between the anchors is
// narrower than kReorderMinGap or the anchors are out of order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/ipc/invocation.h"
#include "reading/comic_order.h"
#include "store/error.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::app::books {

inline constexpr double kReorderStep = ::tarno::reading::kSortPosStep;
inline constexpr double kReorderMinGap = 0.000001;
inline constexpr std::size_t kMaxReorderIds = 10'000;
inline constexpr std::size_t kMaxComicIds = ::tarno::reading::kMaxComicIds;

[[nodiscard]] std::span<const ipc::CommandRow> order_command_rows();

// Moves `ids` (anchors and repeats dropped) before `before` and/or after
// `after` in one transaction on the writer. Errors: "library.read_only";
// converted SQLite failures (nothing changed).
[[nodiscard]] ::tarno::store::Result<void> books_reorder_apply(::tarno::store::Library& library,
                                                               const std::vector<std::int64_t>& ids,
                                                               std::optional<std::int64_t> before,
                                                               std::optional<std::int64_t> after);

}  // namespace tarno::app::books
