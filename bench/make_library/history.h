// Three years of reading history for a generated library: reading days and
// listening, reading states with start and finish times, saved positions,
// highlights and the device log, written in one transaction.
#pragma once

#include <cstdint>
#include <string>

#include "sql/sql.h"

namespace tarno::bench {

// Every fifth book (by id) gets a history. Answers an empty text on success,
// else the failing statement's message.
std::string generate_reading_history(sql::Database& db, std::uint64_t seed);

}  // namespace tarno::bench
