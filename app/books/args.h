// Argument readers of the book commands, on top of ipc::arg: integers read
// strictly (no fraction, within signed 64 or 32 bits), lists of integers and
// bytes, the optional space word ("book", "comic"), the list query and the
// book selection. Every failure is the shell's plain argument-error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "app/ipc/invocation.h"
#include "query/query.h"

namespace tarno::app::books {

template <class T>
using ArgResult = tl::expected<T, std::string>;

[[nodiscard]] ArgResult<std::int64_t> arg_int(const ipc::Invocation& inv, std::string_view key);
[[nodiscard]] ArgResult<std::optional<std::int64_t>> arg_int_optional(const ipc::Invocation& inv, std::string_view key);
[[nodiscard]] ArgResult<std::optional<std::int32_t>> arg_int32_optional(const ipc::Invocation& inv,
                                                                        std::string_view key);
[[nodiscard]] ArgResult<std::vector<std::int64_t>> arg_ids(const ipc::Invocation& inv, std::string_view key);
[[nodiscard]] ArgResult<std::string> arg_text(const ipc::Invocation& inv, std::string_view key);
[[nodiscard]] ArgResult<bool> arg_flag(const ipc::Invocation& inv, std::string_view key);
// Absent or null: none (the caller takes the books space).
[[nodiscard]] ArgResult<std::optional<::tarno::book::BookKind>> arg_kind(const ipc::Invocation& inv,
                                                                         std::string_view key);
[[nodiscard]] ArgResult<::tarno::query::BookQuery> arg_query(const ipc::Invocation& inv, std::string_view key);
[[nodiscard]] ArgResult<::tarno::query::BookSelection> arg_selection(const ipc::Invocation& inv, std::string_view key);

namespace detail {
// The reader's reason for a value that is no signed 64-bit integer; none when it is one.
[[nodiscard]] std::optional<std::string> int64_problem(const nlohmann::json& value);
}  // namespace detail

}  // namespace tarno::app::books
