// A library comic's series for the reader: the volumes of the book's first
// series (comics only, none in the trash, in series order, at most 500), and
// opening another volume of it in a reader window of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "query/list_rows.h"
#include "store/error.h"
#include "app/ipc/invocation.h"
#include "app/reader/state.h"

namespace tarno::store {
class Library;
}

namespace tarno::app::reader {

struct SeriesVolumes {
  std::int64_t series_id = 0;
  std::string series_name;
  std::vector<query::BookListRow> volumes;
};

inline constexpr std::size_t kMaxVolumes = 500;

// The volumes of `book_id`'s series; nullopt when it has no series or no
// comic volume. REQUIRES: the library writer's turn is held.
[[nodiscard]] store::Result<std::optional<SeriesVolumes>> series_volumes_read(store::Library& library,
                                                                              std::int64_t book_id);

// Whether a stored library-relative path is safe to join to the root: not
// empty, "/"-separated without empty, "." or ".." segments or backslashes,
// not starting with a drive letter.
[[nodiscard]] bool library_path_safe(std::string_view path);

void reader_comic_open_sibling(ipc::Invocation&& call);

}  // namespace tarno::app::reader
