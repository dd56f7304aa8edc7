// The duplicate review and merging of books: the groups of probable
// duplicates of a space, the groups the user dismissed, dismissing a set of
// books and taking that back, and merging 2-10 books into the first.
#pragma once

#include <span>

#include <nlohmann/json.hpp>

#include "app/ipc/invocation.h"
#include "query/duplicates.h"

namespace tarno::app::organize {

// {reason, books: [{book, derived, source?, calibre}]}; members as given.
[[nodiscard]] nlohmann::json duplicate_group_json(const ::tarno::query::DuplicateGroup& group);
// {total, books, groups, dismissed}.
[[nodiscard]] nlohmann::json duplicate_list_json(const ::tarno::query::DuplicateList& list);

[[nodiscard]] std::span<const ipc::CommandRow> duplicate_command_rows();

}  // namespace tarno::app::organize
