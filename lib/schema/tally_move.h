// Moving many books in or out of the trash with the sidebar's kept counts
// changed once for the whole set: the per-book trigger is held while one
// grouped statement moves the counts of every book in the set.
#pragma once

#include <string_view>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::schema {

using store::Result;

// On a library that keeps the counts: takes the hold on the per-book trash
// trigger and moves the counts of the books listed in table `set` (an
// internal name; column id; every listed book still in the opposite state)
// into (trash) or out of the trash, and returns true; the caller then moves
// exactly those books and calls tally_trash_release in the same
// transaction. On a library without the counts: does nothing, false.
[[nodiscard]] Result<bool> tally_trash_hold(sql::Database& db, std::string_view set, bool trash);
// Gives the per-book trigger back.
[[nodiscard]] Result<void> tally_trash_release(sql::Database& db);

}  // namespace tarno::schema
