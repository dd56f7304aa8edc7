// The SQL of the sidebar's kept counts: the facet_tally and shared_keys
// tables with the triggers that keep them exact, and the statements that
// fill both from the library's rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarno::schema::detail {

// How many triggers tally_schema_sql makes, all named "facet_tally_*"; the
// readers trust the tables only while every one is there.
inline constexpr int kTallyTriggerCount = 37;

// Tables (facet_tally, shared_keys and the one-row facet_tally_hold that
// holds the trash trigger during a bulk move), the author-key index of the jump to a letter, and every trigger;
// all IF NOT EXISTS.
[[nodiscard]] std::string tally_schema_sql();

// One object of tally_schema_sql: its type in sqlite_schema ("table",
// "index", "trigger"), its name and its CREATE ... IF NOT EXISTS statement.
struct TallyObject {
  std::string type;
  std::string name;
  std::string sql;
};
// The objects of tally_schema_sql, in creation order (tables first).
[[nodiscard]] const std::vector<TallyObject>& tally_objects();

// Empties both tables and counts them afresh from the books and their links.
[[nodiscard]] std::string tally_fill_sql();

// The row that marks counts still to be made: while it is there the readers
// count from the rows, and the tables hold only what the triggers added
// since the marker was committed. The fresh count read from the snapshot
// taken at that commit, added to them, gives the exact counts.
inline constexpr std::string_view kTallyPendingRow = "kind = '' AND name = 'pending' AND key = ''";
inline constexpr std::string_view kTallyPendingInsert =
    "INSERT INTO facet_tally(kind, name, key, n) VALUES ('', 'pending', '', 1)";
// Empties both tables and sets the marker.
[[nodiscard]] std::string tally_pending_sql();
// Counts afresh into temp.tally_fresh and temp.tally_fresh_shared: run in the
// read transaction of the snapshot, on a connection of its own.
[[nodiscard]] std::string tally_fresh_sql();
// In a write transaction on the same connection, with the marker still
// there: removes it, adds the fresh counts to the kept ones and lists the
// fresh shared keys that are still shared now; drops the temp tables.
[[nodiscard]] std::string tally_fresh_apply_sql();

// The kept counts' change when the books listed in table `set` (column id,
// an internal name) move into (trash) or out of the trash, read while they
// are still in their old state: one grouped statement in place of the
// per-book trigger, which the caller holds through facet_tally_hold.
[[nodiscard]] std::string tally_trash_move_sql(std::string_view set, bool trash);

}  // namespace tarno::schema::detail
