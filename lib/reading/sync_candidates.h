// What reading-progress sync with online services asks of the library: the
// books taking part with their identifiers and reading state, live books by
// match key or identifier type, and the rule that decides whether the
// library's state of a book is sent to a service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "reading/merge.h"
#include "store/error.h"

namespace tarno::reading {

using store::Result;

struct SyncCandidate {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> author;                             // the first author by position
  std::vector<std::pair<std::string, std::string>> identifiers;  // (type, value), by type then value
  std::optional<ReadingState> reading;
};

struct ReadingSend {
  ReadingStatus status = records::reading_status::reading;
  std::optional<double> progress;
  std::optional<std::string> read_at, finished_at;
  bool operator==(const ReadingSend&) const = default;
};

// With ids: those live books; without: the live books being read or finished.
[[nodiscard]] Result<std::vector<SyncCandidate>> books_for_sync(sql::Database& db,
                                                                const std::optional<std::vector<std::int64_t>>& ids);
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> books_by_match_keys(
    sql::Database& db, const std::vector<std::string>& keys);
struct BookIdentifier {
  std::int64_t book_id = 0;
  std::string type, value;
  bool operator==(const BookIdentifier&) const = default;
};
[[nodiscard]] Result<std::vector<BookIdentifier>> books_by_identifiers(sql::Database& db,
                                                                       const std::vector<std::string>& types);
// What to send for one book, or nothing.
[[nodiscard]] std::optional<ReadingSend> reading_send_plan(const ReadingState& library,
                                                           const std::optional<OutsideReading>& service,
                                                           const std::optional<std::string>& service_id,
                                                           base::SystemTime now);

}  // namespace tarno::reading
