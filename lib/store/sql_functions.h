// The six application-defined SQL functions every library connection
// registers before its first statement: tb_fold, tb_contains,
// tb_collation_data (language-free) and tb_sort_key, tb_author_key,
// tb_sort_language (bound to one collation language per connection).
// Text work comes from lib/textkey.
#pragma once

#include <string_view>

#include "store/error.h"
#include "sql/sql.h"

namespace tarno::store {

// Registers tb_fold, tb_contains, tb_collation_data, then the sort functions
// for "en". Stops at the first failed registration.
[[nodiscard]] Result<void> sql_functions_register(sql::Database& db);

// (Re)registers tb_sort_key, tb_author_key and tb_sort_language for
// `language`, replacing earlier registrations on this connection.
[[nodiscard]] Result<void> sort_functions_register(sql::Database& db, std::string_view language);

// The identifier of the collation data behind the stored sort keys.
[[nodiscard]] std::string collation_data_id();

}  // namespace tarno::store
