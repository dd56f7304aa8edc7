// Moving books in the manual order (sort_pos): the moved books get positions
// between, before or after their anchors, spread kSortPosStep apart where
// there is room; the whole table is renumbered (multiples of the step, in the
// current order) only when the anchors' gap is narrower than kReorderMinGap
// or the anchors are out of order.
//
//   auto moved = books_reorder_apply(library, {7, 9}, /*before=*/12, /*after=*/std::nullopt);
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "store/error.h"

namespace tarno::store {
class Library;
}  // namespace tarno::store

namespace tarno::reading {

inline constexpr double kReorderMinGap = 0.000001;

// Moves `ids` (anchors and repeats dropped) before `before` and/or after
// `after` in one transaction on the writer; nothing happens without an
// anchor. Errors: "library.read_only"; converted SQLite failures (nothing
// changed).
[[nodiscard]] store::Result<void> books_reorder_apply(store::Library& library, const std::vector<std::int64_t>& ids,
                                                      std::optional<std::int64_t> before,
                                                      std::optional<std::int64_t> after);

}  // namespace tarno::reading
