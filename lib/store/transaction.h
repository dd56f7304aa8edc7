// One transaction around a piece of work: BEGIN, the work, COMMIT, and a
// rollback whenever any of the three fails, so a connection is never left
// inside a transaction (a pooled reader would otherwise keep an old snapshot).
#pragma once

#include <cstdint>
#include <functional>

#include "sql/sql.h"
#include "store/error.h"

namespace tarno::store {

// Deferred for reads (one snapshot for several statements); immediate for
// writes, so the write lock is taken before any statement runs.
enum class TransactionStart : std::uint8_t { deferred, immediate };

// Runs `work` inside one transaction on `db`. The work's error (or BEGIN's,
// or COMMIT's) is the answer, and nothing it wrote stays.
[[nodiscard]] Result<void> in_transaction(sql::Database& db, TransactionStart start,
                                          const std::function<Result<void>()>& work);

}  // namespace tarno::store
