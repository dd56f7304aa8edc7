// Argument readers the organising commands add to the book commands' ones:
// an optional text, an optional cloth (0..255) and the merge's field picks.
// Every failure is the shell's plain argument-error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/books/args.h"
#include "query/merge.h"

namespace tarno::app::organize {

using books::ArgResult;

// Absent or null: none.
[[nodiscard]] ArgResult<std::optional<std::string>> arg_text_optional(const ipc::Invocation& inv, std::string_view key);
// Absent or null: none; an integer outside 0..255 is refused.
[[nodiscard]] ArgResult<std::optional<std::int64_t>> arg_cloth(const ipc::Invocation& inv, std::string_view key);
// An object of unsigned integers under the eight field keys; other keys are
// skipped, an absent key is 0.
[[nodiscard]] ArgResult<::tarno::query::BookMergePick> arg_pick(const ipc::Invocation& inv, std::string_view key);

}  // namespace tarno::app::organize
