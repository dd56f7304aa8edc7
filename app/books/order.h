// Changing how the open library orders and shows its books: the manual order
// (books_reorder), the sort language (books_set_sort_language) and the
// reading direction of comics (books_set_comic_rtl, books_set_comic_rtl_batch),
// on the store operations of reading/comic_order.h.
//
// The manual order's positions are worked out by reading/manual_order.h.
#pragma once

#include <cstdint>
#include <span>

#include "app/ipc/invocation.h"
#include "reading/comic_order.h"
#include "reading/manual_order.h"
#include "store/error.h"

namespace tarno::app::books {

inline constexpr double kReorderStep = ::tarno::reading::kSortPosStep;
inline constexpr double kReorderMinGap = ::tarno::reading::kReorderMinGap;
inline constexpr std::size_t kMaxReorderIds = 10'000;
inline constexpr std::size_t kMaxComicIds = ::tarno::reading::kMaxComicIds;

[[nodiscard]] std::span<const ipc::CommandRow> order_command_rows();

}  // namespace tarno::app::books
